// Driving the NetworkManager build of the connection library as the module
// drives it, for the suites against real daemons: the progress callback's
// reports in order, a connect with a profile's texts, the device list.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// One progress report, with the thread it came on.
struct Report {
    int32_t progress;
    int32_t error;
    std::thread::id thread;
};

// The reports of the attempts made through Connect() while this is the
// current one (one at a time; tests set it in SetUp and clear it in
// TearDown).
class Reports {
public:
    Reports();
    ~Reports();
    Reports(const Reports&) = delete;
    Reports& operator=(const Reports&) = delete;

    void Add(const Report& report);
    // Waits at most `limit` for the `count`-th report and gives it; progress
    // -1 on time-out.
    Report WaitFor(size_t count, std::chrono::milliseconds limit = std::chrono::seconds(30));
    size_t Count();

private:
    std::mutex mutex_;
    std::condition_variable added_;
    std::vector<Report> reports_;  // guarded by mutex_
};

// The texts of a profile: the NetworkManager connection, then the user
// name, the password and the SIM PIN.
struct ProfileTexts {
    std::string connection, user, password, pin;
};

// NdisConnect with these texts and the current Reports' callback.
int32_t Connect(const ProfileTexts& texts);
inline int32_t Connect(const std::string& connection) {
    return Connect(ProfileTexts{connection, {}, {}, {}});
}

// One walk through the library's device list, from index 0 as the module
// walks it.
std::vector<std::string> LibraryDevices();

bool EndsWith(const std::string& text, const std::string& end);
