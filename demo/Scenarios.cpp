/*
 * Holds the table of plays and the functions behind it. A play starts from the default set-up,
 * which its prepare function may change, and its play function then drives the Player and checks
 * the answers and the order of events. The two functions of an entry belong together: the play
 * expects just the reports that its set-up causes. A failed check is counted and the play
 * continues, so later steps may fail as a consequence of an earlier one.
 */
#include "Scenarios.h"

#include "NdisSimControl.h"

namespace {

// Only null passes; an empty record array counts as a failure.
void ExpectStatusNull(Player& p, const std::string& why) {
    const Json status = p.GetSession().QueryStatus();
    p.Check(status.is_null(), "GetConnectStatus to answer null " + why);
}

// Player::Connect has already waited for the report. The search starts again from the mark before
// the call, to check also that the announcement came first and that each event came on the right
// thread. It relies on a script that reports progress 1 from a library thread.
void ExpectConnected(Player& p, const DemoSettings& s) {
    const size_t mark = p.Events().Mark();
    const Player::ConnectOutcome outcome = p.Connect(s.profile);
    p.Check(outcome.accepted, "Connect to answer true");
    p.ExpectInOrder(mark,
                    {{"the announcement on the host thread", OnThread("host", MessageIs(AnnouncementText(s.profile)))},
                     {"the connected report from a library thread", OnThread("library", StatusReport(1))}});
}

// The order of the steps matters. The null device list can be seen only before the first Connect,
// the drop needs the event that the worker thread registers after it, and the suspend notice
// reaches the library only once a Connect was made.
void PlayDefault(Player& p, const DemoSettings& s) {
    p.Step("devices", "the device list before the first Connect");
    p.Check(p.GetSession().QueryDevices().is_null(), "GetDeviceList to answer null before the first Connect");

    p.Step("connect", "the library accepts and reports progress 1 from its own thread");
    ExpectConnected(p, s);

    p.Step("devices", "the data devices the library names");
    const Json devices = p.GetSession().QueryDevices();
    // With the two default devices, two records are expected. The array test comes first, so a
    // null answer fails the check.
    p.Check(devices.is_array() && devices.size() == s.devices.size(), "one device record per library device");

    p.Step("status", "the host asks for the connection status");
    const Json status = p.GetSession().QueryStatus();
    // The size is tested before the first record is read, so a null or empty answer fails the
    // check without indexing into it.
    p.Check(status.is_array() && status.size() == 1 && status[0].value("status", -1) == 1,
            "one status record, status 1");

    p.Step("drop", "the connection drops; the worker thread notices");
    p.Drop();
    ExpectStatusNull(p, "once the connection is down");

    p.Step("reconnect", "a first attempt hangs and is cancelled; the second one connects");
    // With this mode the library accepts but never reports, so Connect returns at once and the
    // attempt is still open when it is cancelled.
    p.SetProgress(NDISSIM_PROGRESS_NONE, 0, 0);
    const Player::ConnectOutcome hanging = p.Connect(s.profile);
    p.Check(hanging.accepted, "Connect to answer true");
    // Taken after the hanging Connect, so that only a cancel call made from here on counts.
    const size_t mark = p.Events().Mark();
    p.GetSession().CancelConnect();
    p.Expect(mark, "NdisCancelConnect", LibraryCall("NdisCancelConnect"));
    // Has to come before the next Connect: in the silent mode ExpectConnected would find no
    // connected report and fail.
    p.SetProgress(NDISSIM_PROGRESS_THREAD, 1, 0);
    ExpectConnected(p, s);

    p.Step("hibernate", "the host forwards the system's suspend notice");
    p.Hibernate();

    p.Step("disconnect", "the host tears the connection down");
    p.Disconnect();
}

// The code must be the one the prepare function gave the library as its connect result. Code 38
// leads to status 7, the others to status 0; with 39, for example, the announcement, the no-device
// text and status 0 are expected in that order, all on the host thread.
void PlayRefused(Player& p, const DemoSettings& s, int32_t code) {
    p.Step("connect", "NdisConnect refuses the request with error " + std::to_string(code));
    const size_t mark = p.Events().Mark();
    const Player::ConnectOutcome outcome = p.Connect(s.profile);
    p.Check(!outcome.accepted, "Connect to answer false");
    const int expectedStatus = code == 38 ? 7 : 0;
    p.ExpectInOrder(mark,
                    {{"the announcement", OnThread("host", MessageIs(AnnouncementText(s.profile)))},
                     {"the error text", OnThread("host", MessageIs(ErrorTextFor(code)))},
                     {"status " + std::to_string(expectedStatus), OnThread("host", StatusReport(expectedStatus))}});
    p.Step("status", "nothing is connected");
    ExpectStatusNull(p, "after a refused request");
}

// Connect fails before the library is asked: one message after the
// announcement, and no NdisConnect call.
void PlayConnectFailsEarly(Player& p, const DemoSettings& s, const std::string& why, const std::string& message) {
    p.Step("connect", why);
    const size_t mark = p.Events().Mark();
    const Player::ConnectOutcome outcome = p.Connect(s.profile);
    p.Check(!outcome.accepted, "Connect to answer false");
    p.ExpectInOrder(mark, {{"the announcement", OnThread("host", MessageIs(AnnouncementText(s.profile)))},
                           {"the text " + Quoted(message), OnThread("host", MessageIs(message))}});
    // These two checks don't wait. They rely on the message found above, with which the failed
    // Connect ends, and they search from the mark before the call.
    p.ExpectNone(mark, "no NdisConnect call", LibraryCall("NdisConnect"));
    p.ExpectNone(mark, "no status report", OfKind("status"));
}

// Complements the first step of the default play: there the list is null because no Connect was
// made, while here even the failed Connect has put the library in use, so the list is an empty
// array.
void PlayNoDevice(Player& p, const DemoSettings& s) {
    PlayConnectFailsEarly(p, s, "the library names no data device", NoDeviceText());
    p.Step("devices", "the library is in use now: an empty list, not null");
    const Json devices = p.GetSession().QueryDevices();
    p.Check(devices.is_array() && devices.empty(), "an empty device list");
}

void PlayNoProfile(Player& p, const DemoSettings& s) {
    PlayConnectFailsEarly(p, s, "the host has no profile of that name", NoProfileText());
}

void PlayInvalidProfile(Player& p, const DemoSettings& s) {
    PlayConnectFailsEarly(p, s, "the host's profile is not valid", NoProfileText());
}

// Connect answers true here although the attempt fails, since the error only comes with the later
// report. The outcome's status is 5, not 1, so the Player leaves the library's connection state
// alone. Code 41 has no text of its own and gets the general one.
void PlayProgressError(Player& p, const DemoSettings& s) {
    p.Step("connect", "the library accepts, then reports error 41 from its own thread");
    const size_t mark = p.Events().Mark();
    const Player::ConnectOutcome outcome = p.Connect(s.profile);
    p.Check(outcome.accepted, "Connect to answer true");
    p.ExpectInOrder(mark, {{"the announcement", OnThread("host", MessageIs(AnnouncementText(s.profile)))},
                           {"status 5 from a library thread", OnThread("library", StatusReport(5))},
                           {"then the error text from that thread", OnThread("library", MessageIs(ErrorTextFor(41)))}});
    p.Step("status", "nothing is connected");
    ExpectStatusNull(p, "after a failed attempt");
}

// The second round shows that the worker thread reset its event after the first drop and still
// listens: if the event stayed set, SignalDrop would answer -3 and Drop would count a failure.
void PlayDropWhileConnected(Player& p, const DemoSettings& s) {
    for (int round = 1; round <= 2; ++round) {
        p.Step("connect", round == 1 ? "a connection is made" : "connected again");
        ExpectConnected(p, s);
        p.GetSession().QueryStatus();
        p.Step("drop", "the connection drops; the worker thread reports it");
        p.Drop();
        ExpectStatusNull(p, "once the connection is down");
    }
}

// Any result other than 0 makes NdisConnect refuse, so the progress settings left from the default
// set-up play no part.
void PrepareRefused38(ScenarioSetup& setup) {
    setup.library.connectResult = 38;
}
void PrepareRefused39(ScenarioSetup& setup) {
    setup.library.connectResult = 39;
}
void PrepareRefused41(ScenarioSetup& setup) {
    setup.library.connectResult = 41;
}
// Empties the set-up's own copy of the device list; the settings keep theirs.
void PrepareNoDevice(ScenarioSetup& setup) {
    setup.library.devices.clear();
}
// The library stays ready to accept, so the absence of an NdisConnect call in this play is due to
// the host's answer alone.
void PrepareNoProfile(ScenarioSetup& setup) {
    setup.profileKnown = false;
}
void PrepareInvalidProfile(ScenarioSetup& setup) {
    setup.profileValid = false;
}
// The progress mode stays as it was, so the failure is still reported from a library thread.
// Progress 0 with error 41 takes the place of progress 1 with error 0.
void PrepareProgressError(ScenarioSetup& setup) {
    setup.library.progress = 0;
    setup.library.error = 41;
}

}  // namespace

