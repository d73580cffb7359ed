// Checks the demo's picture against its JSON lines:
//   demo_svg_check TIMELINE.jsonl PICTURE.svg
// Every event of the JSON lines has its mark in the picture, in the lane of
// its thread and of its kind, and the picture has no mark of an event the
// lines lack; the picture has its lanes and the connection band. Prints what
// is wrong and exits 1, or exits 0. (Well-formedness is rsvg-convert's
// part: it reads the file as XML and refuses it otherwise.)
#include <algorithm>
#include <fstream>
#include <iostream>
#include <map>
#include <regex>
#include <string>

#include <nlohmann/json.hpp>

namespace {

struct Mark {
    std::string thread;
    std::string kind;
};

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::cerr << "usage: demo_svg_check TIMELINE.jsonl PICTURE.svg\n";
        return 2;
    }
    std::ifstream svgFile(argv[2], std::ios::binary | std::ios::ate);
    std::string svg(static_cast<size_t>(std::max<std::streamoff>(svgFile.tellg(), 0)), '\0');
    svgFile.seekg(0);
    svgFile.read(svg.data(), static_cast<std::streamsize>(svg.size()));
    int faults = 0;
    auto fault = [&](const std::string& what) {
        std::cerr << what << "\n";
        ++faults;
    };

    std::map<size_t, Mark> marks;
    const std::regex markPattern(
        R"re(<g class="event" id="e([0-9]+)" data-index="([0-9]+)" data-thread="([^"]*)" data-kind="([^"]*)")re");
    for (auto it = std::sregex_iterator(svg.begin(), svg.end(), markPattern); it != std::sregex_iterator(); ++it) {
        const std::smatch& match = *it;
        if (match[1] != match[2]) {
            fault("mark id and index differ: " + match.str(0));
        }
        const size_t index = std::stoul(match[2]);
        if (!marks.emplace(index, Mark{match[3], match[4]}).second) {
            fault("two marks for event " + std::to_string(index));
        }
    }
    for (const std::string lane : {"host", "library", "worker"}) {
        if (!std::regex_search(svg, std::regex("<text class=\"lane\"[^>]*>" + lane + "</text>"))) {
            fault("no lane " + lane);
        }
    }
    if (svg.find("<rect class=\"state\"") == std::string::npos) {
        fault("no connection band");
    }

    std::ifstream lines(argv[1]);
    std::string line;
    size_t index = 0;
    for (; std::getline(lines, line); ++index) {
        const nlohmann::json event = nlohmann::json::parse(line, nullptr, false);
        if (!event.is_object()) {
            fault("line " + std::to_string(index + 1) + " is not a JSON object");
            continue;
        }
        const auto mark = marks.find(index);
        if (mark == marks.end()) {
            fault("no mark for event " + std::to_string(index) + ": " + line);
            continue;
        }
        if (mark->second.thread != event.value("thread", "") || mark->second.kind != event.value("event", "")) {
            fault("event " + std::to_string(index) + " is drawn as " + mark->second.thread + "/" + mark->second.kind +
                  ": " + line);
        }
        marks.erase(mark);
    }
    if (index == 0) {
        fault("no JSON lines");
    }
    for (const auto& [extra, mark] : marks) {
        fault("a mark for event " + std::to_string(extra) + ", which the JSON lines lack");
    }
    if (faults == 0) {
        std::cout << index << " events, each drawn\n";
    }
    return faults == 0 ? 0 : 1;
}
