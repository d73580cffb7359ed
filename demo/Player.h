// The demo's moves: the host's calls through the Session, the library's part
// through the LibraryScript, and the waits for the reports they cause. An
// expected report that does not arrive in time is an "error" event and a
// failure; the demo goes on, so that the shutdown still runs.
#pragma once

#include <chrono>
#include <initializer_list>
#include <optional>
#include <string>
#include <utility>

#include "LibraryScript.h"
#include "Session.h"
#include "Timeline.h"

class Player {
public:
    // `timeout`: how long an expected report is waited for. Make it generous:
    // Wine and sanitizer builds on a shared machine are slow, while a report
    // that comes arrives within milliseconds.
    Player(Timeline& timeline, Session& session, LibraryScript& library, int32_t progressMode,
           std::chrono::milliseconds timeout);

    Timeline& Events() { return timeline_; }
    Session& GetSession() { return session_; }

    // A heading: what the next moves show.
    void Step(const std::string& name, const std::string& what);

    struct ConnectOutcome {
        bool accepted = false;
        std::optional<int> status;  // the attempt's report, when one was scripted
    };
    // Connect; an accepted attempt's report is waited for when the library
    // is scripted to give one. On "connected" the library's state becomes 1.
    ConnectOutcome Connect(const std::wstring& connectionName);
    // The device list; with another library an empty one comes with a hint
    // on where its devices come from.
    Json QueryDevices();
    // Disconnect, and its status 0 report on the host thread.
    void Disconnect();
    // The connection drops: once the detection thread has registered its
    // event, the library sets it; the worker thread's report is waited for.
    // False (with a note) before the first Connect.
    bool Drop();
    // The host forwards the system's suspend notice: Notify(68, 4, 0), its
    // trace line, and NdisOnPowerbroadcast once the library is in use.
    void Hibernate();
    // How accepted attempts are reported from now on.
    void SetProgress(int32_t mode, int32_t progress, int32_t error);

    // The first event from `from` on that `filter` accepts, waited for.
    std::optional<TimelineEvent> Expect(size_t from, const std::string& what, const EventFilter& filter);
    // Each in turn, every one after the one before. True when all arrived.
    bool ExpectInOrder(size_t from, std::initializer_list<std::pair<std::string, EventFilter>> expected);
    // No such event from `from` on, now.
    bool ExpectNone(size_t from, const std::string& what, const EventFilter& filter);
    void Check(bool ok, const std::string& what);
    void Note(const std::string& text);

    int Failures() const { return failures_; }

private:
    void Fail(const std::string& text);
    void HintNoDevice();

    Timeline& timeline_;
    Session& session_;
    LibraryScript& library_;
    int32_t progressMode_;
    const std::chrono::milliseconds timeout_;
    int failures_ = 0;
};

// The texts the sample host gives for the module's messages, as UTF-8.
std::string AnnouncementText(const std::wstring& connectionName);
std::string ErrorTextFor(int32_t code);
std::string NoProfileText();
std::string NoDeviceText();
