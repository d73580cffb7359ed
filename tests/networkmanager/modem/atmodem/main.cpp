// vortan-modem: a simulated GSM modem on a pseudo-terminal, for tests of the
// mobile-broadband daemons. Its line is the pty master it gets as standard
// input (the daemons open the slave, which it never opens itself, so that
// their closing the port hangs up the call); it writes its log to standard
// error.
//   vortan-modem [--pin PIN] [--registration home|searching|denied|idle]
//                [--dial connect|no-carrier|busy|no-dialtone]
//                [--far-end COMMAND] [--control FIFO] [--operator MCCMNC]
// After CONNECT the line is relayed to COMMAND's own pty (the network's end
// of the data call, a pppd) until either end hangs up; then NO CARRIER.
// Lines read from FIFO change it while it runs:
//   register / deregister  registered at home / not registered (a data call
//                          is ended by the network, as when a bearer goes)
//   hangup                 the network ends the data call
//   vanish                 the modem is pulled out: it exits at once
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <string>
#include <utility>

#include "AtModem.h"
#include "FarEnd.h"

namespace {

volatile sig_atomic_t g_stop = 0;

void OnStop(int) {
    g_stop = 1;
}

bool WriteAll(int fd, const std::string& bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0 && errno == EAGAIN) {
            pollfd entry{fd, POLLOUT, 0};
            if (poll(&entry, 1, 1000) <= 0) {
                return false;
            }
            continue;
        }
        if (n <= 0) {
            return false;
        }
        done += static_cast<size_t>(n);
    }
    return true;
}

