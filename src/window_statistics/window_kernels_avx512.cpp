// The window kernels in AVX-512's sixteen lanes. A lane mask says which lanes take part: a run's
// last group of fewer than sixteen candidates is read under the mask of the lanes it holds, never
// past the run's end, and a window's sums take only the z of the lanes inside it. Not adding a z
// is what the plain scan does for a sample outside the window, so the sums are the plain scan's.
#include "window_statistics/window_kernels_x86.hpp"

#include "window_statistics/exactness_check.hpp"

#ifdef WINDOW_RESIDUALS_X86_PATHS
#if defined(__GNUC__) && !defined(__clang__)
// GCC 12 takes the operands that the intrinsics leave unset on purpose for unset variables
// (GCC bug 105593), in this file only.
#pragma GCC diagnostic ignored "-Wuninitialized"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

#include <algorithm>
#include <cstdint>

namespace window_residuals::x86 {

namespace {

// Lanes set for the candidates k to k + 15 that a run of `count` holds.
inline __mmask16 lanes_held(std::size_t k, std::size_t count) {
    const std::size_t left = std::min<std::size_t>(count - k, 16);
    return static_cast<__mmask16>((1u << left) - 1u);
}

struct sixteen_candidates {
    __m512 x;
    __m512 y;
    __m512 z;
};
WINDOW_RESIDUALS_AVX512 inline sixteen_candidates load_sixteen(const candidate_run& c, std::size_t k,
                                                               __mmask16 held) {
    if (c.stride == 1) {
        return {_mm512_maskz_loadu_ps(held, c.x + k), _mm512_maskz_loadu_ps(held, c.y + k),
                _mm512_maskz_loadu_ps(held, c.z + k)};
    }
    // In records: lane l's candidate stride * l floats on from candidate k's.
    const __m512i offsets = _mm512_mullo_epi32(
        _mm512_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15),
        _mm512_set1_epi32(static_cast<int>(c.stride)));
    const std::size_t at = k * c.stride;
    return {_mm512_mask_i32gather_ps(_mm512_setzero_ps(), held, offsets, c.x + at, 4),
            _mm512_mask_i32gather_ps(_mm512_setzero_ps(), held, offsets, c.y + at, 4),
            _mm512_mask_i32gather_ps(_mm512_setzero_ps(), held, offsets, c.z + at, 4)};
}

// The lanes of `among` inside the window: where the least of x - x_lo, x_hi - x, y - y_lo and
// y_hi - y is above zero. For finite coordinates and bounds that are not not-a-numbers, a - b > 0
// exactly when a > b (the difference of two floats that differ is never rounded to zero, and an
// infinite bound gives an infinite difference of the right sign), so this is the plain scan's
// four comparisons, at the cost of one comparison into a lane mask instead of four.
WINDOW_RESIDUALS_AVX512 inline __mmask16 inside_of(__mmask16 among, __m512 x, __m512 y, __m512 x_lo, __m512 x_hi,
                                                   __m512 y_lo, __m512 y_hi) {
    const __m512 least = _mm512_min_ps(_mm512_min_ps(_mm512_sub_ps(x, x_lo), _mm512_sub_ps(x_hi, x)),
                                       _mm512_min_ps(_mm512_sub_ps(y, y_lo), _mm512_sub_ps(y_hi, y)));
    return _mm512_mask_cmp_ps_mask(among, least, _mm512_setzero_ps(), _CMP_GT_OQ);
}

WINDOW_RESIDUALS_AVX512 inline __m512d lower_half_wide(__m512 v) { return _mm512_cvtps_pd(_mm512_castps512_ps256(v)); }
WINDOW_RESIDUALS_AVX512 inline __m512d upper_half_wide(__m512 v) {
    return _mm512_cvtps_pd(_mm256_castpd_ps(_mm512_extractf64x4_pd(_mm512_castps_pd(v), 1)));
}

// Up to `windows` windows over the runs at once, each group of candidates loaded once for all of
// them; the first `live` are those of `bounds`, the rest hold nothing and are not kept.
template <std::size_t windows>
WINDOW_RESIDUALS_AVX512 void sum_inside(const candidate_run* runs, std::size_t run_count, const window_bounds* bounds,
                                        std::size_t live, window_sums* sums) {
    __m512 x_lo[windows];
    __m512 x_hi[windows];
    __m512 y_lo[windows];
    __m512 y_hi[windows];
    unsigned npts_win[windows];
    __m512d sum_low[windows];
    __m512d sum_high[windows];
    __m512d square_low[windows];
    __m512d square_high[windows];
    for (std::size_t w = 0; w < windows; ++w) {
        const window_bounds& b = w < live ? bounds[w] : no_window;
        x_lo[w] = _mm512_set1_ps(b.x_lo);
        x_hi[w] = _mm512_set1_ps(b.x_hi);
        y_lo[w] = _mm512_set1_ps(b.y_lo);
        y_hi[w] = _mm512_set1_ps(b.y_hi);
        npts_win[w] = 0;
        sum_low[w] = _mm512_setzero_pd();
        sum_high[w] = _mm512_setzero_pd();
        square_low[w] = _mm512_setzero_pd();
        square_high[w] = _mm512_setzero_pd();
    }
    for (const candidate_run* c = runs; c != runs + run_count; ++c) {
        for (std::size_t k = 0; k < c->count; k += 16) {
            const __mmask16 held = lanes_held(k, c->count);
            const sixteen_candidates e = load_sixteen(*c, k, held);
            const __m512d z_low = lower_half_wide(e.z);
            const __m512d z_high = upper_half_wide(e.z);
            const __m512d z2_low = _mm512_mul_pd(z_low, z_low);
            const __m512d z2_high = _mm512_mul_pd(z_high, z_high);
            for (std::size_t w = 0; w < windows; ++w) {
                const __mmask16 inside = inside_of(held, e.x, e.y, x_lo[w], x_hi[w], y_lo[w], y_hi[w]);
                const auto low = static_cast<__mmask8>(inside);
                const auto high = static_cast<__mmask8>(inside >> 8);
                npts_win[w] += _mm_popcnt_u32(inside);
                sum_low[w] = _mm512_mask_add_pd(sum_low[w], low, sum_low[w], z_low);
                sum_high[w] = _mm512_mask_add_pd(sum_high[w], high, sum_high[w], z_high);
                square_low[w] = _mm512_mask_add_pd(square_low[w], low, square_low[w], z2_low);
                square_high[w] = _mm512_mask_add_pd(square_high[w], high, square_high[w], z2_high);
            }
        }
    }
    // The lanes added together; the order cannot show, as no addition rounds.
    for (std::size_t w = 0; w < windows && w < live; ++w) {
        sums[w] = {static_cast<std::int32_t>(npts_win[w]), _mm512_reduce_add_pd(_mm512_add_pd(sum_low[w], sum_high[w])),
                   _mm512_reduce_add_pd(_mm512_add_pd(square_low[w], square_high[w]))};
    }
}

// Up to 16 * groups windows over every candidate at once: each group's sums are chains of
// additions of their own, so that several groups keep the processor's adders busy.
template <std::size_t groups>
WINDOW_RESIDUALS_AVX512 void sum_windows_in_sample_order(const candidate_run& c, const window_bounds* bounds,
                                                         std::size_t window_count, window_sums* sums) {
    __m512 x_lo[groups];
    __m512 x_hi[groups];
    __m512 y_lo[groups];
    __m512 y_hi[groups];
    __m512i npts_win[groups];
    __m512d sum_low[groups];  // windows 0 to 7 of the group
    __m512d sum_high[groups];
    __m512d square_low[groups];
    __m512d square_high[groups];
    for (std::size_t g = 0; g < groups; ++g) {
        const std::size_t first = std::min(window_count, 16 * g);
        const lane_bounds<16> b(bounds + first, window_count - first);
        x_lo[g] = _mm512_load_ps(b.x_lo);
        x_hi[g] = _mm512_load_ps(b.x_hi);
        y_lo[g] = _mm512_load_ps(b.y_lo);
        y_hi[g] = _mm512_load_ps(b.y_hi);
        npts_win[g] = _mm512_setzero_si512();
        sum_low[g] = _mm512_setzero_pd();
        sum_high[g] = _mm512_setzero_pd();
        square_low[g] = _mm512_setzero_pd();
        square_high[g] = _mm512_setzero_pd();
    }
    const __m512i one = _mm512_set1_epi32(1);
    for (std::size_t k = 0, at = 0; k < c.count; ++k, at += c.stride) {
        const __m512 x = _mm512_set1_ps(c.x[at]);
        const __m512 y = _mm512_set1_ps(c.y[at]);
        const double wide = c.z[at];
        const __m512d z = _mm512_set1_pd(wide);
        const __m512d z2 = _mm512_set1_pd(wide * wide);
        for (std::size_t g = 0; g < groups; ++g) {
            const __mmask16 inside = inside_of(0xffff, x, y, x_lo[g], x_hi[g], y_lo[g], y_hi[g]);
            const auto low = static_cast<__mmask8>(inside);
            const auto high = static_cast<__mmask8>(inside >> 8);
            npts_win[g] = _mm512_mask_add_epi32(npts_win[g], inside, npts_win[g], one);
            sum_low[g] = _mm512_mask_add_pd(sum_low[g], low, sum_low[g], z);
            sum_high[g] = _mm512_mask_add_pd(sum_high[g], high, sum_high[g], z);
            square_low[g] = _mm512_mask_add_pd(square_low[g], low, square_low[g], z2);
            square_high[g] = _mm512_mask_add_pd(square_high[g], high, square_high[g], z2);
        }
    }
    for (std::size_t g = 0; g < groups; ++g) {
        alignas(64) std::int32_t counts[16];
        alignas(64) double sum_z[16];
        alignas(64) double sum_z2[16];
        _mm512_store_si512(counts, npts_win[g]);
        _mm512_store_pd(sum_z, sum_low[g]);
        _mm512_store_pd(sum_z + 8, sum_high[g]);
        _mm512_store_pd(sum_z2, square_low[g]);
        _mm512_store_pd(sum_z2 + 8, square_high[g]);
        for (std::size_t l = 0; l < 16 && 16 * g + l < window_count; ++l) {
            sums[16 * g + l] = {counts[l], sum_z[l], sum_z2[l]};
        }
    }
}

}  // namespace

