// Checks the demo's picture against its JSON lines:
//   demo_svg_check TIMELINE.jsonl PICTURE.svg
// Every event of the JSON lines has its mark in the picture, in the lane of
// its thread and of its kind, and the picture has no mark of an event the
// lines lack; the picture has its lanes and the connection band, every
// status report's label starts with its status, and every entry of its
// legend lies inside the picture (its viewBox), apart from every other
// entry (text as wide as the renderer draws it, TextExtent.h). Prints what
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
#include <vector>

#include <nlohmann/json.hpp>

#include "TextExtent.h"

namespace {

struct Mark {
    std::string thread;
    std::string kind;
    std::string label;  // the text beside the mark, if any
};

constexpr double kLegendFontSize = 10.0;

struct Box {
    std::string name;
    double left, right, top, bottom;
};

// Every legend entry (<g class="legend">: a mark and its name) within the
// width and height of the viewBox, no two of them overlapping, and each of
// the picture's kinds of mark and connection states named once.
void CheckLegend(const std::string& svg, const std::function<void(const std::string&)>& fault) {
    std::smatch box;
    if (!std::regex_search(svg, box, std::regex(R"re(viewBox="0 0 ([0-9.]+) ([0-9.]+)")re"))) {
        fault("no viewBox");
        return;
    }
    const double width = std::stod(box[1]);
    const double height = std::stod(box[2]);
    std::multiset<std::string> names;
    std::vector<Box> boxes;
    const std::regex entryPattern(R"re(<g class="legend">(.*?)</g>)re");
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
        double right = left + TextWidth(name, kLegendFontSize);
        double top = std::stod(text[2]) - 10.0;
        double bottom = std::stod(text[2]) + 3.0;
        // The mark as drawn: a circle by its centre and radius, a rectangle
        // by its corner and size, a polygon or a path by its points; a
        // stroke adds half its width around them.
        const std::string mark = entry.substr(0, entry.find("<text"));
        const auto attribute = [&](const std::string& key, double fallback) {
            std::smatch found;
            const std::regex pattern("\\b" + key + "=\"(-?[0-9.]+)\"");
            return std::regex_search(mark, found, pattern) ? std::stod(found[1]) : fallback;
        };
        const double stroke = mark.find("stroke=") != std::string::npos ? attribute("stroke-width", 1.0) / 2.0 : 0.0;
        const auto cover = [&](double x0, double y0, double x1, double y1) {
            left = std::min(left, x0 - stroke);
            right = std::max(right, x1 + stroke);
            top = std::min(top, y0 - stroke);
            bottom = std::max(bottom, y1 + stroke);
        };
        if (mark.find("<circle") != std::string::npos) {
            const double r = attribute("r", 0.0);
            cover(attribute("cx", 0.0) - r, attribute("cy", 0.0) - r, attribute("cx", 0.0) + r,
                  attribute("cy", 0.0) + r);
        } else if (mark.find("<rect") != std::string::npos) {
            cover(attribute("x", 0.0), attribute("y", 0.0), attribute("x", 0.0) + attribute("width", 0.0),
                  attribute("y", 0.0) + attribute("height", 0.0));
        } else {
            std::smatch points;
            if (!std::regex_search(mark, points, std::regex(R"re(\b(?:points|d)="([^"]*)")re"))) {
                fault("a legend entry whose mark has no shape: " + entry);
                continue;
            }
            const std::string value = points[1];
            const std::regex pair(R"re((-?[0-9.]+),(-?[0-9.]+))re");
            for (auto c = std::sregex_iterator(value.begin(), value.end(), pair); c != std::sregex_iterator(); ++c) {
                const double x = std::stod((*c)[1]);
                const double y = std::stod((*c)[2]);
                cover(x, y, x, y);
            }
        }
        if (left < 0.0 || right > width || top < 0.0 || bottom > height) {
            fault("legend entry \"" + name + "\" drawn at x " + std::to_string(left) + " to " + std::to_string(right) +
                  ", y " + std::to_string(top) + " to " + std::to_string(bottom) + ", outside the picture's " +
                  std::to_string(width) + " by " + std::to_string(height));
        }
        for (const Box& other : boxes) {
            if (left < other.right && other.left < right && top < other.bottom && other.top < bottom) {
                fault("legend entries \"" + other.name + "\" (x " + std::to_string(other.left) + " to " +
                      std::to_string(other.right) + ") and \"" + name + "\" (x " + std::to_string(left) + " to " +
                      std::to_string(right) + ") overlap");
            }
        }
        boxes.push_back({name, left, right, top, bottom});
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
        R"re(<g class="event" id="e([0-9]+)" data-index="([0-9]+)" data-thread="([^"]*)" data-kind="([^"]*)"[^>]*>(.*?)</g>)re");
    const std::regex labelPattern(R"re(<text [^>]*>([^<]*)</text>)re");
    for (auto it = std::sregex_iterator(svg.begin(), svg.end(), markPattern); it != std::sregex_iterator(); ++it) {
        const std::smatch& match = *it;
        if (match[1] != match[2]) {
            fault("mark id and index differ: " + match.str(0));
        }
        const size_t index = std::stoul(match[2]);
        const std::string content = match[5];
        std::smatch label;
        std::regex_search(content, label, labelPattern);
        if (!marks.emplace(index, Mark{match[3], match[4], label.empty() ? "" : label[1].str()}).second) {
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
        // A status report's label shows its (first record's) status first.
        const nlohmann::json records = event.value("records", nlohmann::json::array());
        if (event.value("event", "") == "status" && records.is_array() && !records.empty()) {
            const std::string status = std::to_string(records[0].value("status", -1)) + " ";
            if (mark->second.label.compare(0, status.size(), status) != 0) {
                fault("the label of status report " + std::to_string(index) + " does not start with its status " +
                      status + ": \"" + mark->second.label + "\"");
            }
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
