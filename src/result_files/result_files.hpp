// The three result files of a run: the statistics report "statistics.dat", the residual file
// "out.dat" and the SPRING point-sample file "out.spr". Each is begun, given one record per
// sample whose window is not empty, and finished; the run then puts all three in place together.
#pragma once

#include "result_files/staged_output.hpp"
#include "shared_types.hpp"

#include "result_files/number_text.hpp"

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

namespace window_residuals {

// One sample's record for the result files. The text that all three share, x, y and residual
// as "\n%10.4f %10.4f %10.4f", is made once here.
class sample_record {
public:
    sample_record(float x, float y, float z, const window_stats& stats);

    float z() const { return z_; }
    const window_stats& stats() const { return stats_; }
    std::string_view residual_text() const { return {text_, length_}; }
    // Copies the residual text to `out` and returns its end; may write over up to
    // number_text_slack characters past it.
    char* copy_residual_text(char* out) const;

private:
    static constexpr std::size_t usual_length = 64;  // copied whole, which is faster than exactly
    float z_;
    const window_stats& stats_;
    char text_[1 + 3 * (longest_number_text + 1)];
    std::size_t length_;
};

// The most one record can take, with the slack that number text may write over.
constexpr std::size_t longest_record_text = 8 * (longest_number_text + 1);

class result_file {
public:
    explicit result_file(const char* name) : name_(name) {}
    virtual ~result_file() = default;
    result_file(const result_file&) = delete;
    result_file& operator=(const result_file&) = delete;

    const char* name() const { return name_; }

    // False when the file's name in the folder is taken by a folder.
    bool name_is_free(const std::filesystem::path& folder);

    // Creates the file (as a temporary beside its final name) and writes its header.
    bool begin(const std::filesystem::path& folder);

    void add_record(const sample_record& record) {
        output_->wrote(write_record(output_->room(longest_record_text), record));
    }

    // The record's text as add_record writes it, at `out` instead of the file; returns its end.
    char* record_text(char* out, const sample_record& record) const { return write_record(out, record); }

    // Writes the trailer and closes the file.
    bool finish();

    // Drops this run's file; the earlier result file stays as it was.
    void discard();

    bool failed() const { return !failure_reason_.empty() || (output_ && output_->failed()); }

    // "\nFile NAME could not be written: REASON"
    std::string failure_message() const;

protected:
    virtual std::string_view header() const;
    // Writes the record at `out`, at most longest_record_text characters, and returns its end.
    virtual char* write_record(char* out, const sample_record& record) const = 0;
    virtual std::string_view trailer() const;

private:
    friend const result_file* replace_earlier_results(result_file* const* files, std::size_t count);

    const char* name_;
    std::string failure_reason_;
    std::unique_ptr<staged_output> output_;
};

// Replaces the result files of an earlier run, if any, with these finished ones, all of them
// together: on failure the earlier ones are all in place again. Returns the file that failed,
// or null.
const result_file* replace_earlier_results(result_file* const* files, std::size_t count);

// "statistics.dat": every record with the sample's z and its window's mean, spread and count.
class statistics_report final : public result_file {
public:
    statistics_report() : result_file("statistics.dat") {}

private:
    std::string_view header() const override;
    char* write_record(char* out, const sample_record& record) const override;
};

// "out.dat": x, y and residual of every record.
class residual_file final : public result_file {
public:
    residual_file() : result_file("out.dat") {}

private:
    char* write_record(char* out, const sample_record& record) const override;
};

// "out.spr": the residual records between the SPRING point-sample header and trailer.
class spring_sample_file final : public result_file {
public:
    spring_sample_file() : result_file("out.spr") {}

private:
    std::string_view header() const override;
    char* write_record(char* out, const sample_record& record) const override;
    std::string_view trailer() const override;
};

}  // namespace window_residuals
