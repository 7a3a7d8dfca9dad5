// The library's windows' figures against the console program's core: every field of every window
// bit for bit as the plain scan and the index find it, for every sample and for centres chosen in
// any order; its failures in the console's words; and its progress and cancel, asked through the
// whole work.
#include "window_residuals.h"

#include "messages.hpp"
#include "processor.hpp"
#include "window_statistics/window_index.hpp"
#include "window_statistics/window_statistics.hpp"

#include "generated_sets.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace window_residuals {
namespace {

using testing::set_case;

constexpr float inf = std::numeric_limits<float>::infinity();
constexpr float nan = std::numeric_limits<float>::quiet_NaN();

// What wr_window_figures gives for the chosen centres, or for every sample in order.
struct figures {
    int status = -1;
    std::string message;
    std::vector<std::int32_t> npts_win;
    std::vector<double> mean;
    std::vector<double> std_dev;
    std::vector<double> residual;
    std::int64_t records = -1;
};

figures window_figures(const sample_set& samples, window_size size,
                       const std::vector<std::int64_t>* centres = nullptr) {
    const std::size_t wanted = centres == nullptr ? samples.x.size() : centres->size();
    figures f;
    f.npts_win.assign(wanted, -1);
    f.mean.assign(wanted, -1.0);
    f.std_dev.assign(wanted, -1.0);
    f.residual.assign(wanted, -1.0);
    char message[256] = "untouched";
    f.status = wr_window_figures(samples.x.data(), samples.y.data(), samples.z.data(),
                                 static_cast<std::int64_t>(samples.x.size()), size.dx, size.dy,
                                 centres == nullptr ? nullptr : centres->data(), static_cast<std::int64_t>(wanted),
                                 f.npts_win.data(), f.mean.data(), f.std_dev.data(), f.residual.data(), &f.records,
                                 nullptr, nullptr, nullptr, message, sizeof message);
    f.message = message;
    return f;
}

// Figure k of the library against the core's window of the same centre: a window that holds no
// sample has not-a-number figures, any other the core's bits, its not-a-numbers among them.
void expect_figure(const figures& f, std::size_t k, const window_stats& core, std::int64_t centre) {
    ASSERT_EQ(f.npts_win[k], core.npts_win) << "centre " << centre;
    if (core.npts_win == 0) {
        EXPECT_TRUE(std::isnan(f.mean[k]) && std::isnan(f.std_dev[k]) && std::isnan(f.residual[k]))
            << "centre " << centre;
        return;
    }
    EXPECT_EQ(bits_of(f.mean[k]), bits_of(core.mean)) << "centre " << centre;
    EXPECT_EQ(bits_of(f.std_dev[k]), bits_of(core.std_dev)) << "centre " << centre;
    EXPECT_EQ(bits_of(f.residual[k]), bits_of(core.residual)) << "centre " << centre;
}

std::int64_t records_of(const std::vector<std::int32_t>& npts_win) {
    return std::count_if(npts_win.begin(), npts_win.end(), [](std::int32_t n) { return n > 0; });
}

TEST(library_window_figures, of_every_sample_are_the_plain_scans_bit_for_bit) {
    std::mt19937 random(20270104);
    for (const set_case& set : testing::small_sets()) {
        SCOPED_TRACE(set.name);
        const sample_set samples = set.make(random);
        const figures f = window_figures(samples, set.size);
        ASSERT_EQ(f.status, WR_OK) << f.message;
        EXPECT_EQ(f.message, "");
        for (std::int32_t i = 0; i < samples.count(); ++i) {
            expect_figure(f, static_cast<std::size_t>(i), compute_window_stats(samples, i, set.size), i);
        }
        EXPECT_EQ(f.records, records_of(f.npts_win));
        if (::testing::Test::HasFailure()) {
            return;  // one failing set says enough
        }
    }
}

// Windows that take in everything, that hold nothing but the centre's point, and of one size each way.
TEST(library_window_figures, of_the_extreme_sizes_are_the_plain_scans) {
    std::mt19937 random(7);
    const auto& sets = testing::small_sets();
    const auto odd = std::find_if(sets.begin(), sets.end(), [](const set_case& set) {
        return std::string(set.name) == "duplicates_and_pathological_values";
    });
    ASSERT_NE(odd, sets.end());
    const sample_set samples = odd->make(random);
    for (const window_size size : {window_size{inf, inf}, window_size{1e-45f, 1e-45f}, window_size{1e30f, 2},
                                   window_size{inf, 1e-3f}}) {
        SCOPED_TRACE("dx " + std::to_string(size.dx) + ", dy " + std::to_string(size.dy));
        const figures f = window_figures(samples, size);
        ASSERT_EQ(f.status, WR_OK) << f.message;
        for (std::int32_t i = 0; i < samples.count(); ++i) {
            expect_figure(f, static_cast<std::size_t>(i), compute_window_stats(samples, i, size), i);
        }
        EXPECT_EQ(f.records, records_of(f.npts_win));
    }
}

// Large sets, whose windows take every way through the index: every sample against the index the
// console runs, and centres in shuffled order, many more than once, against the plain scan.
TEST(library_window_figures, of_large_sets_are_the_index_and_of_chosen_centres_the_plain_scan) {
    std::mt19937 random(20270105);
    for (const set_case& set : testing::large_sets()) {
        SCOPED_TRACE(set.name);
        const sample_set samples = set.make(random);
        const figures all = window_figures(samples, set.size);
        ASSERT_EQ(all.status, WR_OK) << all.message;
        window_index index(samples, set.size);
        index.find_windows();
        for (std::int32_t i = 0; i < samples.count(); ++i) {
            expect_figure(all, static_cast<std::size_t>(i), index.result_of(i).stats, i);
        }
        EXPECT_EQ(all.records, records_of(all.npts_win));

        std::uniform_int_distribution<std::int64_t> any(0, samples.count() - 1);
        std::vector<std::int64_t> centres;
        for (int k = 0; k < 150; ++k) {
            centres.push_back(any(random));
        }
        centres.insert(centres.end(), centres.begin(), centres.begin() + 50);  // repeats
        centres.push_back(0);
        centres.push_back(samples.count() - 1);
        std::shuffle(centres.begin(), centres.end(), random);
        const figures chosen = window_figures(samples, set.size, &centres);
        ASSERT_EQ(chosen.status, WR_OK) << chosen.message;
        for (std::size_t k = 0; k < centres.size(); ++k) {
            const auto i = static_cast<std::int32_t>(centres[k]);
            expect_figure(chosen, k, compute_window_stats(samples, i, set.size), i);
        }
        EXPECT_EQ(chosen.records, records_of(chosen.npts_win));
        if (::testing::Test::HasFailure()) {
            return;
        }
    }
}

TEST(library_window_figures, of_no_sample_or_no_centre_are_none) {
    std::int32_t npts_win = -1;
    double mean = -1;
    double std_dev = -1;
    double residual = -1;
    std::int64_t records = -1;
    char message[64];
    EXPECT_EQ(wr_window_figures(nullptr, nullptr, nullptr, 0, 1, 1, nullptr, 0, nullptr, nullptr, nullptr, nullptr,
                                &records, nullptr, nullptr, nullptr, message, sizeof message),
              WR_OK);
    EXPECT_EQ(records, 0);
    const float x[] = {1, 2};
    const float y[] = {1, 2};
    const float z[] = {3, 4};
    const std::int64_t no_centre = 0;
    records = -1;
    EXPECT_EQ(wr_window_figures(x, y, z, 2, 5, 5, &no_centre, 0, &npts_win, &mean, &std_dev, &residual, &records,
                                nullptr, nullptr, nullptr, message, sizeof message),
              WR_OK);
    EXPECT_EQ(records, 0);
    EXPECT_EQ(npts_win, -1);  // no room was wanted, none was written
}

// The worked example of two samples: z = 1 and z = 3 in each other's windows.
TEST(library_window_figures, of_two_samples_are_the_worked_examples) {
    sample_set samples;
    testing::add(samples, 100, 200, 1);
    testing::add(samples, 100.5f, 200.5f, 3);
    const figures f = window_figures(samples, {1, 1});
    ASSERT_EQ(f.status, WR_OK);
    EXPECT_EQ(f.npts_win, (std::vector<std::int32_t>{2, 2}));
    EXPECT_EQ(f.mean, (std::vector<double>{2, 2}));
    EXPECT_EQ(f.std_dev, (std::vector<double>{std::sqrt(2.0), std::sqrt(2.0)}));
    EXPECT_EQ(f.residual, (std::vector<double>{-1, 1}));
    EXPECT_EQ(f.records, 2);
}

// The console's message for an answer: what follows its prompt, without the line break.
std::string console_failure(const std::string& answers) {
    testing::temporary_folder folder;
    testing::write_bytes(folder / "in.dat", "1 2 3\n");
    const testing::program_result run = testing::run_in_process(folder.path(), answers);
    EXPECT_EQ(run.exit_status, 1) << run.console;
    const std::size_t last_line = run.console.rfind('\n');
    return last_line == std::string::npos ? run.console : run.console.substr(last_line + 1);
}

struct size_case {
    const char* name;
    float dx, dy;
    const char* answers;  // the console's answers for the same sizes
};

class library_window_sizes : public ::testing::TestWithParam<size_case> {};

TEST_P(library_window_sizes, that_hold_nothing_fail_as_the_console_says) {
    const size_case& c = GetParam();
    sample_set samples;
    testing::add(samples, 1, 2, 3);
    const figures f = window_figures(samples, {c.dx, c.dy});
    EXPECT_EQ(f.status, WR_FAILED);
    EXPECT_EQ(f.message, console_failure(c.answers));
    EXPECT_EQ(f.npts_win, std::vector<std::int32_t>{-1});  // failed before any work
    EXPECT_EQ(f.records, -1);
    const bool dx_holds = c.dx > 0;
    char message[128];
    EXPECT_EQ(wr_check_window_size(dx_holds ? c.dy : c.dx, dx_holds ? "dy" : "dx", message, sizeof message),
              WR_FAILED);
    EXPECT_EQ(message, f.message);
}

INSTANTIATE_TEST_SUITE_P(
    table, library_window_sizes,
    ::testing::Values(
        //       name, dx, dy, the console's answers
        size_case{"dx_zero", 0, 1, "0\n1\n"},
        size_case{"dx_negative_zero", -0.0f, 1, "-0\n1\n"},
        size_case{"dx_negative", -1, 1, "-1\n1\n"},
        size_case{"dx_not_a_number", nan, 1, "nan\n1\n"},
        size_case{"dx_negative_infinity", -inf, 1, "-inf\n1\n"},
        size_case{"dy_zero", 1, 0, "1\n0\n"},
        size_case{"dy_negative", 1, -1e-30f, "1\n-1e-30\n"},
        size_case{"dy_not_a_number", 1, nan, "1\nnan\n"},
        size_case{"both_negative", -2, -2, "-2\n-2\n"}),
    testing::case_name{});

TEST(library_window_size_check, takes_sizes_that_hold_something) {
    char message[64];
    for (const float size : {1e-45f, 0.5f, 3e38f, inf}) {
        EXPECT_EQ(wr_check_window_size(size, "dx", message, sizeof message), WR_OK) << size;
        EXPECT_EQ(wr_check_window_size(size, "dy", message, sizeof message), WR_OK) << size;
        EXPECT_STREQ(message, "");
    }
    EXPECT_EQ(wr_check_window_size(1, "dz", message, sizeof message), WR_BAD_ARGUMENT);
    EXPECT_EQ(wr_check_window_size(1, nullptr, message, sizeof message), WR_BAD_ARGUMENT);
}

// Calls the library cannot take, each refused before any work and before the sizes are judged.
TEST(library_window_figures, refuse_what_they_cannot_take) {
    const float x[] = {1, 2, 3};
    std::int32_t npts_win[3] = {-1, -1, -1};
    double mean[3];
    double std_dev[3];
    double residual[3];
    const std::int64_t outside[] = {0, 3};
    const std::int64_t negative[] = {-1};
    char message[128];
    auto call = [&](const float* xs, const float* ys, const float* zs, std::int64_t count, const std::int64_t* centres,
                    std::int64_t centre_count, std::int32_t* n, double* m) {
        return wr_window_figures(xs, ys, zs, count, 0, 0, centres, centre_count, n, m, std_dev, residual, nullptr,
                                 nullptr, nullptr, nullptr, message, sizeof message);
    };
    EXPECT_EQ(call(x, x, x, -1, nullptr, 0, npts_win, mean), WR_BAD_ARGUMENT);
    EXPECT_EQ(call(nullptr, x, x, 3, nullptr, 0, npts_win, mean), WR_BAD_ARGUMENT);
    EXPECT_EQ(call(x, x, nullptr, 3, nullptr, 0, npts_win, mean), WR_BAD_ARGUMENT);
    EXPECT_EQ(call(x, x, x, 3, nullptr, 0, nullptr, mean), WR_BAD_ARGUMENT);
    EXPECT_EQ(call(x, x, x, 3, nullptr, 0, npts_win, nullptr), WR_BAD_ARGUMENT);
    EXPECT_EQ(call(x, x, x, 3, outside, 2, npts_win, mean), WR_BAD_ARGUMENT);
    EXPECT_EQ(call(x, x, x, 3, negative, 1, npts_win, mean), WR_BAD_ARGUMENT);
    EXPECT_EQ(call(x, x, x, 3, outside, -1, npts_win, mean), WR_BAD_ARGUMENT);
    EXPECT_NE(std::string(message), "");
    EXPECT_EQ(npts_win[0], -1);
}

// More samples than the program's tables number, found before any of them is read.
TEST(library_window_figures, of_more_samples_than_the_tables_hold_want_memory) {
    const float x[] = {1};
    std::int32_t npts_win[1];
    double figure[1];
    char message[128];
    const std::int64_t centre = 0;
    EXPECT_EQ(wr_window_figures(x, x, x, std::int64_t{1} << 31, 1, 1, &centre, 1, npts_win, figure, figure, figure,
                                nullptr, nullptr, nullptr, nullptr, message, sizeof message),
              WR_FAILED);
    EXPECT_EQ(message, message_text(message_id::no_memory));
}

// What the callbacks hear: the fractions given to progress, and cancel's asks.
struct asks {
    std::vector<double> fractions;
    std::int64_t cancel_asks = 0;
    std::int64_t stop_at = 0;  // cancel returns non-zero at this ask; 0 never
    std::thread::id caller = std::this_thread::get_id();
    bool from_another_thread = false;
};

void heard(double fraction, void* user_data) {
    auto* a = static_cast<asks*>(user_data);
    a->fractions.push_back(fraction);
    a->from_another_thread = a->from_another_thread || std::this_thread::get_id() != a->caller;
}

int cancel_at(void* user_data) {
    auto* a = static_cast<asks*>(user_data);
    a->from_another_thread = a->from_another_thread || std::this_thread::get_id() != a->caller;
    return ++a->cancel_asks == a->stop_at ? 1 : 0;
}

class library_progress : public ::testing::Test {
protected:
    // A survey of a million samples, about nine a window.
    static void SetUpTestSuite() {
        std::mt19937 random(1000000);
        samples_ = testing::uniform(random, 1000000, 400000, 7500000, 10000);
    }

