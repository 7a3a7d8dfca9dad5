// The note for coordinates held in steps coarser than a hundredth of the window.
#include "console_run/precision_note.hpp"

#include "messages.hpp"

#include <cmath>
#include <limits>

namespace window_residuals {

float largest_magnitude(const float* values, std::size_t count) {
    float largest = 0.0f;
    for (std::size_t k = 0; k < count; ++k) {
        const float size = std::fabs(values[k]);
        // Not-a-number and infinity fail the first test, and take no part.
        largest = size <= std::numeric_limits<float>::max() && size > largest ? size : largest;
    }
    return largest;
}

double coordinate_step(float largest) {
    if (!(largest >= std::numeric_limits<float>::min())) {
        return 0.0;
    }
    int exponent = 0;
    std::frexp(largest, &exponent);  // largest = f * 2^exponent with 0.5 <= f < 1
    return std::ldexp(1.0, exponent - 1 - 23);
}

std::string precision_notes(float largest_x, float largest_y, window_size size) {
    struct axis {
        const char* name;
        const char* size_name;
        float largest;
        float size;
    };
    const axis axes[] = {{"x", "dx", largest_x, size.dx}, {"y", "dy", largest_y, size.dy}};
    std::string notes;
    for (const axis& a : axes) {
        const double step = coordinate_step(a.largest);
        // An infinite window size never passes this test.
        if (step > static_cast<double>(a.size) / 100.0) {
            char step_text[32];
            std::snprintf(step_text, sizeof step_text, "%g", step);
            notes += console_message(message_id::precision_note, {a.name, step_text, a.size_name});
        }
    }
    return notes;
}

bool write_precision_notes(const sample_set& samples, window_size size, std::FILE* console) {
    const std::string notes = precision_notes(largest_magnitude(samples.x.data(), samples.x.size()),
                                              largest_magnitude(samples.y.data(), samples.y.size()), size);
    std::fputs(notes.c_str(), console);
    return !notes.empty();
}

}  // namespace window_residuals
