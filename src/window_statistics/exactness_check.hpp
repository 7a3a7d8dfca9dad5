// Whether the sums of a window's z can round: what decides between summing in any order, over
// lanes of candidates, and summing in ascending sample order.
#pragma once

#include "bit_operations.hpp"
#include "processor.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

namespace window_residuals {

// Whether every partial sum of some z, in any order, is exact: the sums of z and of z*z are then
// the same whatever the order of addition, ascending sample order included.
//
// Each z is a multiple of 2^u, u the exponent of its lowest set bit, and each z*z of 2^2u; with u
// the least over the z, every partial sum of any of them is a multiple of 2^u (of 2^2u) no larger
// than the sum of magnitudes. Below 2^53 units every such sum is a double, so no addition rounds.
// The computed sums are checked against that limit: the limit is itself a double and rounding is
// monotone, so a sum of non-negative terms that ever reached it in exact arithmetic would not come
// out below it (below the limit every partial sum is exact, and past it a sum only grows): in any
// order of addition. What holds for a set holds for any of its subsets.
class exactness_check {
public:
    void add(float z) {
        const double wide = z;
        magnitudes_ += std::fabs(wide);
        squares_ += wide * wide;
        least_unit_ = std::min(least_unit_, unit_of(z));
    }

    // The exponent of z's lowest set bit, no_unit for zeros, infinities and not-a-numbers.
    static int unit_of(float z) {
        const std::uint32_t bits = bits_of(z);
        const int exponent = static_cast<int>((bits >> 23) & 0xffu);
        const std::uint32_t significand = (bits & 0x7fffffu) | (exponent != 0 ? 0x800000u : 0u);
        // z = significand * 2^(exponent - 150), and 2^-149 for subnormals
        return significand != 0 && exponent != 0xff
                   ? std::max(exponent, 1) - 150 + trailing_zero_bits(significand)
                   : no_unit;
    }

    // A check of `count` z at most `largest` in magnitude (a not-a-number or an infinity
    // included), none with a unit below `least_unit`: a bound of the sums that needs no sum. It
    // holds when count * largest^2 < 2^(53 + 2u): the squares' sum is below that, and the
    // magnitudes' sum below 2^(53 + u), as largest is at least 2^u. The product is formed of
    // largest^2, exact in double, rounded once; were the exact product at the limit, a power of
    // two, the rounded one would not come out below it.
    static bool exact_by_bound(std::size_t count, float largest, int least_unit) {
        if (least_unit == no_unit) {
            return largest == 0.0f;  // only zeros; infinity and not-a-number leave no unit and fail
        }
        const double square = static_cast<double>(largest) * static_cast<double>(largest);
        return static_cast<double>(count) * square < power_of_two(53 + 2 * least_unit);
    }

    void add(const exactness_check& other) {
        magnitudes_ += other.magnitudes_;
        squares_ += other.squares_;
        least_unit_ = std::min(least_unit_, other.least_unit_);
    }

    bool exact() const { return exact(magnitudes_, squares_, least_unit_); }

    // The same from the sums of |z| and z*z, added in any order, and the least unit, no_unit
    // where no z has one.
    static bool exact(double magnitudes, double squares, int least_unit) {
        if (least_unit == no_unit) {
            return magnitudes == 0.0;  // only zeros; infinity and not-a-number leave no unit and fail
        }
        return magnitudes < power_of_two(53 + least_unit) && squares < power_of_two(53 + 2 * least_unit);
    }

    static constexpr int no_unit = 1000;

private:
    // 2^exponent, for an exponent of a normal double.
    static double power_of_two(int exponent) {
        const std::uint64_t bits = static_cast<std::uint64_t>(exponent + 1023) << 52;
        double power;
        std::memcpy(&power, &bits, sizeof power);
        return power;
    }

    double magnitudes_ = 0.0;
    double squares_ = 0.0;
    int least_unit_ = no_unit;
};

}  // namespace window_residuals
