#include "windows/badge_image.hpp"

#include <algorithm>
#include <array>
#include <cstdint>

namespace vantrel {

namespace {

constexpr float CENTRE = 16.0f;
constexpr float FILL_RADIUS = 12.8f;
constexpr float RIM_RADIUS = 15.0f;
constexpr float SAMPLE_OFFSETS[] = {0.125f, 0.375f, 0.625f, 0.875f};
constexpr float FILL_RED = 229.0f, FILL_GREEN = 57.0f, FILL_BLUE = 70.0f;
constexpr float RIM_CHANNEL = 255.0f;

using Pixels = std::array<std::uint8_t, BADGE_IMAGE_SIZE * BADGE_IMAGE_SIZE * 4>;

// Halves away from zero, into a byte. Worked out here rather than with std::round, so that the
// executable needs nothing from the maths library (the utility operations load only the C
// library); on [0, 255] the fraction left after truncating is exact.
std::uint8_t to_byte(float value) {
    const float clamped = std::clamp(value, 0.0f, 255.0f);
    auto whole = static_cast<std::uint8_t>(clamped);
    if (clamped - static_cast<float>(whole) >= 0.5f) ++whole;
    return whole;
}

// Every step in 32-bit floats, so that each pixel comes out the same on every platform. Samples
// sit on eighths of a pixel, so squared distances are exact, and on this grid comparing them with
// the squared radii decides every sample as comparing distances would, without a square root.
Pixels draw_badge() {
    Pixels pixels{};
    for (int y = 0; y < BADGE_IMAGE_SIZE; ++y) {
        for (int x = 0; x < BADGE_IMAGE_SIZE; ++x) {
            int fill_samples = 0, rim_samples = 0;
            for (float b : SAMPLE_OFFSETS) {
                for (float a : SAMPLE_OFFSETS) {
                    const float dx = static_cast<float>(x) + a - CENTRE;
                    const float dy = static_cast<float>(y) + b - CENTRE;
                    const float squared = dx * dx + dy * dy;
                    if (squared <= FILL_RADIUS * FILL_RADIUS)
                        ++fill_samples;
                    else if (squared <= RIM_RADIUS * RIM_RADIUS)
                        ++rim_samples;
                }
            }
            const float f = static_cast<float>(fill_samples) / 16.0f;
            const float r = static_cast<float>(rim_samples) / 16.0f;
            const float c = f + r;
            if (c == 0.0f) continue;  // fully transparent: all four bytes stay 0
            std::uint8_t* pixel = &pixels[static_cast<std::size_t>((y * BADGE_IMAGE_SIZE + x) * 4)];
            pixel[0] = to_byte((RIM_CHANNEL * r + FILL_RED * f) / c);
            pixel[1] = to_byte((RIM_CHANNEL * r + FILL_GREEN * f) / c);
            pixel[2] = to_byte((RIM_CHANNEL * r + FILL_BLUE * f) / c);
            pixel[3] = to_byte(255.0f * c);
        }
    }
    return pixels;
}

}  // namespace

const webview::Image& badge_image() {
    // A function-local static is initialised exactly once, also when two threads ask at once.
    static const Pixels pixels = draw_badge();
    static const webview::Image image{BADGE_IMAGE_SIZE, BADGE_IMAGE_SIZE, pixels};
    return image;
}

}  // namespace vantrel
