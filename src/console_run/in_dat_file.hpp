// in.dat as the run opens it: before the questions, to tell at once that it is missing or cannot
// be opened, and again after them when its name then stands for another file, as after an editor
// saved it by writing a new file and renaming it over the old one.
#pragma once

#include <cstdio>
#include <filesystem>
#include <string>

namespace window_residuals {

class in_dat_file {
public:
    // Opens the file at `path` for reading, in binary: the loader takes its line ends apart.
    explicit in_dat_file(std::filesystem::path path);
    ~in_dat_file();
    in_dat_file(const in_dat_file&) = delete;
    in_dat_file& operator=(const in_dat_file&) = delete;

    // False when the name holds no file, or one that cannot be opened; failure_message says which.
    // A folder of that name counts as opened: reading it fails later, as reading may.
    bool opened() const { return state_ == state::opened || state_ == state::folder; }

    // Opens the name again when it no longer stands for the file opened (on Windows, where the
    // file is not held while the questions wait, always); false as opened().
    bool follow_its_name();

    // "\nFile in.dat not found" or "\nFile in.dat could not be opened: REASON".
    std::string failure_message() const;

    // After follow_its_name, the open file, or null for a folder that the system does not open
    // as a file (Windows).
    std::FILE* file() const { return file_; }

    void close();

private:
    enum class state { opened, folder, missing, refused };

    void open();

    std::filesystem::path path_;
    std::FILE* file_ = nullptr;
    state state_ = state::missing;
    std::string reason_;  // the system's, when refused
};

}  // namespace window_residuals
