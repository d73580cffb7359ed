// The module as a host meets it: loaded from its file beside this program,
// its one export resolved by name, and every call made through the host
// framework's headers alone, casts between faces across the boundary
// included. Catches export, visibility and run-time type faults that the
// in-process tests cannot see.
#include <BasePlugin.h>
#include <NetConnect.h>
#include <Notify.h>
#include <gtest/gtest.h>

#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

#include "NdisSim.hpp"
#include "RecordingListener.h"
#include "SampleHost.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#include <unistd.h>

#include <climits>
#endif

namespace {

// Hosts built elsewhere ask for these numbers as they stand.
static_assert(kInterfaceNDISService == 16391);
static_assert(kInterfaceNotifySink == 0x6FFF0002u);

// The module file, loaded on construction and unloaded on destruction.
class ModuleFile {
public:
    ModuleFile() {
#if defined(_WIN32)
        std::wstring path(MAX_PATH, L'\0');
        const DWORD length = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
        path.resize(length);
        path = path.substr(0, path.find_last_of(L"\\/") + 1) + L"Dialbridge.dll";
        handle_ = LoadLibraryW(path.c_str());
        if (handle_ == nullptr) {
            error_ = "LoadLibraryW failed with error " + std::to_string(::GetLastError());
        }
#else
        std::string path(PATH_MAX, '\0');
        const ssize_t length = readlink("/proc/self/exe", path.data(), path.size());
        path.resize(length > 0 ? static_cast<size_t>(length) : 0);
        path = path.substr(0, path.find_last_of('/') + 1) + "libDialbridge.so";
        handle_ = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (handle_ == nullptr) {
            error_ = dlerror();
        }
#endif
    }

    ~ModuleFile() {
        Unload();
    }
    ModuleFile(const ModuleFile&) = delete;
    ModuleFile& operator=(const ModuleFile&) = delete;

    bool Loaded() const {
        return handle_ != nullptr;
    }
    const std::string& Error() const {
        return error_;
    }

    CreatePluginFn Resolve(const char* name) const {
#if defined(_WIN32)
        return reinterpret_cast<CreatePluginFn>(reinterpret_cast<void*>(GetProcAddress(handle_, name)));
#else
        return reinterpret_cast<CreatePluginFn>(dlsym(handle_, name));
#endif
    }

    bool Unload() {
        if (handle_ == nullptr) {
            return true;
        }
#if defined(_WIN32)
        const bool unloaded = FreeLibrary(handle_) != FALSE;
#else
        const bool unloaded = dlclose(handle_) == 0;
#endif
        handle_ = nullptr;
        return unloaded;
    }

private:
#if defined(_WIN32)
    HMODULE handle_ = nullptr;
#else
    void* handle_ = nullptr;
#endif
    std::string error_;
};

class ModuleFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        NdisSimReset();
        ndissim::SetDevices({"Ethernet adapter", "Data modem VORTAN 7"});
        host.SetDialbridgeMessages();
        ProfileData profile;
        profile.texts[0] = L"user";
        profile.texts[1] = L"secret";
        profile.texts[2] = L"*99#";
        host.SetProfile(L"Internet", profile);
        ASSERT_TRUE(module.Loaded()) << module.Error();
        create = module.Resolve(kCreatePluginSymbol);
        ASSERT_NE(create, nullptr);
    }

    void TearDown() override { NdisSimReset(); }

    // The plug-in made, hosted and initialised, and its service face.
    void Serve(IBasePlugin*& plugin, INDISService*& service) {
        plugin = create();
        ASSERT_NE(plugin, nullptr);
        plugin->SetHost(host.Host());
        ASSERT_TRUE(plugin->Initialize());
        IBaseInterface* face = nullptr;
        ASSERT_TRUE(plugin->GetInterface(kInterfaceNDISService, &face));
        service = dynamic_cast<INDISService*>(face);
        ASSERT_NE(service, nullptr);
    }

    // The host's end of the plug-in: destroyed, released and unloaded, with
    // every host object given back and none used wrongly.
    void End(IBasePlugin* plugin) {
        auto* destroy = dynamic_cast<IDestroyEvent*>(plugin);
        ASSERT_NE(destroy, nullptr);
        destroy->OnDestroy();
        plugin->Release();
        EXPECT_TRUE(module.Unload());
        EXPECT_TRUE(host.AllReleased());
        EXPECT_EQ(host.MisuseCount(), 0);
    }

    SampleHost host;
    ModuleFile module;
    CreatePluginFn create = nullptr;
};

