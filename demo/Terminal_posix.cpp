#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <streambuf>
#include <utility>

#include "Terminal.h"

bool StandardInputIsTerminal() {
    return isatty(STDIN_FILENO) != 0;
}

namespace {

// Set by the handler: the signal, and a byte into the wake pipe so that a
// wait for input ends however the signal and the wait interleave. The
// handler may run on any thread: lock-free atomics are safe in it.
std::atomic<int> g_signal{0};
std::atomic<int> g_wakeWrite{-1};
static_assert(std::atomic<int>::is_always_lock_free);

extern "C" void OnStopSignal(int signal) {
    const int saved = errno;
    g_signal.store(signal);
    const char byte = 1;
    [[maybe_unused]] const ssize_t written = write(g_wakeWrite.load(), &byte, 1);
    errno = saved;
}

// Reads standard input unbuffered by stdio, waiting in poll() on it and on
// the wake pipe: a signal ends the input at once.
class InterruptibleBuffer : public std::streambuf {
public:
    explicit InterruptibleBuffer(int wakeRead) : wakeRead_(wakeRead) {}

protected:
    int_type underflow() override {
        if (gptr() < egptr()) {
            return traits_type::to_int_type(*gptr());
        }
        for (;;) {
            if (g_signal.load() != 0) {
                return traits_type::eof();
            }
            std::array<pollfd, 2> fds{{{STDIN_FILENO, POLLIN, 0}, {wakeRead_, POLLIN, 0}}};
            if (poll(fds.data(), fds.size(), -1) < 0) {
                if (errno == EINTR) {
                    continue;
                }
                return traits_type::eof();
            }
            if (fds[1].revents != 0) {
                continue;  // the signal is seen at the top
            }
            const ssize_t got = read(STDIN_FILENO, buffer_.data(), buffer_.size());
            if (got < 0 && errno == EINTR) {
                continue;
            }
            if (got <= 0) {
                return traits_type::eof();
            }
            setg(buffer_.data(), buffer_.data(), buffer_.data() + got);
            return traits_type::to_int_type(*gptr());
        }
    }

private:
    const int wakeRead_;
    std::array<char, 4096> buffer_{};
};

}  // namespace

struct CommandInput::State {
    std::array<int, 2> wake{-1, -1};
    struct sigaction oldInt {};
    struct sigaction oldTerm {};
    std::unique_ptr<InterruptibleBuffer> buffer;
    std::unique_ptr<std::istream> stream;
};

CommandInput::CommandInput() : state_(std::make_unique<State>()) {
    g_signal.store(0);
    if (pipe(state_->wake.data()) != 0) {
        state_->wake = {-1, -1};
    }
    g_wakeWrite.store(state_->wake[1]);
    state_->buffer = std::make_unique<InterruptibleBuffer>(state_->wake[0]);
    state_->stream = std::make_unique<std::istream>(state_->buffer.get());
    struct sigaction action {};
    action.sa_handler = OnStopSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0;  // no SA_RESTART: a blocked read returns
    // A signal the demo was started with ignored (nohup, a background job
    // of a shell without job control) stays ignored.
    for (auto [signal, old] : {std::pair{SIGINT, &state_->oldInt}, std::pair{SIGTERM, &state_->oldTerm}}) {
        sigaction(signal, nullptr, old);
        if (old->sa_handler != SIG_IGN) {
            sigaction(signal, &action, nullptr);
        }
    }
}

CommandInput::~CommandInput() {
    sigaction(SIGINT, &state_->oldInt, nullptr);
    sigaction(SIGTERM, &state_->oldTerm, nullptr);
    g_wakeWrite.store(-1);
    for (const int fd : state_->wake) {
        if (fd >= 0) {
            close(fd);
        }
    }
}

std::istream& CommandInput::Stream() {
    return *state_->stream;
}

const char* CommandInput::SignalName() const {
    switch (g_signal.load()) {
        case SIGINT:
            return "SIGINT";
        case SIGTERM:
            return "SIGTERM";
        default:
            return nullptr;
    }
}
