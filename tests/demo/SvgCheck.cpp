// Checks the demo's picture against its JSON lines:
//   demo_svg_check TIMELINE.jsonl PICTURE.svg
// Every event of the JSON lines has its mark in the picture, in the lane of
// its thread and of its kind, and the picture has no mark of an event the
// lines lack; the picture has its lanes and the connection band, and every
// entry of its legend lies inside the picture (its viewBox). Prints what
// is wrong and exits 1, or exits 0. (Well-formedness is rsvg-convert's
// part: it reads the file as XML and refuses it otherwise.)
#include <algorithm>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <regex>
#include <set>
#include <string>

#include <nlohmann/json.hpp>

namespace {

struct Mark {
    std::string thread;
    std::string kind;
};

// The widest a character of the legend's 10-pixel text is drawn, in pixels
// (DejaVu Sans' widest lower-case letters are about 0.65 em).
constexpr double kLegendCharWidth = 7.0;

// Every legend entry (<g class="legend">: a mark and its name) within the
// width and height of the viewBox, and each of the picture's kinds of mark
// and connection states named once.
void CheckLegend(const std::string& svg, const std::function<void(const std::string&)>& fault) {
    std::smatch box;
    if (!std::regex_search(svg, box, std::regex(R"re(viewBox="0 0 ([0-9.]+) ([0-9.]+)")re"))) {
        fault("no viewBox");
        return;
    }
    const double width = std::stod(box[1]);
    const double height = std::stod(box[2]);
    std::multiset<std::string> names;
    const std::regex entryPattern(R"re(<g class="legend">(.*?)</g>)re");
    const std::regex numberPattern(R"re(\b(x|cx|y|cy|width|points|d)="([^"]*)")re");
    const std::regex textPattern(R"re(<text x="([0-9.-]+)" y="([0-9.-]+)"[^>]*>([^<]*)</text>)re");
    for (auto it = std::sregex_iterator(svg.begin(), svg.end(), entryPattern); it != std::sregex_iterator(); ++it) {
        const std::string entry = (*it)[1];
        std::smatch text;
        if (!std::regex_search(entry, text, textPattern)) {
            fault("a legend entry without its name: " + entry);
            continue;
        }
        const std::string name = text[3];
        names.insert(name);
        double left = std::stod(text[1]);
        double right = left + kLegendCharWidth * static_cast<double>(name.size());
        double top = std::stod(text[2]) - 10.0;
        double bottom = std::stod(text[2]) + 3.0;
        // Every coordinate of the mark: x, y pairs in points and paths.
        for (auto n = std::sregex_iterator(entry.begin(), entry.end(), numberPattern); n != std::sregex_iterator();
             ++n) {
            const std::string attribute = (*n)[1];
            const std::string value = (*n)[2];
            if (attribute == "width") {
                continue;  // a rect's right edge is checked through its x below
            }
            const std::regex coordinate(R"re(-?[0-9]+(\.[0-9]+)?)re");
            size_t position = 0;
            for (auto c = std::sregex_iterator(value.begin(), value.end(), coordinate); c != std::sregex_iterator();
                 ++c, ++position) {
                const double v = std::stod(c->str());
                const bool isX = attribute == "x" || attribute == "cx" ||
                                 ((attribute == "points" || attribute == "d") && position % 2 == 0);
                if (isX) {
                    left = std::min(left, v - 6.0);
                    right = std::max(right, v + 6.0);
                } else {
                    top = std::min(top, v - 6.0);
                    bottom = std::max(bottom, v + 6.0);
                }
            }
        }
        if (left < 0.0 || right > width || top < 0.0 || bottom > height) {
            fault("legend entry \"" + name + "\" drawn at x " + std::to_string(left) + " to " + std::to_string(right) +
                  ", y " + std::to_string(top) + " to " + std::to_string(bottom) + ", outside the picture's " +
                  std::to_string(width) + " by " + std::to_string(height));
        }
    }
    for (const std::string name :
         {"call", "return", "status report", "message", "trace line", "library call", "library scripted", "error",
          "not connected", "connecting", "connected", "failed or refused"}) {
        if (names.count(name) != 1) {
            fault("the legend names \"" + name + "\" " + std::to_string(names.count(name)) + " times, not once");
        }
    }
}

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
    CheckLegend(svg, fault);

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
