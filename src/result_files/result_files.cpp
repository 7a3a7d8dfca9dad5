// The three result files: what each writes, and the begin, record and finish they share.
#include "result_files/result_files.hpp"

#include "messages.hpp"
#include "result_files/number_text.hpp"

#include <cstring>
#include <system_error>
#include <vector>

namespace window_residuals {

// Turns samples' figures into the text of the result files and takes each file from a temporary to
// its final name. A file must be begun before records, trailer or replacement reach its output,
// and all are finished before they are replaced together. Numbers pass through a group that makes
// their text once, from which each file picks its own columns. Failures stay as reasons in the
// file or its output until the message functions put them into words.
bool result_file::can_take_its_name(const std::filesystem::path& folder) {
    std::error_code ignored;
    // With an error code passed, a name that is absent or cannot be queried counts as no folder
    // instead of throwing, and the next check decides.
    if (std::filesystem::is_directory(folder / name_, ignored)) {
        failure_reason_ = std::make_error_code(std::errc::is_a_directory).message();
        return false;
    }
    // Assigned even when empty, so that a reason from an earlier call does not linger and make
    // failed() true.
    failure_reason_ = why_final_cannot_be_replaced(folder / name_);
    return failure_reason_.empty();
}

bool result_file::begin(const std::filesystem::path& folder, staged_for writer) {
    output_ = std::make_unique<staged_output>(folder / name_, writer);
    if (!output_->create()) {
        return false;
    }
    // Here true means only that the temporary was created: the header is not forced out, and a
    // failed write shows at finish at the latest.
    if (writer == staged_for::console_run) {
        output_->append(header());
        return true;
    }
    // On the disk at once: other processes may write the records after it at their offsets.
    output_->append(file_bytes(header()));
    return output_->write_out();
}

bool result_file::finish() {
    // A console run's file is open in text mode, where the Windows C library adds the carriage
    // returns; a library's is open as bytes, so they are added here. Doing both would double them.
    output_->append(output_->writer() == staged_for::library ? file_bytes(trailer()) : std::string(trailer()));
    return output_->close();
}

// Does nothing before begin. The output object is kept, since temporary_left and failure_message
// still read their reasons from it.
void result_file::discard() {
    if (output_) {
        output_->discard();
    }
}

// Every file must have been begun, as the outputs are used without a null check. The failed output
// is matched back to its file by address.
const result_file* replace_earlier_results(result_file* const* files, std::size_t count) {
    std::vector<staged_output*> outputs;
    for (std::size_t k = 0; k < count; ++k) {
        outputs.push_back(files[k]->output_.get());
    }
    const staged_output* failed = replace_finals_together(outputs.data(), outputs.size());
    for (std::size_t k = 0; k < count; ++k) {
        // After success `failed` is null, which equals no begun file's output, so the loop runs
        // out.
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
    // The name holds the new file after a successful replacement too; only together with an undo
    // is that worth telling.
    if (output_->undone() && holds == staged_output::final_content::new_file) {
        return output_->had_earlier() ? console_message(message_id::new_file_earlier_kept, {name, second})
                                      : console_message(message_id::new_file_no_earlier, {name});
    }
    if (holds == staged_output::final_content::nothing) {
        return console_message(message_id::missing_earlier_kept, {name, second});
    }
    // Reached when the name holds what it should but the second name is still there, after a
    // success or an undo alike.
    if (!second.empty()) {
        return console_message(message_id::earlier_not_removed, {name, second});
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
    return console_message(message_id::temporary_not_removed,
                           {output_->temporary_left().filename().string(), output_->why_temporary_left()});
}

std::string temporaries_left(const result_file* const* files, std::size_t count) {
    std::string lines;
    for (std::size_t k = 0; k < count; ++k) {
        lines += files[k]->temporary_left();
    }
    return lines;
}

std::string result_file::failure_message() const {
    // The reason from the name check comes first, as it can exist before there is any output to
    // ask.
    const std::string& reason = failure_reason_.empty() && output_ ? output_->failure_reason()
                                                                   : failure_reason_;
    return console_message(message_id::file_not_written, {name_, reason});
}

// Each record opens with its line break, so a file that keeps this empty header starts with an
// empty line.
std::string_view result_file::header() const { return {}; }

std::string_view result_file::trailer() const { return {}; }

void result_file::add_record(float x, float y, float z, const window_stats& stats) {
    record_group record;
    record.add(x, y, z, stats);
    record.make_text();
    add_records(record);
}

// Writes at size_ unchecked: the arrays end at index 31, so a caller adding several tests full()
// and clears in between. A new record has no text until make_text runs again.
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
    // Each call returns one bit per record, and the bits of all columns are joined. If only the
    // mean of record 3 is too long, bit 3 (value 8) is set and that record is written plainly in
    // every file, even one without a mean. Assigning the whole mask also drops the bits of the
    // group before, which clear() leaves.
    too_long_ = fixed_4_10_fields(x_, size_, fields(record_column::x), path_) |
                fixed_4_10_fields(y_, size_, fields(record_column::y), path_) |
                fixed_4_10_fields(residual_, size_, fields(record_column::residual), path_) |
                fixed_4_10_fields(z_, size_, fields(record_column::z), path_) |
                fixed_6_fields(mean_, size_, fields(record_column::mean), path_) |
                fixed_6_fields(std_dev_, size_, fields(record_column::std_dev), path_) |
                decimal_fields(npts_win_, size_, fields(record_column::npts_win), path_);
}

// Formats straight from the stored values, so no field size limits a number. The formats must
// match those of make_text: 4 and 10 stand for "%10.4f", 6 and 0 for "%f". An x of 1.5 gives the
// line break, four blanks and "1.5000".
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

// No line break at the end, because the first record brings its own.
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

// The same columns as the residual file, so the records of both are identical.
char* spring_sample_file::write_records(char* out, const record_group& records) const {
    return records.write_records(out, residual_columns);
}

// Opens with a line break because the last record ends without one. With no records the file still
// holds four lines: SAMPLE, POINT3D, END, END.
std::string_view spring_sample_file::trailer() const { return "\nEND\nEND"; }

std::string file_bytes(std::string_view text) {
#ifdef _WIN32
    std::string bytes;
    for (const char c : text) {
        // Text must pass through here only once, or a line break would get two carriage returns.
        // The 8 characters of "\nEND\nEND" become 10 bytes.
        if (c == '\n') {
            bytes += '\r';
        }
        bytes += c;
    }
    return bytes;
#else
    return std::string(text);
#endif
}

void append_records_text(const float* x, const float* y, const float* z, const std::int32_t* npts_win,
                         const double* mean, const double* std_dev, const double* residual, std::size_t count,
                         std::string& statistics, std::string& residuals) {
    // These two are never begun; they serve only to format records and touch no disk.
    const statistics_report statistics_file;
    const residual_file residual_file_;
    const std::size_t statistics_start = statistics.size();
    const std::size_t residuals_start = residuals.size();
    auto add_text = [](std::string& text, const result_file& file, const record_group& group) {
        const std::size_t at = text.size();
        // Room for the longest group, including what may be written past its end, is made first;
        // the text is then cut back to the end that records_text returns.
        text.resize(at + record_group::longest_text);
        text.resize(static_cast<std::size_t>(file.records_text(&text[at], group) - text.data()));
    };
    record_group group;
    for (std::size_t k = 0; k < count; ++k) {
        // A skipped sample takes no place in the group, so groups fill with written records only.
        if (npts_win[k] <= 0) {
            continue;
        }
        window_stats stats;
        stats.npts_win = npts_win[k];
        stats.mean = mean[k];
        stats.std_dev = std_dev[k];
        stats.residual = residual[k];
        group.add(x[k], y[k], z[k], stats);
        // With 70 records kept, two groups of 32 are written here and the last 6 after the loop.
        if (group.full()) {
            group.make_text();
            add_text(statistics, statistics_file, group);
            add_text(residuals, residual_file_, group);
            group.clear();
        }
    }
    if (group.size() > 0) {
        group.make_text();
        add_text(statistics, statistics_file, group);
        add_text(residuals, residual_file_, group);
    }
#ifdef _WIN32
    // Only the text added by this call is converted; what the caller already had stands as bytes
    // and would otherwise be converted twice.
    statistics.replace(statistics_start, std::string::npos, file_bytes(statistics.substr(statistics_start)));
    residuals.replace(residuals_start, std::string::npos, file_bytes(residuals.substr(residuals_start)));
#else
    (void)statistics_start;
    (void)residuals_start;
#endif
}

std::vector<std::string> result_names() {
    // Built just to read the names in result order; no file is created until begin.
    const run_results files;
    std::vector<std::string> names;
    for (const result_file* file : files) {
        names.emplace_back(file->name());
    }
    return names;
}

}  // namespace window_residuals
