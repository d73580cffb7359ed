// Reads the demo's --json output on standard input and checks that it is
// what scripts may rely on: every line one JSON object with a numeric
// "t_ms" that never runs backwards, a "thread" of host, worker or library
// and a string "event"; the first event "start", the last "done". Prints
// what is wrong and exits 1, or exits 0.
#include <iostream>
#include <set>
#include <string>

#include <nlohmann/json.hpp>

int main() {
    const std::set<std::string> threads = {"host", "worker", "library"};
    std::string line;
    std::string firstEvent;
    std::string lastEvent;
    double lastTime = 0.0;
    int number = 0;
    int faults = 0;
    auto fault = [&](const std::string& what) {
        std::cerr << "line " << number << ": " << what << "\n";
        ++faults;
    };
    while (std::getline(std::cin, line)) {
        ++number;
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        nlohmann::json event;
        try {
            event = nlohmann::json::parse(line);
        } catch (const nlohmann::json::parse_error& error) {
            fault(std::string("not JSON: ") + error.what() + ": " + line);
            continue;
        }
        if (!event.is_object()) {
            fault("not an object: " + line);
            continue;
        }
        const auto time = event.find("t_ms");
        if (time == event.end() || !time->is_number()) {
            fault("no numeric t_ms: " + line);
        } else if (time->get<double>() < lastTime) {
            fault("t_ms runs backwards: " + line);
        } else {
            lastTime = time->get<double>();
        }
        const auto thread = event.find("thread");
        if (thread == event.end() || !thread->is_string() || threads.count(thread->get<std::string>()) == 0) {
            fault("thread is not host, worker or library: " + line);
        }
        const auto kind = event.find("event");
        if (kind == event.end() || !kind->is_string()) {
            fault("no event name: " + line);
            continue;
        }
        if (firstEvent.empty()) {
            firstEvent = kind->get<std::string>();
        }
        lastEvent = kind->get<std::string>();
    }
    if (number == 0) {
        fault("no output");
    } else if (firstEvent != "start" || lastEvent != "done") {
        fault("the events run from \"" + firstEvent + "\" to \"" + lastEvent + "\", not from start to done");
    }
    if (faults == 0) {
        std::cout << number << " JSON lines\n";
    }
    return faults == 0 ? 0 : 1;
}
