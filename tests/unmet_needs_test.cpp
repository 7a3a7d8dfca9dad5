// A test that cannot run for want of something, as the fault tests meet it without the right to
// mount or without protected hard links: skipped and saying what it wants, or failed under CI.
// POSIX only, as those tests are: CI is set for each case with setenv.
#include "test_support.hpp"

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

namespace window_residuals {
namespace {

// CI as a case gives it, and as it was again afterwards.
class ci_set_to {
public:
    explicit ci_set_to(const char* value) {
        if (const char* earlier = std::getenv("CI")) {
            earlier_ = earlier;
        }
        if (value != nullptr) {
            setenv("CI", value, 1);
        } else {
            unsetenv("CI");
        }
    }
    ~ci_set_to() {
        if (earlier_) {
            setenv("CI", earlier_->c_str(), 1);
        } else {
            unsetenv("CI");
        }
    }
    ci_set_to(const ci_set_to&) = delete;
    ci_set_to& operator=(const ci_set_to&) = delete;

private:
    std::optional<std::string> earlier_;
};

bool reached_past_the_want = false;

void wants_the_right_to_mount() {
    WINDOW_RESIDUALS_SKIP_OR_FAIL_FOR_WANT_OF("the right to mount: " << "Operation not permitted");
    reached_past_the_want = true;
}

struct want_case {
    const char* name;
    const char* ci;  // null: not set
    ::testing::TestPartResult::Type outcome;
    const char* message;
};

class test_that_cannot_run : public ::testing::TestWithParam<want_case> {};

TEST_P(test_that_cannot_run, is_skipped_or_under_ci_fails_naming_its_want) {
    const want_case& c = GetParam();
    ::testing::TestPartResultArray results;
    reached_past_the_want = false;
    {
        const ci_set_to ci(c.ci);
        const ::testing::ScopedFakeTestPartResultReporter reporter(
            ::testing::ScopedFakeTestPartResultReporter::INTERCEPT_ONLY_CURRENT_THREAD, &results);
        wants_the_right_to_mount();
    }
    ASSERT_EQ(results.size(), 1);
    EXPECT_EQ(results.GetTestPartResult(0).type(), c.outcome);
    EXPECT_EQ(std::string(results.GetTestPartResult(0).message()), c.message);
    EXPECT_FALSE(reached_past_the_want);
}

constexpr auto skipped = ::testing::TestPartResult::kSkip;
constexpr auto failed = ::testing::TestPartResult::kFatalFailure;
constexpr const char* skip_message = "not run for want of the right to mount: Operation not permitted";
// GoogleTest puts its own first line before a failure's message.
constexpr const char* failure_message =
    "Failed\nnot run for want of the right to mount: Operation not permitted; under CI that fails";

INSTANTIATE_TEST_SUITE_P(table, test_that_cannot_run,
                         ::testing::Values(want_case{"without_ci", nullptr, skipped, skip_message},
                                           want_case{"ci_empty", "", skipped, skip_message},
                                           want_case{"ci_false", "false", skipped, skip_message},
                                           want_case{"ci_0", "0", skipped, skip_message},
                                           want_case{"ci_true", "true", failed, failure_message},
                                           want_case{"ci_1", "1", failed, failure_message}),
                         testing::case_name());

}  // namespace
}  // namespace window_residuals
