// Fuzz target: a whole run in a folder of its own, with any bytes as in.dat and window sizes
// picked by the first byte. The run must end with status 0 and all its result files, or with
// status 1 and none; it must never crash or leave a temporary file. Each input's folder is
// removed after it, so that a fuzzing session leaves nothing behind.
#include "console_run/console_run.hpp"
#include "result_files/result_files.hpp"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

namespace {

const char* const answers[] = {"1 1\n", "0.5\n3\n", "1e30 1e30\n", "nan\n", "-1 2\n", "0x1p-3 inf\n", "abc\n", "2\n"};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static std::FILE* const console = std::fopen("/dev/null", "w");
    static const std::vector<std::string> result_names = window_residuals::result_names();
    if (size == 0) {
        return 0;
    }
    // In TMPDIR where it is set, so that a session's folder can be checked to be left empty.
    std::string name = (std::filesystem::temp_directory_path() / "window-residuals-fuzz-XXXXXX").string();
    if (mkdtemp(name.data()) == nullptr) {
        return 0;
    }
    const std::filesystem::path folder(name);
    {
        std::FILE* in_dat = std::fopen((folder / "in.dat").c_str(), "wb");
        std::fwrite(data + 1, 1, size - 1, in_dat);
        std::fclose(in_dat);
    }
    std::FILE* console_in = std::tmpfile();
    std::fputs(answers[data[0] % (sizeof answers / sizeof answers[0])], console_in);
    std::rewind(console_in);
    const int status = window_residuals::run(console_in, console, folder);
    std::fclose(console_in);

    std::size_t result_files = 0;
    int others = 0;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        const std::string file = entry.path().filename().string();
        if (std::find(result_names.begin(), result_names.end(), file) != result_names.end()) {
            ++result_files;
        } else if (file != "in.dat") {
            ++others;
        }
    }
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
    if (others != 0 || (status == 0 && result_files != result_names.size()) || (status == 1 && result_files != 0) ||
        (status != 0 && status != 1)) {
        __builtin_trap();
    }
    return 0;
}
