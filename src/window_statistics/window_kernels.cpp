// The window tests and sums, plain and with the processor's vector instructions. Every lane
// makes the same four comparisons as the plain scan and adds a candidate outside its window as
// +0.0, which leaves every value a running sum can hold as it was: a sum that starts at +0.0
// never becomes -0.0 (x + -x is +0.0), and infinities and not-a-numbers pass through.
//
// Any order: a window's candidates are spread over lanes and the lanes added together at the
// end; the caller guarantees that no addition rounds, so the order cannot show in the bits.
// Sample order: each lane is one window and walks every candidate in ascending sample order, so
// it adds exactly the z that the plain scan adds, in the plain scan's order, plus +0.0s.
#include "window_statistics/window_kernels.hpp"

#include <algorithm>
#include <cstdint>
#include <limits>

#if defined(__x86_64__) || defined(_M_X64)
#define WINDOW_RESIDUALS_X86_64 1
#include <immintrin.h>
#endif

namespace window_residuals {

namespace {

// The bounds of a group of windows, lane by lane; a lane past the last window holds nothing,
// as a comparison with a not-a-number bound is false.
template <std::size_t lanes>
struct window_group {
    alignas(32) float x_lo[lanes];
    alignas(32) float x_hi[lanes];
    alignas(32) float y_lo[lanes];
    alignas(32) float y_hi[lanes];

