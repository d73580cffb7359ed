// The network's end of the simulated modem's data call: a command (a pppd,
// started through sh -c) with a pseudo-terminal of its own as its standard
// input and output. The modem relays the bytes between its line and Fd().
// The command gets SIGKILL if the modem dies; it runs in a process group of
// its own, which End() ends.
#pragma once

#include <sys/types.h>

#include <string>

class FarEnd {
public:
    FarEnd() = default;
    ~FarEnd();  // ends a command still running (SIGKILL)
    FarEnd(const FarEnd&) = delete;
    FarEnd& operator=(const FarEnd&) = delete;

    // Starts `command`; false (and a message on standard error) when it
    // cannot. An empty command is a far end that never answers.
    bool Start(const std::string& command);
    // The pty master to relay with; -1 when nothing runs.
    int Fd() const { return master_; }
    bool Running() const { return pid_ > 0; }
    // The command has exited (reaped here); true once it has.
    bool Exited();
    // Ends the call from the network's side: SIGTERM, after which a pppd
    // terminates the link (the caller keeps relaying until Exited()); SIGKILL
    // if it is still there 5 s later.
    void Terminate();
    // Ends it now (SIGKILL), reaps it and closes the pty.
    void End();

private:
    void Close();

    pid_t pid_ = -1;
    long killAtMs_ = 0;  // monotonic milliseconds; 0 while no end was asked for
    int master_ = -1;
};
