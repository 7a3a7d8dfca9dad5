// The window kernels in AVX2's eight lanes, for processors without AVX-512. A run's last group of
// fewer than eight candidates is read with a lane mask, never past the run's end; the lanes past
// it take part in no window.
#include "window_statistics/window_kernels_x86.hpp"

#include "window_statistics/exactness_check.hpp"

#ifdef WINDOW_RESIDUALS_X86_PATHS
#include <algorithm>
#include <cstdint>

namespace window_residuals::x86 {

namespace {

WINDOW_RESIDUALS_AVX2 inline __m256i lane_numbers() { return _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7); }

// Lanes set for the candidates k to k + 7 that the run holds.
WINDOW_RESIDUALS_AVX2 inline __m256i lanes_held(std::size_t k, std::size_t count) {
    const std::size_t left = std::min<std::size_t>(count - k, 8);
    return _mm256_cmpgt_epi32(_mm256_set1_epi32(static_cast<int>(left)), lane_numbers());
}

// Candidates k to k + 7 of a run: each lane of `held` read, the others 0.
struct eight_candidates {
    __m256 x;
    __m256 y;
    __m256 z;
};
WINDOW_RESIDUALS_AVX2 inline eight_candidates load_eight(const candidate_run& c, std::size_t k, __m256i held) {
    if (c.stride == 1) {
        return {_mm256_maskload_ps(c.x + k, held), _mm256_maskload_ps(c.y + k, held), _mm256_maskload_ps(c.z + k, held)};
    }
    // In records: lane l's candidate stride * l floats on from candidate k's.
    const __m256i offsets = _mm256_mullo_epi32(lane_numbers(), _mm256_set1_epi32(static_cast<int>(c.stride)));
    const __m256 lanes = _mm256_castsi256_ps(held);
    const std::size_t at = k * c.stride;
    return {_mm256_mask_i32gather_ps(_mm256_setzero_ps(), c.x + at, offsets, lanes, 4),
            _mm256_mask_i32gather_ps(_mm256_setzero_ps(), c.y + at, offsets, lanes, 4),
            _mm256_mask_i32gather_ps(_mm256_setzero_ps(), c.z + at, offsets, lanes, 4)};
}

// Ordered, quiet comparisons: false with a not-a-number, as the plain scan's.
WINDOW_RESIDUALS_AVX2 inline __m256 inside_of(__m256 x, __m256 y, __m256 x_lo, __m256 x_hi, __m256 y_lo,
                                              __m256 y_hi) {
    return _mm256_and_ps(_mm256_and_ps(_mm256_cmp_ps(x, x_hi, _CMP_LT_OQ), _mm256_cmp_ps(x, x_lo, _CMP_GT_OQ)),
                         _mm256_and_ps(_mm256_cmp_ps(y, y_hi, _CMP_LT_OQ), _mm256_cmp_ps(y, y_lo, _CMP_GT_OQ)));
}

WINDOW_RESIDUALS_AVX2 inline double sum_of_lanes(__m256d lanes) {
    const __m128d halves = _mm_add_pd(_mm256_castpd256_pd128(lanes), _mm256_extractf128_pd(lanes, 1));
    return _mm_cvtsd_f64(_mm_add_sd(halves, _mm_unpackhi_pd(halves, halves)));
}

WINDOW_RESIDUALS_AVX2 window_sums sum_inside(const candidate_run* runs, std::size_t run_count,
                                             const window_bounds& b) {
    const __m256 x_lo = _mm256_set1_ps(b.x_lo);
    const __m256 x_hi = _mm256_set1_ps(b.x_hi);
    const __m256 y_lo = _mm256_set1_ps(b.y_lo);
    const __m256 y_hi = _mm256_set1_ps(b.y_hi);
    __m256i npts_win = _mm256_setzero_si256();
    __m256d sum_low = _mm256_setzero_pd();
    __m256d sum_high = _mm256_setzero_pd();
    __m256d square_low = _mm256_setzero_pd();
    __m256d square_high = _mm256_setzero_pd();
    for (const candidate_run* c = runs; c != runs + run_count; ++c) {
        for (std::size_t k = 0; k < c->count; k += 8) {
            const __m256i held = lanes_held(k, c->count);
            const eight_candidates e = load_eight(*c, k, held);
            const __m256 inside = _mm256_and_ps(inside_of(e.x, e.y, x_lo, x_hi, y_lo, y_hi), _mm256_castsi256_ps(held));
            const __m256 z = _mm256_and_ps(inside, e.z);
            npts_win = _mm256_sub_epi32(npts_win, _mm256_castps_si256(inside));  // a lane inside is -1
            const __m256d z_low = _mm256_cvtps_pd(_mm256_castps256_ps128(z));
            const __m256d z_high = _mm256_cvtps_pd(_mm256_extractf128_ps(z, 1));
            sum_low = _mm256_add_pd(sum_low, z_low);
            sum_high = _mm256_add_pd(sum_high, z_high);
            square_low = _mm256_add_pd(square_low, _mm256_mul_pd(z_low, z_low));
            square_high = _mm256_add_pd(square_high, _mm256_mul_pd(z_high, z_high));
        }
    }
    // The lanes added together in registers; the order cannot show, as no addition rounds.
    __m128i counts = _mm_add_epi32(_mm256_castsi256_si128(npts_win), _mm256_extracti128_si256(npts_win, 1));
    counts = _mm_add_epi32(counts, _mm_shuffle_epi32(counts, 0x4e));
    counts = _mm_add_epi32(counts, _mm_shuffle_epi32(counts, 0xb1));
    return {_mm_cvtsi128_si32(counts), sum_of_lanes(_mm256_add_pd(sum_low, sum_high)),
            sum_of_lanes(_mm256_add_pd(square_low, square_high))};
}

// Up to 8 * groups windows over every candidate at once: each group's sums are chains of
// additions of their own, so that several groups keep the processor's adders busy.
template <std::size_t groups>
WINDOW_RESIDUALS_AVX2 void sum_windows_in_sample_order(const candidate_run& c, const window_bounds* bounds,
                                                       std::size_t window_count, window_sums* sums) {
    __m256 x_lo[groups];
    __m256 x_hi[groups];
    __m256 y_lo[groups];
    __m256 y_hi[groups];
    __m256i npts_win[groups];
    __m256d sum_0145[groups];  // windows 0, 1, 4 and 5 of the group
    __m256d sum_2367[groups];
    __m256d square_0145[groups];
    __m256d square_2367[groups];
    for (std::size_t g = 0; g < groups; ++g) {
        const std::size_t first = std::min(window_count, 8 * g);
        const lane_bounds<8> b(bounds + first, window_count - first);
        x_lo[g] = _mm256_load_ps(b.x_lo);
        x_hi[g] = _mm256_load_ps(b.x_hi);
        y_lo[g] = _mm256_load_ps(b.y_lo);
        y_hi[g] = _mm256_load_ps(b.y_hi);
        npts_win[g] = _mm256_setzero_si256();
        sum_0145[g] = _mm256_setzero_pd();
        sum_2367[g] = _mm256_setzero_pd();
        square_0145[g] = _mm256_setzero_pd();
        square_2367[g] = _mm256_setzero_pd();
    }
    for (std::size_t k = 0, at = 0; k < c.count; ++k, at += c.stride) {
        const __m256 x = _mm256_set1_ps(c.x[at]);
        const __m256 y = _mm256_set1_ps(c.y[at]);
        const double wide = c.z[at];
        const __m256d z = _mm256_set1_pd(wide);
        const __m256d z2 = _mm256_set1_pd(wide * wide);
        for (std::size_t g = 0; g < groups; ++g) {
            const __m256 inside = inside_of(x, y, x_lo[g], x_hi[g], y_lo[g], y_hi[g]);
            // Unpacking works within each half of the register, hence the order of the windows;
            // each window's mask widened to its double lane, so that outside the and leaves +0.0.
            const __m256d inside_0145 = _mm256_castps_pd(_mm256_unpacklo_ps(inside, inside));
            const __m256d inside_2367 = _mm256_castps_pd(_mm256_unpackhi_ps(inside, inside));
            sum_0145[g] = _mm256_add_pd(sum_0145[g], _mm256_and_pd(inside_0145, z));
            sum_2367[g] = _mm256_add_pd(sum_2367[g], _mm256_and_pd(inside_2367, z));
            square_0145[g] = _mm256_add_pd(square_0145[g], _mm256_and_pd(inside_0145, z2));
            square_2367[g] = _mm256_add_pd(square_2367[g], _mm256_and_pd(inside_2367, z2));
            npts_win[g] = _mm256_sub_epi32(npts_win[g], _mm256_castps_si256(inside));
        }
    }
    constexpr std::size_t slot_of_window[8] = {0, 1, 4, 5, 2, 3, 6, 7};
    for (std::size_t g = 0; g < groups; ++g) {
        alignas(32) std::int32_t counts[8];
        alignas(32) double sum_z[8];
        alignas(32) double sum_z2[8];
        _mm256_store_si256(reinterpret_cast<__m256i*>(counts), npts_win[g]);
        _mm256_store_pd(sum_z, sum_0145[g]);
        _mm256_store_pd(sum_z + 4, sum_2367[g]);
        _mm256_store_pd(sum_z2, square_0145[g]);
        _mm256_store_pd(sum_z2 + 4, square_2367[g]);
        for (std::size_t l = 0; l < 8 && 8 * g + l < window_count; ++l) {
            sums[8 * g + l] = {counts[l], sum_z[slot_of_window[l]], sum_z2[slot_of_window[l]]};
        }
    }
}

// For each mask of eight lanes, the lanes set in it, first to last, as the first of eight places,
// and how many they are.
struct lanes_of_masks {
    std::uint8_t lanes[256][8] = {};
    std::uint8_t count[256] = {};
    constexpr lanes_of_masks() {
        for (unsigned mask = 0; mask < 256; ++mask) {
            for (std::uint8_t lane = 0; lane < 8; ++lane) {
                if ((mask >> lane & 1u) != 0) {
                    lanes[mask][count[mask]++] = lane;
                }
            }
        }
    }
};
constexpr lanes_of_masks lanes_kept{};

}  // namespace

