// Times the phases of a run on the in.dat of the current folder: reading in.dat, building the
// index, finding the windows, taking each sample's result from the index, making the records'
// text of every result file, and writing the result files (text and output together; output
// alone is the difference). The result files are the run's own list of them, written to the
// folder as a run writes them. Then the machine's floor for the input and output: reading
// in.dat's bytes without looking at them, and writing as many bytes as the result files hold
// into as many fresh files.
// Usage: window-residuals-phases DX DY
#include "in_dat_samples.hpp"
#include "result_files/result_files.hpp"
#include "window_statistics/window_index.hpp"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

using namespace window_residuals;

namespace {

using clock_type = std::chrono::steady_clock;

double seconds_since(clock_type::time_point start) {
    return std::chrono::duration<double>(clock_type::now() - start).count();
}

// The results of the samples in [first, first + count) whose window is not empty, taken from the
// index by a chunk at a time, so that taking them is timed apart from what is done with them.
std::size_t results_of(const window_index& windows, std::int32_t first, std::int32_t count,
                       std::vector<sample_result>& results) {
    results.clear();
    for (std::int32_t i = first; i < first + count && i < windows.count(); ++i) {
        const sample_result result = windows.result_of(i);
        if (result.stats.npts_win > 0) {
            results.push_back(result);
        }
    }
    return results.size();
}

constexpr std::int32_t chunk = 4096;

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: window-residuals-phases DX DY\n");
        return 2;
    }
    const window_size size{std::strtof(argv[1], nullptr), std::strtof(argv[2], nullptr)};

    auto start = clock_type::now();
    sample_set samples;
    if (!bench::read_in_dat(samples)) {
        return 1;
    }
    const double reading = seconds_since(start);

    start = clock_type::now();
    window_index windows(std::move(samples), size);
    windows.build();
    const double indexing = seconds_since(start);
    start = clock_type::now();
    windows.find_windows();
    const double searching = seconds_since(start);

    const run_results result_order;

    // The records' text alone, made into a buffer of the output's size again and again.
    std::vector<sample_result> results;
    results.reserve(chunk);
    double taking = 0.0;
    double text = 0.0;
    std::size_t characters = 0;
    std::vector<char> scratch(staged_output::buffer_size + record_group::longest_text);
    char* out = scratch.data();
    record_group group;
    for (std::int32_t first = 0; first < windows.count(); first += chunk) {
        start = clock_type::now();
        results_of(windows, first, chunk, results);
        taking += seconds_since(start);
        start = clock_type::now();
        for (std::size_t k = 0; k < results.size();) {
            group.clear();
            for (; k < results.size() && !group.full(); ++k) {
                group.add(results[k].x, results[k].y, results[k].z, results[k].stats);
            }
            group.make_text();
            for (const result_file* file : result_order) {
                char* const end = file->records_text(out, group);
                characters += static_cast<std::size_t>(end - out);
                out = end < scratch.data() + staged_output::buffer_size ? end : scratch.data();
            }
        }
        text += seconds_since(start);
    }

    double writing = 0.0;
    start = clock_type::now();
    for (result_file* file : result_order) {
        file->begin(".");
    }
    writing += seconds_since(start);
    for (std::int32_t first = 0; first < windows.count(); first += chunk) {
        results_of(windows, first, chunk, results);
        start = clock_type::now();
        for (std::size_t k = 0; k < results.size();) {
            group.clear();
            for (; k < results.size() && !group.full(); ++k) {
                group.add(results[k].x, results[k].y, results[k].z, results[k].stats);
            }
            group.make_text();
            for (result_file* file : result_order) {
                file->add_records(group);
            }
        }
        writing += seconds_since(start);
    }
    start = clock_type::now();
    bool written = true;
    for (result_file* file : result_order) {
        written = file->finish() && written;
    }
    written = written && replace_earlier_results(result_order.begin(), result_order.size()) == nullptr;
    writing += seconds_since(start);

    std::vector<char> block(std::size_t{1} << 20, ' ');
    start = clock_type::now();
    std::FILE* again = std::fopen("in.dat", "rb");
    while (std::fread(block.data(), 1, block.size(), again) == block.size()) {
    }
    std::fclose(again);
    const double read_floor = seconds_since(start);

    std::uintmax_t result_bytes = 0;
    for (const result_file* file : result_order) {
        result_bytes += std::filesystem::file_size(file->name());
    }
    start = clock_type::now();
    for (std::size_t k = 0; k < result_order.size(); ++k) {
        std::FILE* file = std::fopen(("floor." + std::to_string(k) + ".tmp").c_str(), "wb");
        for (std::uintmax_t left = result_bytes / result_order.size(); left > 0;) {
            const std::size_t piece = left < block.size() ? static_cast<std::size_t>(left) : block.size();
            std::fwrite(block.data(), 1, piece, file);
            left -= piece;
        }
        std::fclose(file);
    }
    const double write_floor = seconds_since(start);
    for (std::size_t k = 0; k < result_order.size(); ++k) {
        std::filesystem::remove("floor." + std::to_string(k) + ".tmp");
    }

    std::printf("samples %d reading %.4f indexing %.4f searching %.4f results %.4f records %.4f writing %.4f "
                "output %.4f read_floor %.4f write_floor %.4f characters %zu\n",
                windows.count(), reading, indexing, searching, taking, text, writing, writing - text, read_floor,
                write_floor, characters);
    return written ? 0 : 1;
}
