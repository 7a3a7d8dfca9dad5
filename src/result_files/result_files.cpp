// The three result files: what each writes, and the begin, record and finish they share.
#include "result_files/result_files.hpp"

#include "result_files/number_text.hpp"

#include <cstring>
#include <system_error>
#include <vector>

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
    output_->append(header());
    return true;
}

bool result_file::finish() {
    output_->append(trailer());
    return output_->close();
}

void result_file::discard() {
    if (output_) {
        output_->discard();
    }
}

const result_file* replace_earlier_results(result_file* const* files, std::size_t count) {
    std::vector<staged_output*> outputs;
    for (std::size_t k = 0; k < count; ++k) {
        outputs.push_back(files[k]->output_.get());
    }
    const staged_output* failed = replace_finals_together(outputs.data(), outputs.size());
    for (std::size_t k = 0; k < count; ++k) {
        if (files[k]->output_.get() == failed) {
            return files[k];
        }
    }
    return nullptr;
}

std::string result_file::failure_message() const {
    const std::string& reason = failure_reason_.empty() && output_ ? output_->failure_reason()
                                                                   : failure_reason_;
    return "\nFile " + std::string(name_) + " could not be written: " + reason;
}

std::string_view result_file::header() const { return {}; }

std::string_view result_file::trailer() const { return {}; }

sample_record::sample_record(float x, float y, float z, const window_stats& stats) : z_(z), stats_(stats) {
    char* out = text_;
    *out++ = '\n';
    out = write_fixed_single(out, x, 4, 10);
    *out++ = ' ';
    out = write_fixed_single(out, y, 4, 10);
    *out++ = ' ';
    out = write_fixed(out, stats.residual, 4, 10);
    length_ = static_cast<std::size_t>(out - text_);
}

char* sample_record::copy_residual_text(char* out) const {
    if (length_ <= usual_length) {
        std::memcpy(out, text_, usual_length);  // a copy of known length, made in a few moves
    } else {
        std::memcpy(out, text_, length_);
    }
    return out + length_;
}

std::string_view statistics_report::header() const { return "Data in columns: xi yi zi-means zi mean std.dev npts_win"; }

// "\n%10.4f %10.4f %10.4f %10.4f %f %f %d": the residual record, then z and the window's figures.
char* statistics_report::write_record(char* out, const sample_record& record) const {
    out = record.copy_residual_text(out);
    *out++ = ' ';
    out = write_fixed_single(out, record.z(), 4, 10);
    *out++ = ' ';
    out = write_fixed(out, record.stats().mean, 6, 0);
    *out++ = ' ';
    out = write_fixed(out, record.stats().std_dev, 6, 0);
    *out++ = ' ';
    return write_decimal(out, record.stats().npts_win);
}

char* residual_file::write_record(char* out, const sample_record& record) const {
    return record.copy_residual_text(out);
}

std::string_view spring_sample_file::header() const { return "SAMPLE\nPOINT3D"; }

char* spring_sample_file::write_record(char* out, const sample_record& record) const {
    return record.copy_residual_text(out);
}

std::string_view spring_sample_file::trailer() const { return "\nEND\nEND"; }

}  // namespace window_residuals
