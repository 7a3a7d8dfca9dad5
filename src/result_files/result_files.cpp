// The three result files: what each writes, and the begin, record and finish they share.
#include "result_files/result_files.hpp"

#include "result_files/number_text.hpp"

#include <cstring>
#include <system_error>
#include <vector>

namespace window_residuals {

bool result_file::can_take_its_name(const std::filesystem::path& folder) {
    std::error_code ignored;
    if (std::filesystem::is_directory(folder / name_, ignored)) {
        failure_reason_ = std::make_error_code(std::errc::is_a_directory).message();
        return false;
    }
    failure_reason_ = why_final_cannot_be_replaced(folder / name_);
    return failure_reason_.empty();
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

std::string result_file::left_otherwise() const {
    if (!output_) {
        return {};
    }
    const std::string name = name_;
    const std::string second = output_->second_name().filename().string();
    const staged_output::final_content holds = output_->final_holds();
    if (output_->undone() && holds == staged_output::final_content::new_file) {
        return output_->had_earlier() ? "\n" + name + " is from this run; the earlier " + name + " is kept as " + second
                                      : "\n" + name + " is from this run; there was no earlier " + name;
    }
    if (holds == staged_output::final_content::nothing) {
        return "\n" + name + " is missing; the earlier " + name + " is kept as " + second;
    }
    if (!second.empty()) {
        return "\nThe earlier " + name + " could not be removed: it stays as " + second;
    }
    return {};
}

std::string left_otherwise(const result_file* const* files, std::size_t count) {
    std::string lines;
    for (std::size_t k = 0; k < count; ++k) {
        lines += files[k]->left_otherwise();
    }
    return lines;
}

std::string result_file::temporary_left() const {
    if (!output_ || output_->temporary_left().empty()) {
        return {};
    }
    return "\nThe temporary file " + output_->temporary_left().filename().string() + " could not be removed: " +
           output_->why_temporary_left();
}

std::string temporaries_left(const result_file* const* files, std::size_t count) {
    std::string lines;
    for (std::size_t k = 0; k < count; ++k) {
        lines += files[k]->temporary_left();
    }
    return lines;
}

std::string result_file::failure_message() const {
    const std::string& reason = failure_reason_.empty() && output_ ? output_->failure_reason()
                                                                   : failure_reason_;
    return "\nFile " + std::string(name_) + " could not be written: " + reason;
}

std::string_view result_file::header() const { return {}; }

std::string_view result_file::trailer() const { return {}; }

void result_file::add_record(float x, float y, float z, const window_stats& stats) {
    record_group record;
    record.add(x, y, z, stats);
    record.make_text();
    add_records(record);
}

void record_group::add(float x, float y, float z, const window_stats& stats) {
    x_[size_] = x;
    y_[size_] = y;
    z_[size_] = z;
    residual_[size_] = stats.residual;
    mean_[size_] = stats.mean;
    std_dev_[size_] = stats.std_dev;
    npts_win_[size_] = stats.npts_win;
    ++size_;
}

void record_group::make_text() {
    auto fields = [this](record_column column) {
        const auto c = static_cast<std::size_t>(column);
        return number_fields{characters_[c], lengths_[c]};
    };
    too_long_ = fixed_4_10_fields(x_, size_, fields(record_column::x), path_) |
                fixed_4_10_fields(y_, size_, fields(record_column::y), path_) |
                fixed_4_10_fields(residual_, size_, fields(record_column::residual), path_) |
                fixed_4_10_fields(z_, size_, fields(record_column::z), path_) |
                fixed_6_fields(mean_, size_, fields(record_column::mean), path_) |
                fixed_6_fields(std_dev_, size_, fields(record_column::std_dev), path_) |
                decimal_fields(npts_win_, size_, fields(record_column::npts_win), path_);
}

char* record_group::write_plainly(char* out, std::size_t k, const record_column* columns, std::size_t count) const {
    for (std::size_t c = 0; c < count; ++c) {
        *out++ = c == 0 ? '\n' : ' ';
        switch (columns[c]) {
        case record_column::x: out = write_fixed_single(out, x_[k], 4, 10); break;
        case record_column::y: out = write_fixed_single(out, y_[k], 4, 10); break;
        case record_column::residual: out = write_fixed(out, residual_[k], 4, 10); break;
        case record_column::z: out = write_fixed_single(out, z_[k], 4, 10); break;
        case record_column::mean: out = write_fixed(out, mean_[k], 6, 0); break;
        case record_column::std_dev: out = write_fixed(out, std_dev_[k], 6, 0); break;
        case record_column::npts_win: out = write_decimal(out, npts_win_[k]); break;
        }
    }
    return out;
}

std::string_view statistics_report::header() const { return "Data in columns: xi yi zi-means zi mean std.dev npts_win"; }

namespace {

// "\n%10.4f %10.4f %10.4f %10.4f %f %f %d": the residual record, then z and the window's figures.
constexpr record_column statistics_columns[] = {record_column::x,    record_column::y,       record_column::residual,
                                                record_column::z,    record_column::mean,    record_column::std_dev,
                                                record_column::npts_win};
// "\n%10.4f %10.4f %10.4f"
constexpr record_column residual_columns[] = {record_column::x, record_column::y, record_column::residual};

}  // namespace

char* statistics_report::write_records(char* out, const record_group& records) const {
    return records.write_records(out, statistics_columns);
}

char* residual_file::write_records(char* out, const record_group& records) const {
    return records.write_records(out, residual_columns);
}

std::string_view spring_sample_file::header() const { return "SAMPLE\nPOINT3D"; }

char* spring_sample_file::write_records(char* out, const record_group& records) const {
    return records.write_records(out, residual_columns);
}

std::string_view spring_sample_file::trailer() const { return "\nEND\nEND"; }

std::vector<std::string> result_names() {
    const run_results files;
    std::vector<std::string> names;
    for (const result_file* file : files) {
        names.emplace_back(file->name());
    }
    return names;
}

}  // namespace window_residuals
