// dialbridge-demo: a sample host that loads the Dialbridge module from its
// file and drives it through the host framework's interfaces alone, with
// the sample host's services and the simulated connection library, and
// prints a timeline of everything that arrives.
#include <chrono>
#include <exception>
#include <filesystem>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include <CLI/CLI.hpp>

#include "Interactive.h"
#include "LibraryChoice.h"
#include "LibraryScript.h"
#include "ModuleAbi.h"
#include "ModuleLoader.h"
#include "NdisSimControl.h"
#include "Player.h"
#include "SampleHost.h"
#include "Scenarios.h"
#include "Session.h"
#include "SimulatorLink.h"
#include "Terminal.h"
#include "Timeline.h"
#include "TimelineSvg.h"
#include "TracingHost.h"

namespace {

// Exit statuses.
constexpr int kExitOk = 0;         // the play went as expected
constexpr int kExitFailed = 1;     // an expected report or answer did not come
constexpr int kExitUsage = 2;      // a bad option, or an unknown interactive command
constexpr int kExitNoModule = 3;   // the module could not be loaded or set up, or is of the other C++ ABI
constexpr int kExitNoPicture = 4;  // the play ran, but its picture (--svg) could not be written

// Shown below the --help text. It repeats the statuses above in words, so a change to one needs
// the same change here.
constexpr const char* kFooter =
    "Exit status: 0 the play went as expected; 1 an expected report or answer did not come;\n"
    "2 a bad option, or (interactive) at least one line that was not a command;\n"
    "3 the module could not be loaded or set up, or is built for the other C++ ABI (Windows);\n"
    "4 the picture (--svg) could not be written (a FILE whose folder does not exist is refused with 2,\n"
    "before the play); 130 (interactive) ended by Ctrl-C or SIGTERM, after the plug-in's OnDestroy and Release.";

// What the command line asks for. The parser writes straight into most fields, so the values given
// here hold for options left out; `settings` is filled by main() after parsing. An empty path
// means the default module, the simulator or no picture.
struct Options {
    DemoSettings settings;
    std::string modulePath;
    std::string libraryPath;
    std::string svgPath;
    std::string scenario = "default";
    bool listScenarios = false;
    bool json = false;
    bool interactive = false;
    int timeoutSeconds = 20;
};

// Takes the typical profile and overrides only whether it is valid; the caller puts the name in
// afterwards.
ProfileData MakeProfile(bool valid) {
    ProfileData profile = TypicalProfile();
    profile.valid = valid;
    return profile;
}

void ListScenarios(bool json) {
    for (const Scenario& scenario : AllScenarios()) {
        // With --json each play is an object on a line of its own, like the events of a run;
        // otherwise the names are padded to 22 columns so that the summaries line up.
        if (json) {
            std::cout << Json{{"scenario", scenario.name}, {"summary", scenario.summary}}.dump() << "\n";
        } else {
            std::printf("%-22s %s\n", scenario.name, scenario.summary);
        }
    }
}

// Plays one scenario or one interactive session and returns the exit status. The timeline is made
// first and outlives the rest, because the host keeps references to it and to the sample host. The
// session has a block of its own, so it is gone before the picture and the "done" line are made.
// Failures to load the module also go through those last steps.
int Run(const Options& options) {
    // Both are read here, on the host's thread, and copied into the function below, which compares
    // them with whatever thread it is called on.
    const std::thread::id hostThread = std::this_thread::get_id();
    const std::string hostThreadName = CurrentThreadName();
    // The demo's own main thread is the host's; the simulator marks its own
    // threads, and another library is told by the names it gives its
    // threads; any other thread that reaches the host is the module's worker.
    Timeline timeline(options.json ? Timeline::Format::JsonLines : Timeline::Format::Text, stdout, [=] {
        if (std::this_thread::get_id() == hostThread) {
            return std::string("host");
        }
        // The simulator's answer counts when it is loaded. With another library a thread counts as
        // the library's if its name differs from the host thread's, so a thread that still bears
        // the host's name is shown as the worker.
        const bool library = SimulatorLoaded() ? NdisSimIsLibraryThread() != 0 : CurrentThreadName() != hostThreadName;
        return std::string(library ? "library" : "worker");
    });

    // Null in interactive mode, where no play is run; the branch below that calls scenario->play
    // belongs to the other mode.
    const Scenario* scenario = options.interactive ? nullptr : FindScenario(options.scenario);
    ScenarioSetup setup = DefaultSetup(options.settings);
    if (scenario != nullptr && scenario->prepare != nullptr) {
        // The play may change the setup, so this must come before the host's profile and the
        // library script are made from it.
        scenario->prepare(setup);
    }
    const std::string mode = options.interactive ? std::string("interactive") : "scenario " + options.scenario;
    timeline.Add("start", "dialbridge-demo, " + mode,
                 {{"mode", options.interactive ? "interactive" : "scenario"},
                  {"scenario", options.interactive ? "" : options.scenario}});

    SampleHost sample;
    sample.SetDialbridgeMessages();
    const std::string profileName = Utf8(options.settings.profile);
    // When the play wants the profile missing, the sample host is simply not given one.
    if (setup.profileKnown) {
        ProfileData data = MakeProfile(setup.profileValid);
        data.texts[0] = options.settings.profile;  // the connection's name is the profile's
        sample.SetProfile(options.settings.profile, data);
    }
    timeline.Add(
        "setup",
        "host: profile " + Quoted(profileName) +
            (setup.profileKnown ? (setup.profileValid ? " (valid)" : " (not valid)") : " missing") +
            "; English texts for the five message ids",
        {{"profile", profileName}, {"profile_known", setup.profileKnown}, {"profile_valid", setup.profileValid}});
    TracingHost host(sample, timeline);
    LibraryScript library(timeline, setup.library);

    // These four are kept outside the block because the picture and the "done" line still need
    // them after the session has ended.
    int exitCode = kExitOk;
    bool interrupted = false;
    int badLines = 0;
    int failures = 0;
    {
        Session session(timeline, host.Host());
        // A given path is taken from the current folder, never searched for.
        const std::filesystem::path modulePath =
            options.modulePath.empty() ? DefaultModulePath() : std::filesystem::absolute(options.modulePath);
        // The path as given, so that the message names the file as the user did.
        const std::string shownPath = options.modulePath.empty() ? modulePath.string() : options.modulePath;
        std::string abiError;
        // Tested before the module is opened, so that a module of the other ABI ends with a plain
        // message and is never called.
        if (!ModuleFitsThisHost(modulePath, shownPath, abiError)) {
            timeline.Add("error", abiError, {{"text", abiError}});
            std::cerr << "dialbridge-demo: " << abiError << "\n";
            exitCode = kExitNoModule;
        } else if (!session.Open(modulePath)) {
            session.Unload();
            std::cerr << "dialbridge-demo: the module could not be loaded or set up (see the error event; "
                         "--module PATH names the file)\n";
            exitCode = kExitNoModule;
        } else {
            Player player(timeline, session, library, setup.library.progressMode,
                          std::chrono::seconds(options.timeoutSeconds));
            if (options.interactive) {
                CommandInput input;
                // The last argument is true only for plain text output with a terminal as input,
                // so it is false for JSON output and for piped commands.
                badLines = RunInteractive(player, options.settings, input, !options.json && StandardInputIsTerminal());
                // Noted now, because `input` ends with this branch while the status is worked out
                // after the shutdown.
                interrupted = input.SignalName() != nullptr;
            } else {
                scenario->play(player, options.settings);
            }
            player.Step("shutdown", "the host lets the plug-in go");
            // Set from inside Shutdown(), through the function passed to it, and checked only
            // after the unloading. It stays true if that function is not called.
            bool workerEnded = true;
            session.Shutdown([&] { workerEnded = library.ReportWorkerEnd(); });
            // The library's threads end while the module is still loaded; code that ran on after
            // the unloading would have no memory under it.
            library.EndThreads();
            session.Unload();
            player.Check(workerEnded, "the module's worker thread to have ended when OnDestroy returned");
            // The checks on the host objects come after Unload(), so that what the module releases
            // on its way out still counts.
            player.Check(sample.AllReleased(), "every host object the module obtained to be released");
            player.Check(sample.MisuseCount() == 0, "no call on a released host object");
            // Read after the last check, since each of the three above can add a failure.
            failures = player.Failures();
            // The first reason that applies wins: an interruption, then bad lines, then failures.
            // One bad line and two failures give status 2, while the "done" event still carries
            // both counts.
            exitCode =
                interrupted ? kExitInterrupted : (badLines > 0 ? kExitUsage : (failures > 0 ? kExitFailed : kExitOk));
        }
    }
    library.Detach();
    // The picture is written before the "done" line, which it shows, so that
    // the line names the status the demo ends with, also when the picture
    // cannot be written. Only the host thread runs now: the event drawn as
    // "done" is the one added next.
    const auto doneFields = [&] {
        // Captures by reference and is called twice, so the second call sees the status changed by
        // a picture that could not be written.
        return Json{{"exit_code", exitCode}, {"failures", failures}, {"bad_lines", badLines}};
    };
    if (!options.svgPath.empty()) {
        // The condition accepts every event, which gives the whole timeline from the first one on.
        std::vector<TimelineEvent> events = timeline.Find(0, [](const TimelineEvent&) { return true; });
        TimelineEvent done;
        // The "done" event does not exist yet, so it is made up by hand, with the index the next
        // added event will get.
        done.index = timeline.Mark();
        done.ms = timeline.Now();
        done.thread = "host";
        done.kind = "done";
        done.text = "exit status " + std::to_string(exitCode);
        done.fields = doneFields();
        events.push_back(done);
        if (!WriteTimelineSvg(events, options.svgPath)) {
            std::cerr << "dialbridge-demo: cannot write the picture to " << options.svgPath << "\n";
            // Replaces the status found so far, and the "done" line that follows shows the new
            // one.
            exitCode = kExitNoPicture;
        }
    }
    timeline.Add("done", "exit status " + std::to_string(exitCode), doneFields());
    return exitCode;
}

}  // namespace

