/*
 * Carries out the moves of a play and waits for the events they cause. A move takes a mark on the
 * timeline, makes its call and then searches from that mark, so that older events can't satisfy
 * it. A missing event is counted and shown as an error, but nothing is thrown, and the play goes
 * on. The progress mode is kept here as well as in the library script, because Connect needs it to
 * know whether a report will come.
 */
#include "Player.h"

#include <Notify.h>

#include "LibraryChoice.h"
#include "NdisSimControl.h"
#include "SampleHost.h"

Player::Player(Timeline& timeline, Session& session, LibraryScript& library, int32_t progressMode,
               std::chrono::milliseconds timeout)
    : timeline_(timeline), session_(session), library_(library), progressMode_(progressMode), timeout_(timeout) {}

void Player::Step(const std::string& name, const std::string& what) {
    timeline_.Add("step", "== " + name + ": " + what, {{"name", name}, {"what", what}});
}

void Player::Note(const std::string& text) {
    timeline_.Add("note", text, {{"text", text}});
}

void Player::Fail(const std::string& text) {
    ++failures_;
    timeline_.Add("error", text, {{"text", text}});
}

void Player::Check(bool ok, const std::string& what) {
    if (!ok) {
        Fail("expected " + what);
    }
}

// Blocks for at most the timeout. An empty result has already been counted as a failure, so
// callers need not report it again.
std::optional<TimelineEvent> Player::Expect(size_t from, const std::string& what, const EventFilter& filter) {
    std::optional<TimelineEvent> found = timeline_.WaitFor(from, filter, timeout_);
    if (!found) {
        Fail("expected " + what + ": nothing within " + std::to_string(timeout_.count()) + " ms");
    }
    return found;
}

bool Player::ExpectInOrder(size_t from, std::initializer_list<std::pair<std::string, EventFilter>> expected) {
    size_t next = from;
    for (const auto& [what, filter] : expected) {
        const std::optional<TimelineEvent> found = Expect(next, what, filter);
        if (!found) {
            return false;
        }
        // The next search starts behind the match: after a hit at index 7 it begins at 8. One
        // event can't meet two expectations, while unrelated events may lie between them.
        next = found->index + 1;
    }
    return true;
}

// Does not wait: an unwanted event that arrives later goes unnoticed. Callers therefore first wait
// for an event that marks the move as done.
bool Player::ExpectNone(size_t from, const std::string& what, const EventFilter& filter) {
    const bool none = timeline_.Find(from, filter).empty();
    if (!none) {
        Fail("expected " + what);
    }
    return none;
}

Player::ConnectOutcome Player::Connect(const std::wstring& connectionName) {
    ConnectOutcome outcome;
    // Taken before the call, since a library thread may report before Connect returns.
    const size_t mark = timeline_.Mark();
    outcome.accepted = session_.Connect(connectionName);
    if (!outcome.accepted && !timeline_.Find(mark, MessageIs(NoDeviceText())).empty()) {
        HintNoDevice();
    }
    // A refused attempt, or one scripted to stay silent, has no later report; waiting for one
    // would run into the timeout and count as a failure.
    if (!outcome.accepted || progressMode_ == NDISSIM_PROGRESS_NONE) {
        return outcome;
    }
    const std::optional<TimelineEvent> report = Expect(mark, "a report of the attempt", OfKind("status"));
    if (!report) {
        return outcome;
    }
    // Without a "records" array that holds at least one record, the outcome's status stays empty.
    // A first record without a status field gives -1.
    const Json records = report->fields.value("records", Json());
    if (records.is_array() && !records.empty()) {
        outcome.status = records[0].value("status", -1);
    }
    if (outcome.status == 1) {
        library_.SetConnState(1);
    }
    return outcome;
}

Json Player::QueryDevices() {
    Json devices = session_.QueryDevices();
    // A null list gets no hint: that is the answer before the first Connect, not an empty list.
    if (devices.is_array() && devices.empty()) {
        HintNoDevice();
    }
    return devices;
}