// Built at the first call and kept until the program ends, so pointers and references to entries
// stay valid. The lambdas capture nothing and therefore convert to plain function pointers; the
// code each one passes has to match its prepare function. A null prepare means that the default
// set-up is used as it is.
const std::vector<Scenario>& AllScenarios() {
    static const std::vector<Scenario> scenarios = {
        {"default", "devices, connect, status, a drop, a cancelled and a good reconnect, hibernate, disconnect",
         nullptr, PlayDefault},
        {"refused-38", "NdisConnect refuses with 38: the refusal text, then status 7", PrepareRefused38,
         [](Player& p, const DemoSettings& s) { PlayRefused(p, s, 38); }},
        {"refused-39", "NdisConnect refuses with 39: the no-device text, then status 0", PrepareRefused39,
         [](Player& p, const DemoSettings& s) { PlayRefused(p, s, 39); }},
        {"refused-41", "NdisConnect refuses with 41: the general error text, then status 0", PrepareRefused41,
         [](Player& p, const DemoSettings& s) { PlayRefused(p, s, 41); }},
        {"no-device", "the library names no device: the no-device text, NdisConnect is not called", PrepareNoDevice,
         PlayNoDevice},
        {"no-profile", "the host has no profile of the name: the profile text", PrepareNoProfile, PlayNoProfile},
        {"invalid-profile", "the host's profile is not valid: the profile text", PrepareInvalidProfile,
         PlayInvalidProfile},
        {"progress-error", "accepted, then error 41 from a library thread: status 5, then the error text",
         PrepareProgressError, PlayProgressError},
        {"drop-while-connected", "connected and dropped twice: each drop reported from the worker thread", nullptr,
         PlayDropWhileConnected},
    };
    return scenarios;
}

// The match is exact, including case, and the first entry wins, so a new play needs a name of its
// own. The pointer leads into the static table and must not be freed.
const Scenario* FindScenario(const std::string& name) {
    for (const Scenario& scenario : AllScenarios()) {
        if (name == scenario.name) {
            return &scenario;
        }
    }
    return nullptr;
}

std::vector<std::string> ScenarioNames() {
    std::vector<std::string> names;
    for (const Scenario& scenario : AllScenarios()) {
        names.emplace_back(scenario.name);
    }
    return names;
}

// The profile flags keep their initial value, true. Progress 1 with error 0, sent from a library
// thread, is what ExpectConnected waits for as status 1; changing these defaults affects every
// play that connects.
ScenarioSetup DefaultSetup(const DemoSettings& settings) {
    ScenarioSetup setup;
    setup.library.devices = settings.devices;
    setup.library.connectResult = 0;
    setup.library.progressMode = NDISSIM_PROGRESS_THREAD;
    setup.library.progress = 1;
    setup.library.error = 0;
    return setup;
}
