#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "ThreadWatch.h"

namespace {

// A thread of this process is listed in /proc/self/task until the system
// has let it go; a listed thread in state Z or X has ended too.
bool ThreadListed(long id) {
    std::ifstream stat("/proc/self/task/" + std::to_string(id) + "/stat");
    std::string line;
    if (!std::getline(stat, line)) {
        return false;
    }
    // "id (name) state ...": the name may hold spaces and parentheses.
    const size_t close = line.rfind(')');
    return close == std::string::npos || close + 2 >= line.size() || (line[close + 2] != 'Z' && line[close + 2] != 'X');
}

}  // namespace

struct ThreadWatch::State {
    std::atomic<long> id{0};
};

ThreadWatch::ThreadWatch() : state_(std::make_unique<State>()) {}

ThreadWatch::~ThreadWatch() = default;

void ThreadWatch::WatchCallingThread() {
    long none = 0;
    state_->id.compare_exchange_strong(none, static_cast<long>(syscall(SYS_gettid)));
}

bool ThreadWatch::Watching() const {
    return state_->id.load() != 0;
}

bool ThreadWatch::Ended(std::chrono::milliseconds patience) const {
    const long id = state_->id.load();
    const auto deadline = std::chrono::steady_clock::now() + patience;
    while (ThreadListed(id)) {
        if (std::chrono::steady_clock::now() >= deadline) {
            return false;
        }
        // The system's release of a thread is no event one can wait on.
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}
