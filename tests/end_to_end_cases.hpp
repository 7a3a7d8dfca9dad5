// What the end-to-end cases share: the prompts, the result files' frames, the note on coarse
// coordinates, a small in.dat and its results, and a folder's files as a test compares them.
#pragma once

#include "test_support.hpp"

#include <filesystem>
#include <map>
#include <string>

namespace window_residuals::end_to_end {

using testing::read_bytes;

inline const std::string dx_prompt = "\n\nEnter the window size dx: ";
inline const std::string prompts = dx_prompt + "\nEnter the window size dy: ";
inline const std::string header = "Data in columns: xi yi zi-means zi mean std.dev npts_win";

inline std::string spring_file(const std::string& residual_records) {
    return "SAMPLE\nPOINT3D" + residual_records + "\nEND\nEND";
}

using folder_files = std::map<std::string, std::string>;

inline folder_files files_in(const std::filesystem::path& folder) {
    folder_files files;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        files[entry.path().filename().string()] =
            entry.is_directory() ? std::string("<folder>") : read_bytes(entry.path());
    }
    return files;
}

// "Note: x is held in steps of S (single precision), ...", for axis "x" or "y".
inline std::string note(const std::string& axis, const std::string& step) {
    return "\nNote: " + axis + " is held in steps of " + step + " (single precision), more than a hundredth of d" +
           axis + "; subtract a common origin from x and y for a window this small";
}

inline const std::string pair_and_lone = "100 200 1\n100.5 200.5 3\n7500000.37 100 1\n";
inline const std::string pair_and_lone_statistics =
    header + "\n  100.0000   200.0000    -1.0000     1.0000 2.000000 1.414214 2"
             "\n  100.5000   200.5000     1.0000     3.0000 2.000000 1.414214 2"
             "\n7500000.5000   100.0000     0.0000     1.0000 1.000000 " + testing::lone_spread_text() + " 1";
inline const std::string pair_and_lone_residuals =
    "\n  100.0000   200.0000    -1.0000"
    "\n  100.5000   200.5000     1.0000"
    "\n7500000.5000   100.0000     0.0000";
inline const folder_files pair_and_lone_results = {{"statistics.dat", pair_and_lone_statistics},
                                                   {"out.dat", pair_and_lone_residuals},
                                                   {"out.spr", spring_file(pair_and_lone_residuals)}};
// x = 7500000.5 is held in steps of 0.5, more than a hundredth of dx = 1; y near 200 is not.
inline const std::string pair_and_lone_end = note("x", "0.5") + "\nEnd of program";

inline const folder_files earlier_results = testing::earlier_result_files();
inline folder_files with(folder_files files, const std::string& name, const std::string& bytes) {
    files[name] = bytes;
    return files;
}

}  // namespace window_residuals::end_to_end