std::string Printable(const std::string& bytes) {
    std::string out;
    for (const char byte : bytes) {
        const auto c = static_cast<unsigned char>(byte);
        if (c == '\r') {
            out += "\\r";
        } else if (c == '\n') {
            out += "\\n";
        } else if (c < 0x20 || c >= 0x7f) {
            char hex[8];
            std::snprintf(hex, sizeof(hex), "\\x%02x", c);
            out += hex;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

struct Options {
    ModemSettings settings;
    std::string farEnd;
    std::string control;
};

// The value named `text` among `choices`; false when it is none of them.
template <typename Value>
bool Choose(const std::string& text, std::initializer_list<std::pair<const char*, Value>> choices, Value& chosen) {
    for (const auto& [name, value] : choices) {
        if (text == name) {
            chosen = value;
            return true;
        }
    }
    return false;
}

bool Parse(int argc, char** argv, Options& options) {
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string name = argv[i];
        const std::string value = argv[i + 1];
        if (name == "--pin") {
            options.settings.pin = value;
        } else if (name == "--registration") {
            if (!Choose(value,
                        {{"home", Registration::Home},
                         {"searching", Registration::Searching},
                         {"denied", Registration::Denied},
                         {"idle", Registration::Idle}},
                        options.settings.registration)) {
                return false;
            }
        } else if (name == "--dial") {
            if (!Choose(value,
                        {{"connect", DialAnswer::Connect},
                         {"no-carrier", DialAnswer::NoCarrier},
                         {"busy", DialAnswer::Busy},
                         {"no-dialtone", DialAnswer::NoDialTone}},
                        options.settings.dial)) {
                return false;
            }
        } else if (name == "--far-end") {
            options.farEnd = value;
        } else if (name == "--control") {
            options.control = value;
        } else if (name == "--operator") {
            if (value.size() < 5 || value.size() > 6 || value.find_first_not_of("0123456789") != std::string::npos) {
                return false;
            }
            options.settings.operatorCode = value;
        } else {
            return false;
        }
    }
    return argc % 2 == 1;
}

class Simulator {
public:
    Simulator(const Options& options, int line) : options_(options), modem_(options.settings), line_(line) {}

    int Run() {
        const int control = options_.control.empty() ? -1 : open(options_.control.c_str(), O_RDWR | O_NONBLOCK);
        if (!options_.control.empty() && control < 0) {
            std::fprintf(stderr, "vortan-modem: cannot open %s: %s\n", options_.control.c_str(), std::strerror(errno));
            return 1;
        }
        std::string commands;
        while (!g_stop) {
            pollfd entries[3] = {{line_, POLLIN, 0}, {control, POLLIN, 0}, {farEnd_.Fd(), POLLIN, 0}};
            const int ready = poll(entries, 3, 50);
            if (ready < 0 && errno != EINTR) {
                return 1;
            }
            if (entries[1].revents & POLLIN) {
                char buffer[256];
                const ssize_t n = read(control, buffer, sizeof(buffer));
                commands.append(buffer, n > 0 ? static_cast<size_t>(n) : 0);
                for (size_t end; (end = commands.find('\n')) != std::string::npos; commands.erase(0, end + 1)) {
                    if (!Command(commands.substr(0, end))) {
                        return 0;  // vanished
                    }
                }
            }
            if (entries[2].revents & POLLIN) {
                Relay(farEnd_.Fd(), line_);
            }
            if (entries[0].revents & POLLIN) {
                FromLine();
            } else if (entries[0].revents & POLLHUP) {
                LineHungUp();
            }
            if (modem_.Connected() && farEnd_.Exited()) {
                std::fprintf(stderr, "vortan-modem: the far end has gone\n");
                Send(modem_.DataCallEnded());
            }
        }
        return 0;
    }

private:
    bool Command(const std::string& command) {
        std::fprintf(stderr, "vortan-modem: control: %s\n", command.c_str());
        if (command == "vanish") {
            farEnd_.End();
            return false;
        }
        if (command == "hangup") {
            farEnd_.Terminate();
        } else if (command == "register") {
            Send(modem_.SetRegistration(Registration::Home));
        } else if (command == "deregister") {
            Send(modem_.SetRegistration(Registration::Idle));
            farEnd_.Terminate();
        }
        return true;
    }

    void FromLine() {
        char buffer[4096];
        const ssize_t n = read(line_, buffer, sizeof(buffer));
        if (n <= 0) {
            LineHungUp();
            return;
        }
        if (modem_.Connected()) {
            WriteAll(farEnd_.Fd(), std::string(buffer, static_cast<size_t>(n)));
            return;
        }
        const std::string in(buffer, static_cast<size_t>(n));
        for (const char c : in) {
            heard_ += c;
            if (c == '\r') {
                std::fprintf(stderr, "vortan-modem: <- %s\n", Printable(heard_).c_str());
                heard_.clear();
            }
        }
        Send(modem_.Feed(in));
        if (modem_.Connected()) {
            std::fprintf(stderr, "vortan-modem: data call up\n");
            if (!farEnd_.Start(options_.farEnd)) {
                Send(modem_.DataCallEnded());
            }
        }
    }

    // The port was closed on the daemons' side: a call still up ends. Until
    // it is opened again poll reports the hang-up at once, so wait a little.
    void LineHungUp() {
        if (modem_.Connected()) {
            std::fprintf(stderr, "vortan-modem: the line hung up during the data call\n");
            farEnd_.End();
            modem_.DataCallEnded();
        }
        usleep(20000);
    }

    void Relay(int from, int to) {
        char buffer[4096];
        const ssize_t n = read(from, buffer, sizeof(buffer));
        if (n > 0) {
            WriteAll(to, std::string(buffer, static_cast<size_t>(n)));
        }
    }

    void Send(const std::string& bytes) {
        if (!bytes.empty()) {
            std::fprintf(stderr, "vortan-modem: -> %s\n", Printable(bytes).c_str());
            WriteAll(line_, bytes);
        }
    }

    Options options_;
    AtModem modem_;
    FarEnd farEnd_;
    int line_;
    std::string heard_;  // the command line being received, for the log
};

}  // namespace

int main(int argc, char** argv) {
    Options options;
    if (!Parse(argc, argv, options)) {
        std::fprintf(stderr,
                     "usage: vortan-modem [--pin PIN] [--registration home|searching|denied|idle] "
                     "[--dial connect|no-carrier|busy|no-dialtone] [--far-end COMMAND] [--control FIFO] "
                     "[--operator MCCMNC]\n"
                     "  standard input: the pty master of the modem's line\n");
        return 2;
    }
    termios raw{};
    if (tcgetattr(STDIN_FILENO, &raw) != 0) {
        std::fprintf(stderr, "vortan-modem: standard input is no pty master\n");
        return 2;
    }
    cfmakeraw(&raw);
    tcsetattr(STDIN_FILENO, TCSANOW, &raw);
    fcntl(STDIN_FILENO, F_SETFL, fcntl(STDIN_FILENO, F_GETFL) | O_NONBLOCK);
    setvbuf(stderr, nullptr, _IOLBF, 0);
    signal(SIGPIPE, SIG_IGN);
    struct sigaction action {};
    action.sa_handler = &OnStop;
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGINT, &action, nullptr);
    return Simulator(options, STDIN_FILENO).Run();
}
