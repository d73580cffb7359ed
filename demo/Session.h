// The host's side of one plug-in session: the module loaded from its file,
// the plug-in made, hosted and initialised, both service faces obtained by
// interface number and run-time cast, a listener registered; then the
// service's operations; at the end OnDestroy, Release and the unload.
// Each call into the module is shown as a "call" event when it is made and a
// "return" event with its result when it returns, so that whatever arrives
// in between (listener calls, library calls, trace lines) is seen inside it.
//
// Host thread only. The listener stays alive until the plug-in's Release has
// returned, as the service requires.
#pragma once

#include <BasePlugin.h>
#include <NetConnect.h>
#include <Notify.h>
#include <PluginHost.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "ModuleLoader.h"
#include "RecordSets.h"
#include "Timeline.h"

// The system's power broadcast as the host forwards it: suspend.
inline constexpr uint32_t kPowerSuspend = 4;

class Session {
public:
    Session(Timeline& timeline, IPluginHost* host);
    // Shuts down and unloads if that has not been done.
    ~Session();
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    // Loads the module and makes the plug-in ready. False (with an "error"
    // event) when any step fails; what was made is undone.
    bool Open(const std::filesystem::path& modulePath);

    bool Connect(const std::wstring& connectionName);
    bool Disconnect(uint32_t value);
    int32_t CancelConnect();
    // The records of the answer (null for a null set); the set is released.
    Json QueryStatus();
    Json QueryDevices();
    int32_t Notify(uint32_t code, uint32_t wParam, uint32_t lParam);

    // Removes the listener and ends the use of the service face, then
    // OnDestroy and Release (timed); `afterOnDestroy`, when given, runs
    // between the two. Does nothing when not open.
    void Shutdown(const std::function<void()>& afterOnDestroy = {});
    // Unloads the module. Only once no thread can still be inside it: after
    // Shutdown, and once the library's threads (which may be returning from
    // the module's progress callback) have ended.
    void Unload();

    // Whether a Connect has been made: the library is in use from then on.
    bool ConnectCalled() const { return connectCalled_; }

private:
    void Enter(const std::string& op, const Json& args, const std::string& shown);
    void Return(const std::string& op, const Json& result, const std::string& shown);
    void Error(const std::string& text);

    Timeline& timeline_;
    IPluginHost* host_;
    TimelineListener listener_;
    std::unique_ptr<ModuleLoader> module_;
    IBasePlugin* plugin_ = nullptr;
    INDISService* service_ = nullptr;
    INotifySink* notify_ = nullptr;
    bool listening_ = false;
    bool connectCalled_ = false;
};