    static int run(asks& a) {
        std::vector<std::int32_t> npts_win(samples_.x.size());
        std::vector<double> mean(samples_.x.size());
        std::vector<double> std_dev(samples_.x.size());
        std::vector<double> residual(samples_.x.size());
        char message[128];
        return wr_window_figures(samples_.x.data(), samples_.y.data(), samples_.z.data(), samples_.count(), 15, 15,
                                 nullptr, 0, npts_win.data(), mean.data(), std_dev.data(), residual.data(), nullptr,
                                 heard, cancel_at, &a, message, sizeof message);
    }

    static sample_set samples_;
};

sample_set library_progress::samples_;

TEST_F(library_progress, never_goes_back_ends_at_one_and_is_asked_through_the_whole_work) {
    asks a;
    ASSERT_EQ(run(a), WR_OK);
    ASSERT_FALSE(a.fractions.empty());
    EXPECT_FALSE(a.from_another_thread);
    EXPECT_EQ(a.cancel_asks, static_cast<std::int64_t>(a.fractions.size()));  // cancel asked with each report
    EXPECT_EQ(a.fractions.front(), 0.0);
    EXPECT_EQ(a.fractions.back(), 1.0);
    double largest_step = 0;
    for (std::size_t k = 1; k < a.fractions.size(); ++k) {
        EXPECT_LE(a.fractions[k - 1], a.fractions[k]) << "ask " << k;
        largest_step = std::max(largest_step, a.fractions[k] - a.fractions[k - 1]);
    }
    // Sorting into cells, finding the windows, putting them in sample order and taking the
    // figures out each take their share: no twentieth of the work goes by unasked.
    EXPECT_LT(largest_step, 0.05);
}

TEST_F(library_progress, cancelled_at_any_ask_stops_there) {
    asks whole;
    ASSERT_EQ(run(whole), WR_OK);
    const auto last = static_cast<std::int64_t>(whole.fractions.size());
    ASSERT_GE(last, 20);
    for (const std::int64_t k : {std::int64_t{1}, std::int64_t{2}, last / 4, last / 2, last * 9 / 10, last - 1, last}) {
        asks a;
        a.stop_at = k;
        EXPECT_EQ(run(a), WR_CANCELLED) << "cancelled at ask " << k << " of " << last;
        EXPECT_EQ(a.cancel_asks, k) << "asked again after it was cancelled";
        EXPECT_EQ(static_cast<std::int64_t>(a.fractions.size()), k);
    }
}

}  // namespace
}  // namespace window_residuals
