// The depth-of-field blur on frames made here: how far each depth spreads a
// pixel, the light kept, the corners, and the exact result of the plain splat.
#include "capture/capture.h"
#include "overlay/overlay.h"  // clamp_unit

#include <gtest/gtest.h>
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <vector>

namespace {

// A bright pixel in each corner of a dark frame at depth 0 (radius 9).
struct CornerCase {
    const char* name;
    int x, y;
};

TEST(FocusBlur, CornerLightSpreadsAlongItsEdgesOnly)
{
    const int w = 32;
    const int h = 24;
    const CornerCase corners[] = {
        {"bottom left", 0, 0}, {"bottom right", w - 1, 0}, {"top left", 0, h - 1}, {"top right", w - 1, h - 1}};
    for (const CornerCase& c : corners) {
        SCOPED_TRACE(c.name);
        std::vector<uint8_t> rgb((size_t)w * h * 3, 0);
        std::vector<float> depth((size_t)w * h, 0.0f);
        std::vector<uint8_t> bgr((size_t)w * h * 3, 0);
        for (int j = 0; j < 3; j++) rgb[(size_t)(c.y * w + c.x) * 3 + j] = 255;
        focus_blur(rgb.data(), depth.data(), w, h, bgr.data());
        auto at = [&](int x, int y) { return bgr[(size_t)(y * w + x) * 3]; };
        const int other_x = c.x == 0 ? w - 1 : 0;
        const int other_y = c.y == 0 ? h - 1 : 0;
        EXPECT_GT(at(c.x, c.y), 0);
        for (int k = 1; k <= 8; k++) {
            EXPECT_GT(at(c.x == 0 ? k : w - 1 - k, c.y), 0) << "along the row, " << k;
            EXPECT_GT(at(c.x, c.y == 0 ? k : h - 1 - k), 0) << "along the column, " << k;
        }
        int far_light = 0;
        for (int y = 0; y < h; y++) far_light += at(other_x, y);
        for (int x = 0; x < w; x++) far_light += at(x, other_y);
        EXPECT_EQ(far_light, 0);
        int beyond_reach = 0;
        for (int y = 0; y < h; y++)
            for (int x = 0; x < w; x++)
                if (abs(x - c.x) > 10 || abs(y - c.y) > 10) beyond_reach += at(x, y);
        EXPECT_EQ(beyond_reach, 0);
    }
}

// The window depth at which (1 - d)^0.4 is p.
float depth_of_p(double p)
{
    return (float)(1.0 - std::pow(p, 2.5));
}

struct ReachCase {
    const char* name;
    float depth;
    int reach;  // the farthest pixel along a row or column that gets light
};

TEST(FocusBlur, OnePixelsLightReachesAsFarAsItsDepthSays)
{
    // Radius 1 + 8 x clamp_unit(2 |p - 0.3|): light reaches every offset
    // nearer than the radius.
    const ReachCase cases[] = {
        {"in focus, radius 1", depth_of_p(0.3), 0},
        {"a little nearer, radius 3.5", depth_of_p(0.45625), 3},
        {"a little farther, radius 3.5", depth_of_p(0.14375), 3},
        {"the far plane, radius 5.8", 1.0f, 5},
        {"nearer than 0.4276, radius 9", 0.3f, 8},
        {"the near plane, radius 9", 0.0f, 8},
    };
    const int side = 25;
    const int centre = 12;
    for (const ReachCase& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<uint8_t> rgb((size_t)side * side * 3, 0);
        std::vector<float> depth((size_t)side * side, c.depth);
        std::vector<uint8_t> bgr((size_t)side * side * 3, 0);
        for (int j = 0; j < 3; j++) rgb[(size_t)(centre * side + centre) * 3 + j] = 255;
        focus_blur(rgb.data(), depth.data(), side, side, bgr.data());
        auto at = [&](int x, int y) { return (int)bgr[(size_t)(y * side + x) * 3]; };
        for (int k = 0; k <= centre; k++) {
            const bool lit = k <= c.reach;
            EXPECT_EQ(at(centre + k, centre) > 0, lit) << "right " << k;
            EXPECT_EQ(at(centre - k, centre) > 0, lit) << "left " << k;
            EXPECT_EQ(at(centre, centre + k) > 0, lit) << "up " << k;
            EXPECT_EQ(at(centre, centre - k) > 0, lit) << "down " << k;
        }
        // All of the light is kept, whatever the radius: the levels add up to
        // the source's 255, give or take the rounding of each pixel.
        int total = 0;
        int lit_pixels = 0;
        for (size_t i = 0; i < bgr.size(); i += 3) {
            total += bgr[i];
            lit_pixels += bgr[i] > 0;
        }
        EXPECT_NEAR(total, 255, lit_pixels / 2 + 1);
    }
}

// The splat as plainly as it can be written: every pixel, channel, row and
// column offset in turn, each addition truncated, divided by the sum of the
// disc's weights, the total rounded to a level.
std::vector<uint8_t> plain_focus_blur(const std::vector<uint8_t>& rgb, const std::vector<float>& depth, int w, int h)
{
    std::vector<uint32_t> acc((size_t)w * h * 3, 0);
    for (int y = 0; y < h; y++) {
        for (int x = 0; x < w; x++) {
            const size_t i = (size_t)(y * w + x);
            const float p = (float)std::pow((double)(1.0f - depth[i]), 0.4);
            const float radius = 1.0f + 8.0f * clamp_unit((float)(2.0 * std::fabs((double)p - 0.3)));
            const int r = (int)radius;
            auto weight = [&](int dx, int dy) {
                return clamp_unit((float)((double)radius - std::sqrt((double)(dx * dx + dy * dy))));
            };
            double sum = 0.0;
            for (int dy = -(r + 1); dy <= r + 1; dy++)
                for (int dx = -(r + 1); dx <= r + 1; dx++) sum += weight(dx, dy);
            for (int j = 0; j < 3; j++) {
                for (int dy = -(r + 1); dy <= r + 1; dy++) {
                    for (int dx = -(r + 1); dx <= r + 1; dx++) {
                        const int tx = std::min(std::max(x + dx, 0), w - 1);
                        const int ty = std::min(std::max(y + dy, 0), h - 1);
                        uint32_t& a = acc[(size_t)(ty * w + tx) * 3 + j];
                        a = (uint32_t)((double)a + rgb[i * 3 + j] * 65536.0 * weight(dx, dy) / sum);
                    }
                }
            }
        }
    }
    std::vector<uint8_t> bgr((size_t)w * h * 3, 0);
    for (size_t i = 0; i < (size_t)w * h; i++)
        for (int j = 0; j < 3; j++) bgr[i * 3 + (2 - j)] = (uint8_t)clamp_byte((int)((acc[i * 3 + j] + 32768u) >> 16));
    return bgr;
}

TEST(FocusBlur, MatchesThePlainSplatExactly)
{
    // Random colours (some black) and depths over the whole range, with runs
    // of equal depth as in a real frame, in sizes wider and narrower than the
    // largest disc.
    const int sizes[][2] = {{40, 30}, {7, 5}, {1, 1}, {23, 2}};
    uint32_t seed = 12345;
    auto next = [&]() {
        seed = seed * 1103515245u + 12345u;
        return (seed >> 8) & 0xFFFF;
    };
    for (const auto& size : sizes) {
        const int w = size[0];
        const int h = size[1];
        SCOPED_TRACE(testing::Message() << w << " x " << h);
        std::vector<uint8_t> rgb((size_t)w * h * 3, 0);
        std::vector<float> depth((size_t)w * h, 1.0f);
        float run_depth = 1.0f;
        for (size_t i = 0; i < depth.size(); i++) {
            if (next() % 4 == 0) run_depth = next() % 5 == 0 ? 1.0f : (float)(next() % 10001) / 10000.0f;
            depth[i] = run_depth;
            const bool black = next() % 3 == 0;
            for (int j = 0; j < 3; j++) rgb[i * 3 + j] = black ? 0 : (uint8_t)(next() % 256);
        }
        std::vector<uint8_t> bgr((size_t)w * h * 3, 0);
        focus_blur(rgb.data(), depth.data(), w, h, bgr.data());
        const std::vector<uint8_t> expected = plain_focus_blur(rgb, depth, w, h);
        int different = 0;
        for (size_t i = 0; i < bgr.size(); i++) different += bgr[i] != expected[i];
        EXPECT_EQ(different, 0);
    }
}

TEST(FocusBlur, SharpDepthKeepsAnEdgeSharp)
{
    // Left half black, right half white, all at the sharp depth.
    const int w = 16;
    const int h = 4;
    std::vector<uint8_t> rgb((size_t)w * h * 3, 0);
    std::vector<float> depth((size_t)w * h, 0.9507f);
    std::vector<uint8_t> bgr((size_t)w * h * 3, 0);
    for (int y = 0; y < h; y++)
        for (int x = w / 2; x < w; x++)
            for (int j = 0; j < 3; j++) rgb[(size_t)(y * w + x) * 3 + j] = 255;
    focus_blur(rgb.data(), depth.data(), w, h, bgr.data());
    for (int y = 0; y < h; y++) {
        EXPECT_EQ(bgr[(size_t)(y * w + w / 2 - 1) * 3], 0);
        EXPECT_EQ(bgr[(size_t)(y * w + w / 2) * 3], 255);
    }
    // The same edge in the far background is blurred across it.
    std::fill(depth.begin(), depth.end(), 1.0f);
    focus_blur(rgb.data(), depth.data(), w, h, bgr.data());
    EXPECT_GT(bgr[(size_t)(w / 2 - 1) * 3], 0);
    EXPECT_LT(bgr[(size_t)(w / 2) * 3], 255);
}

}  // namespace
