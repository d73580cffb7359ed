// The NetworkManager side of the connection library: one thread of its own
// runs a GLib main loop, and every use of libnm happens on it. Requests to
// NetworkManager are handed to that thread and waited for at most
// kCallTimeout; the device list and the connection state are answered on
// the caller's thread from state that libnm's signals keep current. All may
// be called from any thread, the report sink's thread included. No GLib type
// appears here.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "NmProfile.h"

namespace ndisnm {

inline constexpr std::chrono::milliseconds kCallTimeout{10000};

struct Report {
    enum class Kind { Progress, Down };
    Kind kind = Kind::Progress;
    int32_t progress = 0;   // Progress: 1 connected, 0 with an error
    int32_t error = 0;      // Progress: a code of NdisNmErrors.h, 0 none
    uintptr_t context = 0;  // Progress: the context given to Connect
};

// Called on the GLib thread, in the order of events; it must not block.
using ReportSink = std::function<void(const Report&)>;

class Session {
public:
    // Starts the GLib thread. NetworkManager is looked for on first use and
    // again after it has gone away.
    explicit Session(ReportSink sink);
    // Ends an attempt still being made in NetworkManager (bounded; a live
    // connection stays up), drops the client and ends the GLib thread.
    // After it returns the sink is never called again.
    ~Session();
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    // The name at `index` of the devices NetworkManager manages, modems
    // first, then by kind and interface; "" past the end. A walk through the
    // list is one list: index 0 takes a snapshot of the current list for the
    // calling thread, and later indices read that snapshot (a thread's first
    // call takes one at any index). The text stays valid until the thread's
    // next snapshot. Waits only while no NetworkManager client has been made
    // yet (or since the bus went away), and the first list's modem names
    // are read from ModemManager.
    const char* DeviceName(int32_t index);
    // 0, or kNoDevice when no device of the current list has that name (the
    // selection is then cleared and NetworkManager chooses).
    int32_t SelectDevice(const std::string& name);
    // Activates the connection whose UUID or id is profile.name, or else one
    // built from the profile for this attempt alone; 0 once NetworkManager
    // has taken the request. The outcome comes as one Progress report
    // carrying `context`, within the attempt bound
    // (DIALBRIDGE_NM_ATTEMPT_LIMIT, default 120 s; 63 when it passes); a
    // later drop as a Down report. While the attempt is made the library is
    // NetworkManager's secret agent for its connection and gives the
    // profile's secrets (wiped when the attempt ends). The attempt replaces
    // the one followed so far only once NetworkManager has taken it: a
    // refused or unanswered request leaves that one followed.
    int32_t Connect(const Profile& profile, uintptr_t context);
    // Ends the followed connection and any request still unanswered (its
    // connection is ended as soon as NetworkManager answers).
    int32_t Disconnect();
    // Ends an attempt still activating, or a request still unanswered.
    int32_t Cancel();
    // 1 while the attempt's connection is activated, else 0. Never waits.
    int32_t ConnState() const;
    // The session is about to end: a connection still waiting for its APN
    // is never sent (its Connect returns 0 at once). Never waits.
    void Ending();

    class Impl;

private:
    std::unique_ptr<Impl> impl_;
};

}  // namespace ndisnm
