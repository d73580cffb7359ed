#include "Interactive.h"

#include <string>

#include "Timeline.h"

namespace {

constexpr const char* kHelp =
    "commands:\n"
    "  connect [NAME]  connect with the profile NAME (default: the --profile one)\n"
    "  disconnect      tear the connection down\n"
    "  cancel          cancel an attempt in progress\n"
    "  status          ask for the connection status\n"
    "  devices         ask for the device list\n"
    "  drop            the library drops the connection\n"
    "  hibernate       forward the system's suspend notice\n"
    "  help            this text\n"
    "  quit            shut down and end (so does the end of the input)";

std::string Trim(const std::string& text) {
    const size_t first = text.find_first_not_of(" \t\r\n");
    if (first == std::string::npos) {
        return {};
    }
    const size_t last = text.find_last_not_of(" \t\r\n");
    return text.substr(first, last - first + 1);
}

}  // namespace

int RunInteractive(Player& player, const DemoSettings& settings, std::istream& in, bool showPrompt) {
    Timeline& timeline = player.Events();
    timeline.Say("type a command; help lists them, quit or the end of the input ends the session");
    int bad = 0;
    std::string line;
    for (;;) {
        if (showPrompt) {
            timeline.Prompt("dialbridge> ");
        }
        if (!std::getline(in, line)) {
            timeline.Add("command", "end of input: quit", {{"line", nullptr}, {"command", "quit"}});
            break;
        }
        line = Trim(line);
        if (line.empty()) {
            continue;
        }
        const size_t space = line.find_first_of(" \t");
        const std::string command = line.substr(0, space);
        const std::string argument = space == std::string::npos ? std::string() : Trim(line.substr(space));
        timeline.Add("command", line, {{"line", line}, {"command", command}, {"argument", argument}});

        if (command == "connect") {
            player.Connect(argument.empty() ? settings.profile : FromSystemCodePage(argument));
            continue;
        }
        if (command == "help") {
            if (timeline.OutputFormat() == Timeline::Format::Text) {
                timeline.Say(kHelp);
            } else {
                timeline.Add("help", "", {{"text", kHelp}});
            }
            continue;
        }
        if (command == "quit") {
            break;
        }
        const bool known = command == "disconnect" || command == "cancel" || command == "status" ||
                           command == "devices" || command == "drop" || command == "hibernate";
        if (!known) {
            ++bad;
            timeline.Add("error", "unknown command " + Quoted(command) + "; help lists the commands",
                         {{"text", "unknown command"}, {"command", command}});
            continue;
        }
        if (!argument.empty()) {
            ++bad;
            timeline.Add("error", command + " takes no argument",
                         {{"text", "unexpected argument"}, {"command", command}});
            continue;
        }
        if (command == "disconnect") {
            player.Disconnect();
        } else if (command == "cancel") {
            player.Host().CancelConnect();
        } else if (command == "status") {
            player.Host().QueryStatus();
        } else if (command == "devices") {
            player.Host().QueryDevices();
        } else if (command == "drop") {
            player.Drop();
        } else {
            player.Hibernate();
        }
    }
    return bad;
}
