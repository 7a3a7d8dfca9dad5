// The three result files: what each writes, and the begin, record and finish they share.
#include "result_files/result_files.hpp"

#include "result_files/number_text.hpp"

#include <system_error>

namespace window_residuals {

bool result_file::name_is_free(const std::filesystem::path& folder) {
    std::error_code ignored;
    if (std::filesystem::is_directory(folder / name_, ignored)) {
        failure_reason_ = std::make_error_code(std::errc::is_a_directory).message();
        return false;
    }
    return true;
}

bool result_file::begin(const std::filesystem::path& folder) {
    output_ = std::make_unique<staged_output>(folder / name_);
    if (!output_->create()) {
        return false;
    }
    write_header(output_->text());
    return true;
}

bool result_file::finish() {
    write_trailer(output_->text());
    return output_->close();
}

void result_file::discard() {
    if (output_) {
        output_->discard();
    }
}

std::string result_file::failure_message() const {
    const std::string& reason = failure_reason_.empty() && output_ ? output_->failure_reason()
                                                                   : failure_reason_;
    return "\nFile " + std::string(name_) + " could not be written: " + reason;
}

void result_file::write_header(std::string&) const {}

void result_file::write_trailer(std::string&) const {}

sample_record::sample_record(float x, float y, float z, const window_stats& stats) : z_(z), stats_(stats) {
    char* out = text_;
    *out++ = '\n';
    out = write_fixed(out, x, 4, 10);
    *out++ = ' ';
    out = write_fixed(out, y, 4, 10);
    *out++ = ' ';
    out = write_fixed(out, stats.residual, 4, 10);
    length_ = static_cast<std::size_t>(out - text_);
}

void statistics_report::write_header(std::string& text) const {
    text += "Data in columns: xi yi zi-means zi mean std.dev npts_win";
}

// "\n%10.4f %10.4f %10.4f %10.4f %f %f %d": the residual record, then z and the window's figures.
void statistics_report::write_record(std::string& text, const sample_record& record) const {
    char line[4 * (longest_number_text + 1)];
    char* out = line;
    *out++ = ' ';
    out = write_fixed(out, record.z(), 4, 10);
    *out++ = ' ';
    out = write_fixed(out, record.stats().mean, 6, 0);
    *out++ = ' ';
    out = write_fixed(out, record.stats().std_dev, 6, 0);
    *out++ = ' ';
    out = write_decimal(out, record.stats().npts_win);
    text += record.residual_text();
    text.append(line, out);
}

void residual_file::write_record(std::string& text, const sample_record& record) const {
    text += record.residual_text();
}

void spring_sample_file::write_header(std::string& text) const { text += "SAMPLE\nPOINT3D"; }

void spring_sample_file::write_record(std::string& text, const sample_record& record) const {
    text += record.residual_text();
}

void spring_sample_file::write_trailer(std::string& text) const { text += "\nEND\nEND"; }

}  // namespace window_residuals
