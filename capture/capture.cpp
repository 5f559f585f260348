// The two capture commands: the frame on screen saved as a numbered BMP file,
// unchanged or through a depth-of-field blur computed from its depth buffer.
#include "capture/capture.h"
#include "platform/platform.h"
#include "render/render.h"  // read_frame_pixels, push_attributes, pop_attributes

#include <GL/gl.h>
#include <cassert>
#include <cerrno>
#include <cmath>
#include <climits>
#include <cstdio>
#include <cstring>
#include <unordered_map>
#include <vector>

// Written only by take_screenshot and take_focus_shot respectively: the
// lowest file number each may take next.
int screenshot_count = 0;
int focus_shot_count = 0;

void read_frame(uint8_t* rows, bool bgr)
{
    read_frame_pixels(bgr ? FRAME_BGR : FRAME_RGB, screen_width, screen_height, rows);
}

// Window depths of the frame last drawn: 0 at the near plane, 1 at the far plane.
static void read_depth(float* depth, int width, int height)
{
    push_attributes(GL_PIXEL_MODE_BIT);
    glPixelTransferf(GL_DEPTH_SCALE, 1.0f);
    glPixelTransferf(GL_DEPTH_BIAS, 0.0f);
    read_frame_pixels(FRAME_DEPTH, width, height, depth);
    pop_attributes();
}

// Saves the picture as "zor%05i.bmp" with the lowest number at or above the
// counter whose file does not exist yet, so no command ever replaces a file
// (an earlier run's or the other command's). The counter moves on only when a
// file was written; otherwise one line on standard error and the show goes on.
static void save_numbered(int& counter, int width, int height, const uint8_t* bgr)
{
    char name[32] = {0};
    int reason = 0;
    for (int number = counter; number < INT_MAX; number++) {
        snprintf(name, sizeof name, "zor%05i.bmp", number);
        errno = 0;
        if (write_bmp(name, width, height, bgr, true)) {
            counter += 1;
            return;
        }
        reason = errno;
        if (reason != EEXIST) break;
    }
    fprintf(stderr, "ZIRN: cannot write %s: %s\n", name, reason ? strerror(reason) : "the write failed");
}

void take_screenshot()
{
    const int width = screen_width;
    const int height = screen_height;
    assert(width > 0 && height > 0);
    std::vector<uint8_t> pixels((size_t)width * (size_t)height * 3u, 0);
    read_frame(pixels.data(), true);
    save_numbered(screenshot_count, width, height, pixels.data());
}

// Largest splat reach: radius 9 truncated, plus one.
static const int MAX_REACH = 10;
static const int MAX_SIDE = 2 * MAX_REACH + 1;

// One blur disc: the weight of every offset and the span of offsets per row
// whose weight is not 0 (the disc is convex, so each row's span is one run).
struct SplatDisc {
    float radius = -1.0f;
    int reach = 0;             // r + 1: offsets run from -reach to reach
    double weight_sum = 0.0;   // the divisor that keeps a uniform frame's level
    int span[MAX_SIDE] = {0};  // per row: weights are non-zero for |dx| < span
    float weight[MAX_SIDE][MAX_SIDE] = {{0.0f}};
};

// Blur radius from 1 (sharp, at window depth 0.9507) to 9 (near).
static float blur_radius(float depth)
{
    const float p = (float)pow((double)(1.0f - depth), 0.4);
    return 1.0f + 8.0f * clamp_unit((float)(2.0 * fabs((double)p - 0.3)));
}

static void make_disc(SplatDisc& disc, float radius, std::unordered_map<uint32_t, double>& weight_sums)
{
    disc.radius = radius;
    disc.reach = (int)radius + 1;
    assert(disc.reach >= 1 && disc.reach <= MAX_REACH);
    const int reach = disc.reach;
    for (int dy = -reach; dy <= reach; dy++) {
        int span = 0;
        for (int dx = -reach; dx <= reach; dx++) {
            const float w = clamp_unit((float)((double)radius - sqrt((double)(dx * dx + dy * dy))));
            disc.weight[dy + reach][dx + reach] = w;
            const int distance = dx < 0 ? -dx : dx;
            if (w > 0.0f && distance >= span) span = distance + 1;
        }
        disc.span[dy + reach] = span;
    }
    // The sum of a radius's weights is formed once, in row order, and kept.
    uint32_t key = 0;
    memcpy(&key, &radius, sizeof key);
    const auto known = weight_sums.find(key);
    if (known != weight_sums.end()) {
        disc.weight_sum = known->second;
        return;
    }
    double sum = 0.0;
    for (int row = 0; row <= 2 * reach; row++)
        for (int column = 0; column <= 2 * reach; column++) sum += disc.weight[row][column];
    weight_sums.emplace(key, sum);
    disc.weight_sum = sum;
}