// exactness_check over the candidates, sixteen at a time: the sums of |z| and z*z in lanes, in
// any order (as the check allows), and the least unit of the lanes.
WINDOW_RESIDUALS_AVX512 bool sums_are_exact_avx512(const candidate_run* runs, std::size_t run_count) {
    __m512d magnitude_low = _mm512_setzero_pd();
    __m512d magnitude_high = _mm512_setzero_pd();
    __m512d square_low = _mm512_setzero_pd();
    __m512d square_high = _mm512_setzero_pd();
    __m512i least = _mm512_set1_epi32(exactness_check::no_unit);
    const __m512i byte = _mm512_set1_epi32(0xff);
    const __m512i fraction = _mm512_set1_epi32(0x7fffff);
    const __m512i magnitude = _mm512_set1_epi32(0x7fffffff);
    for (const candidate_run* c = runs; c != runs + run_count; ++c) {
        for (std::size_t k = 0; k < c->count; k += 16) {
            // The lanes past the run's end read as +0.0, which adds nothing and has no unit.
            const __m512 z = load_sixteen(*c, k, lanes_held(k, c->count)).z;
            const __m512i bits = _mm512_castps_si512(z);
            const __m512i exponent = _mm512_and_si512(_mm512_srli_epi32(bits, 23), byte);
            const __mmask16 normal = _mm512_cmpneq_epi32_mask(exponent, _mm512_setzero_si512());
            const __m512i significand = _mm512_mask_or_epi32(_mm512_and_si512(bits, fraction), normal,
                                                             _mm512_and_si512(bits, fraction),
                                                             _mm512_set1_epi32(0x800000));
            const __mmask16 with_unit = _mm512_mask_cmpneq_epi32_mask(
                _mm512_cmpneq_epi32_mask(exponent, byte), significand, _mm512_setzero_si512());
            // The lowest set bit, a power of two, as a float: its exponent counts the zeros below it.
            const __m512i lowest = _mm512_and_si512(significand, _mm512_sub_epi32(_mm512_setzero_si512(), significand));
            const __m512i zeros = _mm512_sub_epi32(
                _mm512_srli_epi32(_mm512_castps_si512(_mm512_cvtepi32_ps(lowest)), 23), _mm512_set1_epi32(127));
            // z = significand * 2^(exponent - 150), and 2^-149 for subnormals
            const __m512i unit = _mm512_add_epi32(
                _mm512_sub_epi32(_mm512_max_epi32(exponent, _mm512_set1_epi32(1)), _mm512_set1_epi32(150)), zeros);
            least = _mm512_mask_min_epi32(least, with_unit, least, unit);
            const __m512 size = _mm512_castsi512_ps(_mm512_and_si512(bits, magnitude));
            magnitude_low = _mm512_add_pd(magnitude_low, lower_half_wide(size));
            magnitude_high = _mm512_add_pd(magnitude_high, upper_half_wide(size));
            const __m512d z_low = lower_half_wide(z);
            const __m512d z_high = upper_half_wide(z);
            square_low = _mm512_add_pd(square_low, _mm512_mul_pd(z_low, z_low));
            square_high = _mm512_add_pd(square_high, _mm512_mul_pd(z_high, z_high));
        }
    }
    return exactness_check::exact(_mm512_reduce_add_pd(_mm512_add_pd(magnitude_low, magnitude_high)),
                                  _mm512_reduce_add_pd(_mm512_add_pd(square_low, square_high)),
                                  _mm512_reduce_min_epi32(least));
}

