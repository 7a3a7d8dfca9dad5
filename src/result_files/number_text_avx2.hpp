// The avx2 number-text path, for the functions of number_text.hpp alone: each makes the fields of
// values[0] to values[count - 1], count at most most_fields, four at a time in AVX2 lanes, as the
// general way makes them, and returns the values it left to the general way, bit k for values[k].
// Called only where the machine has AVX2; without the x86-64 paths the lanes take no value.
#pragma once

#include "processor.hpp"
#include "result_files/number_text.hpp"

#include <cstddef>
#include <cstdint>

namespace window_residuals {

#ifdef WINDOW_RESIDUALS_X86_PATHS
std::uint64_t fixed_4_10_fields_avx2(const float* values, std::size_t count, number_fields fields);
std::uint64_t fixed_4_10_fields_avx2(const double* values, std::size_t count, number_fields fields);
std::uint64_t fixed_6_fields_avx2(const double* values, std::size_t count, number_fields fields);
std::uint64_t decimal_fields_avx2(const std::int32_t* values, std::size_t count, number_fields fields);
#else
inline std::uint64_t all_left(std::size_t count) {
    return count == most_fields ? ~std::uint64_t{0} : (std::uint64_t{1} << count) - 1;
}
inline std::uint64_t fixed_4_10_fields_avx2(const float*, std::size_t count, number_fields) { return all_left(count); }
inline std::uint64_t fixed_4_10_fields_avx2(const double*, std::size_t count, number_fields) { return all_left(count); }
inline std::uint64_t fixed_6_fields_avx2(const double*, std::size_t count, number_fields) { return all_left(count); }
inline std::uint64_t decimal_fields_avx2(const std::int32_t*, std::size_t count, number_fields) {
    return all_left(count);
}
#endif

}  // namespace window_residuals
