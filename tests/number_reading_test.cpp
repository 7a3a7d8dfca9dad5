// Number reading against strtof: the same value and the same stopping place for every text of
// a large table of tricky and generated texts.
#include "console_run/number_reading.hpp"

#include "processor.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

namespace window_residuals {
namespace {

// The generator is seeded with a constant on each call, so the two tests that walk this table see
// the same texts in the same order, and a mismatch comes back on the next run.
std::vector<std::string> texts_to_compare() {
    // Where a hex escape is followed by 5 the literal is split in two, because an escape takes in
    // all hex digits after it: written together, \xBF5 would be one escape too large for a char.
    std::vector<std::string> texts = {
        "", " ", "1", "-1", "+1", "1e", "1e+", "1e-", "1e5", "1E5", "1e-5x", "1.", ".5", ".", "-.", "+.", "-.5",
        "+.5e-3", ".e5", "5.e", "5.e3", "+-1", "-+1", "--1", "-", "+", "0x", "0X", "0x1p3", "0X1P-2", "0x.8",
        "0xg", "0x1.8p", "-0x10", "+0x1p-149", "0x1p-150", "0x1p128", "inf", "INF", "-inf", "+Inf", "infinity",
        "INFINITY", "infinit", "infx", "in", "nan", "NaN", "-nan", "nan(123)", "nan(", "nan()", "nan(abc_9)",
        "nanx", "na", "1e39", "-1e39", "1e38", "3.4028235e38", "3.4028236e38", "3.40282357e38", "3.40282356e38",
        "1e-50", "-1e-50", "1.4e-45", "7e-46", "7.1e-46", "1e-45", "1.17549435e-38", "1.1754942e-38",
        "1e99999999999", "1e-99999999999", "1.5e0000000000000010", "00000000001", "0", "-0", "+0", "-0.0e5",
        "7500000.37", "7500000.25", "7500000.75", "16777217", "16777219", "0.1", "0.2", "0.3",
        "123456789012345678901234567890", "1_000", ",5", "5,", "0.1f", "1d5", "  \t 5", "\v5", "\f5", "\r5",
        "\n5", "5 6", "1-2", "1.2.3", "1e2e3", "\xEF\xBB\xBF" "5", "\xE2\x88\x92" "5",
    };
    // The digits alone say little about the size here. The first text is 1e-301, which is zero in
    // single precision, the second is 1e400, which overflows, and the third is just under 1e500
    // times 1e-480, about 1e20, an ordinary value although its digits alone would overflow even a
    // double.
    texts.push_back("0." + std::string(300, '0') + "1");
    texts.push_back("1" + std::string(400, '0'));
    texts.push_back(std::string(500, '9') + "e-480");
    texts.push_back("0.000000000000000000000000000000000000000000001401298464324817070923729583289916131280");
    texts.push_back("3.40282356779733661637539395458142568448e38");  // halfway to the next power of two
    // The last 1 lies two hundred places down and can't change the value, which is 1, but the
    // stopping place must still be after the exponent.
    texts.push_back("1." + std::string(200, '0') + "1e0");

    std::mt19937 random(11);
    char buffer[64];
    std::uniform_int_distribution<std::uint32_t> any_bits;
    std::uniform_real_distribution<double> near_one(-1.0, 1.0);
    std::uniform_int_distribution<int> exponent(-60, 60);
    for (int i = 0; i < 40000; ++i) {
        // Random bits give subnormals, infinities and NaNs as well as ordinary values. Nine
        // significant digits are enough to tell any two single-precision values apart, so the text
        // of a finite one reads back as the same value.
        const std::uint32_t bits = any_bits(random);
        float value;
        std::memcpy(&value, &bits, sizeof value);
        std::snprintf(buffer, sizeof buffer, "%.9g", static_cast<double>(value));
        texts.push_back(buffer);
        // The magnitude stays below 2^60, about 1.2e18, so %.3f writes at most 24 characters and
        // fits the buffer. Small values become 0.000 or -0.000 there, which tries the sign of
        // zero.
        const double decimal = std::ldexp(near_one(random), exponent(random));
        std::snprintf(buffer, sizeof buffer, "%.3f", decimal);
        texts.push_back(buffer);
        std::snprintf(buffer, sizeof buffer, "%.12e", decimal);
        texts.push_back(buffer);
        std::snprintf(buffer, sizeof buffer, "%.17g", decimal);
        texts.push_back(buffer);
    }
    // The fast way's edges: 15 and 16 significant digits, exponents near 10^22, and decimals that
    // round to a double exactly on a midpoint between two single-precision values, or next to one.
    for (const char* edge : {"123456789012345", "1234567890123456", "0.000123456789012345", "1.23456789012345e22",
                             "1.23456789012345e23", "1e22", "1e-22", "1e23", "12345678901234.5", "1234567890123.45e-5",
                             "8388608.5", "8388609.5", "4194304.25", "16777217", "16777219", "33554434", "33554438",
                             "7500000.25000001", "7500000.24999999", "7500000.2500000", "0.000000000000001e-5",
                             // twenty digits whose value, taken modulo 2^64, would be small
                             "184467.44073709551616", "0000000000000001.5", "0.0000000000000001234"}) {
        // Both signs are tried, because a sign must change neither the choice of the fast way's
        // limits nor the rounding.
        texts.push_back(edge);
        texts.push_back(std::string("-") + edge);
    }
    for (int i = 0; i < 20000; ++i) {
        // Clearing the top bit leaves values of zero and above. Patterns with all exponent bits
        // set are infinities or NaNs, which have no midpoint to a next value, and are passed over.
        const std::uint32_t bits = any_bits(random) & 0x7fffffffu;
        float low;
        std::memcpy(&low, &bits, sizeof low);
        if (!std::isfinite(low)) {
            continue;
        }
        // The midpoint of two neighbours needs just one bit more than single precision has, so the
        // double holds it exactly. Between 16777216 and 16777218 it is 16777217, which must go to
        // the one with the even significand.
        const double midpoint = (static_cast<double>(low) + static_cast<double>(std::nextafter(low, std::numeric_limits<float>::infinity()))) / 2;
        // The shorter formats may round the midpoint to a decimal just above or just below it, so
        // the right answer can be either neighbour. Forty digits come closer to the tie itself.
        for (const char* format : {"%.15g", "%.16g", "%.14e", "%.40g"}) {
            std::snprintf(buffer, sizeof buffer, format, midpoint);
            texts.push_back(buffer);
        }
    }
    // Long runs of digits on both sides of the point.
    std::uniform_int_distribution<int> run_length(1, 22);
    // With up to 22 digits on either side a text can have 44, more than a 64-bit integer can hold,
    // so a reader that gathers digits in one must notice when they no longer fit.
    for (int i = 0; i < 20000; ++i) {
        std::string text;
        for (int n = run_length(random); n > 0; --n) {
            text += static_cast<char>('0' + random() % 10);
        }
        text += '.';
        for (int n = run_length(random); n > 0; --n) {
            text += static_cast<char>('0' + random() % 10);
        }
        texts.push_back(text);
    }
    // Random strings from the characters that numbers are made of.
    const std::string alphabet = "0123456789.eE+-xXpPinfINFaAtyTYnN() \t";
    // The distribution includes both its bounds, hence the size less one.
    std::uniform_int_distribution<std::size_t> pick(0, alphabet.size() - 1);
    std::uniform_int_distribution<int> length(1, 12);
    // Most of these are no clean number. They try where reading stops, as after the 1 in "1e+x",
    // and that nothing is read when no number starts the text.
    for (int i = 0; i < 100000; ++i) {
        std::string text;
        for (int n = length(random); n > 0; --n) {
            text += alphabet[pick(random)];
        }
        texts.push_back(text);
    }
    return texts;
}

// The stopping place is compared for each text, the value just where strtof found a number.
TEST(number_reading, reads_as_strtof_reads) {
    int mismatches = 0;
    for (const std::string& text : texts_to_compare()) {
        char* strtof_stop = nullptr;
        const float expected = std::strtof(text.c_str(), &strtof_stop);
        float actual = 0.0f;
        const char* stop = read_float(text.c_str(), text.c_str() + text.size(), actual);
        // strtof leaves its stop at the start of the text when it finds no number. The value then
        // means nothing and is not compared.
        const bool no_number = strtof_stop == text.c_str();
        // Bits are compared because == would take -0 for 0 and would never find two NaNs equal.
        // NaNs may differ in their other bits, but not in sign.
        const bool same_value = no_number || bits_of(actual) == bits_of(expected) ||
                                (std::isnan(actual) && std::isnan(expected) &&
                                 std::signbit(actual) == std::signbit(expected));
        // The order of the conditions matters: the counter moves for mismatches alone, and goes on
        // past ten, so the messages stop while the check after the loop still reports the full
        // number.
        if ((stop != strtof_stop || !same_value) && ++mismatches <= 10) {
            ADD_FAILURE() << '"' << text << "\": strtof " << expected << " stopping at "
                          << strtof_stop - text.c_str() << ", read_float " << actual << " stopping at "
                          << stop - text.c_str();
        }
    }
    EXPECT_EQ(mismatches, 0);
}

// A null stop means that the fast way leaves the text to the general one, which is always allowed.
// A text that it does take must match strtof in stopping place and in bits, with no exception for
// NaN.
TEST(number_reading, fast_way_reads_as_strtof_reads_or_leaves_the_text) {
    int mismatches = 0;
    int read_fast = 0;
    for (const std::string& text : texts_to_compare()) {
        float value = 0.0f;
        // The zero bytes give the reader memory that it may look at past the text. strtof reads
        // the same padded copy, so that the two stops point into one buffer and can be compared;
        // it ends at the first zero byte.
        const std::string padded = text + std::string(plain_decimal_lookahead, '\0');  // the reader looks ahead
        const char* const stop = read_plain_decimal(padded.c_str(), value);
        if (stop == nullptr) {
            continue;
        }
        ++read_fast;
        char* strtof_stop = nullptr;
        const float expected = std::strtof(padded.c_str(), &strtof_stop);
        if ((stop != strtof_stop || bits_of(value) != bits_of(expected)) && ++mismatches <= 10) {
            ADD_FAILURE() << '"' << text << "\": strtof " << expected << " stopping at " << strtof_stop - padded.c_str()
                          << ", fast " << value << " stopping at " << stop - padded.c_str();
        }
    }
    EXPECT_EQ(mismatches, 0);
    // Leaving a text counts as right above, so a reader that left all of them would pass without
    // this floor. The table has about 360,000 texts.
    EXPECT_GT(read_fast, 100000) << "the fast way must take the plain decimals";
}

TEST(number_reading, zero_to_sixteen_digits_followed_by_every_byte) {
    // Both ways against strtof at every place where a number of plain digits may stop: after 0 to
    // 16 digits, with and without a sign, a point or an exponent's start, then each of the 256 bytes.
    const std::string digits = "1234567890123456";
    int mismatches = 0;
    int read_fast = 0;
    // Seventeen digit counts, four beginnings, four endings and 256 bytes make 69,632 texts. The
    // floor for the fast way at the end is set against that number.
    for (std::size_t count = 0; count <= digits.size(); ++count) {
        for (const char* before : {"", "-", "0.", "5."}) {
            for (const char* after : {"", ".", "e", "e-"}) {
                for (int byte = 0; byte < 256; ++byte) {
                    // Byte 0 is appended like the others: strtof sees the text end there, while
                    // the range given to read_float still includes the zero byte, so it must stop
                    // there of itself.
                    std::string text = before + digits.substr(0, count) + after + static_cast<char>(byte);
                    // The length is taken before the padding, so read_float's end lies right after
                    // the tried byte.
                    const std::size_t length = text.size();
                    text += std::string(plain_decimal_lookahead, '\0');  // the fast way looks ahead
                    char* strtof_stop = nullptr;
                    const float expected = std::strtof(text.c_str(), &strtof_stop);
                    float general = 0.0f;
                    const char* general_stop = read_float(text.c_str(), text.c_str() + length, general);
                    float fast = 0.0f;
                    const char* fast_stop = read_plain_decimal(text.c_str(), fast);
                    read_fast += fast_stop != nullptr ? 1 : 0;
                    const bool number = strtof_stop != text.c_str();
                    const bool general_same = general_stop == strtof_stop && (!number || bits_of(general) == bits_of(expected));
                    // Unlike the general way, the fast one gets no allowance for texts without a
                    // number: if it returns a stop at all, it claims a number, and strtof must
                    // have read the same one.
                    const bool fast_same = fast_stop == nullptr || (fast_stop == strtof_stop && bits_of(fast) == bits_of(expected));
                    if ((!general_same || !fast_same) && ++mismatches <= 10) {
                        // The tried byte may be unprintable, so it is cut from the quoted text and
                        // given as a number. A stop of -1 means that the fast way left the text.
                        ADD_FAILURE() << '"' << text.substr(0, length - 1) << "\" then byte " << byte << ": strtof stops at "
                                      << strtof_stop - text.c_str() << ", read_float at " << general_stop - text.c_str()
                                      << ", fast way at " << (fast_stop ? fast_stop - text.c_str() : -1);
                    }
                }
            }
        }
    }
    EXPECT_EQ(mismatches, 0);
    EXPECT_GT(read_fast, 40000) << "the fast way must take the plain decimals";
}

// Lines that the whole-line way may take, or must leave: survey-like lines, and lines of the
// characters that plain numbers and their gaps are made of, of every length up to past the look
// ahead, ended by either line end or by none within it.
std::vector<std::string> lines_to_compare() {
    std::vector<std::string> lines = {
        "419920.54 7524138.66 316.422", "  -1.5\t+2.25 3.", ".5 5. -0", "1 2 3 \t ", "1 2", "1 2 3 4", "1-2 3 4",
        "1.2.3 4 5", "- 1 2", "+-1 2 3", ". 2 3", "1 2 3e5", "1,5 2 3", "1 2 3,5", "0x1 2 3", "inf 1 2",
        "123456789012345 1 2", "1234567890123456 1 2", "0.123456789012345 1 2", "0.1234567890123456 1 2",
        "0000000000000001.5 1 2", "7500000.25 7500000.75 16777217", "8388608.5 4194304.25 33554438",
        "1" + std::string(60, ' ') + "2 3", "1 2 " + std::string(58, '0') + "3",
    };
    std::mt19937 random(13);
    // Repeating the digits weights the draw: 40 of the 48 characters are digits, so runs long
    // enough to pass the digit limits are common, and points, signs and gaps still occur.
    const std::string alphabet = "0123456789012345678901234567890123456789..+- \t  ";
    std::uniform_int_distribution<std::size_t> pick(0, alphabet.size() - 1);
    std::uniform_int_distribution<int> length(1, 70);
    char buffer[128];
    std::uniform_real_distribution<double> east(0, 1e6);
    for (int i = 0; i < 100000; ++i) {
        std::string line;
        for (int n = length(random); n > 0; --n) {
            line += alphabet[pick(random)];
        }
        lines.push_back(line);
        // The precision for %.*f must be an int, hence the casts. The third number can have six
        // digits before the point and eleven after it, seventeen in all, while the first has at
        // most eleven, so lines fall on both sides of the fifteen-digit edge.
        std::snprintf(buffer, sizeof buffer, "%.*f %.*f\t%.*f", static_cast<int>(random() % 6), east(random),
                      static_cast<int>(random() % 9), 7e6 + east(random), static_cast<int>(random() % 12),
                      east(random) - 5e5);
        lines.push_back(buffer);
    }
    return lines;
}

TEST(number_reading, plain_line_reads_as_strtof_reads_or_leaves_the_line) {
    // This has to come before the loop: read_plain_line is called directly, with no path to
    // choose, so where the macro skips, it must never be reached.
    WINDOW_RESIDUALS_SKIP_WITHOUT(testing::entry_of(line_reading_paths, line_reading_path::sse2));
    int mismatches = 0;
    int read_fast = 0;
    std::mt19937 random(17);
    for (const std::string& line : lines_to_compare()) {
        // The line's end, then what may follow it, within the reader's look ahead or not.
        const char* const ends[] = {"\n", "\r", "\r\n", ""};
        // The nines are bait for a reader that runs past the line's end. With the empty end they
        // join the line instead: "1 2" becomes "1 29 9 9", which has one number too many.
        std::string text = line + ends[random() % 4] + "9 9 9\n";
        // The search can't fail, as the text ends in a newline. For "\r\n" it gives the place of
        // the \r, which is where the reader must stop.
        const std::size_t line_end = text.find_first_of("\r\n");
        text += std::string(plain_line_lookahead, '\0');
        float values[3] = {};
        const char* const stop = read_plain_line(text.c_str(), values);
        if (stop == nullptr) {
            continue;
        }
        ++read_fast;
        // strtof three times, then only blanks and tabs up to the line's end.
        const char* next = text.c_str();
        bool same = stop == text.c_str() + line_end;
        for (const float value : values) {
            char* number_end = nullptr;
            // strtof skips line ends as it skips blanks, so on a line with two numbers its third
            // would be a 9 from the next line. The check that number_end is not past stop catches
            // a reader that took such a line.
            const float expected = std::strtof(next, &number_end);
            same = same && number_end != next && number_end <= stop && bits_of(value) == bits_of(expected);
            next = number_end;
        }
        // The earlier result is tested first for a reason: if a number ended past stop, the range
        // from next to stop would run backwards and no string could be made of it.
        same = same && std::string(next, stop).find_first_not_of(" \t") == std::string::npos;
        if (!same && ++mismatches <= 10) {
            ADD_FAILURE() << '"' << line << "\": read as " << values[0] << ' ' << values[1] << ' ' << values[2]
                          << ", ending at " << stop - text.c_str() << " of " << line_end;
        }
    }
    EXPECT_EQ(mismatches, 0);
    // A null stop passes above, so this floor shows that lines were really read. The table holds a
    // little over 200,000.
    EXPECT_GT(read_fast, 50000) << "the whole-line way must take lines of plain decimals";
}

}  // namespace
}  // namespace window_residuals