// exactness_check over the candidates, eight at a time: the sums of |z| and z*z in lanes, in any
// order (as the check allows), and the least unit of the lanes.
WINDOW_RESIDUALS_AVX2 bool sums_are_exact_avx2(const candidate_run* runs, std::size_t run_count) {
    __m256d magnitudes = _mm256_setzero_pd();
    __m256d squares = _mm256_setzero_pd();
    __m256i least = _mm256_set1_epi32(exactness_check::no_unit);
    const __m256i byte = _mm256_set1_epi32(0xff);
    const __m256i fraction = _mm256_set1_epi32(0x7fffff);
    const __m256i zero = _mm256_setzero_si256();
    for (const candidate_run* c = runs; c != runs + run_count; ++c) {
        for (std::size_t k = 0; k < c->count; k += 8) {
            // The lanes past the run's end read as +0.0, which adds nothing and has no unit.
            const __m256 z = load_eight(*c, k, lanes_held(k, c->count)).z;
            const __m256i bits = _mm256_castps_si256(z);
            const __m256i exponent = _mm256_and_si256(_mm256_srli_epi32(bits, 23), byte);
            const __m256i normal = _mm256_andnot_si256(_mm256_cmpeq_epi32(exponent, zero), _mm256_set1_epi32(0x800000));
            const __m256i significand = _mm256_or_si256(_mm256_and_si256(bits, fraction), normal);
            const __m256i without_unit =
                _mm256_or_si256(_mm256_cmpeq_epi32(exponent, byte), _mm256_cmpeq_epi32(significand, zero));
            // The lowest set bit, a power of two, as a float: its exponent counts the zeros below it.
            const __m256i lowest = _mm256_and_si256(significand, _mm256_sub_epi32(zero, significand));
            const __m256i zeros = _mm256_sub_epi32(
                _mm256_srli_epi32(_mm256_castps_si256(_mm256_cvtepi32_ps(lowest)), 23), _mm256_set1_epi32(127));
            // z = significand * 2^(exponent - 150), and 2^-149 for subnormals
            const __m256i unit = _mm256_add_epi32(
                _mm256_sub_epi32(_mm256_max_epi32(exponent, _mm256_set1_epi32(1)), _mm256_set1_epi32(150)), zeros);
            least = _mm256_min_epi32(least, _mm256_blendv_epi8(unit, least, without_unit));
            const __m256 size = _mm256_castsi256_ps(_mm256_and_si256(bits, _mm256_set1_epi32(0x7fffffff)));
            magnitudes = _mm256_add_pd(magnitudes, _mm256_cvtps_pd(_mm256_castps256_ps128(size)));
            magnitudes = _mm256_add_pd(magnitudes, _mm256_cvtps_pd(_mm256_extractf128_ps(size, 1)));
            const __m256d z_low = _mm256_cvtps_pd(_mm256_castps256_ps128(z));
            const __m256d z_high = _mm256_cvtps_pd(_mm256_extractf128_ps(z, 1));
            squares = _mm256_add_pd(squares, _mm256_mul_pd(z_low, z_low));
            squares = _mm256_add_pd(squares, _mm256_mul_pd(z_high, z_high));
        }
    }
    alignas(32) std::int32_t units[8];
    _mm256_store_si256(reinterpret_cast<__m256i*>(units), least);
    return exactness_check::exact(sum_of_lanes(magnitudes), sum_of_lanes(squares),
                                  *std::min_element(units, units + 8));
}