void Player::HintNoDevice() {
    if (library_.Scripted()) {
        return;  // the simulator names what it was told to
    }
    Note(
        "hint: the library names no device. Over NetworkManager: is NetworkManager running (nmcli general), "
        "and on the system bus the library asks (" +
        SystemBusAddress() + ")? Only the devices it manages are listed (nmcli device).");
}

void Player::Disconnect() {
    const size_t mark = timeline_.Mark();
    session_.Disconnect(0);
    Expect(mark, "status 0 from Disconnect on the host thread", OnThread("host", StatusReport(0)));
    // Done even when the report did not arrive, so that later moves start from a library that is
    // not connected.
    library_.SetConnState(0);
}

// The registration is searched for from index 0, because it happens once, early on, and may lie
// far behind the current mark. Each way out before the final wait returns false; only a library
// that isn't scripted or a missing first Connect does so without counting a failure.
bool Player::Drop() {
    if (!library_.Scripted()) {
        Note(
            "this library is not scripted: end the connection outside (nmcli connection down ID); the worker reports "
            "it");
        return false;
    }
    if (!session_.ConnectCalled()) {
        Note("nothing to drop: the detection thread starts with the first connect");
        return false;
    }
    // The worker registers its event shortly after the first Connect.
    if (!Expect(0, "the detection thread's NdisConnectionNotification", LibraryCall("NdisConnectionNotification"))) {
        return false;
    }
    // Set before the signal, so that the state is already 0 when the worker thread wakes.
    library_.SetConnState(0);
    const size_t mark = timeline_.Mark();
    const int32_t signalled = library_.SignalDrop();
    if (signalled == -3) {
        Fail("the worker thread did not reset the detection event after the previous drop");
        return false;
    }
    if (signalled != 0) {
        Fail("the library could not set the detection event (" + std::to_string(signalled) + ")");
        return false;
    }
    return Expect(mark, "the drop report, status 0 from the worker thread", OnThread("worker", StatusReport(0)))
        .has_value();
}

// The trace line is expected in every case. NdisOnPowerbroadcast is waited for only after a first
// Connect; before it, the call must be absent, which is checked once the trace line is there.
void Player::Hibernate() {
    const size_t mark = timeline_.Mark();
    session_.Notify(NTF_SYS_HIBERNATEMSG, kPowerSuspend, 0);
    Expect(mark, "the hibernate trace line", OnThread("host", TraceContaining("NTF_SYS_HIBERNATEMSG")));
    if (!library_.Scripted()) {
        Note("this library's calls are not shown: NdisOnPowerbroadcast is not waited for");
    } else if (session_.ConnectCalled()) {
        Expect(mark, "NdisOnPowerbroadcast(4, 0)", LibraryCall("NdisOnPowerbroadcast"));
    } else {
        ExpectNone(mark, "no NdisOnPowerbroadcast before the first connect", LibraryCall("NdisOnPowerbroadcast"));
    }
}

void Player::SetProgress(int32_t mode, int32_t progress, int32_t error) {
    // Both copies change together. If only the script changed, Connect would wait for a report
    // that never comes, or not wait for one that does.
    progressMode_ = mode;
    library_.SetProgress(mode, progress, error);
}

// Only the first '%' is replaced, and only that one character: a text such as "Dial % now" with
// the name "Internet" gives "Dial Internet now". A text without '%' is returned unchanged.
std::string AnnouncementText(const std::wstring& connectionName) {
    std::wstring text = DialbridgeText::kConnect;
    const size_t placeholder = text.find(L'%');
    if (placeholder != std::wstring::npos) {
        text.replace(placeholder, 1, connectionName);
    }
    return Utf8(text);
}

// Codes 39 and 40 share the no-device text, 38 has its own, and any other code, such as 41, gets
// the general one.
std::string ErrorTextFor(int32_t code) {
    switch (code) {
        case 38:
            return Utf8(DialbridgeText::kError38);
        case 39:
        case 40:
            return Utf8(DialbridgeText::kNoDevice);
        default:
            return Utf8(DialbridgeText::kOtherError);
    }
}

std::string NoProfileText() {
    return Utf8(DialbridgeText::kNoProfile);
}

std::string NoDeviceText() {
    return Utf8(DialbridgeText::kNoDevice);
}