TEST_F(ModuleFileTest, IdentityAndFacesAcrossTheBoundary) {
    IBasePlugin* plugin = create();
    ASSERT_NE(plugin, nullptr);
    EXPECT_EQ(create(), plugin);
    EXPECT_EQ(plugin->GetPluginType(), 1u);
    EXPECT_STREQ(plugin->GetPluginGuid(), "2D0178FD-5466-49c5-94F1-5B01F9D63DDD");
    EXPECT_EQ(plugin->GetPluginVersion(), 257u);
    EXPECT_STREQ(plugin->GetPluginName(), "Dialbridge");
    EXPECT_TRUE(plugin->IsPluginEnabled());
    auto* destroy = dynamic_cast<IDestroyEvent*>(plugin);
    ASSERT_NE(destroy, nullptr);

    plugin->SetHost(host.Host());
    ASSERT_TRUE(plugin->Initialize());
    IBaseInterface* serviceFace = nullptr;
    IBaseInterface* notifyFace = nullptr;
    ASSERT_TRUE(plugin->GetInterface(kInterfaceNDISService, &serviceFace));
    ASSERT_TRUE(plugin->GetInterface(kInterfaceNotifySink, &notifyFace));
    EXPECT_NE(static_cast<void*>(serviceFace), static_cast<void*>(notifyFace));
    auto* service = dynamic_cast<INDISService*>(serviceFace);
    auto* notify = dynamic_cast<INotifySink*>(notifyFace);
    ASSERT_NE(service, nullptr);
    ASSERT_NE(notify, nullptr);
    EXPECT_EQ(dynamic_cast<INotifySink*>(service), notify);
    EXPECT_EQ(dynamic_cast<INDISService*>(notifyFace), service);
    EXPECT_EQ(dynamic_cast<IBasePlugin*>(serviceFace), nullptr);
    EXPECT_EQ(host.RegisteredSinks().size(), 1u);

    IBaseInterface* unknown = serviceFace;
    EXPECT_FALSE(plugin->GetInterface(5, &unknown));
    EXPECT_EQ(unknown, nullptr);
    EXPECT_EQ(plugin->GetLastError(), -1);

    destroy->OnDestroy();
    EXPECT_TRUE(host.RegisteredSinks().empty());
    plugin->Release();
    EXPECT_EQ(NdisSimCountCalls(NDISSIM_DESTROY_INSTANCE), 0) << "the library was never in use";
    EXPECT_TRUE(module.Unload());
    EXPECT_TRUE(host.AllReleased());
    EXPECT_EQ(host.MisuseCount(), 0);
}

TEST_F(ModuleFileTest, ASessionFromConnectToUnload) {
    RecordingListener listener;
    IBasePlugin* plugin = nullptr;
    INDISService* service = nullptr;
    Serve(plugin, service);
    ASSERT_FALSE(HasFatalFailure());
    IBaseInterface* face = nullptr;
    ASSERT_TRUE(plugin->GetInterface(kInterfaceNotifySink, &face));
    auto* notify = dynamic_cast<INotifySink*>(face);
    ASSERT_NE(notify, nullptr);

    // An accepted attempt, connected at once: the announcement, then a status
    // set made in the module and read here through its table.
    NdisSimSetConnectProgress(NDISSIM_PROGRESS_INLINE, 1, 0);
    ASSERT_TRUE(service->AddEventSink(&listener));
    ASSERT_TRUE(service->Connect(L"Internet"));
    const auto events = listener.Events();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].text, L"Connecting to Internet...");
    ASSERT_EQ(events[1].kind, ListenerEvent::Kind::Status);
    const std::vector<StatusRecord> connected = {{L"Internet", L"Ethernet adapter", 1, 2, 0}};
    EXPECT_EQ(events[1].records, connected);
    const auto connects = ndissim::CallsOf(NDISSIM_CONNECT);
    ASSERT_EQ(connects.size(), 1u);
    EXPECT_EQ(ndissim::FieldText(connects[0].params.text1), "user");

    // The hibernate notice reaches the library and the host's trace.
    EXPECT_EQ(notify->Notify(NTF_SYS_HIBERNATEMSG, 5, 6), 0);
    const auto powers = ndissim::CallsOf(NDISSIM_ON_POWERBROADCAST);
    ASSERT_EQ(powers.size(), 1u);
    EXPECT_EQ(powers[0].wParam, 5u);
    EXPECT_EQ(powers[0].lParam, 6u);
    EXPECT_EQ(host.TraceLines().size(), 1u);

    // A removed listener hears nothing more.
    ASSERT_TRUE(service->RemoveEventSink(&listener));
    listener.Clear();
    EXPECT_TRUE(service->Disconnect(0));
    EXPECT_EQ(listener.Count(), 0u);

    End(plugin);
    EXPECT_EQ(NdisSimCountCalls(NDISSIM_DESTROY_INSTANCE), 1);
}

