// Replays the fuzz corpus through the fuzz entry functions. The corpus folder
// is fuzz/corpus unless DIALBRIDGE_FUZZ_CORPUS names another.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <ostream>
#include <string>
#include <vector>

#include "FuzzSupport.h"
#include "FuzzTargets.h"

namespace {

namespace fs = std::filesystem;

using Entry = void (*)(const uint8_t*, size_t);

// Throws where the default handler would abort, so that a broken property fails the test without
// ending the process.
[[noreturn]] void ThrowOnFailure(const std::string& what) {
    throw fuzzsupport::FuzzCheckFailure(what);
}

fs::path CorpusRoot() {
    if (const char* overridden = std::getenv("DIALBRIDGE_FUZZ_CORPUS")) {
        return fs::path(overridden);
    }
    return fs::path(DIALBRIDGE_FUZZ_CORPUS_DIR);
}

// Lists the regular files directly in the target's folder. A folder that cannot be opened sets the
// error code and gives an empty list, which the test then reports as a missing corpus.
std::vector<fs::path> CorpusFiles(const std::string& target) {
    std::vector<fs::path> files;
    std::error_code error;
    for (const fs::directory_entry& entry : fs::directory_iterator(CorpusRoot() / target, error)) {
        if (entry.is_regular_file()) {
            files.push_back(entry.path());
        }
    }
    // Directory order is unspecified; sorting makes the replay order repeatable.
    std::sort(files.begin(), files.end());
    return files;
}

std::vector<uint8_t> ReadFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

struct ReplayCase {
    const char* target;
    Entry entry;
};

// GoogleTest finds this function by argument-dependent lookup and prints the target's name in
// place of the struct's raw bytes.
void PrintTo(const ReplayCase& replay, std::ostream* out) {
    *out << replay.target;
}

// The failure handler is process-wide, so each case installs the throwing one and afterwards
// restores the aborting default by passing null.
class CorpusReplay : public ::testing::TestWithParam<ReplayCase> {
protected:
    void SetUp() override { fuzzsupport::SetFailureHandler(&ThrowOnFailure); }
    void TearDown() override { fuzzsupport::SetFailureHandler(nullptr); }
};

TEST_P(CorpusReplay, EveryCorpusFileKeepsItsProperties) {
    const ReplayCase& replay = GetParam();
    const std::vector<fs::path> files = CorpusFiles(replay.target);
    ASSERT_FALSE(files.empty()) << "no corpus in " << (CorpusRoot() / replay.target).string();
    for (const fs::path& file : files) {
        SCOPED_TRACE(file.filename().string());
        const std::vector<uint8_t> input = ReadFile(file);
        // The catch sits inside the loop, so a failure is noted under the traced file name and the
        // remaining files still run.
        try {
            replay.entry(input.data(), input.size());
        } catch (const fuzzsupport::FuzzCheckFailure& failure) {
            ADD_FAILURE() << failure.what();
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Targets, CorpusReplay,
                         ::testing::Values(ReplayCase{"conversion", &fuzztargets::FuzzConversion},
                                           ReplayCase{"connect", &fuzztargets::FuzzConnect}),
                         [](const ::testing::TestParamInfo<ReplayCase>& param) {
                             // The target becomes part of the test's name, so it must be unique
                             // and hold only characters that GoogleTest accepts there, such as
                             // letters and digits.
                             return std::string(param.param.target);
                         });

}  // namespace
