// The plainest reading of in.dat, against which the loader is held in the tests and the fuzzer:
// whole lines ending at LF, CR LF or CR alone, strtof three times, and the console's warnings.
#pragma once

#include "processor.hpp"
#include "shared_types.hpp"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

namespace window_residuals::testing {

// What in.dat yields line by line.
struct reference_load {
    sample_set samples;
    std::int64_t lines = 0;  // samples, blank lines and lines skipped
    std::int64_t lines_skipped = 0;
    std::vector<std::int64_t> skipped_lines;  // the number of every line skipped, from 1
    std::string console;
};

inline reference_load load_plainly(std::string in_dat) {
#ifdef _WIN32
    in_dat = in_dat.substr(0, in_dat.find('\x1a'));  // the end of a text file there
#endif
    reference_load result;
    std::size_t start = 0;
    for (std::int64_t line_number = 1; start < in_dat.size(); ++line_number) {
        std::size_t end = in_dat.find_first_of("\r\n", start);
        std::size_t next = end == std::string::npos ? in_dat.size() : end + 1;
        if (end == std::string::npos) {
            end = in_dat.size();
        } else if (in_dat[end] == '\r' && next < in_dat.size() && in_dat[next] == '\n') {
            ++next;
        }
        std::string line = in_dat.substr(start, end - start);
        start = next;
        result.lines = line_number;
        if (line_number == 1 && line.rfind("\xEF\xBB\xBF", 0) == 0) {
            line.erase(0, 3);
        }
        if (line.find_first_not_of(" \t") == std::string::npos) {
            continue;
        }
        float values[3];
        const char* text = line.c_str();
        bool sample = true;
        for (float& value : values) {
            char* stop = nullptr;
            value = std::strtof(text, &stop);
            sample = sample && stop != text && !(stop[0] == ',' && is_digit(stop[1]));
            text = stop;
        }
        if (!sample) {
            result.skipped_lines.push_back(line_number);
            if (++result.lines_skipped <= 10) {
                result.console += "\nLine " + std::to_string(line_number) + " of in.dat skipped: it does not hold three numbers";
            }
            continue;
        }
        result.samples.x.push_back(values[0]);
        result.samples.y.push_back(values[1]);
        result.samples.z.push_back(values[2]);
    }
    if (result.lines_skipped > 10) {
        result.console += "\nLines of in.dat skipped in all: " + std::to_string(result.lines_skipped);
    }
    return result;
}

}  // namespace window_residuals::testing
