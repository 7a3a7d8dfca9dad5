// The system's own words for a failure, as the tool's messages quote them after "REASON": the C
// library's text for an errno, and on Windows the system's text for one of its error codes.
#pragma once

#include <cstring>
#include <string>
#include <system_error>

namespace window_residuals {

inline std::string errno_reason(int error) { return std::strerror(error); }

#ifdef _WIN32
// The text of GetLastError's code, without the full stop and line break that Windows ends it with.
inline std::string windows_error_reason(unsigned long code) {
    std::string reason = std::system_category().message(static_cast<int>(code));
    while (!reason.empty() && (reason.back() == '\n' || reason.back() == '\r' || reason.back() == '.')) {
        reason.pop_back();
    }
    return reason;
}
#endif

}  // namespace window_residuals
