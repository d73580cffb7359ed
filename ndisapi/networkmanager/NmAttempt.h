// One attempt: from NdisConnect's request to its one report and its end.
//
// An attempt is made by the session for each request NetworkManager is
// asked to activate. It holds what belongs to that request alone: the
// callback's context, the bound, its connection (an existing one, or one
// built for it, which lives only as long as the attempt), the profile's
// secrets (the agent answers for this attempt's connection only, and only
// while it is being made), and once NetworkManager has taken it the active
// connection and its device with their signals and the bound's timer.
//
// Every attempt NetworkManager has taken ends in exactly one report: the
// connected one, a failure with NetworkManager's reason, or a failure of the
// library's own making (62 at once for a secret nobody gives, 63 once the
// bound has passed; the activation is then ended in NetworkManager). Ends
// the library asks for itself (cancel, disconnect) report nothing. An
// attempt that has ended holds nothing of NetworkManager's any more.
//
// Made, used and dropped on the session's GLib thread.
#pragma once

#include <gio/gio.h>
#include <glib-object.h>
#include <glib.h>

// Some libnm headers lack C++ linkage markers.
extern "C" {
#include <NetworkManager.h>
}

#include <chrono>
#include <cstdint>
#include <set>
#include <string>

#include "NmAttemptLimit.h"
#include "NmSecretAgent.h"
#include "NmSecrets.h"
#include "NmSession.h"

namespace ndisnm {

// What an attempt needs of the session that made it.
class AttemptHost {
public:
    // The client, null while NetworkManager cannot be reached.
    virtual NMClient* Client() const = 0;
    // The GLib thread's context, for the bound's timer.
    virtual GMainContext* Context() const = 0;
    // Whether NetworkManager has taken the library's secret agent.
    virtual bool AgentRegistered() const = 0;
    virtual void Emit(const Report& report) = 0;
    // The connection state callers read (ConnState).
    virtual void SetConnected(bool connected) = 0;

protected:
    ~AttemptHost() = default;
};

class Attempt {
public:
    // `connectionPath` is that of an existing connection, "" for one built
    // for the attempt (`built`), whose path NetworkManager gives.
    Attempt(AttemptHost& host, uintptr_t context, std::chrono::steady_clock::time_point deadline,
            std::string connectionPath, std::string uuid, bool built, const Secrets& secrets);
    ~Attempt();
    Attempt(const Attempt&) = delete;
    Attempt& operator=(const Attempt&) = delete;

    // --- The request, until NetworkManager answers it ---
    const std::string& Uuid() const { return uuid_; }
    // Its connection was built for it (and goes with it).
    bool Built() const { return built_; }
    // Cancelled or superseded while unanswered: its connection is ended as
    // soon as NetworkManager answers. Its secrets go at once.
    void Drop();
    bool Dropped() const { return dropped_; }

    // --- Followed, once NetworkManager has taken it ---
    // Follows `active` (its reference passes to the attempt) until it is up
    // or has ended, at most until the bound.
    void Follow(NMActiveConnection* active);
    bool Follows(NMActiveConnection* active) const { return active_ != nullptr && active_ == active; }
    // Followed and not ended.
    bool Live() const { return active_ != nullptr; }
    bool Connected() const { return connected_; }
    NMActiveConnection* Active() const { return active_; }
    // NetworkManager dropped the active connection from its list.
    void ActiveRemoved(NMActiveConnection* active);
    // NetworkManager or the bus went away: the attempt cannot be followed.
    void Lost();
    // The attempt cannot end well: reported with `code`, ended in
    // NetworkManager, whose own end of it is then not reported again.
    void Fail(int32_t code);
    // The library ends it itself: its end is not reported.
    void EndDeliberately() { deliberate_ = true; }
    // Lets go of everything it follows, reporting nothing.
    void Forget();

    // --- Secrets ---
    // Whether `request` is for this attempt's connection while the agent
    // answers for it (from the request until the attempt ends or is up).
    bool Answers(const SecretRequest& request) const;
    // The agent's answer for this attempt (null: "no secrets"): every
    // secret of the gsm setting the profile holds that NetworkManager does
    // not store (flagged agent-owned or not saved), in one answer, again
    // when asked again. A secret asked that cannot be given (the profile
    // lacks it, NetworkManager would store it), one already given asked
    // for anew (REQUEST_NEW: it was wrong), a PIN asked twice, and a request
    // past the few answers an attempt gets fail the attempt with 62.
    GVariant* AnswerSecrets(const SecretRequest& request);
    // The agent answers no more for it; the secrets are wiped.
    void StopAnswering();

private:
    static void OnStateChanged(NMActiveConnection* active, guint state, guint reason, gpointer data);
    static void OnDeviceStateChanged(NMDevice* device, guint state, guint old, guint reason, gpointer data);
    static gboolean OnBoundPassed(gpointer data);
    void Activated();
    void End(guint reason);
    int32_t CodeForEnd(guint reason) const;
    void StopBound();

    AttemptHost& host_;
    const uintptr_t context_;
    const std::chrono::steady_clock::time_point deadline_;
    const std::string connectionPath_;
    const std::string uuid_;
    const bool built_;
    Secrets secrets_;
    std::set<std::string> given_;  // the keys of the secrets given so far
    int answers_ = 0;              // the answers given so far
    bool answering_ = true;
    bool refused_ = false;  // a secret was asked that the profile does not hold
    bool dropped_ = false;

    NMActiveConnection* active_ = nullptr;  // one reference held while followed
    NMDevice* device_ = nullptr;            // one reference held, or none
    gulong stateHandler_ = 0;
    gulong deviceHandler_ = 0;
    guint deviceReason_ = 0;    // the device's reason for going down meanwhile
    bool removed_ = false;      // the device went down for its removal meanwhile
    GSource* bound_ = nullptr;  // the bound's timer, one reference held
    bool connected_ = false;
    bool deliberate_ = false;
};

}  // namespace ndisnm
