// The badge image against pixels worked out by hand (sample positions in eighths of a pixel,
// squared distances compared exactly), not by running the drawing code again.
#include "windows/badge_image.hpp"

#include <gtest/gtest.h>

#include <array>
#include <thread>

namespace vantrel {
namespace {

std::array<int, 4> pixel_at(int x, int y) {
    const auto& image = badge_image();
    const auto* p = &image.rgba[static_cast<std::size_t>((y * image.width + x) * 4)];
    return {p[0], p[1], p[2], p[3]};
}

TEST(BadgeImage, IsA32By32RgbaImage) {
    const auto& image = badge_image();
    EXPECT_EQ(image.width, 32);
    EXPECT_EQ(image.height, 32);
    EXPECT_EQ(image.rgba.size(), 32u * 32u * 4u);
}

TEST(BadgeImage, PixelsMatchTheDiscRimAndGround) {
    struct Case {
        int x, y;
        std::array<int, 4> rgba;
        const char* why;
    };
    const Case cases[] = {
        {16, 16, {229, 57, 70, 255}, "centre: all 16 samples fill"},
        {16, 3, {236, 107, 116, 255}, "12 fill + 4 rim: 235.5 and 106.5 round away from zero"},
        {3, 16, {236, 107, 116, 255}, "the same on the other axis"},
        {16, 1, {255, 255, 255, 255}, "all 16 samples on the rim"},
        {20, 1, {255, 255, 255, 80}, "5 rim samples: alpha 79.6875 rounds to 80"},
        {5, 5, {255, 255, 255, 159}, "10 rim samples: alpha 159.375"},
        {9, 2, {255, 255, 255, 128}, "8 rim samples: alpha 127.5 rounds up"},
        {16, 0, {0, 0, 0, 0}, "outer edge: every sample beyond 15"},
        {0, 0, {0, 0, 0, 0}, "corner: transparent, all four bytes 0"},
        {31, 31, {0, 0, 0, 0}, "far corner"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        EXPECT_EQ(pixel_at(c.x, c.y), c.rgba) << "pixel (" << c.x << ", " << c.y << ")";
    }
}

TEST(BadgeImage, IsDrawnOnceAndSharedAcrossThreads) {
    const webview::Image* seen[2] = {nullptr, nullptr};
    std::thread first([&] { seen[0] = &badge_image(); });
    std::thread second([&] { seen[1] = &badge_image(); });
    first.join();
    second.join();
    EXPECT_EQ(seen[0], seen[1]);
    EXPECT_EQ(seen[0]->rgba.data(), badge_image().rgba.data());
}

}  // namespace
}  // namespace vantrel
