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

private:
    float z_;
    const window_stats& stats_;
    char text_[1 + 3 * (longest_number_text + 1)];
    std::size_t length_;
};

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
        write_record(output_->text(), record);
        output_->write_if_full();
    }

    // Writes the trailer and closes the file.
    bool finish();

    // Replaces the result file of an earlier run, if any, with this one.
    bool replace_earlier() { return output_->replace_final(); }

    // Drops this run's file; the earlier result file stays as it was.
    void discard();

    bool failed() const { return !failure_reason_.empty() || (output_ && output_->failed()); }

    // "\nFile NAME could not be written: REASON"
    std::string failure_message() const;

protected:
    virtual void write_header(std::string& text) const;
    virtual void write_record(std::string& text, const sample_record& record) const = 0;
    virtual void write_trailer(std::string& text) const;

private:
    const char* name_;
    std::string failure_reason_;
    std::unique_ptr<staged_output> output_;
};

// "statistics.dat": every record with the sample's z and its window's mean, spread and count.
class statistics_report final : public result_file {
public:
    statistics_report() : result_file("statistics.dat") {}

private:
    void write_header(std::string& text) const override;
    void write_record(std::string& text, const sample_record& record) const override;
};

// "out.dat": x, y and residual of every record.
class residual_file final : public result_file {
public:
    residual_file() : result_file("out.dat") {}

private:
    void write_record(std::string& text, const sample_record& record) const override;
};

// "out.spr": the residual records between the SPRING point-sample header and trailer.
class spring_sample_file final : public result_file {
public:
    spring_sample_file() : result_file("out.spr") {}

private:
    void write_header(std::string& text) const override;
    void write_record(std::string& text, const sample_record& record) const override;
    void write_trailer(std::string& text) const override;
};

}  // namespace window_residuals
