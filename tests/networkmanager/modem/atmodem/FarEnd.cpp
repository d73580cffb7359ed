/*
 * Runs a shell command on a fresh pty and tracks its life for a caller that polls. Start opens the
 * master and forks; Exited reaps the child and enforces the deadline Terminate sets, so it must be
 * called repeatedly. End and Close return the object to its idle state, ready for another Start.
 */
#include "FarEnd.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

namespace {

long NowMs() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return now.tv_sec * 1000 + now.tv_nsec / 1000000;
}

}  // namespace

FarEnd::~FarEnd() {
    End();
}

bool FarEnd::Start(const std::string& command) {
    End();
    master_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
    if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0) {
        std::perror("vortan-modem: far end pty");
        Close();
        return false;
    }
    // Raw mode is set before the fork, so the command's first bytes are neither echoed nor
    // translated.
    termios raw{};
    tcgetattr(master_, &raw);
    cfmakeraw(&raw);
    tcsetattr(master_, TCSANOW, &raw);
    if (command.empty()) {
        return true;
    }
    const std::string slave = ptsname(master_);
    const pid_t parent = getpid();
    pid_ = fork();
    if (pid_ < 0) {
        std::perror("vortan-modem: fork");
        Close();
        return false;
    }
    if (pid_ == 0) {
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        // Catches a parent that died before prctl took effect, when no signal would come.
        if (getppid() != parent) {
            _exit(127);
        }
        setsid();
        const int fd = open(slave.c_str(), O_RDWR);
        if (fd < 0) {
            _exit(127);
        }
        dup2(fd, STDIN_FILENO);
        dup2(fd, STDOUT_FILENO);
        if (fd > STDERR_FILENO) {
            close(fd);
        }
        execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    return true;
}

bool FarEnd::Exited() {
    if (pid_ <= 0) {
        // With an empty command no process exists, so the open pty alone counts as the call.
        return master_ < 0;
    }
    int status = 0;
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        Close();
        return true;
    }
    if (killAtMs_ != 0 && NowMs() > killAtMs_) {
        End();
        return true;
    }
    return false;
}

void FarEnd::Terminate() {
    // A repeated request does not push the deadline back.
    if (pid_ > 0 && killAtMs_ == 0) {
        kill(pid_, SIGTERM);
        killAtMs_ = NowMs() + 5000;
    }
}

void FarEnd::End() {
    if (pid_ > 0) {
        kill(-pid_, SIGKILL);
        // Reaches a child that has not yet run setsid and so has no group of its own.
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }
    Close();
}

void FarEnd::Close() {
    killAtMs_ = 0;
    if (master_ >= 0) {
        close(master_);
        master_ = -1;
    }
}