#if !defined(_WIN32)
// A listener that throws, registered before another one, on every thread
// that reports: the exception ends inside the module, every operation answers
// as usual, and the other listener hears every report. Linux only: there the
// host and the module share one C++ runtime, so the module can catch what
// the host throws. (The GNU-ABI DLL and a host each carry their own runtime,
// and a host's exception cannot pass the DLL's frames.)
TEST_F(ModuleFileTest, ThrowingListenerStaysInsideTheModuleOnEveryThread) {
    RecordingListener thrower;
    RecordingListener other;
    thrower.SetHook([](const ListenerEvent&) { throw std::runtime_error("a host listener that fails"); });
    IBasePlugin* plugin = nullptr;
    INDISService* service = nullptr;
    Serve(plugin, service);
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_TRUE(service->AddEventSink(&thrower));
    ASSERT_TRUE(service->AddEventSink(&other));

    // The host thread, in Connect: the attempt goes on.
    ASSERT_TRUE(service->Connect(L"Internet"));
    EXPECT_EQ(NdisSimCountCalls(NDISSIM_CONNECT), 1);
    ASSERT_EQ(other.Messages(), std::vector<std::wstring>{L"Connecting to Internet..."});
    // The library's thread, with connect progress.
    ASSERT_EQ(NdisSimFireProgress(1, 0, 1), 0);
    ASSERT_EQ(other.StatusEvents().size(), 1u);
    EXPECT_EQ(other.StatusEvents()[0].records[0].status, 1);
    // The worker thread, with two drops: detection goes on after the first.
    for (size_t drop = 1; drop <= 2; ++drop) {
        ASSERT_EQ(NdisSimSignalDrop(), 0);
        ASSERT_TRUE(other.WaitForStatusEvents(1 + drop)) << "drop " << drop;
        EXPECT_EQ(other.StatusEvents()[drop].records[0].status, 0);
    }
    // The host thread, in Disconnect.
    EXPECT_TRUE(service->Disconnect(0));
    ASSERT_EQ(other.StatusEvents().size(), 4u);
    EXPECT_EQ(thrower.StatusEvents().size(), 4u);
    EXPECT_EQ(thrower.Messages().size(), 1u);
    size_t listenerTraces = 0;
    for (const TraceLine& line : host.TraceLines()) {
        EXPECT_EQ(line.level, 1);
        if (line.text.find("listener exception!") != std::string::npos) {
            ++listenerTraces;
        }
    }
    EXPECT_EQ(listenerTraces, 5u);

    End(plugin);
}

// A host service that throws, met by the module loaded from its file: the
// operation answers as for the service's failed result, every host object it
// obtained is given back, the listener hears what the answer says, and the
// service works once the host stops throwing.
struct HostThrowRow {
    const char* label;
    HostThrow throws;
    bool connected;                   // what Connect answers
    std::vector<std::wstring> heard;  // the listener's messages
    std::vector<std::string> texts;   // the connection library's first three texts; empty: never called
};

void PrintTo(const HostThrowRow& row, std::ostream* out) {
    *out << row.label;
}

class ModuleFileHostThrowTest : public ModuleFileTest, public ::testing::WithParamInterface<HostThrowRow> {};

constexpr const wchar_t* kAnnounce = L"Connecting to Internet...";

TEST_P(ModuleFileHostThrowTest, AnswersAsForTheFailedResult) {
    const HostThrowRow& row = GetParam();
    RecordingListener listener;
    IBasePlugin* plugin = nullptr;
    INDISService* service = nullptr;
    Serve(plugin, service);
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_TRUE(service->AddEventSink(&listener));

    host.SetThrowing(row.throws);
    EXPECT_EQ(service->Connect(L"Internet"), row.connected);
    NdisSimWaitIdle();
    EXPECT_EQ(listener.Messages(), row.heard);
    const auto connects = ndissim::CallsOf(NDISSIM_CONNECT);
    if (row.texts.empty()) {
        EXPECT_TRUE(connects.empty());
    } else {
        ASSERT_EQ(connects.size(), 1u);
        EXPECT_EQ(ndissim::FieldText(connects[0].params.text1), row.texts[0]);
        EXPECT_EQ(ndissim::FieldText(connects[0].params.text2), row.texts[1]);
        EXPECT_EQ(ndissim::FieldText(connects[0].params.text3), row.texts[2]);
    }
    EXPECT_TRUE(host.AllReleased()) << "a host object was kept";

    // Nothing throws any more: a fresh attempt reads the whole profile.
    host.SetThrowing(HostThrow::Nothing);
    EXPECT_TRUE(service->Disconnect(0));
    listener.Clear();
    ASSERT_TRUE(service->Connect(L"Internet"));
    EXPECT_EQ(listener.Messages(), std::vector<std::wstring>{kAnnounce});
    const auto again = ndissim::CallsOf(NDISSIM_CONNECT);
    ASSERT_EQ(again.size(), connects.size() + 1);
    EXPECT_EQ(ndissim::FieldText(again.back().params.text2), "secret");
    EXPECT_TRUE(service->Disconnect(0));

    End(plugin);
}

const std::wstring kNoProfile = DialbridgeText::kNoProfile;

INSTANTIATE_TEST_SUITE_P(
    Rows, ModuleFileHostThrowTest,
    ::testing::Values(
        HostThrowRow{
            "QueryServiceForTheProfileManager", HostThrow::ProfileMgrLookup, false, {kAnnounce, kNoProfile}, {}},
        HostThrowRow{"GetProfile", HostThrow::GetProfile, false, {kAnnounce, kNoProfile}, {}},
        HostThrowRow{"ProfileTextGetter", HostThrow::ProfileText2, true, {kAnnounce}, {"user", "", "*99#"}},
        HostThrowRow{"LocaleText", HostThrow::LocaleText, true, {L""}, {"user", "secret", "*99#"}}),
    [](const ::testing::TestParamInfo<HostThrowRow>& row) { return std::string(row.param.label); });
#endif

}  // namespace
