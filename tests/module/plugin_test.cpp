// The plug-in object and the module's entry points: one object per process,
// its identity and last error, the life cycle out of order, the service's two
// faces, and the DLL entry with the MFC extension module.
#include <afxdllx.h>
#include <gtest/gtest.h>
#include <windows.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "AllocFailure.h"
#include "ModuleFixture.h"
#include "ModuleGlobals.h"
#include "RecordingListener.h"

// Drives the plug-in and the DLL entry from outside and judges them by return values, the last
// error, the process-wide pointers and what the sample host recorded. CreatePlugin returns the
// existing object while there is one, so tests that need a fresh plug-in release the fixture's
// first. Initialize makes the service and registers it if a host is already set, OnDestroy
// unregisters it but keeps it, and Release ends both plug-in and service. The allocation sweeps
// repeat one call with a failure at each allocation in turn and check the state after every run.
// DllMain is declared here so that the tests can call it directly.
extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID reserved);

namespace {

using moduletest::ModuleTest;

// An id that GetInterface refuses: it returns false, clears the out pointer and sets the last
// error to -1. Tests use it to plant that -1 before the call they examine.
constexpr uint32_t kUnknownInterface = 5;

// A non-null address that is compared but never dereferenced. Put into an out pointer beforehand,
// it tells a call that wrote null from one that wrote nothing.
IBaseInterface* Sentinel() {
    static char marker;
    return reinterpret_cast<IBaseInterface*>(&marker);
}

// The destroy event is a separate interface, reached by a cast across the object. The function
// returns void because ASSERT_NE needs that; a failed assertion leaves only this helper, not the
// test that called it.
void OnDestroy(IBasePlugin* plugin) {
    auto* destroy = dynamic_cast<IDestroyEvent*>(plugin);
    ASSERT_NE(destroy, nullptr);
    destroy->OnDestroy();
}

// Asking is not free of side effects: a successful GetInterface sets the last error to 0. Tests
// that check the last error therefore read it before they call this.
bool HasService(IBasePlugin* plugin) {
    IBaseInterface* out = nullptr;
    return plugin->GetInterface(kInterfaceNDISService, &out) && out != nullptr;
}

class PluginTest : public ModuleTest {};

TEST_F(PluginTest, CreatePluginHandsOutTheOneObject) {
    // An unchanged allocation count, together with the same pointer, shows that no second object
    // was made, not even one that was thrown away again.
    const auto before = allocfail::ThreadAllocationCounts();
    IBasePlugin* again = CreatePlugin();
    const auto after = allocfail::ThreadAllocationCounts();
    EXPECT_EQ(again, plugin);
    EXPECT_EQ(after.allocations, before.allocations) << "a second object was made";
    EXPECT_NE(dynamic_cast<CDialbridgeImpl*>(plugin), nullptr);
}

TEST_F(PluginTest, CreatePluginAfterReleaseMakesAFreshObject) {
    IBaseInterface* out = nullptr;
    // Marks the old object with a last error of -1, so that the 0 expected from the new one cannot
    // be a leftover.
    ASSERT_FALSE(plugin->GetInterface(kUnknownInterface, &out));
    ASSERT_EQ(plugin->GetLastError(), -1);
    ReleasePlugin();

    // Allocations are counted because addresses prove nothing here: the allocator may place the
    // new object where the released one was.
    const auto before = allocfail::ThreadAllocationCounts();
    plugin = CreatePlugin();
    const auto after = allocfail::ThreadAllocationCounts();
    ASSERT_NE(plugin, nullptr);
    EXPECT_GT(after.allocations, before.allocations) << "the released object was handed out again";
    EXPECT_EQ(plugin->GetLastError(), 0);
    EXPECT_FALSE(HasService(plugin));
}

TEST_F(PluginTest, FailedCreatePluginLeavesNothingAndALaterCallSucceeds) {
    ALLOC_FAILURE_SKIP_UNDER_TSAN();
    // With an object still there, CreatePlugin would return it without allocating and the sweep
    // would have nothing to fail.
    ReleasePlugin();
    IBasePlugin* made = nullptr;
    const auto result = allocfail::SweepAllocations(
        allocfail::Mode::FailNth, [&] { made = CreatePlugin(); },
        [&](const allocfail::SweepStep& step) {
            EXPECT_FALSE(step.escaped);
            // The pointer returned and the global must agree in each run: both null after a
            // failure, both set in the final run without one.
            EXPECT_EQ(made == nullptr, step.injected);
            EXPECT_EQ(g_pPlugin == nullptr, step.injected);
        });
    allocfail::RecordSweep("CreatePlugin", result);
    // Creating the plug-in takes exactly one allocation, so the sweep has two runs, one that fails
    // and one that succeeds. Another allocation in the constructor changes this number.
    EXPECT_EQ(result.failurePoints, 1);
    // Hands the object of the last run to the fixture's pointer, which still has to refer to the
    // current plug-in.
    plugin = made;
}

// Without a host, so that only the module's own allocations (and those of
// the platform layers on this thread) fail.
TEST_F(PluginTest, FailedInitializeLeavesNoServiceBehind) {
    ALLOC_FAILURE_SKIP_UNDER_TSAN();
    ReleasePlugin();
    plugin = CreatePlugin();
    ASSERT_NE(plugin, nullptr);
    bool initialized = false;
    const auto result = allocfail::SweepAllocations(
        allocfail::Mode::FailNth, [&] { initialized = plugin->Initialize(); },
        [&](const allocfail::SweepStep& step) {
            EXPECT_FALSE(step.escaped) << "at allocation " << step.failAt;
            // A failed Initialize is reported by its return value alone and leaves the last error
            // at 0. This has to be read before HasService, which can change it.
            EXPECT_EQ(plugin->GetLastError(), 0);
            // The three views must agree: what Initialize returned, what GetInterface hands out
            // and the process-wide service pointer. A half-made service would set them apart.
            EXPECT_EQ(HasService(plugin), initialized) << "at allocation " << step.failAt;
            EXPECT_EQ(CurrentServicePointer() != nullptr, initialized) << "at allocation " << step.failAt;
            if (!step.injected) {
                EXPECT_TRUE(initialized);
            } else if (initialized) {
                // Made in spite of the failure (a platform layer took it):
                // start again from a plug-in without a service.
                plugin->Release();
                // Needed for the sweep to go on: Initialize makes no second service, so with one
                // in place the next run would not reach the allocation it is meant to fail.
                plugin = CreatePlugin();
                ASSERT_NE(plugin, nullptr);
            }
        });
    allocfail::RecordSweep("Initialize", result);
    EXPECT_GE(result.failurePoints, 1);
}

TEST_F(PluginTest, IdentityConstants) {
    EXPECT_EQ(plugin->GetPluginType(), 1u);
    EXPECT_STREQ(plugin->GetPluginGuid(), "2D0178FD-5466-49c5-94F1-5B01F9D63DDD");
    EXPECT_EQ(plugin->GetPluginVersion(), 257u);
    EXPECT_STREQ(plugin->GetPluginName(), "Dialbridge");
    EXPECT_TRUE(plugin->IsPluginEnabled());
    // The texts are the module's constants: the same pointer every time.
    EXPECT_EQ(plugin->GetPluginName(), plugin->GetPluginName());
    EXPECT_EQ(plugin->GetPluginGuid(), plugin->GetPluginGuid());
}

// Each operation, called while the last error is -1: which ones record their
// outcome and which leave it.
TEST_F(PluginTest, LastErrorAfterEachOperation) {
    struct Case {
        const char* name;
        bool initialized;
        std::function<void(IBasePlugin*, SampleHost&)> call;
        // As each call starts from -1, an expected 0 proves that it recorded success, while -1
        // means that it failed or left the value alone.
        int32_t expected;
    };
    const std::vector<Case> cases = {
        {"GetPluginType", true, [](IBasePlugin* p, SampleHost&) { p->GetPluginType(); }, 0},
        {"GetPluginGuid", true, [](IBasePlugin* p, SampleHost&) { p->GetPluginGuid(); }, 0},
        {"GetPluginVersion", true, [](IBasePlugin* p, SampleHost&) { p->GetPluginVersion(); }, 0},
        {"GetPluginName", true, [](IBasePlugin* p, SampleHost&) { p->GetPluginName(); }, 0},
        {"Initialize", true, [](IBasePlugin* p, SampleHost&) { EXPECT_TRUE(p->Initialize()); }, 0},
        {"IsPluginEnabled", true, [](IBasePlugin* p, SampleHost&) { p->IsPluginEnabled(); }, -1},
        {"SetHost", true, [](IBasePlugin* p, SampleHost& h) { p->SetHost(h.Host()); }, -1},
        {"SetHost(null)", true, [](IBasePlugin* p, SampleHost&) { p->SetHost(nullptr); }, -1},
        {"GetLastError", true, [](IBasePlugin* p, SampleHost&) { p->GetLastError(); }, -1},
        {"OnDestroy", true, [](IBasePlugin* p, SampleHost&) { OnDestroy(p); }, -1},
        {"GetInterface(kInterfaceNDISService)", true,
         [](IBasePlugin* p, SampleHost&) {
             IBaseInterface* out = nullptr;
             EXPECT_TRUE(p->GetInterface(kInterfaceNDISService, &out));
             EXPECT_NE(out, nullptr);
         },
         0},
        {"GetInterface(kInterfaceNotifySink)", true,
         [](IBasePlugin* p, SampleHost&) {
             IBaseInterface* out = nullptr;
             EXPECT_TRUE(p->GetInterface(kInterfaceNotifySink, &out));
             EXPECT_NE(out, nullptr);
         },
         0},
        {"GetInterface(unknown)", true,
         [](IBasePlugin* p, SampleHost&) {
             // For an unknown id the out pointer is overwritten with null. The sentinel makes that
             // visible, which a pointer that started as null would not.
             IBaseInterface* out = Sentinel();
             EXPECT_FALSE(p->GetInterface(kUnknownInterface, &out));
             EXPECT_EQ(out, nullptr);
         },
         -1},
        {"GetInterface(kInterfaceNDISService) before Initialize", false,
         [](IBasePlugin* p, SampleHost&) {
             // A known id without a service behind it also returns false, but leaves the out
             // pointer as it was. Callers must therefore go by the return value and not test the
             // pointer.
             IBaseInterface* out = Sentinel();
             EXPECT_FALSE(p->GetInterface(kInterfaceNDISService, &out));
             EXPECT_EQ(out, Sentinel());
         },
         -1},
        {"GetInterface(kInterfaceNotifySink) before Initialize", false,
         [](IBasePlugin* p, SampleHost&) {
             IBaseInterface* out = Sentinel();
             EXPECT_FALSE(p->GetInterface(kInterfaceNotifySink, &out));
             EXPECT_EQ(out, Sentinel());
         },
         -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case needs its own object, since a call such as OnDestroy or SetHost(nullptr) would
        // affect the cases after it.
        ReleasePlugin();
        MakePlugin(c.initialized);
        // Plants the -1 and checks that it took, so a case cannot pass on a last error that was
        // never set.
        IBaseInterface* out = Sentinel();
        ASSERT_FALSE(plugin->GetInterface(kUnknownInterface, &out));
        ASSERT_EQ(out, nullptr);
        ASSERT_EQ(plugin->GetLastError(), -1);
        c.call(plugin, host);
        EXPECT_EQ(plugin->GetLastError(), c.expected);
    }
}

// Calls out of order or repeated, each from a fresh plug-in with a host of
// its own; what the device manager saw tells how many services were made
// (each registers once when a host is there) and which destroy handling ran.
TEST_F(PluginTest, LifeCycleMisuse) {
    struct Expected {
        std::optional<bool> hasService;  // nullopt: the plug-in is gone
        int registerCalls;
        int unregisterCalls;
        // Sinks still on the device manager's list when the script ends. This can differ from
        // registrations minus removals: two removals after one registration leave 0, not -1.
        size_t registeredAtEnd;
        int deviceMgrQueries;
        bool servicePointerSet;
    };
    struct Case {
        const char* name;
        // The plug-in pointer is passed by reference so that a script which releases the object
        // can set it to null for the checks that follow.
        std::function<void(IBasePlugin*&, SampleHost&)> script;
        Expected expected;
    };
    const std::vector<Case> cases = {
        {"Initialize twice makes one service",
         [](IBasePlugin*& p, SampleHost& h) {
             p->SetHost(h.Host());
             EXPECT_TRUE(p->Initialize());
             EXPECT_TRUE(p->Initialize());
         },
         {true, 1, 0, 1, 1, true}},
        {"Initialize before SetHost leaves the service unregistered",
         [](IBasePlugin*& p, SampleHost& h) {
             EXPECT_TRUE(p->Initialize());
             // Setting a host later does not make up for the registration: the device manager is
             // not even queried.
             p->SetHost(h.Host());
         },
         {true, 0, 0, 0, 0, true}},
        {"OnDestroy before Initialize does nothing",
         [](IBasePlugin*& p, SampleHost& h) {
             p->SetHost(h.Host());
             // Without a service there is nothing to unregister, so the device manager is not
             // asked for either.
             OnDestroy(p);
         },
         {false, 0, 0, 0, 0, false}},
        {"OnDestroy twice runs the destroy handling twice",
         [](IBasePlugin*& p, SampleHost& h) {
             p->SetHost(h.Host());
             EXPECT_TRUE(p->Initialize());
             OnDestroy(p);
             // OnDestroy keeps no note of having run. Initialize queries the device manager once
             // and each OnDestroy once more, which gives 3 queries and 2 unregister calls for 1
             // registration.
             OnDestroy(p);
         },
         {true, 1, 2, 0, 3, true}},
        {"Initialize after OnDestroy makes no second service",
         [](IBasePlugin*& p, SampleHost& h) {
             p->SetHost(h.Host());
             EXPECT_TRUE(p->Initialize());
             OnDestroy(p);
             // The service outlives OnDestroy, so this call finds it and succeeds without
             // registering it again. The queries stay at 2, and no sink is registered at the end.
             EXPECT_TRUE(p->Initialize());
         },
         {true, 1, 1, 0, 2, true}},
        {"OnDestroy unregisters also a service made before SetHost",
         [](IBasePlugin*& p, SampleHost& h) {
             EXPECT_TRUE(p->Initialize());
             p->SetHost(h.Host());
             // OnDestroy does not check whether the service was ever registered: it queries the
             // device manager once and unregisters, with no registration before it.
             OnDestroy(p);
         },
         {true, 0, 1, 0, 1, true}},
        {"Release without OnDestroy destroys without unregistering",
         [](IBasePlugin*& p, SampleHost& h) {
             p->SetHost(h.Host());
             EXPECT_TRUE(p->Initialize());
             // Release destroys the service and clears the service pointer but does not contact
             // the device manager, so the sink stays on the host's list. A caller that wants it
             // removed has to call OnDestroy first.
             p->Release();
             p = nullptr;
         },
         {std::nullopt, 1, 0, 1, 1, false}},
    };
    // Otherwise the first CreatePlugin in the loop would return the fixture's object, already
    // initialized, instead of a fresh one.
    ReleasePlugin();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SampleHost own;
        IBasePlugin* p = CreatePlugin();
        ASSERT_NE(p, nullptr);
        c.script(p, own);

        const Expected& e = c.expected;
        int registers = 0;
        int unregisters = 0;
        // Adds one to whichever counter fits the call, so registrations and removals are counted
        // apart, whatever their order.
        for (const SinkCall& call : own.SinkCalls()) {
            (call.registered ? registers : unregisters) += 1;
        }
        // A released plug-in must not be asked, so its result is nullopt, which differs from a
        // living plug-in that has no service.
        EXPECT_EQ(p != nullptr ? std::optional<bool>(HasService(p)) : std::nullopt, e.hasService);
        EXPECT_EQ(registers, e.registerCalls);
        EXPECT_EQ(unregisters, e.unregisterCalls);
        EXPECT_EQ(own.RegisteredSinks().size(), e.registeredAtEnd);
        EXPECT_EQ(own.QueryCount(ServiceKind::DeviceMgr), e.deviceMgrQueries);
        EXPECT_EQ(CurrentServicePointer() != nullptr, e.servicePointerSet);
        EXPECT_TRUE(own.AllReleased());
        EXPECT_EQ(own.MisuseCount(), 0);
        if (p != nullptr) {
            // `own` ends with this pass, so the plug-in is parted from it first. The release then
            // lets the next CreatePlugin make a fresh object.
            p->SetHost(nullptr);
            p->Release();
        }
    }
}

TEST_F(PluginTest, TwoFacesOfOneService) {
    IBaseInterface* serviceFace = nullptr;
    IBaseInterface* notifyFace = nullptr;
    ASSERT_TRUE(plugin->GetInterface(kInterfaceNDISService, &serviceFace));
    ASSERT_TRUE(plugin->GetInterface(kInterfaceNotifySink, &notifyFace));
    ASSERT_NE(serviceFace, nullptr);
    ASSERT_NE(notifyFace, nullptr);
    // One object has two IBaseInterface bases at different addresses, so comparing such pointers
    // does not tell whether they belong to the same service.
    EXPECT_NE(static_cast<void*>(serviceFace), static_cast<void*>(notifyFace));

    // The service face is the start of the INDISService chain.
    auto* asService = dynamic_cast<INDISService*>(serviceFace);
    ASSERT_NE(asService, nullptr);
    // Converting back must give the very same pointer. That proves the face handed out is the base
    // inside INDISService and not the other IBaseInterface of the object.
    EXPECT_EQ(static_cast<IBaseInterface*>(asService), serviceFace);
    // The notification face is the virtual base of INotifySink.
    auto* asNotify = dynamic_cast<INotifySink*>(notifyFace);
    ASSERT_NE(asNotify, nullptr);
    EXPECT_EQ(static_cast<IBaseInterface*>(asNotify), notifyFace);

    // Casts across the faces, and both are the one service.
    EXPECT_EQ(dynamic_cast<INotifySink*>(asService), asNotify);
    EXPECT_EQ(dynamic_cast<INDISService*>(notifyFace), asService);
    // dynamic_cast to void* gives the start of the complete object, which makes it the reliable
    // test that two faces belong to one service.
    EXPECT_EQ(dynamic_cast<void*>(serviceFace), dynamic_cast<void*>(notifyFace));
    EXPECT_EQ(dynamic_cast<CNDISServiceImpl*>(notifyFace), dynamic_cast<CNDISServiceImpl*>(serviceFace));
    EXPECT_EQ(dynamic_cast<CNDISServiceImpl*>(serviceFace), impl);
    EXPECT_EQ(notifyFace->GetLastError(), 0);
    EXPECT_EQ(serviceFace->GetLastError(), 0);

    // Neither face is anything else.
    EXPECT_EQ(dynamic_cast<IBasePlugin*>(serviceFace), nullptr);
    EXPECT_EQ(dynamic_cast<INetConnectStatus*>(notifyFace), nullptr);
}

TEST_F(PluginTest, ReleaseOnTheServiceFacesLeavesTheServiceWorking) {
    // Drops what set-up recorded, so that the trace line counted further down comes from the calls
    // in this test.
    host.ClearRecords();
    // Release on a face does not end the service's life; only releasing the plug-in does. The
    // calls below use the service after both faces were released.
    service->Release();
    IBaseInterface* notifyFace = nullptr;
    ASSERT_TRUE(plugin->GetInterface(kInterfaceNotifySink, &notifyFace));
    notifyFace->Release();

    RecordingListener listener;
    ASSERT_TRUE(service->AddEventSink(&listener));
    EXPECT_TRUE(service->Disconnect(0));
    ASSERT_EQ(listener.StatusEvents().size(), 1u);
    EXPECT_EQ(notify->Notify(NTF_SYS_HIBERNATEMSG, 1, 2), 0);
    EXPECT_EQ(host.TraceLines().size(), 1u);
    EXPECT_EQ(service->GetLastError(), 0);
    IBaseInterface* again = nullptr;
    ASSERT_TRUE(plugin->GetInterface(kInterfaceNDISService, &again));
    EXPECT_EQ(again, static_cast<IBaseInterface*>(service));
}

class DllEntryTest : public ModuleTest {
protected:
    // A made-up module handle: the address of a static byte, non-null and the same for attach and
    // detach.
    static HINSTANCE Instance() {
        static char marker;
        return reinterpret_cast<HINSTANCE>(&marker);
    }
};

TEST_F(DllEntryTest, AttachJoinsTheChainAndDetachLeavesIt) {
    // g_pPlugin has to be null beforehand, or the later check could not show that attaching
    // creates no plug-in.
    ReleasePlugin();
    // Counts are compared with this starting value, as the chain need not be empty when the test
    // begins.
    const int before = AfxStandInLibraryCount();
    EXPECT_EQ(DllMain(Instance(), DLL_PROCESS_ATTACH, nullptr), TRUE);
    EXPECT_EQ(AfxStandInLibraryCount(), before + 1);
    EXPECT_EQ(g_pPlugin, nullptr) << "loading made a plug-in object";
    EXPECT_EQ(DllMain(Instance(), DLL_PROCESS_DETACH, nullptr), TRUE);
    EXPECT_EQ(AfxStandInLibraryCount(), before);
}

TEST_F(DllEntryTest, FailedExtensionModuleInitFailsTheAttach) {
    const int before = AfxStandInLibraryCount();
    // Makes only the next initialization fail, so the first attach returns FALSE and the second
    // one succeeds without any reset between them.
    AfxStandInFailNextInit();
    EXPECT_EQ(DllMain(Instance(), DLL_PROCESS_ATTACH, nullptr), FALSE);
    EXPECT_EQ(AfxStandInLibraryCount(), before);
    // The next load is not affected.
    EXPECT_EQ(DllMain(Instance(), DLL_PROCESS_ATTACH, nullptr), TRUE);
    EXPECT_EQ(DllMain(Instance(), DLL_PROCESS_DETACH, nullptr), TRUE);
    EXPECT_EQ(AfxStandInLibraryCount(), before);
}

TEST_F(DllEntryTest, AttachWithoutMemoryFailsAndLeavesTheChainAsItWas) {
    ALLOC_FAILURE_SKIP_UNDER_TSAN();
    const int before = AfxStandInLibraryCount();
    BOOL attached = FALSE;
    const auto result = allocfail::SweepAllocations(
        allocfail::Mode::FailNth, [&] { attached = DllMain(Instance(), DLL_PROCESS_ATTACH, nullptr); },
        [&](const allocfail::SweepStep& step) {
            EXPECT_FALSE(step.escaped) << "at allocation " << step.failAt;
            // The attach may succeed only in the run without a failure; an allocation that failed
            // inside it must come back as FALSE and not as an exception.
            EXPECT_EQ(attached == FALSE, step.injected) << "at allocation " << step.failAt;
            // Checked before the detach below, so a successful attach counts as one more library
            // and a failed one must have left none behind.
            EXPECT_EQ(AfxStandInLibraryCount(), before + (attached != FALSE ? 1 : 0));
            if (attached != FALSE) {
                // Only a successful attach is paired with a detach, which brings the chain back to
                // its starting count for the final check.
                EXPECT_EQ(DllMain(Instance(), DLL_PROCESS_DETACH, nullptr), TRUE);
            }
        });
    allocfail::RecordSweep("DllMainAttach", result);
    EXPECT_GE(result.failurePoints, 1);
    EXPECT_EQ(AfxStandInLibraryCount(), before);
}

}  // namespace
