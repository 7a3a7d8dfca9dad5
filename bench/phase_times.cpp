// Times the phases of a run on the in.dat of the current folder: reading in.dat, building the
// index, finding the windows, making the records' text, and writing the three result files
// (text and output together). The result files are written to the folder as a run writes them.
// Usage: window-residuals-phases DX DY
#include "console_run/sample_loading.hpp"
#include "result_files/result_files.hpp"
#include "window_statistics/window_index.hpp"

#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <utility>

using namespace window_residuals;

namespace {

double seconds_since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: window-residuals-phases DX DY\n");
        return 2;
    }
    const window_size size{std::strtof(argv[1], nullptr), std::strtof(argv[2], nullptr)};

    auto start = std::chrono::steady_clock::now();
    std::FILE* in_dat = std::fopen("in.dat", "rb");
    if (in_dat == nullptr) {
        std::fprintf(stderr, "no in.dat\n");
        return 1;
    }
    sample_set samples;
    load_sample_set(in_dat, samples, stderr);
    std::fclose(in_dat);
    const double reading = seconds_since(start);

    start = std::chrono::steady_clock::now();
    window_index windows(std::move(samples), size);
    const double indexing = seconds_since(start);
    start = std::chrono::steady_clock::now();
    windows.find_windows();
    const double searching = seconds_since(start);

    // The records' text alone, made and dropped.
    start = std::chrono::steady_clock::now();
    std::size_t characters = 0;
    for (std::int32_t i = 0; i < windows.count(); ++i) {
        const sample_result result = windows.result_of(i);
        if (result.stats.npts_win > 0) {
            const sample_record record(result.x, result.y, result.z, result.stats);
            characters += record.residual_text().size();
        }
    }
    const double text = seconds_since(start);

    start = std::chrono::steady_clock::now();
    statistics_report statistics;
    residual_file residuals;
    spring_sample_file spring;
    const std::array<result_file*, 3> result_order = {&statistics, &residuals, &spring};
    for (result_file* file : result_order) {
        file->begin(".");
    }
    for (std::int32_t i = 0; i < windows.count(); ++i) {
        const sample_result result = windows.result_of(i);
        if (result.stats.npts_win > 0) {
            const sample_record record(result.x, result.y, result.z, result.stats);
            for (result_file* file : result_order) {
                file->add_record(record);
            }
        }
    }
    bool written = true;
    for (result_file* file : result_order) {
        written = file->finish() && file->replace_earlier() && written;
    }
    const double writing = seconds_since(start);

    std::printf("samples %d reading %.4f indexing %.4f searching %.4f records %.4f writing %.4f characters %zu\n",
                windows.count(), reading, indexing, searching, text, writing, characters);
    return written ? 0 : 1;
}
