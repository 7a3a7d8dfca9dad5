// The window tests and sums, plain and with the processor's vector instructions. Every lane
// makes the same four comparisons as the plain scan and adds a candidate outside the window as
// +0, which changes no sum that starts at +0; the lanes are then added together. The caller
// guarantees that no addition rounds, so the order of the lanes cannot show in the bits.
#include "window_statistics/window_kernels.hpp"

#if defined(__x86_64__) || defined(_M_X64)
#define WINDOW_RESIDUALS_X86_64 1
#include <immintrin.h>
#endif

namespace window_residuals {

namespace {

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
    alignas(16) std::int32_t four_counts[4];
    _mm_store_si128(reinterpret_cast<__m128i*>(four_counts), npts_of_fours);
    alignas(32) std::int32_t counts[8];
    alignas(32) double sums[4];
    alignas(32) double squares[4];
    _mm256_store_si256(reinterpret_cast<__m256i*>(counts), npts_win);
    _mm256_store_pd(sums, _mm256_add_pd(sum_low, sum_high));
    _mm256_store_pd(squares, _mm256_add_pd(square_low, square_high));
    std::int32_t count = four_counts[0] + four_counts[1] + four_counts[2] + four_counts[3];
    for (const std::int32_t lane : counts) {
        count += lane;
    }
    return {count, (sums[0] + sums[1]) + (sums[2] + sums[3]), (squares[0] + squares[1]) + (squares[2] + squares[3])};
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

window_sums sum_inside(window_kernel kernel, const candidate_view* views, std::size_t view_count,
                       const window_bounds& bounds) {
#ifdef WINDOW_RESIDUALS_X86_64
    if (kernel == window_kernel::avx2) {
        return sum_inside_avx2(views, view_count, bounds);
    }
    if (kernel == window_kernel::sse2) {
        return sum_inside_sse2(views, view_count, bounds);
    }
#else
    (void)kernel;
#endif
    return sum_inside_portable(views, view_count, bounds);
}

}  // namespace window_residuals
