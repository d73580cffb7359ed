// The Linux DLL entry: loading a shared object calls its DllMain with the
// attach and its module handle, unloading calls the detach, and a failed
// attach is reported and not followed by a detach.

#include <dlfcn.h>

#include <windows.h>

#include <gtest/gtest.h>

#include <string>

namespace {

// Stays all null when dlopen fails, so a test has to assert library before it calls through the
// function pointers.
struct Probe {
    void* library = nullptr;
    int (*attachCalls)() = nullptr;
    HMODULE (*attachModule)() = nullptr;
    void (*onDetach)(bool*) = nullptr;
};

template <class Function>
Function Resolve(void* library, const char* name) {
    return reinterpret_cast<Function>(dlsym(library, name));
}

// RTLD_LOCAL keeps the probe's symbols out of global lookup, which matters because both builds
// export the same three names. dlopen runs the object's load-time code before it returns, so the
// tests start capturing stderr before calling this.
Probe Load(const char* path) {
    Probe probe;
    probe.library = dlopen(path, RTLD_NOW | RTLD_LOCAL);
    if (probe.library != nullptr) {
        probe.attachCalls = Resolve<int (*)()>(probe.library, "ProbeAttachCalls");
        probe.attachModule = Resolve<HMODULE (*)()>(probe.library, "ProbeAttachModule");
        probe.onDetach = Resolve<void (*)(bool*)>(probe.library, "ProbeOnDetach");
    }
    return probe;
}

TEST(DllEntryTest, LoadAttachesWithTheModuleHandleAndUnloadDetaches) {
    testing::internal::CaptureStderr();
    const Probe probe = Load(DLL_ENTRY_PROBE_OK);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    ASSERT_NE(probe.library, nullptr) << dlerror();
    ASSERT_NE(probe.attachCalls, nullptr);

    EXPECT_EQ(probe.attachCalls(), 1);
    // dladdr yields the base address at which the object holding ProbeAttachCalls is mapped, which
    // is the value DllMain must have received as its module handle.
    Dl_info info{};
    ASSERT_NE(dladdr(reinterpret_cast<void*>(probe.attachCalls), &info), 0);
    EXPECT_EQ(probe.attachModule(), info.dli_fbase);

    bool detached = false;
    // The flag lives in the test because the probe's own globals can't be read once dlclose has
    // unloaded it.
    probe.onDetach(&detached);
    ASSERT_EQ(dlclose(probe.library), 0);
    EXPECT_TRUE(detached);
}

TEST(DllEntryTest, AFailedAttachIsReportedAndNotDetached) {
    testing::internal::CaptureStderr();
    const Probe probe = Load(DLL_ENTRY_PROBE_FAILING);
    const std::string reported = testing::internal::GetCapturedStderr();
    // A refused attach does not fail the load: the library stays open and its exports can still be
    // called.
    ASSERT_NE(probe.library, nullptr) << dlerror();
    EXPECT_EQ(probe.attachCalls(), 1);
    EXPECT_NE(reported.find("DLL_PROCESS_ATTACH"), std::string::npos) << reported;

    bool detached = false;
    probe.onDetach(&detached);
    ASSERT_EQ(dlclose(probe.library), 0);
    EXPECT_FALSE(detached);
}

}  // namespace
