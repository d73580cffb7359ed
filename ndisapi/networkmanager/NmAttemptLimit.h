// The attempt bound: how long an accepted attempt may take before the
// library ends it with 63.
#pragma once

#include <chrono>

namespace ndisnm {

inline constexpr std::chrono::seconds kDefaultAttemptLimit{120};

// DIALBRIDGE_NM_ATTEMPT_LIMIT in whole seconds (1 to 600), else
// kDefaultAttemptLimit. Read anew at each call.
std::chrono::seconds AttemptLimit();

}  // namespace ndisnm