// Parses the options, then refuses bad combinations before anything is loaded, then selects the
// library, completes the settings and runs. The order matters: each early return leaves before the
// module or the timeline exists.
int main(int argc, char** argv) {
    Options options;
    // Kept apart from the settings, so that an empty list tells that no --device was given and the
    // default devices stay.
    std::vector<std::string> devices;

    CLI::App app{
        "dialbridge-demo: a sample host that loads the Dialbridge module and drives it,\n"
        "printing a timeline of every call, report, trace line and library call."};
    app.footer(kFooter);
    app.add_option("--module", options.modulePath,
                   std::string("The module file (default: ") + ModuleLoader::DefaultFileName() +
                       " beside the program, or in ../lib/dialbridge)")
        ->option_text("PATH");
    std::string profile = "Internet";
    CLI::Option* library =
        app.add_option("--library", options.libraryPath,
                       "Another build of the connection library in place of the simulator, with --interactive "
                       "(Linux; for instance networkmanager/libNDISAPI.so beside the program, over NetworkManager, "
                       "which activates the connection the --profile name names or builds one of that name)")
            ->option_text("PATH");
    app.add_option("--profile", profile, "The connection profile the host has and connects with")
        ->option_text("NAME (default: Internet)");
    app.add_option("--device", devices,
                   "A device the library names, in order (repeatable; default: \"Ethernet adapter\", "
                   "\"Data modem VORTAN 7\")")
        ->check(CLI::Validator(
            [](std::string& name) {
                // A text returned by a CLI11 validator is the error message, and an empty one
                // accepts the value.
                return name.empty() ? std::string("a device name cannot be empty") : std::string();
            },
            "NAME"))
        ->option_text("NAME ...");
    CLI::Option* scenario = app.add_option("--scenario", options.scenario, "The play to run (see --list-scenarios)")
                                ->check(CLI::IsMember(ScenarioNames()))
                                ->option_text("NAME (default: default)");
    app.add_flag("--list-scenarios", options.listScenarios, "List the plays and end");
    app.add_flag("--json", options.json, "One JSON object per event per line");
    app.add_option("--svg", options.svgPath,
                   "Also write the timeline as a picture (SVG): a lane per thread, a mark per event, the "
                   "connection state as a band")
        ->option_text("FILE");
    // The default scenario name stays in the options here too, but Run() does not look it up in
    // interactive mode.
    CLI::Option* interactive =
        app.add_flag("--interactive", options.interactive, "Read commands from standard input (help lists them)")
            ->excludes(scenario);
    // Set only now, because the option it depends on has just been declared.
    library->needs(interactive);
    app.add_option("--timeout", options.timeoutSeconds, "How long an expected report is waited for, in seconds")
        ->check(CLI::Validator(
            [](std::string& text) {
                size_t used = 0;
                int seconds = 0;
                try {
                    // stoi() stops at the first character that is not part of the number, and
                    // `used` tells where. "20s" gives 20 with used = 2 of 3 characters and is
                    // refused. Text without a number, or a number too large for an int, throws and
                    // is refused through used = 0.
                    seconds = std::stoi(text, &used);
                } catch (const std::exception&) {
                    used = 0;
                }
                if (used == 0 || used != text.size()) {
                    return text + " is not a number of seconds";
                }
                // Both ends are allowed: 1 and 600 pass, 0 and 601 do not.
                return seconds < 1 || seconds > 600 ? text + " is not in range 1 to 600" : std::string();
            },
            "SECONDS"))
        ->option_text("SECONDS (default: 20)");

    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& error) {
        // CLI11 also reports --help by this exception. exit() prints the help or the error and
        // returns 0 for help; its various error codes all become status 2.
        const int code = app.exit(error);
        return code == 0 ? kExitOk : kExitUsage;
    }
    // Comes before the other checks, so that the list appears even when another option, such as
    // --svg, names something unusable.
    if (options.listScenarios) {
        ListScenarios(options.json);
        return kExitOk;
    }
    // A play that sets its own devices would pass over the chosen ones.
    if (!devices.empty() && !options.interactive) {
        // A trial run of the setup: the chosen devices go in, the play's own preparation runs on
        // it, and a changed list shows that the play would replace them. A play that happens to
        // set the very same list is let through.
        DemoSettings chosen;
        chosen.devices = devices;
        ScenarioSetup setup = DefaultSetup(chosen);
        if (const Scenario* play = FindScenario(options.scenario); play->prepare != nullptr) {
            play->prepare(setup);
        }
        if (setup.library.devices != devices) {
            std::cerr << "dialbridge-demo: --device does not apply to --scenario " << options.scenario
                      << ", which sets the library's devices itself\n";
            return kExitUsage;
        }
    }
    // A picture whose folder is missing is refused before the play runs.
    if (!options.svgPath.empty()) {
        // Made absolute first, because a bare "out.svg" has no parent folder of its own; this way
        // it gets the current one.
        const std::filesystem::path folder = std::filesystem::absolute(options.svgPath).parent_path();
        std::error_code error;
        // With the error code argument this call does not throw; a folder that cannot be examined
        // counts as missing.
        if (!std::filesystem::is_directory(folder, error)) {
            std::cerr << "dialbridge-demo: --svg " << options.svgPath << ": the folder " << folder.string()
                      << " does not exist or is not a folder\n";
            return kExitUsage;
        }
    }
    if (!options.libraryPath.empty()) {
        std::string error;
        // A library that cannot be used ends with the same status as a module that cannot be
        // loaded.
        if (!UseLibrary(options.libraryPath, argv, error)) {
            std::cerr << "dialbridge-demo: " << error << "\n";
            return kExitNoModule;
        }
    }
    // The name was parsed as the system's narrow text and is converted once here; both the host's
    // profile and the play take it from the settings.
    options.settings.profile = FromSystemCodePage(profile);
    if (!devices.empty()) {
        options.settings.devices = devices;
    }

    try {
        // An exception that leaves Run() has already unwound its session and host; it ends as
        // status 1, without a "done" line unless that was already written.
        return Run(options);
    } catch (const std::exception& error) {
        std::cerr << "dialbridge-demo: " << error.what() << "\n";
        return kExitFailed;
    }
}
