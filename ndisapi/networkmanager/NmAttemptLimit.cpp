/*
 * Reads a limit in seconds from the environment, or returns the default.
 */
#include "NmAttemptLimit.h"

#include <cstdlib>

namespace ndisnm {
namespace {
constexpr long kMinAttemptLimit = 1;
constexpr long kMaxAttemptLimit = 600;
}  // namespace

std::chrono::seconds AttemptLimit() {
    const char* text = std::getenv("DIALBRIDGE_NM_ATTEMPT_LIMIT");
    if (text != nullptr && *text != '\0') {
        char* end = nullptr;
        const long seconds = std::strtol(text, &end, 10);
        // "90s" fails on its trailing letter; an overflowing number becomes LONG_MAX or LONG_MIN
        // and fails the range.
        if (*end == '\0' && seconds >= kMinAttemptLimit && seconds <= kMaxAttemptLimit) {
            return std::chrono::seconds(seconds);
        }
    }
    return kDefaultAttemptLimit;
}

}  // namespace ndisnm
