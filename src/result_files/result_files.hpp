// The three result files of a run: the statistics report "statistics.dat", the residual file
// "out.dat" and the SPRING point-sample file "out.spr". Each is begun, given one record per
// sample whose window is not empty, and finished; the run then puts all three in place together.
#pragma once

#include "result_files/staged_output.hpp"
#include "shared_types.hpp"

#include "result_files/number_text.hpp"

#include <array>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

namespace window_residuals {

// The columns of the result files' records, each with its own format: x, y and z of the sample
// as "%10.4f" writes them, widened to double; residual "%10.4f"; mean and std_dev "%f";
// npts_win "%d".
enum class record_column : std::uint8_t { x, y, residual, z, mean, std_dev, npts_win };
constexpr std::size_t record_column_count = 7;

// The records of several samples, in sample order, for all the result files. The text of each
// number is made once, a column of several records at a time, and each file takes the columns
// of its own record from it.
class record_group {
public:
    static constexpr std::size_t capacity = 32;

    explicit record_group(number_text_path path = fastest_number_text_path()) : path_(path) {}

    std::size_t size() const { return size_; }
    bool full() const { return size_ == capacity; }
    void clear() { size_ = 0; }

    // Adds a sample's record after the others; there must be room for it.
    void add(float x, float y, float z, const window_stats& stats);

    // Makes the text of every record added: once all are added, before the group is written.
    void make_text();

    // Writes each record with the given columns, "\n" and the columns' texts separated by
    // blanks, at `out`, and returns the end. May write up to field_characters characters past it.
    template <std::size_t count>
    char* write_records(char* out, const record_column (&columns)[count]) const {
        for (std::size_t k = 0; k < size_; ++k) {
            const bool plainly = (too_long_ >> k & 1u) != 0;
            out = plainly ? write_plainly(out, k, columns, count) : write_fields(out, k, columns, count);
        }
        return out;
    }

    // The most that the records of a full group can take, with what may be written past them.
    static constexpr std::size_t longest_text =
        capacity * record_column_count * (1 + longest_number_text) + field_characters;

private:
    char* write_fields(char* out, std::size_t k, const record_column* columns, std::size_t count) const {
        char* const start = out;
        for (std::size_t c = 0; c < count; ++c) {
            const auto column = static_cast<std::size_t>(columns[c]);
            std::memcpy(out, characters_[column][k], field_characters);
            out += lengths_[column][k];
        }
        *start = '\n';  // in place of the first field's blank
        return out;
    }
    // A record with a number too long for a field, one number after another.
    char* write_plainly(char* out, std::size_t k, const record_column* columns, std::size_t count) const;

    number_text_path path_;
    std::size_t size_ = 0;
    float x_[capacity];
    float y_[capacity];
    float z_[capacity];
    double residual_[capacity];
    double mean_[capacity];
    double std_dev_[capacity];
    std::int32_t npts_win_[capacity];
    // Each number's field, column by column, and bit k for a record with a number too long for one.
    char characters_[record_column_count][capacity + 1][field_characters];
    std::uint8_t lengths_[record_column_count][capacity];
    std::uint64_t too_long_ = 0;
};
static_assert(record_group::capacity <= most_fields, "a column's fields made at once");

class result_file {
public:
    explicit result_file(const char* name) : name_(name) {}
    virtual ~result_file() = default;
    result_file(const result_file&) = delete;
    result_file& operator=(const result_file&) = delete;

    const char* name() const { return name_; }

    // False when the file's name in the folder is taken by a folder, or holds an earlier result
    // that the system would let be neither replaced nor put back (see failure_message).
    bool can_take_its_name(const std::filesystem::path& folder);

    // Creates the file (as a temporary beside its final name) and writes its header.
    bool begin(const std::filesystem::path& folder, staged_for writer = staged_for::console_run);

    // Appends the record of one sample.
    void add_record(float x, float y, float z, const window_stats& stats);

    // Appends the records of a group whose text is made.
    void add_records(const record_group& records) {
        output_->wrote(write_records(output_->room(record_group::longest_text), records));
    }

    // The records' text as add_records writes it, at `out` instead of the file; returns its end.
    char* records_text(char* out, const record_group& records) const { return write_records(out, records); }

    // Writes the trailer and closes the file.
    bool finish();