WINDOW_RESIDUALS_AVX512 void sum_each_inside_avx512(const candidate_run* runs, std::size_t run_count,
                                                    const window_bounds* bounds, std::size_t window_count,
                                                    window_sums* sums) {
    // Four windows at a time, two where no more are left: a group of fewer takes windows of no
    // sample in its other places, which costs less than choosing among loops of every width.
    for (std::size_t w = 0; w < window_count; w += 4) {
        const std::size_t live = std::min<std::size_t>(4, window_count - w);
        if (live <= 2) {
            sum_inside<2>(runs, run_count, bounds + w, live, sums + w);
        } else {
            sum_inside<4>(runs, run_count, bounds + w, live, sums + w);
        }
    }
}

WINDOW_RESIDUALS_AVX512 void sum_in_sample_order_avx512(const candidate_run& candidates,
                                                        const window_bounds* bounds, std::size_t window_count,
                                                        window_sums* sums) {
    std::size_t w = 0;
    for (; w + 16 < window_count; w += 32) {
        sum_windows_in_sample_order<2>(candidates, bounds + w, std::min<std::size_t>(32, window_count - w), sums + w);
    }
    if (w < window_count) {
        sum_windows_in_sample_order<1>(candidates, bounds + w, window_count - w, sums + w);
    }
}

