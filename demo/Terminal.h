// Standard input as the interactive session reads it. Terminal_posix.cpp and
// Terminal_win.cpp.
#pragma once

#include <istream>
#include <memory>

// Whether standard input is a terminal (the interactive prompt is shown only
// then).
bool StandardInputIsTerminal();

// The session's commands from standard input. While one exists, Ctrl-C
// (SIGINT) and SIGTERM end the input as its end does, also while a command
// still runs, so that the session shuts the plug-in down in order;
// SignalName() then names the signal. One at a time.
class CommandInput {
public:
    CommandInput();
    ~CommandInput();
    CommandInput(const CommandInput&) = delete;
    CommandInput& operator=(const CommandInput&) = delete;

    std::istream& Stream();
    // "SIGINT" or "SIGTERM" once one has arrived, else null.
    const char* SignalName() const;

private:
    struct State;
    std::unique_ptr<State> state_;
};

// The exit status after a signal ended the session, as a shell reports a
// program ended by SIGINT.
inline constexpr int kExitInterrupted = 130;
