// The Windows program against what Windows does to files: a result file held open by another
// program or marked read-only, and an in.dat that another program holds.
#include "end_to_end_cases.hpp"
#include "system_reason.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <string>

#include <windows.h>

namespace window_residuals {
namespace {

using namespace end_to_end;
using testing::banner;
using testing::folder_listing;
using testing::temporary_folder;
using testing::write_bytes;

struct held_case {
    const char* name;
    DWORD sharing;  // what the program holding out.spr open leaves to others
};

class result_file_held_open : public ::testing::TestWithParam<held_case> {};

// A result file held open by another program cannot be replaced: without leave to delete it,
// that is found before anything is replaced; with it, the rename fails after the files before
// it were replaced, and those get their earlier versions back.
TEST_P(result_file_held_open, puts_the_earlier_results_back) {
    temporary_folder folder;
    write_bytes(folder / "in.dat", pair_and_lone);
    for (const auto& [name, bytes] : earlier_results) {
        write_bytes(folder / name, bytes);
    }
    const HANDLE held = CreateFileW((folder / "out.spr").c_str(), GENERIC_READ, GetParam().sharing, nullptr,
                                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    const testing::program_result result = testing::run_in_process(folder.path(), "1\n1\n");
    CloseHandle(held);
    const std::string failure = banner + prompts + note("x", "0.5") + "\nFile out.spr could not be written: ";
    EXPECT_EQ(result.console.substr(0, failure.size()), failure);
    EXPECT_EQ(result.exit_status, 1);
    folder_files expected = earlier_results;
    expected["in.dat"] = pair_and_lone;
    EXPECT_EQ(files_in(folder.path()), expected);
}

INSTANTIATE_TEST_SUITE_P(table, result_file_held_open,
                         ::testing::Values(held_case{"without_leave_to_delete", FILE_SHARE_READ},
                                           held_case{"with_leave_to_delete", FILE_SHARE_READ | FILE_SHARE_DELETE}),
                         testing::case_name());

// DeleteFileW refuses a read-only file, so its second name could never be removed again: it is
// refused before anything is written.
TEST(program, read_only_earlier_result_is_refused_before_any_step) {
    temporary_folder folder;
    write_bytes(folder / "in.dat", pair_and_lone);
    for (const auto& [name, bytes] : earlier_results) {
        write_bytes(folder / name, bytes);
    }
    ASSERT_TRUE(SetFileAttributesW((folder / "out.dat").c_str(), FILE_ATTRIBUTE_READONLY));
    const testing::program_result result = testing::run_program(folder.path(), "1\n1\n");
    const bool still_read_only = (GetFileAttributesW((folder / "out.dat").c_str()) & FILE_ATTRIBUTE_READONLY) != 0;
    SetFileAttributesW((folder / "out.dat").c_str(), FILE_ATTRIBUTE_NORMAL);
    EXPECT_TRUE(still_read_only);
    EXPECT_EQ(result.console, testing::platform_text(banner + prompts + note("x", "0.5") +
                                                     "\nFile out.dat could not be written: " +
                                                     windows_error_reason(ERROR_ACCESS_DENIED)));
    EXPECT_EQ(result.exit_status, 1);
    EXPECT_EQ(files_in(folder.path()), with(earlier_results, "in.dat", pair_and_lone));
}

TEST(program, in_dat_held_by_another_program_cannot_be_opened) {
    temporary_folder folder;
    write_bytes(folder / "in.dat", pair_and_lone);
    const HANDLE held = CreateFileW((folder / "in.dat").c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    const testing::program_result result = testing::run_program(folder.path(), "1\n1\n");
    CloseHandle(held);
    EXPECT_EQ(result.console, testing::platform_text(banner + "\nFile in.dat could not be opened: " +
                                                     windows_error_reason(ERROR_SHARING_VIOLATION)));
    EXPECT_EQ(result.exit_status, 1);
    EXPECT_EQ(folder_listing(folder.path()), "in.dat\n");
}

}  // namespace
}  // namespace window_residuals
