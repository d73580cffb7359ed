// The module loaded from its file, as a host loads it, over the NetworkManager
// build of the connection library, with a sample host and a recording
// listener: the set-up and tear-down of the module's life-cycle tests.
#pragma once

#include <BasePlugin.h>
#include <NetConnect.h>

#include <cstdint>
#include <string>
#include <vector>

#include "RecordingListener.h"
#include "SampleHost.h"

class LoadedModule {
public:
    // How this program has the library: opened here by its path, or linked
    // in already (then only looked up).
    enum class Library { OpenByPath, AlreadyLinked };

    LoadedModule() = default;
    ~LoadedModule();  // ends what a test that stopped early left open
    LoadedModule(const LoadedModule&) = delete;
    LoadedModule& operator=(const LoadedModule&) = delete;

    // Loads the library and the module, checks the module binds to that
    // library, gives the host the module's messages and the profiles
    // "Internet" (text1: `connection`) and "Stale" (a connection that does not
    // exist), creates and initialises the plugin and adds the listener.
    // Failures are fatal: call it under ASSERT_NO_FATAL_FAILURE.
    void Load(Library library, const std::wstring& connection);

    // Removes the listener, destroys the plugin and unloads the module,
    // checking that it goes and that the host got back all it lent; then lets
    // the library go.
    void Unload();

    // A status report sent from the library's side: one record, `status`,
    // for "Internet", not on the host's thread. Failures are fatal: call it
    // under ASSERT_NO_FATAL_FAILURE.
    void ExpectReportFromLibrary(const ListenerEvent& event, int status) const;

    // The module's status names "Internet" connected. Failures are fatal:
    // call it under ASSERT_NO_FATAL_FAILURE.
    void ExpectConnectedStatus() const;

    // Disconnect while connected: reported once, on the host's thread.
    // Failures are fatal: call it under ASSERT_NO_FATAL_FAILURE.
    void ExpectDisconnectReported();

    // Connect by the profile "Stale": refused at once, with the module's text
    // for a fault it cannot name. Failures are fatal: call it under
    // ASSERT_NO_FATAL_FAILURE.
    void ExpectStaleRefused();

    INDISService* Ndis() const { return ndis_; }
    RecordingListener& Listener() { return listener_; }

private:
    int Close();  // dlclose's result for the module; 0 when it was not loaded

    SampleHost host_;
    RecordingListener listener_;
    void* library_ = nullptr;
    void* module_ = nullptr;
    IBasePlugin* plugin_ = nullptr;
    bool initialized_ = false;
    INDISService* ndis_ = nullptr;
    bool listening_ = false;
    uint32_t hostThread_ = 0;
};

// The module's device list, in its order (empty when it has none).
std::vector<std::wstring> ModuleDevices(INDISService* ndis);

// An ASCII text widened (the device and connection names of the tests).
std::wstring Wide(const std::string& text);
