// Times the three phases of a run on the in.dat of the current folder: reading in.dat, the
// window scan, and writing the three result files. The result files are written to the folder
// as a run writes them. Usage: window-residuals-phases DX DY
#include "console_run/sample_loading.hpp"
#include "result_files/result_files.hpp"
#include "window_statistics/window_index.hpp"

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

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

    // The scan's results are kept here so that writing can be timed on its own.
    std::vector<window_stats> all_stats(static_cast<std::size_t>(samples.count()));
    start = std::chrono::steady_clock::now();
    double indexing = 0.0;
    {
        window_index index(samples, size);
        indexing = seconds_since(start);
        for (std::int32_t first = 0; first < samples.count(); first += window_index::block_size) {
            index.stats_of_block(first, std::min(window_index::block_size, samples.count() - first),
                                 &all_stats[static_cast<std::size_t>(first)]);
        }
    }
    const double scanning = seconds_since(start);

    start = std::chrono::steady_clock::now();
    statistics_report statistics;
    residual_file residuals;
    spring_sample_file spring;
    const std::array<result_file*, 3> result_order = {&statistics, &residuals, &spring};
    for (result_file* file : result_order) {
        file->begin(".");
    }
    for (std::int32_t i = 0; i < samples.count(); ++i) {
        const window_stats& stats = all_stats[static_cast<std::size_t>(i)];
        if (stats.npts_win > 0) {
            const sample_record record(samples.x[i], samples.y[i], samples.z[i], stats);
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

    std::printf("samples %d reading %.4f scanning %.4f (indexing %.4f) writing %.4f\n", samples.count(), reading,
                scanning, indexing, writing);
    return written ? 0 : 1;
}