    // For a file begun for the library: its temporary's path, room on the disk asked ahead, and
    // bytes appended as given.
    const std::filesystem::path& temporary_path() const { return output_->temporary_path(); }
    bool reserve_ahead(std::size_t characters) { return output_->reserve_ahead(characters); }
    void append_bytes(std::string_view bytes) { output_->append(bytes); }
    bool extend(std::size_t characters) { return output_->extend(characters); }

    // Drops this run's file; the earlier result file stays as it was.
    void discard();

    bool failed() const { return !failure_reason_.empty() || (output_ && output_->failed()); }

    // "\nFile NAME could not be written: REASON"
    std::string failure_message() const;

    // After replace_earlier_results, the line that tells what this file's name holds when that is
    // not what the replacement promises, or empty: after a failed undo, "NAME is from this run;
    // the earlier NAME is kept as SECOND", "NAME is missing; the earlier NAME is kept as SECOND"
    // or "NAME is from this run; there was no earlier NAME"; and "The earlier NAME could not be
    // removed: it stays as SECOND" for a second name that stays beside a whole result.
    std::string left_otherwise() const;

    // After discard, "The temporary file TEMP could not be removed: REASON" when the system would
    // not remove this file's temporary, TEMP its name in the folder; else empty.
    std::string temporary_left() const;

    // What stands before the first record and after the last, with "\n" for each line break.
    virtual std::string_view header() const;
    virtual std::string_view trailer() const;

protected:
    // Writes the group's records at `out`, at most record_group::longest_text characters, and
    // returns their end.
    virtual char* write_records(char* out, const record_group& records) const = 0;

private:
    friend const result_file* replace_earlier_results(result_file* const* files, std::size_t count);

    const char* name_;
    std::string failure_reason_;
    std::unique_ptr<staged_output> output_;
};

// Replaces the result files of an earlier run, if any, with these finished ones, all of them
// together: on failure the earlier ones are all in place again, as far as the system lets the
// steps be undone (left_otherwise tells the rest). Returns the file that failed, or null.
const result_file* replace_earlier_results(result_file* const* files, std::size_t count);

// The lines of left_otherwise for each file, in the given order (the run's result order).
std::string left_otherwise(const result_file* const* files, std::size_t count);

// The lines of temporary_left for each file, in the given order.
std::string temporaries_left(const result_file* const* files, std::size_t count);

// "statistics.dat": every record with the sample's z and its window's mean, spread and count.
class statistics_report final : public result_file {
public:
    statistics_report() : result_file("statistics.dat") {}
    std::string_view header() const override;

private:
    char* write_records(char* out, const record_group& records) const override;
};

// "out.dat": x, y and residual of every record.
class residual_file final : public result_file {
public:
    residual_file() : result_file("out.dat") {}

private:
    char* write_records(char* out, const record_group& records) const override;
};

// "out.spr": the residual records between the SPRING point-sample header and trailer.
class spring_sample_file final : public result_file {
public:
    spring_sample_file() : result_file("out.spr") {}
    std::string_view header() const override;
    std::string_view trailer() const override;

private:
    char* write_records(char* out, const record_group& records) const override;
};

// Result files of the kinds given, one of each, held in that order.
template <class... kinds>
class result_set {
public:
    static constexpr std::size_t count = sizeof...(kinds);

    result_set()
        : in_order_(std::apply([](kinds&... files) { return std::array<result_file*, count>{&files...}; }, files_)) {}
    result_set(const result_set&) = delete;
    result_set& operator=(const result_set&) = delete;

    result_file* const* begin() const { return in_order_.data(); }
    result_file* const* end() const { return in_order_.data() + count; }
    std::size_t size() const { return count; }

private:
    std::tuple<kinds...> files_;
    std::array<result_file*, count> in_order_;
};

// The run's result files in the run's result order, the one place that lists them: a new result
// file is its class above and its place here.
using run_results = result_set<statistics_report, residual_file, spring_sample_file>;

// The names of the run's result files, in the run's result order.
std::vector<std::string> result_names();

// The records of the samples whose window holds a sample, in the order given, as the statistics
// report writes them and as the residual file writes them (the SPRING file's are the same), each
// appended to its text as the file's bytes stand: with the platform's line ends.
void append_records_text(const float* x, const float* y, const float* z, const std::int32_t* npts_win,
                         const double* mean, const double* std_dev, const double* residual, std::size_t count,
                         std::string& statistics, std::string& residuals);

// The bytes that text stands as in a file of this platform, as a file written in text mode holds
// it: with carriage return and line feed for each line break on Windows.
std::string file_bytes(std::string_view text);

}  // namespace window_residuals
