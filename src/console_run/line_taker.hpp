// The lines of in.dat taken into the sample set one after another, counted from 1: samples, blank
// lines passed over, and lines that are not samples, of which the first ten are reported.
#pragma once

#include "console_run/progress_line.hpp"
#include "console_run/sample_room.hpp"
#include "shared_types.hpp"

#include <cstdint>
#include <cstdio>
#include <vector>

namespace window_residuals {

// Lines not samples that are each reported; beyond them only their count is.
constexpr std::int64_t skipped_lines_shown = 10;

class line_taker {
public:
    // `console`, when given, shows the lines reported; they are kept by number all the same.
    line_taker(sample_set& samples, std::FILE* console, run_progress* progress)
        : samples_(samples), room_(samples), console_(console), progress_(progress) {}

    // The tables made to hold the samples taken and no more, once every line is taken.
    void fit_room() { room_.fit(); }

    void add_sample(float x, float y, float z) {
        ++line_number_;
        if (room_.full()) {
            room_.make_more();
        }
        samples_.x.push_back(x);
        samples_.y.push_back(y);
        samples_.z.push_back(z);
    }

    void add_blank() { ++line_number_; }

    // Any line, [line, end) with *end a terminating zero, read the general way.
    void take(const char* line, const char* end);

    std::int64_t lines_skipped() const { return lines_skipped_; }
    // The numbers of the lines reported one by one, the first skipped_lines_shown skipped.
    const std::vector<std::int64_t>& lines_reported() const { return lines_reported_; }
    // Every line taken so far: samples, blank lines and lines skipped.
    std::int64_t lines() const { return line_number_; }

    // The bytes of in.dat read so far, of `total`.
    void show_progress(std::int64_t read, std::int64_t total) {
        if (progress_ != nullptr) {
            progress_->show(run_progress::part::reading, read, total);
        }
    }
    // A message never stands after the progress figure.
    void erase_progress() {
        if (progress_ != nullptr) {
            progress_->erase();
        }
    }

private:
    sample_set& samples_;
    sample_room room_;
    std::FILE* console_;
    run_progress* progress_;
    std::int64_t line_number_ = 0;
    std::int64_t lines_skipped_ = 0;
    std::vector<std::int64_t> lines_reported_;
};

}  // namespace window_residuals
