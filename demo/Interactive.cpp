/*
 * Turns typed lines into calls on the Player: a line is trimmed, split into a command word and the
 * rest, looked up in a fixed table and handed to that entry's function. The command is put on the
 * timeline before it is looked up, so refused input shows there too, followed by its error. The
 * loop ends on quit, a signal or the end of the input, and gives back how many lines it refused.
 */
#include "Interactive.h"

#include <algorithm>
#include <string>

#include "Timeline.h"

namespace {

// The session's commands, in the order help lists them. `run` is null for
// help and quit, which the loop itself answers.
struct Command {
    const char* name;
    const char* usage;  // as help shows it
    const char* help;
    bool takesArgument;  // else an argument is refused
    // A plain function pointer, so the lambdas in the table can't capture: whatever an entry needs
    // has to come in through these three parameters.
    void (*run)(Player& player, const DemoSettings& settings, const std::string& argument);
};

constexpr Command kCommands[] = {
    {"connect", "connect [NAME]", "connect with the profile NAME (default: the --profile one)", true,
     [](Player& p, const DemoSettings& settings, const std::string& argument) {
         // The argument is the whole rest of the line, so a profile name may hold blanks: "connect
         // Mobile Internet" asks for "Mobile Internet". Typed text is in the system code page and
         // is converted first; settings.profile is passed as it is.
         p.Connect(argument.empty() ? settings.profile : FromSystemCodePage(argument));
     }},
    {"disconnect", "disconnect", "tear the connection down", false,
     [](Player& p, const DemoSettings&, const std::string&) { p.Disconnect(); }},
    {"cancel", "cancel", "cancel an attempt in progress", false,
     [](Player& p, const DemoSettings&, const std::string&) { p.GetSession().CancelConnect(); }},
    {"status", "status", "ask for the connection status", false,
     [](Player& p, const DemoSettings&, const std::string&) { p.GetSession().QueryStatus(); }},
    {"devices", "devices", "ask for the device list", false,
     [](Player& p, const DemoSettings&, const std::string&) { p.QueryDevices(); }},
    {"drop", "drop", "the library drops the connection", false,
     [](Player& p, const DemoSettings&, const std::string&) { p.Drop(); }},
    {"hibernate", "hibernate", "forward the system's suspend notice", false,
     [](Player& p, const DemoSettings&, const std::string&) { p.Hibernate(); }},
    // help and quit pass over an argument.
    {"help", "help", "this text", true, nullptr},
    {"quit", "quit", "shut down and end (so does the end of the input)", true, nullptr},
};

// The match is exact and case-sensitive. The pointer leads into the static table, so it stays
// valid; null means no such command.
const Command* FindCommand(const std::string& name) {
    for (const Command& command : kCommands) {
        if (name == command.name) {
            return &command;
        }
    }
    return nullptr;
}

std::string HelpText() {
    constexpr size_t kUsageWidth = 16;
    std::string text = "commands:";
    for (const Command& command : kCommands) {
        std::string usage = command.usage;
        // Pads to 16 columns but keeps at least one blank: "connect [NAME]" (14 characters) gets
        // two, and a usage of 16 or more would still get one.
        usage.resize(std::max(usage.size() + 1, kUsageWidth), ' ');
        text += "\n  " + usage + command.help;
    }
    return text;
}

std::string Trim(const std::string& text) {
    const size_t first = text.find_first_not_of(" \t\r\n");
    // A blank line has to end here, as substr with npos as its start would throw.
    if (first == std::string::npos) {
        return {};
    }
    const size_t last = text.find_last_not_of(" \t\r\n");
    return text.substr(first, last - first + 1);
}

}  // namespace

int RunInteractive(Player& player, const DemoSettings& settings, CommandInput& input, bool showPrompt) {
    Timeline& timeline = player.Events();
    timeline.Say("type a command; help lists them, quit or the end of the input ends the session");
    int bad = 0;
    std::string line;
    for (;;) {
        if (showPrompt) {
            timeline.Prompt("dialbridge> ");
        }
        // The signal is looked at even after a successful read, so a line that arrives together
        // with a signal is dropped, not run.
        if (!std::getline(input.Stream(), line) || input.SignalName() != nullptr) {
            const char* signal = input.SignalName();
            timeline.Add("command", signal != nullptr ? std::string(signal) + ": quit" : "end of input: quit",
                         {{"line", nullptr}, {"command", "quit"}, {"signal", signal != nullptr ? signal : ""}});
            break;
        }
        line = Trim(line);
        if (line.empty()) {
            continue;
        }
        const size_t space = line.find_first_of(" \t");
        // The trimmed line starts with a non-blank, so the command is never empty. With no blank
        // in the line, space is npos and substr takes all of it.
        const std::string command = line.substr(0, space);
        const std::string argument = space == std::string::npos ? std::string() : Trim(line.substr(space));
        timeline.Add("command", line, {{"line", line}, {"command", command}, {"argument", argument}});

        const Command* known = FindCommand(command);
        if (known == nullptr) {
            ++bad;
            timeline.Add("error", "unknown command " + Quoted(command) + "; help lists the commands",
                         {{"text", "unknown command"}, {"command", command}});
            continue;
        }
        if (!argument.empty() && !known->takesArgument) {
            ++bad;
            timeline.Add("error", command + " takes no argument",
                         {{"text", "unexpected argument"}, {"command", command}});
            continue;
        }
        if (known->run != nullptr) {
            // A null run leaves only help and quit, and whatever isn't help ends the loop. A new
            // table entry without a function would therefore act as quit.
            known->run(player, settings, argument);
        } else if (command == "help") {
            const std::string help = HelpText();
            if (timeline.OutputFormat() == Timeline::Format::Text) {
                timeline.Say(help);
            } else {
                timeline.Add("help", "", {{"text", help}});
            }
        } else {
            break;
        }
    }
    // Counts unknown commands and refused arguments; blank lines and commands that ran but failed
    // are not included.
    return bad;
}
