// Fuzz target: any bytes as in.dat. Loading must never crash, hang or read out of bounds, must
// take every line as the plainest reading does on every line-reading path the machine has (in the
// fuzz build the blocks it reads are a few bytes, so that lines cross their edges everywhere), and
// for small sets the cell index must give every window exactly as the plain scan does, with every
// window kernel the machine has.
#include "console_run/sample_loading.hpp"
#include "plain_reading.hpp"
#include "window_statistics/window_index.hpp"
#include "window_statistics/window_statistics.hpp"

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

using namespace window_residuals;

namespace {

bool identical(const window_stats& a, const window_stats& b) {
    return a.npts_win == b.npts_win && std::memcmp(&a.sum_z, &b.sum_z, sizeof a.sum_z) == 0 &&
           std::memcmp(&a.sum_z2, &b.sum_z2, sizeof a.sum_z2) == 0 &&
           std::memcmp(&a.mean, &b.mean, sizeof a.mean) == 0 &&
           std::memcmp(&a.std_dev, &b.std_dev, sizeof a.std_dev) == 0 &&
           std::memcmp(&a.residual, &b.residual, sizeof a.residual) == 0;
}

bool same_floats(const sample_table& a, const sample_table& b) {
    return a.size() == b.size() && (a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof(float)) == 0);
}

std::string text_of(std::FILE* file) {
    std::string text;
    std::rewind(file);
    char chunk[4096];
    for (std::size_t got; (got = std::fread(chunk, 1, sizeof chunk, file)) > 0;) {
        text.append(chunk, got);
    }
    return text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static std::FILE* const console = std::tmpfile();
    const testing::reference_load expected =
        testing::load_plainly(std::string(reinterpret_cast<const char*>(data), size));
    sample_set samples;
    for (const path_entry<line_reading_path>& path : line_reading_paths) {
        std::FILE* in_dat = std::tmpfile();
        if (!machine_has(path.needs) || in_dat == nullptr || console == nullptr ||
            ftruncate(fileno(console), 0) != 0) {
            if (in_dat != nullptr) {
                std::fclose(in_dat);
            }
            continue;
        }
        std::rewind(console);
        std::fwrite(data, 1, size, in_dat);
        std::rewind(in_dat);
        samples = sample_set();
        const loading_outcome outcome = load_sample_set(in_dat, state_of(in_dat), samples, console, nullptr, path.path);
        std::fclose(in_dat);
        if (!outcome.complete || outcome.lines_skipped != expected.lines_skipped ||
            !same_floats(samples.x, expected.samples.x) || !same_floats(samples.y, expected.samples.y) ||
            !same_floats(samples.z, expected.samples.z) || text_of(console) != expected.console) {
            __builtin_trap();
        }
    }
    if (samples.count() == 0 || samples.count() > 300) {
        return 0;
    }
    // The window sizes come from the samples themselves, so that windows of every kind occur.
    const window_size windows[] = {{1, 1}, {samples.z[0], samples.z[0]}, {samples.x[0], samples.y[0]}, {0.5f, 1e30f}};
    for (const window_size& window : windows) {
        for (const path_entry<window_kernel>& kernel : window_kernels) {
            if (!machine_has(kernel.needs)) {
                continue;
            }
            window_index index(samples, window, kernel.path);
            index.find_windows();
            for (std::int32_t i = 0; i < samples.count(); ++i) {
                if (!identical(index.result_of(i).stats, compute_window_stats(samples, i, window))) {
                    __builtin_trap();
                }
            }
        }
    }
    return 0;
}
