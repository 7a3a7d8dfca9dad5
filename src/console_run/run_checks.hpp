// The failures of a whole run that come from what loading and the windows gave, not from a step
// that failed: results without a sample or without a record must not pass for a run that worked.
#pragma once

#include <cstdint>

namespace window_residuals {

// Lines were read, but every one was skipped: an empty result must not replace earlier ones.
constexpr bool no_sample_read(std::int64_t samples, std::int64_t lines_skipped) {
    return samples == 0 && lines_skipped > 0;
}

// Samples were read, but not one lies inside any window.
constexpr bool no_record(std::int64_t samples, std::int64_t records) { return samples > 0 && records == 0; }

}  // namespace window_residuals