WINDOW_RESIDUALS_AVX2 void sum_each_inside_avx2(const candidate_run* runs, std::size_t run_count,
                                                const window_bounds* bounds, std::size_t window_count,
                                                window_sums* sums) {
    for (std::size_t w = 0; w < window_count; ++w) {
        sums[w] = sum_inside(runs, run_count, bounds[w]);
    }
}

WINDOW_RESIDUALS_AVX2 void sum_in_sample_order_avx2(const candidate_run& candidates, const window_bounds* bounds,
                                                    std::size_t window_count, window_sums* sums) {
    std::size_t w = 0;
    for (; w + 8 < window_count; w += 16) {
        sum_windows_in_sample_order<2>(candidates, bounds + w, std::min<std::size_t>(16, window_count - w), sums + w);
    }
    if (w < window_count) {
        sum_windows_in_sample_order<1>(candidates, bounds + w, window_count - w, sums + w);
    }
}

WINDOW_RESIDUALS_AVX2 std::size_t keep_inside_avx2(const candidate_run& c, const window_bounds& box, float* kept_x,
                                                   float* kept_y, float* kept_z) {
    if (c.stride != 1) {
        return detail::keep_inside_plainly(c, box, kept_x, kept_y, kept_z);
    }
    const __m256 x_lo = _mm256_set1_ps(box.x_lo);
    const __m256 x_hi = _mm256_set1_ps(box.x_hi);
    const __m256 y_lo = _mm256_set1_ps(box.y_lo);
    const __m256 y_hi = _mm256_set1_ps(box.y_hi);
    std::size_t kept = 0;
    std::size_t k = 0;
    for (; k + 8 <= c.count; k += 8) {
        const __m256 x = _mm256_loadu_ps(c.x + k);
        const __m256 y = _mm256_loadu_ps(c.y + k);
        const auto mask = static_cast<unsigned>(_mm256_movemask_ps(inside_of(x, y, x_lo, x_hi, y_lo, y_hi)));
        // The lanes kept moved to the front; all eight are written, the room after them padding.
        const __m256i order =
            _mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(lanes_kept.lanes[mask])));
        _mm256_storeu_ps(kept_x + kept, _mm256_permutevar8x32_ps(x, order));
        _mm256_storeu_ps(kept_y + kept, _mm256_permutevar8x32_ps(y, order));
        _mm256_storeu_ps(kept_z + kept, _mm256_permutevar8x32_ps(_mm256_loadu_ps(c.z + k), order));
        kept += lanes_kept.count[mask];
    }
    const candidate_run rest{c.x + k, c.y + k, c.z + k, c.count - k, 1};
    return kept + detail::keep_inside_plainly(rest, box, kept_x + kept, kept_y + kept, kept_z + kept);
}

}  // namespace window_residuals::x86

#endif