WINDOW_RESIDUALS_AVX512 std::size_t keep_inside_avx512(const candidate_run& c, const window_bounds& box,
                                                       float* kept_x, float* kept_y, float* kept_z) {
    const __m512 x_lo = _mm512_set1_ps(box.x_lo);
    const __m512 x_hi = _mm512_set1_ps(box.x_hi);
    const __m512 y_lo = _mm512_set1_ps(box.y_lo);
    const __m512 y_hi = _mm512_set1_ps(box.y_hi);
    std::size_t kept = 0;
    for (std::size_t k = 0; k < c.count; k += 16) {
        const __mmask16 held = lanes_held(k, c.count);
        const sixteen_candidates e = load_sixteen(c, k, held);
        const __mmask16 inside = inside_of(held, e.x, e.y, x_lo, x_hi, y_lo, y_hi);
        // The lanes kept moved to the front in registers and all sixteen stored: the room after
        // the kept ones is padding.
        _mm512_storeu_ps(kept_x + kept, _mm512_maskz_compress_ps(inside, e.x));
        _mm512_storeu_ps(kept_y + kept, _mm512_maskz_compress_ps(inside, e.y));
        _mm512_storeu_ps(kept_z + kept, _mm512_maskz_compress_ps(inside, e.z));
        kept += _mm_popcnt_u32(inside);
    }
    return kept;
}

}  // namespace window_residuals::x86

#endif
