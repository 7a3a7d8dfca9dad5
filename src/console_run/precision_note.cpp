// The note for coordinates held in steps coarser than a hundredth of the window.
#include "console_run/precision_note.hpp"

#include <cmath>
#include <limits>

namespace window_residuals {

double coordinate_step(const sample_table& values) {
    float largest = 0.0f;
    for (const float value : values) {
        const float size = std::fabs(value);
        // Not-a-number and infinity fail the first test, and take no part.
        largest = size <= std::numeric_limits<float>::max() && size > largest ? size : largest;
    }
    if (largest < std::numeric_limits<float>::min()) {
        return 0.0;
    }
    int exponent = 0;
    std::frexp(largest, &exponent);  // largest = f * 2^exponent with 0.5 <= f < 1
    return std::ldexp(1.0, exponent - 1 - 23);
}

bool write_precision_notes(const sample_set& samples, window_size size, std::FILE* console) {
    struct axis {
        const char* name;
        const char* size_name;
        const sample_table& values;
        float size;
    };
    const axis axes[] = {{"x", "dx", samples.x, size.dx}, {"y", "dy", samples.y, size.dy}};
    bool noted = false;
    for (const axis& a : axes) {
        const double step = coordinate_step(a.values);
        // An infinite window size never passes this test.
        if (step > static_cast<double>(a.size) / 100.0) {
            std::fprintf(console,
                         "\nNote: %s is held in steps of %g (single precision), more than a hundredth of %s; "
                         "subtract a common origin from x and y for a window this small",
                         a.name, step, a.size_name);
            noted = true;
        }
    }
    return noted;
}

}  // namespace window_residuals
