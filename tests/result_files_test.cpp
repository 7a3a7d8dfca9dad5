// The three result files: their exact bytes for no record, one record and several.
#include "result_files/result_files.hpp"

#include "processor.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <random>
#include <string>
#include <vector>

namespace window_residuals {
namespace {

using testing::platform_text;
using testing::read_bytes;
using testing::temporary_folder;

// Holds the three result files to their exact bytes in two ways. Hand-written cases send records
// through begin, add_record, finish and replace_earlier_results, then read the file back from its
// folder. Generated records are gathered in a record_group instead, and the text made from it is
// compared with snprintf on the entries of number_text_paths. The remaining tests follow a new
// file beside an earlier one of the same name, through replacement and discarding, and a name that
// a folder has taken.
struct record {
    float x, y, z;
    window_stats stats;
};

window_stats stats_of(std::int32_t npts_win, double mean, double std_dev, double residual) {
    window_stats stats;
    stats.npts_win = npts_win;
    stats.mean = mean;
    stats.std_dev = std_dev;
    stats.residual = residual;
    return stats;
}


// Writes the records through one result file and returns the file's bytes once in place.
std::string written(result_file& file, const std::vector<record>& records) {
    // The folder is removed when this object goes out of scope, which is after the returned string
    // has been filled from the file.
    temporary_folder folder;
    EXPECT_TRUE(file.can_take_its_name(folder.path()));
    EXPECT_TRUE(file.begin(folder.path()));
    for (const record& r : records) {
        file.add_record(r.x, r.y, r.z, r.stats);
    }
    EXPECT_TRUE(file.finish());
    // replace_earlier_results takes an array of pointers and its length, so the one file is
    // wrapped in an array of one. A null result is the success these tests expect.
    result_file* const files[] = {&file};
    EXPECT_EQ(replace_earlier_results(files, 1), nullptr);
    // The listing has to be the final name alone, so a temporary left behind in the folder fails
    // the case as well.
    EXPECT_EQ(testing::folder_listing(folder.path()), std::string(file.name()) + "\n");
    return read_bytes(folder / file.name());
}

struct records_case {
    const char* name;
    std::vector<record> records;
    std::string statistics;  // statistics.dat records, after the header
    std::string residuals;   // out.dat, and the records of out.spr
};

class result_file_cases : public ::testing::TestWithParam<records_case> {};

TEST_P(result_file_cases, statistics_report_bytes) {
    statistics_report file;
    // Each record starts with its own line break, so the header has none after it and the file has
    // none at its end. With no record the file stops right after "npts_win".
    EXPECT_EQ(written(file, GetParam().records),
              platform_text("Data in columns: xi yi zi-means zi mean std.dev npts_win" + GetParam().statistics));
}

TEST_P(result_file_cases, residual_file_bytes) {
    residual_file file;
    EXPECT_EQ(written(file, GetParam().records), platform_text(GetParam().residuals));
}

TEST_P(result_file_cases, spring_sample_file_bytes) {
    spring_sample_file file;
    // The records bring their leading line breaks, and the closing lines do the same. With no
    // record the file is therefore SAMPLE, POINT3D, END, END with no blank line between them.
    EXPECT_EQ(written(file, GetParam().records),
              platform_text("SAMPLE\nPOINT3D" + GetParam().residuals + "\nEND\nEND"));
}

// The spread given to a window of one point. Its text differs between C libraries, so the table
// takes it from lone_spread_text() instead of spelling it out.
const double lone = default_not_a_number();

// The residual is z minus the mean and stands before z in statistics.dat: z 1 with mean 2 gives
// -1.0000, then 1.0000. Values 1 and 3 lie 1 from their mean 2, so the spread is sqrt((1 + 1) / (2
// - 1)), shown as 1.414214. The 12 characters of 7500000.5000 exceed the field width of 10, which
// is a minimum: the column widens and nothing is cut.
INSTANTIATE_TEST_SUITE_P(
    table, result_file_cases,
    ::testing::Values(
        records_case{"no_records", {}, "", ""},
        records_case{"one_record",
                     {{100, 200, 5, stats_of(1, 5, lone, 0)}},
                     "\n  100.0000   200.0000     0.0000     5.0000 5.000000 " + testing::lone_spread_text() + " 1",
                     "\n  100.0000   200.0000     0.0000"},
        records_case{"several_records",
                     {{100, 200, 1, stats_of(2, 2, std::sqrt(2.0), -1)},
                      {100.5f, 200.5f, 3, stats_of(2, 2, std::sqrt(2.0), 1)},
                      {7500000.5f, -3, 1, stats_of(12, 2.25, 0.5, -1.25)},
                      {100, 200, 0.5f, stats_of(3, 0, 123456789.125, 0.5)}},
                     "\n  100.0000   200.0000    -1.0000     1.0000 2.000000 1.414214 2"
                     "\n  100.5000   200.5000     1.0000     3.0000 2.000000 1.414214 2"
                     "\n7500000.5000    -3.0000    -1.2500     1.0000 2.250000 0.500000 12"
                     "\n  100.0000   200.0000     0.5000     0.5000 0.000000 123456789.125000 3",
                     "\n  100.0000   200.0000    -1.0000"
                     "\n  100.5000   200.5000     1.0000"
                     "\n7500000.5000    -3.0000    -1.2500"
                     "\n  100.0000   200.0000     0.5000"}),
    testing::case_name());

// A record's text as printf writes it, for each file's record.
std::string statistics_printf(const record& r) {
    // %f writes a number such as -1e300 with all its 301 digits, and three of the columns are
    // doubles, so the buffer must hold far more than an ordinary record of about 70 characters.
    char text[2048];
    std::snprintf(text, sizeof text, "\n%10.4f %10.4f %10.4f %10.4f %f %f %d", static_cast<double>(r.x),
                  static_cast<double>(r.y), r.stats.residual, static_cast<double>(r.z), r.stats.mean, r.stats.std_dev,
                  static_cast<int>(r.stats.npts_win));
    return text;
}
std::string residual_printf(const record& r) {
    char text[1024];
    // The third column is the residual, not z, which out.dat and out.spr do not hold. One double
    // and two floats fit well within the smaller buffer.
    std::snprintf(text, sizeof text, "\n%10.4f %10.4f %10.4f", static_cast<double>(r.x), static_cast<double>(r.y),
                  r.stats.residual);
    return text;
}

// Records of survey-like figures, with now and then a number that has no field (too long, or
// not a number, or infinite) in any of the columns.
std::vector<record> generated_records() {
    // The fixed seed repeats the same records on each run with a given standard library, so a
    // reported mismatch can be found again by its record numbers.
    std::mt19937_64 random(9);
    std::uniform_real_distribution<double> east(400000, 430000);
    // Near 7.5 million neighbouring floats are 0.5 apart, so these values end in .0 or .5 once
    // stored in a record.
    std::uniform_real_distribution<double> north(7500000, 7530000);
    std::uniform_real_distribution<double> spread(-3, 3);
    // Of the 41 equally likely values, 0 to 6 spoil one column and the rest leave the record as it
    // is: about one record in six is odd.
    std::uniform_int_distribution<int> column(0, 40);
    // Beside the numbers without a field stand some that test signs and rounding: -0.0 keeps its
    // minus sign in print, while 999999999.99995 and 5e-5 lie next to the halfway point between
    // two values of four decimals.
    const double odd[] = {std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::quiet_NaN(), lone,
                          -1e300, 1e15, -0.0, 999999999.99995, 5e-5};
    std::vector<record> records;
    for (int i = 0; i < 20000; ++i) {
        record r{static_cast<float>(east(random)), static_cast<float>(north(random)),
                 static_cast<float>(600 + 100 * spread(random)), {}};
        r.stats.npts_win = 1 + static_cast<std::int32_t>(random() % 40);
        r.stats.mean = static_cast<double>(r.z) + spread(random);
        r.stats.std_dev = std::fabs(spread(random));
        // Taken from the stored z and mean, so that the columns agree as in a real record: z 600
        // with mean 601.5 gives -1.5.
        r.stats.residual = static_cast<double>(r.z) - r.stats.mean;
        const double any_odd = odd[random() % (sizeof odd / sizeof odd[0])];
        switch (column(random)) {
        case 0: r.x = static_cast<float>(any_odd); break;
        case 1: r.y = static_cast<float>(any_odd); break;
        case 2: r.z = static_cast<float>(any_odd); break;
        case 3: r.stats.residual = any_odd; break;
        case 4: r.stats.mean = any_odd; break;
        case 5: r.stats.std_dev = any_odd; break;
        // Keeps the low 32 bits, so the count may be negative or run to ten digits.
        case 6: r.stats.npts_win = static_cast<std::int32_t>(random()); break;
        default: break;
        }
        records.push_back(r);
    }
    return records;
}

class record_groups : public ::testing::TestWithParam<path_entry<number_text_path>> {};

TEST_P(record_groups, of_every_size_match_printf) {
    WINDOW_RESIDUALS_SKIP_WITHOUT(GetParam());
    const std::vector<record> records = generated_records();
    const statistics_report statistics;
    const residual_file residuals;
    // Both files write their text into this one buffer, so each text is copied into a string
    // before the next one overwrites it.
    std::vector<char> text(record_group::longest_text);
    std::mt19937 random(4);
    std::uniform_int_distribution<std::size_t> group_size(1, record_group::capacity);
    record_group group(GetParam().path);
    int mismatches = 0;
    // The step is the size of the group just checked, added at the end of the body, so the groups
    // follow one another without gap or overlap.
    for (std::size_t first = 0; first < records.size();) {
        group.clear();
        // The last group is cut to the records that remain. It is never empty, because the loop
        // ends once first reaches the number of records.
        const std::size_t size = std::min(group_size(random), records.size() - first);
        std::string expected_statistics;
        std::string expected_residuals;
        for (std::size_t k = first; k < first + size; ++k) {
            group.add(records[k].x, records[k].y, records[k].z, records[k].stats);
            expected_statistics += statistics_printf(records[k]);
            expected_residuals += residual_printf(records[k]);
        }
        // Comes after the last add and before either file asks for its text, since both take it
        // from the same finished group.
        group.make_text();
        // records_text fills the buffer and returns the length. Both arguments are evaluated
        // before the string is constructed, so it copies the finished text.
        const std::string actual_statistics(text.data(), statistics.records_text(text.data(), group));
        const std::string actual_residuals(text.data(), residuals.records_text(text.data(), group));
        // The count goes up only when a text differs, as && stops before it otherwise. The first
        // five mismatches are printed, and the check after the loop still sees the full number.
        if ((actual_statistics != expected_statistics || actual_residuals != expected_residuals) && ++mismatches <= 5) {
            ADD_FAILURE() << "records " << first << " to " << first + size - 1 << ":\nprintf" << expected_statistics
                          << "\ngroup" << actual_statistics << "\nprintf" << expected_residuals << "\ngroup"
                          << actual_residuals;
        }
        first += size;
    }
    EXPECT_EQ(mismatches, 0);
}

INSTANTIATE_TEST_SUITE_P(paths, record_groups, ::testing::ValuesIn(number_text_paths), testing::path_name());

// The run's result order, which every other test takes from result_names().
TEST(result_files, are_the_statistics_report_the_residual_file_and_the_spring_file_in_this_order) {
    EXPECT_EQ(result_names(), (std::vector<std::string>{"statistics.dat", "out.dat", "out.spr"}));
}

TEST(result_files, earlier_file_stays_until_the_new_one_is_put_in_place) {
    temporary_folder folder;
    testing::write_bytes(folder / "out.dat", "earlier run");
    residual_file file;
    ASSERT_TRUE(file.begin(folder.path()));
    file.add_record(1, 2, 3, stats_of(1, 3, lone, 0));
    ASSERT_TRUE(file.finish());
    // A finished file has not yet taken its name: the earlier bytes stay until
    // replace_earlier_results is called.
    EXPECT_EQ(read_bytes(folder / "out.dat"), "earlier run");
    result_file* const files[] = {&file};
    ASSERT_EQ(replace_earlier_results(files, 1), nullptr);
    EXPECT_EQ(read_bytes(folder / "out.dat"), platform_text("\n    1.0000     2.0000     0.0000"));
}

TEST(result_files, discarded_file_leaves_the_earlier_one_and_no_temporary) {
    temporary_folder folder;
    testing::write_bytes(folder / "out.spr", "earlier run");
    spring_sample_file file;
    ASSERT_TRUE(file.begin(folder.path()));
    file.add_record(1, 2, 3, stats_of(1, 3, lone, 0));
    // Discarded while still open, without finish, as when a run is given up halfway.
    file.discard();
    EXPECT_EQ(testing::folder_listing(folder.path()), "out.spr\n");
    EXPECT_EQ(read_bytes(folder / "out.spr"), "earlier run");
}

TEST(result_files, name_taken_by_a_folder_is_reported) {
    temporary_folder folder;
    std::filesystem::create_directory(folder / "statistics.dat");
    statistics_report file;
    EXPECT_FALSE(file.can_take_its_name(folder.path()));
    // The reason comes from the standard library's own message for is_a_directory, because its
    // wording differs between platforms.
    EXPECT_EQ(file.failure_message(), "\nFile statistics.dat could not be written: " +
                                          std::make_error_code(std::errc::is_a_directory).message());
}

}  // namespace
}  // namespace window_residuals
