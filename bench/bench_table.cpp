// Turns Google Benchmark's JSON output into a compact Markdown table: each
// benchmark's time, its main ratio (the p99 ratio where there is one, else
// ratio_vs_bare) and its other counters; then, for each row ending
// "/networkmanager", its time against the row of the same name ending
// "/simulator" (rows of several programs' runs, given together).
//   bench_table results.json [more-results.json ...]
#include <nlohmann/json.hpp>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <map>
#include <string>
#include <vector>

namespace {

using nlohmann::json;

// Picks the decimals by size so that table cells stay short: 1234.6 gives "1235", 12.346 gives
// "12.35" and 0.01234 gives "0.012". A whole number of any size takes the first branch, so a
// counter of 2 prints as "2", not "2.00".
std::string Format(double value) {
    char text[32];
    const double magnitude = std::fabs(value);
    if (magnitude >= 100.0 || value == std::floor(value)) {
        std::snprintf(text, sizeof(text), "%.0f", value);
    } else if (magnitude >= 1.0) {
        std::snprintf(text, sizeof(text), "%.2f", value);
    } else {
        std::snprintf(text, sizeof(text), "%.3f", value);
    }
    return text;
}

// Google Benchmark writes user counters into the same JSON object as its own fields, so counters
// can only be told apart by excluding these names. A field missing from the list would show up as
// a counter if it were numeric.
bool IsReserved(const std::string& key) {
    static const std::vector<std::string> reserved = {"name",
                                                      "family_index",
                                                      "per_family_instance_index",
                                                      "run_name",
                                                      "run_type",
                                                      "repetitions",
                                                      "repetition_index",
                                                      "threads",
                                                      "iterations",
                                                      "real_time",
                                                      "cpu_time",
                                                      "time_unit",
                                                      "aggregate_name",
                                                      "aggregate_unit",
                                                      "error_occurred",
                                                      "error_message",
                                                      "label"};
    for (const std::string& name : reserved) {
        if (key == name) {
            return true;
        }
    }
    return false;
}

// The name without the run options that Google Benchmark appends.
std::string ShortName(std::string name) {
    // Each option is cut up to the next slash, or to the end of the name:
    // "BM_DropReportLatency/iterations:1000/manual_time" becomes "BM_DropReportLatency". Whatever
    // follows an option is kept, so a library suffix still ends the name when PrintLibraryPairs
    // looks for it.
    for (const std::string& option : {std::string("/manual_time"), std::string("/iterations:")}) {
        const size_t at = name.find(option);
        if (at != std::string::npos) {
            const size_t end = name.find('/', at + 1);
            name.erase(at, end == std::string::npos ? std::string::npos : end - at);
        }
    }
    return name;
}

// The ratio a benchmark is judged by.
std::string MainRatio(const json& run) {
    // The order is the precedence: the first key present wins. main leaves the chosen ratio out of
    // the counters column, so a key added here needs a matching test there.
    for (const char* key : {"ratio_p99_vs_bare", "ratio_p99_vs_unblocked", "ratio_vs_bare"}) {
        if (run.contains(key)) {
            return std::string(key) + " " + Format(run[key].get<double>());
        }
    }
    return "-";
}

}  // namespace

// The time of a run in nanoseconds.
double Nanoseconds(const json& run) {
    const std::string unit = run.value("time_unit", std::string("ns"));
    // A missing or unknown unit counts as nanoseconds; 2.5 with "us" gives 2500.
    const double scale = unit == "s" ? 1e9 : unit == "ms" ? 1e6 : unit == "us" ? 1e3 : 1.0;
    return run.value("real_time", 0.0) * scale;
}

// Each "/networkmanager" row against its "/simulator" row.
void PrintLibraryPairs(const std::vector<json>& runs) {
    const std::string nm = "/networkmanager";
    const std::string sim = "/simulator";
    std::map<std::string, double> simulator;
    // Simulator rows are gathered in a pass of their own, so the two programs' files may be given
    // in either order. If a name occurs twice, the later row replaces the earlier.
    for (const json& run : runs) {
        const std::string name = ShortName(run.value("name", std::string()));
        // The size test comes first because the subtraction is unsigned and would wrap for a name
        // shorter than the suffix; it also rejects a name that is nothing but the suffix.
        if (name.size() > sim.size() && name.compare(name.size() - sim.size(), sim.size(), sim) == 0) {
            simulator[name.substr(0, name.size() - sim.size())] = Nanoseconds(run);
        }
    }
    bool header = false;
    for (const json& run : runs) {
        const std::string name = ShortName(run.value("name", std::string()));
        if (name.size() <= nm.size() || name.compare(name.size() - nm.size(), nm.size(), nm) != 0) {
            continue;
        }
        const auto pair = simulator.find(name.substr(0, name.size() - nm.size()));
        // Without a partner there is nothing to compare, and a zero time, which is also what a
        // missing real_time gives, cannot be a divisor.
        if (pair == simulator.end() || pair->second <= 0) {
            continue;
        }
        // The heading waits for the first pair, so results from a single library print no empty
        // table.
        if (!header) {
            std::printf("\n| Library row | NetworkManager | Simulator | Ratio |\n|---|---|---|---|\n");
            header = true;
        }
        std::printf("| %s | %s ns | %s ns | %s |\n", pair->first.c_str(), Format(Nanoseconds(run)).c_str(),
                    Format(pair->second).c_str(), Format(Nanoseconds(run) / pair->second).c_str());
    }
}

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s results.json [more-results.json ...]\n", argv[0]);
        return 2;
    }
    std::vector<json> runs;
    for (int i = 1; i < argc; ++i) {
        std::ifstream in(argv[i]);
        try {
            // An unopened or malformed file makes parse throw, which ends the program with 1
            // before any table is printed. A file without "benchmarks" adds no rows.
            for (const json& run : json::parse(in).value("benchmarks", json::array())) {
                runs.push_back(run);
            }
        } catch (const json::exception& error) {
            std::fprintf(stderr, "bench_table: %s: %s\n", argv[i], error.what());
            return 1;
        }
    }
    std::printf("| Benchmark | Time | Ratio | Counters |\n|---|---|---|---|\n");
    int failed = 0;
    for (const json& run : runs) {
        const std::string name = ShortName(run.value("name", std::string("?")));
        // A failed benchmark keeps its row, with the message in place of the time, and makes the
        // exit status 1 while the remaining rows still print.
        if (run.value("error_occurred", false)) {
            std::printf("| %s | error: %s | | |\n", name.c_str(), run.value("error_message", std::string()).c_str());
            ++failed;
            continue;
        }
        std::string counters;
        for (const auto& [key, value] : run.items()) {
            // Drops what the Ratio column already shows. ratio_vs_bare stays only beside a
            // ratio_p99_vs_bare, which takes the column instead; p50 ratios remain as counters.
            if (IsReserved(key) || !value.is_number() || key.rfind("ratio_p99", 0) == 0 ||
                (key == "ratio_vs_bare" && !run.contains("ratio_p99_vs_bare"))) {
                continue;
            }
            counters += (counters.empty() ? "" : ", ") + key + " " + Format(value.get<double>());
        }
        const std::string time = Format(run.value("real_time", 0.0)) + " " + run.value("time_unit", std::string("ns"));
        std::printf("| %s | %s | %s | %s |\n", name.c_str(), time.c_str(), MainRatio(run).c_str(), counters.c_str());
    }
    PrintLibraryPairs(runs);
    return failed == 0 ? 0 : 1;
}