    window_group(const window_bounds* bounds, std::size_t count) {
        const float nowhere = std::numeric_limits<float>::quiet_NaN();
        for (std::size_t l = 0; l < lanes; ++l) {
            const window_bounds b = l < count ? bounds[l] : window_bounds{nowhere, nowhere, nowhere, nowhere};
            x_lo[l] = b.x_lo;
            x_hi[l] = b.x_hi;
            y_lo[l] = b.y_lo;
            y_hi[l] = b.y_hi;
        }
    }
};

constexpr std::size_t portable_lanes = 4;

void sum_in_sample_order_portable(const ordered_candidates& c, const window_bounds* bounds, std::size_t window_count,
                                  window_sums* sums) {
    for (std::size_t w = 0; w < window_count; w += portable_lanes) {
        const std::size_t in_group = std::min(portable_lanes, window_count - w);
        const window_group<portable_lanes> b(bounds + w, in_group);
        std::int32_t npts_win[portable_lanes] = {};
        double sum_z[portable_lanes] = {};
        double sum_z2[portable_lanes] = {};
        for (std::size_t k = 0; k < c.count; ++k) {
            const float x = c.x[k];
            const float y = c.y[k];
            const double z = c.z[k];
            const double z2 = z * z;
            for (std::size_t l = 0; l < portable_lanes; ++l) {
                const bool inside = (x < b.x_hi[l]) & (x > b.x_lo[l]) & (y < b.y_hi[l]) & (y > b.y_lo[l]);
                // +0.0 outside leaves the sum as it was; a branch-free loop the compiler may vectorize
                sum_z[l] += inside ? z : 0.0;
                sum_z2[l] += inside ? z2 : 0.0;
                npts_win[l] += inside ? 1 : 0;
            }
        }
        for (std::size_t l = 0; l < in_group; ++l) {
            sums[w + l] = {npts_win[l], sum_z[l], sum_z2[l]};
        }
    }
}

window_sums sum_inside_portable(const candidate_view* views, std::size_t view_count, const window_bounds& b) {
    std::int32_t npts_win = 0;
    double sum_z = 0.0;
    double sum_z2 = 0.0;
    for (const candidate_view* c = views; c != views + view_count; ++c) {
        for (std::size_t k = 0; k < c->count; ++k) {
            const bool inside = (c->x[k] < b.x_hi) & (c->x[k] > b.x_lo) & (c->y[k] < b.y_hi) & (c->y[k] > b.y_lo);
            const double wide = inside ? static_cast<double>(c->z[k]) : 0.0;
            sum_z += wide;
            sum_z2 += wide * wide;
            npts_win += inside ? 1 : 0;
        }
    }
    return {npts_win, sum_z, sum_z2};
}

std::size_t keep_inside_portable(const ordered_candidates& c, const window_bounds& box, float* kept_x,
                                 float* kept_y, float* kept_z) {
    std::size_t kept = 0;
    for (std::size_t k = 0; k < c.count; ++k) {
        const float x = c.x[k];
        const float y = c.y[k];
        kept_x[kept] = x;
        kept_y[kept] = y;
        kept_z[kept] = c.z[k];
        // Without branches: whether a candidate is kept is as good as random.
        kept += static_cast<std::size_t>((x < box.x_hi) & (x > box.x_lo) & (y < box.y_hi) & (y > box.y_lo));
    }
    return kept;
}

#ifdef WINDOW_RESIDUALS_X86_64
window_sums sum_inside_sse2(const candidate_view* views, std::size_t view_count, const window_bounds& b) {
    const __m128 x_lo = _mm_set1_ps(b.x_lo);
    const __m128 x_hi = _mm_set1_ps(b.x_hi);
    const __m128 y_lo = _mm_set1_ps(b.y_lo);
    const __m128 y_hi = _mm_set1_ps(b.y_hi);
    __m128i npts_win = _mm_setzero_si128();
    __m128d sum_low = _mm_setzero_pd();
    __m128d sum_high = _mm_setzero_pd();
    __m128d square_low = _mm_setzero_pd();
    __m128d square_high = _mm_setzero_pd();
    for (const candidate_view* c = views; c != views + view_count; ++c) {
        for (std::size_t k = 0; k < c->count; k += 4) {
            const __m128 x = _mm_loadu_ps(c->x + k);
            const __m128 y = _mm_loadu_ps(c->y + k);
            const __m128 inside = _mm_and_ps(_mm_and_ps(_mm_cmplt_ps(x, x_hi), _mm_cmpgt_ps(x, x_lo)),
                                             _mm_and_ps(_mm_cmplt_ps(y, y_hi), _mm_cmpgt_ps(y, y_lo)));
            const __m128 z = _mm_and_ps(inside, _mm_loadu_ps(c->z + k));
            npts_win = _mm_sub_epi32(npts_win, _mm_castps_si128(inside));  // a lane inside is -1
            const __m128d z_low = _mm_cvtps_pd(z);
            const __m128d z_high = _mm_cvtps_pd(_mm_movehl_ps(z, z));
            sum_low = _mm_add_pd(sum_low, z_low);
            sum_high = _mm_add_pd(sum_high, z_high);
            square_low = _mm_add_pd(square_low, _mm_mul_pd(z_low, z_low));
            square_high = _mm_add_pd(square_high, _mm_mul_pd(z_high, z_high));
        }
    }
    alignas(16) std::int32_t counts[4];
    alignas(16) double sums[2];
    alignas(16) double squares[2];
    _mm_store_si128(reinterpret_cast<__m128i*>(counts), npts_win);
    _mm_store_pd(sums, _mm_add_pd(sum_low, sum_high));
    _mm_store_pd(squares, _mm_add_pd(square_low, square_high));
    return {counts[0] + counts[1] + counts[2] + counts[3], sums[0] + sums[1], squares[0] + squares[1]};
}

#if defined(__GNUC__) || defined(__clang__)
#define WINDOW_RESIDUALS_AVX2 __attribute__((target("avx2")))
#else
#define WINDOW_RESIDUALS_AVX2
#endif

WINDOW_RESIDUALS_AVX2 window_sums sum_inside_avx2(const candidate_view* views, std::size_t view_count,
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
    __m128i npts_of_fours = _mm_setzero_si128();
    for (const candidate_view* c = views; c != views + view_count; ++c) {
        std::size_t k = 0;
        for (; k + 8 <= c->count; k += 8) {
            const __m256 x = _mm256_loadu_ps(c->x + k);
            const __m256 y = _mm256_loadu_ps(c->y + k);
            // Ordered, quiet comparisons: false with a not-a-number, as the plain scan's.
            const __m256 inside =
                _mm256_and_ps(_mm256_and_ps(_mm256_cmp_ps(x, x_hi, _CMP_LT_OQ), _mm256_cmp_ps(x, x_lo, _CMP_GT_OQ)),
                              _mm256_and_ps(_mm256_cmp_ps(y, y_hi, _CMP_LT_OQ), _mm256_cmp_ps(y, y_lo, _CMP_GT_OQ)));
            const __m256 z = _mm256_and_ps(inside, _mm256_loadu_ps(c->z + k));
            npts_win = _mm256_sub_epi32(npts_win, _mm256_castps_si256(inside));
            const __m256d z_low = _mm256_cvtps_pd(_mm256_castps256_ps128(z));
            const __m256d z_high = _mm256_cvtps_pd(_mm256_extractf128_ps(z, 1));
            sum_low = _mm256_add_pd(sum_low, z_low);
            sum_high = _mm256_add_pd(sum_high, z_high);
            square_low = _mm256_add_pd(square_low, _mm256_mul_pd(z_low, z_low));
            square_high = _mm256_add_pd(square_high, _mm256_mul_pd(z_high, z_high));
        }
        if (k < c->count) {  // a last group of four
            const __m128 x = _mm_loadu_ps(c->x + k);
            const __m128 y = _mm_loadu_ps(c->y + k);
            const __m128 inside = _mm_and_ps(_mm_and_ps(_mm_cmp_ps(x, _mm256_castps256_ps128(x_hi), _CMP_LT_OQ),
                                                        _mm_cmp_ps(x, _mm256_castps256_ps128(x_lo), _CMP_GT_OQ)),
                                             _mm_and_ps(_mm_cmp_ps(y, _mm256_castps256_ps128(y_hi), _CMP_LT_OQ),
                                                        _mm_cmp_ps(y, _mm256_castps256_ps128(y_lo), _CMP_GT_OQ)));
            const __m256d z = _mm256_cvtps_pd(_mm_and_ps(inside, _mm_loadu_ps(c->z + k)));
            npts_of_fours = _mm_sub_epi32(npts_of_fours, _mm_castps_si128(inside));
            sum_low = _mm256_add_pd(sum_low, z);
            square_low = _mm256_add_pd(square_low, _mm256_mul_pd(z, z));
        }
    }
    // The lanes added together in registers; the order cannot show, as no addition rounds.
    const __m128i halves = _mm_add_epi32(_mm256_castsi256_si128(npts_win), _mm256_extracti128_si256(npts_win, 1));
    __m128i counts = _mm_add_epi32(halves, npts_of_fours);
    counts = _mm_add_epi32(counts, _mm_shuffle_epi32(counts, 0x4e));
    counts = _mm_add_epi32(counts, _mm_shuffle_epi32(counts, 0xb1));
    const __m256d sums = _mm256_add_pd(sum_low, sum_high);
    const __m256d squares = _mm256_add_pd(square_low, square_high);
    const __m128d sum_halves = _mm_add_pd(_mm256_castpd256_pd128(sums), _mm256_extractf128_pd(sums, 1));
    const __m128d square_halves = _mm_add_pd(_mm256_castpd256_pd128(squares), _mm256_extractf128_pd(squares, 1));
    return {_mm_cvtsi128_si32(counts), _mm_cvtsd_f64(_mm_add_sd(sum_halves, _mm_unpackhi_pd(sum_halves, sum_halves))),
            _mm_cvtsd_f64(_mm_add_sd(square_halves, _mm_unpackhi_pd(square_halves, square_halves)))};
}

WINDOW_RESIDUALS_AVX2 void sum_each_inside_avx2(const candidate_view* views, std::size_t view_count,
                                                const window_bounds* bounds, std::size_t window_count,
                                                window_sums* sums) {
    for (std::size_t w = 0; w < window_count; ++w) {
        sums[w] = sum_inside_avx2(views, view_count, bounds[w]);
    }
}

void sum_in_sample_order_sse2(const ordered_candidates& c, const window_bounds* bounds, std::size_t window_count,
                              window_sums* sums) {
    for (std::size_t w = 0; w < window_count; w += 4) {
        const std::size_t in_group = std::min<std::size_t>(4, window_count - w);
        const window_group<4> b(bounds + w, in_group);
        const __m128 x_lo = _mm_load_ps(b.x_lo);
        const __m128 x_hi = _mm_load_ps(b.x_hi);
        const __m128 y_lo = _mm_load_ps(b.y_lo);
        const __m128 y_hi = _mm_load_ps(b.y_hi);
        __m128i npts_win = _mm_setzero_si128();
        __m128d sum_01 = _mm_setzero_pd();  // windows 0 and 1
        __m128d sum_23 = _mm_setzero_pd();
        __m128d square_01 = _mm_setzero_pd();
        __m128d square_23 = _mm_setzero_pd();
        for (std::size_t k = 0; k < c.count; ++k) {
            const __m128 x = _mm_set1_ps(c.x[k]);
            const __m128 y = _mm_set1_ps(c.y[k]);
            const __m128 inside = _mm_and_ps(_mm_and_ps(_mm_cmplt_ps(x, x_hi), _mm_cmpgt_ps(x, x_lo)),
                                             _mm_and_ps(_mm_cmplt_ps(y, y_hi), _mm_cmpgt_ps(y, y_lo)));
            const double wide = c.z[k];
            const __m128d z = _mm_set1_pd(wide);
            const __m128d z2 = _mm_set1_pd(wide * wide);
            // Each window's mask widened to its double lane; outside, the and leaves +0.0.
            const __m128d inside_01 = _mm_castps_pd(_mm_unpacklo_ps(inside, inside));
            const __m128d inside_23 = _mm_castps_pd(_mm_unpackhi_ps(inside, inside));
            sum_01 = _mm_add_pd(sum_01, _mm_and_pd(inside_01, z));
            sum_23 = _mm_add_pd(sum_23, _mm_and_pd(inside_23, z));
            square_01 = _mm_add_pd(square_01, _mm_and_pd(inside_01, z2));
            square_23 = _mm_add_pd(square_23, _mm_and_pd(inside_23, z2));
            npts_win = _mm_sub_epi32(npts_win, _mm_castps_si128(inside));  // a lane inside is -1
        }
        alignas(16) std::int32_t counts[4];
        alignas(16) double sum_z[4];
        alignas(16) double sum_z2[4];
        _mm_store_si128(reinterpret_cast<__m128i*>(counts), npts_win);
        _mm_store_pd(sum_z, sum_01);
        _mm_store_pd(sum_z + 2, sum_23);
        _mm_store_pd(sum_z2, square_01);
        _mm_store_pd(sum_z2 + 2, square_23);
        for (std::size_t l = 0; l < in_group; ++l) {
            sums[w + l] = {counts[l], sum_z[l], sum_z2[l]};
        }
    }
}

WINDOW_RESIDUALS_AVX2 void sum_in_sample_order_avx2(const ordered_candidates& c, const window_bounds* bounds,
                                                    std::size_t window_count, window_sums* sums) {
    for (std::size_t w = 0; w < window_count; w += 8) {
        const std::size_t in_group = std::min<std::size_t>(8, window_count - w);
        const window_group<8> b(bounds + w, in_group);
        const __m256 x_lo = _mm256_load_ps(b.x_lo);
        const __m256 x_hi = _mm256_load_ps(b.x_hi);
        const __m256 y_lo = _mm256_load_ps(b.y_lo);
        const __m256 y_hi = _mm256_load_ps(b.y_hi);
        __m256i npts_win = _mm256_setzero_si256();
        __m256d sum_0145 = _mm256_setzero_pd();  // windows 0, 1, 4 and 5
        __m256d sum_2367 = _mm256_setzero_pd();
        __m256d square_0145 = _mm256_setzero_pd();
        __m256d square_2367 = _mm256_setzero_pd();
        for (std::size_t k = 0; k < c.count; ++k) {
            const __m256 x = _mm256_set1_ps(c.x[k]);
            const __m256 y = _mm256_set1_ps(c.y[k]);
            // Ordered, quiet comparisons: false with a not-a-number, as the plain scan's.
            const __m256 inside =
                _mm256_and_ps(_mm256_and_ps(_mm256_cmp_ps(x, x_hi, _CMP_LT_OQ), _mm256_cmp_ps(x, x_lo, _CMP_GT_OQ)),
                              _mm256_and_ps(_mm256_cmp_ps(y, y_hi, _CMP_LT_OQ), _mm256_cmp_ps(y, y_lo, _CMP_GT_OQ)));
            const double wide = c.z[k];
            const __m256d z = _mm256_set1_pd(wide);
            const __m256d z2 = _mm256_set1_pd(wide * wide);
            // Unpacking works within each half of the register, hence the order of the windows.
            const __m256d inside_0145 = _mm256_castps_pd(_mm256_unpacklo_ps(inside, inside));
            const __m256d inside_2367 = _mm256_castps_pd(_mm256_unpackhi_ps(inside, inside));
            sum_0145 = _mm256_add_pd(sum_0145, _mm256_and_pd(inside_0145, z));
            sum_2367 = _mm256_add_pd(sum_2367, _mm256_and_pd(inside_2367, z));
            square_0145 = _mm256_add_pd(square_0145, _mm256_and_pd(inside_0145, z2));
            square_2367 = _mm256_add_pd(square_2367, _mm256_and_pd(inside_2367, z2));
            npts_win = _mm256_sub_epi32(npts_win, _mm256_castps_si256(inside));
        }
        alignas(32) std::int32_t counts[8];
        alignas(32) double sum_z[8];
        alignas(32) double sum_z2[8];
        _mm256_store_si256(reinterpret_cast<__m256i*>(counts), npts_win);
        _mm256_store_pd(sum_z, sum_0145);
        _mm256_store_pd(sum_z + 4, sum_2367);
        _mm256_store_pd(sum_z2, square_0145);
        _mm256_store_pd(sum_z2 + 4, square_2367);
        constexpr std::size_t slot_of_window[8] = {0, 1, 4, 5, 2, 3, 6, 7};
        for (std::size_t l = 0; l < in_group; ++l) {
            sums[w + l] = {counts[l], sum_z[slot_of_window[l]], sum_z2[slot_of_window[l]]};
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

WINDOW_RESIDUALS_AVX2 std::size_t keep_inside_avx2(const ordered_candidates& c, const window_bounds& box,
                                                   float* kept_x, float* kept_y, float* kept_z) {
    const __m256 x_lo = _mm256_set1_ps(box.x_lo);
    const __m256 x_hi = _mm256_set1_ps(box.x_hi);
    const __m256 y_lo = _mm256_set1_ps(box.y_lo);
    const __m256 y_hi = _mm256_set1_ps(box.y_hi);
    std::size_t kept = 0;
    std::size_t k = 0;
    for (; k + 8 <= c.count; k += 8) {
        const __m256 x = _mm256_loadu_ps(c.x + k);
        const __m256 y = _mm256_loadu_ps(c.y + k);
        const __m256 inside =
            _mm256_and_ps(_mm256_and_ps(_mm256_cmp_ps(x, x_hi, _CMP_LT_OQ), _mm256_cmp_ps(x, x_lo, _CMP_GT_OQ)),
                          _mm256_and_ps(_mm256_cmp_ps(y, y_hi, _CMP_LT_OQ), _mm256_cmp_ps(y, y_lo, _CMP_GT_OQ)));
        const auto mask = static_cast<unsigned>(_mm256_movemask_ps(inside));
        // The lanes kept moved to the front; all eight are written, the room after them padding.
        const __m256i order =
            _mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(lanes_kept.lanes[mask])));
        _mm256_storeu_ps(kept_x + kept, _mm256_permutevar8x32_ps(x, order));
        _mm256_storeu_ps(kept_y + kept, _mm256_permutevar8x32_ps(y, order));
        _mm256_storeu_ps(kept_z + kept, _mm256_permutevar8x32_ps(_mm256_loadu_ps(c.z + k), order));
        kept += lanes_kept.count[mask];
    }
    const ordered_candidates rest{c.x + k, c.y + k, c.z + k, c.count - k};
    return kept + keep_inside_portable(rest, box, kept_x + kept, kept_y + kept, kept_z + kept);
}
#endif

}  // namespace

bool kernel_available(window_kernel kernel) {
    switch (kernel) {
    case window_kernel::portable:
        return true;
    case window_kernel::sse2:
#ifdef WINDOW_RESIDUALS_X86_64
        return true;
#else
        return false;
#endif
    case window_kernel::avx2:
#if defined(WINDOW_RESIDUALS_X86_64) && (defined(__GNUC__) || defined(__clang__))
        return __builtin_cpu_supports("avx2");
#else
        return false;
#endif
    }
    return false;
}

window_kernel fastest_window_kernel() {
    static const window_kernel fastest = kernel_available(window_kernel::avx2)   ? window_kernel::avx2
                                         : kernel_available(window_kernel::sse2) ? window_kernel::sse2
                                                                                 : window_kernel::portable;
    return fastest;
}

void sum_each_inside(window_kernel kernel, const candidate_view* views, std::size_t view_count,
                     const window_bounds* bounds, std::size_t window_count, window_sums* sums) {
#ifdef WINDOW_RESIDUALS_X86_64
    if (kernel == window_kernel::avx2) {
        sum_each_inside_avx2(views, view_count, bounds, window_count, sums);
        return;
    }
    if (kernel == window_kernel::sse2) {
        for (std::size_t w = 0; w < window_count; ++w) {
            sums[w] = sum_inside_sse2(views, view_count, bounds[w]);
        }
        return;
    }
#else
    (void)kernel;
#endif
    for (std::size_t w = 0; w < window_count; ++w) {
        sums[w] = sum_inside_portable(views, view_count, bounds[w]);
    }
}

void sum_in_sample_order(window_kernel kernel, const ordered_candidates& candidates, const window_bounds* bounds,
                         std::size_t window_count, window_sums* sums) {
#ifdef WINDOW_RESIDUALS_X86_64
    if (kernel == window_kernel::avx2) {
        sum_in_sample_order_avx2(candidates, bounds, window_count, sums);
        return;
    }
    if (kernel == window_kernel::sse2) {
        sum_in_sample_order_sse2(candidates, bounds, window_count, sums);
        return;
    }
#else
    (void)kernel;
#endif
    sum_in_sample_order_portable(candidates, bounds, window_count, sums);
}

std::size_t keep_inside(window_kernel kernel, const ordered_candidates& candidates, const window_bounds& box,
                        float* kept_x, float* kept_y, float* kept_z) {
#ifdef WINDOW_RESIDUALS_X86_64
    if (kernel == window_kernel::avx2) {
        return keep_inside_avx2(candidates, box, kept_x, kept_y, kept_z);
    }
#else
    (void)kernel;
#endif
    return keep_inside_portable(candidates, box, kept_x, kept_y, kept_z);
}

}  // namespace window_residuals