// One addition of the splat: the accumulator (16.16 fixed point) grows by the
// source's share, truncated toward zero. With the weights summing to
// weight_sum every accumulator stays far below 2^32 (a corner pixel gathers at
// most 121 whole pixels of 255).
static inline void splat_add(uint32_t* acc, const double* source, float w, double weight_sum)
{
    for (int j = 0; j < 3; j++) acc[j] = (uint32_t)((double)acc[j] + source[j] * (double)w / weight_sum);
}

void focus_blur(const uint8_t* rgb, const float* depth, int width, int height, uint8_t* bgr)
{
    assert(width > 0 && height > 0);
    const size_t pixel_count = (size_t)width * (size_t)height;
    std::vector<uint32_t> acc(pixel_count * 3u, 0u);
    std::unordered_map<uint32_t, double> weight_sums;
    SplatDisc disc;
    float last_depth = NAN;
    float radius = 1.0f;

    for (int y = 0; y < height; y++) {
        for (int x = 0; x < width; x++) {
            const size_t i = (size_t)y * (size_t)width + (size_t)x;
            const uint8_t* s = rgb + i * 3u;
            // A black source adds exactly 0 everywhere.
            if (s[0] == 0 && s[1] == 0 && s[2] == 0) continue;
            if (!(depth[i] == last_depth)) {
                last_depth = depth[i];
                radius = blur_radius(depth[i]);
            }
            if (radius != disc.radius) make_disc(disc, radius, weight_sums);
            // s x 65536 is exact, and so is its product with any weight.
            const double source[3] = {s[0] * 65536.0, s[1] * 65536.0, s[2] * 65536.0};
            const int reach = disc.reach;
            for (int dy = -reach; dy <= reach; dy++) {
                const int span = disc.span[dy + reach];
                if (span == 0) continue;
                const int ty = y + dy < 0 ? 0 : y + dy > height - 1 ? height - 1 : y + dy;
                uint32_t* row = acc.data() + (size_t)ty * (size_t)width * 3u;
                const float* weights = disc.weight[dy + reach] + reach;
                // Offsets whose weight is 0 add nothing; only the run of
                // non-zero weights is visited, left to right as before.
                const int first = -(span - 1);
                const int last = span - 1;
                if (x + first >= 0 && x + last <= width - 1) {
                    uint32_t* target = row + (size_t)(x + first) * 3u;
                    for (int dx = first; dx <= last; dx++, target += 3)
                        splat_add(target, source, weights[dx], disc.weight_sum);
                } else {
                    // Offsets that leave the picture pile onto its edge pixels.
                    for (int dx = first; dx <= last; dx++) {
                        const int tx = x + dx < 0 ? 0 : x + dx > width - 1 ? width - 1 : x + dx;
                        splat_add(row + (size_t)tx * 3u, source, weights[dx], disc.weight_sum);
                    }
                }
            }
        }
    }
    // Each truncated addition loses under 1/65536 of a level; rounding the
    // total keeps a uniform frame at its level instead of one below it.
    for (size_t i = 0; i < pixel_count; i++) {
        for (int j = 0; j < 3; j++) {
            const uint64_t level = ((uint64_t)acc[i * 3u + (size_t)j] + 32768u) >> 16;
            bgr[i * 3u + (size_t)(2 - j)] = (uint8_t)clamp_byte((int)(level > 255u ? 255u : level));
        }
    }
}

void take_focus_shot()
{
    const int width = screen_width;
    const int height = screen_height;
    assert(width > 0 && height > 0);
    const size_t pixel_count = (size_t)width * (size_t)height;
    std::vector<uint8_t> colour(pixel_count * 3u, 0);
    std::vector<float> depth(pixel_count, 0.0f);
    read_frame(colour.data(), false);
    read_depth(depth.data(), width, height);
    std::vector<uint8_t> picture(pixel_count * 3u, 0);
    focus_blur(colour.data(), depth.data(), width, height, picture.data());
    save_numbered(focus_shot_count, width, height, picture.data());
}
