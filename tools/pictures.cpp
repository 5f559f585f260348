// The metal environment (sphere) map and the glowing grid tile.
#include "tools/data_tool.h"

#include <algorithm>
#include <cmath>

namespace {

constexpr float PI_F = 3.14159265f;

struct Rgb {
    float r, g, b;
};

Rgb lerp(Rgb a, Rgb b, float t)
{
    return {a.r + (b.r - a.r) * t, a.g + (b.g - a.g) * t, a.b + (b.b - a.b) * t};
}

// Light arriving from direction (x, y, z) in eye space (y up, z towards the
// viewer): sky, a hilly horizon, dark ground, a sun and two strip lights.
Rgb environment(float x, float y, float z)
{
    float azimuth = std::atan2(x, z);  // 0 straight behind the viewer
    Rgb c;
    // Distant hills: a ragged silhouette just above the horizon.
    float hills = 0.035f + 0.045f * std::max(0.0f, gradient_noise(azimuth * 1.6f, 0.5f, 0.0f) +
                                                       0.5f * gradient_noise(azimuth * 5.0f, 1.5f, 0.0f));
    if (y >= hills) {
        float h = std::min(1.0f, (y - hills) / (1.0f - hills));
        c = lerp({0.95f, 0.96f, 1.0f}, {0.27f, 0.45f, 0.82f}, std::pow(h, 0.5f));
        // Faint streaks of cloud low in the sky.
        float cloud = fractal_noise(x * 2.0f, y * 9.0f, z * 2.0f, 4);
        float amount = std::max(0.0f, cloud) * 0.35f * std::exp(-h * 3.0f);
        c = lerp(c, {1.0f, 1.0f, 1.0f}, amount);
    } else if (y >= 0.0f) {
        // The hills, lit a little from the sky.
        c = lerp({0.2f, 0.22f, 0.27f}, {0.36f, 0.4f, 0.47f}, y / hills);
    } else {
        float g = std::min(1.0f, -y);
        c = lerp({0.2f, 0.17f, 0.14f}, {0.025f, 0.022f, 0.025f}, std::pow(g, 0.45f));
        // Furrows of a ploughed plain, converging towards the horizon.
        float furrow = 0.5f + 0.5f * std::sin(azimuth * 40.0f + 3.0f * gradient_noise(x * 3.0f, z * 3.0f, 0.7f));
        float k = 1.0f - 0.25f * furrow * (1.0f - g);
        c = {c.r * k, c.g * k, c.b * k};
    }
    // A bright rim of light along the horizon.
    float rim = std::exp(-(y * y) / (2.0f * 0.012f * 0.012f)) * 0.35f;
    c = {c.r + rim, c.g + rim * 0.95f, c.b + rim * 0.85f};

    // Sun, high and to the right, in front of the object: small, hard, white.
    const float sun[3] = {0.42f, 0.62f, 0.66f};
    float cos_sun =
        (x * sun[0] + y * sun[1] + z * sun[2]) / std::sqrt(sun[0] * sun[0] + sun[1] * sun[1] + sun[2] * sun[2]);
    float angle = std::acos(std::clamp(cos_sun, -1.0f, 1.0f));
    float sun_light = (angle < 0.06f ? 3.0f : 0.0f) + 0.6f * std::exp(-angle / 0.09f);
    c = {c.r + sun_light, c.g + sun_light * 0.97f, c.b + sun_light * 0.9f};

    // Two tall strip lights to the upper left, as in a photo studio.
    float elevation = std::asin(std::clamp(y, -1.0f, 1.0f));
    const float strip_azimuth[2] = {-0.95f, -0.55f};
    for (float a : strip_azimuth) {
        if (std::fabs(azimuth - a) < 0.05f && elevation > 0.25f && elevation < 0.9f) c = {2.0f, 2.0f, 2.0f};
    }
    // Small lamps on the horizon.
    const float lamp_azimuth[3] = {0.9f, 1.7f, -2.1f};
    for (float a : lamp_azimuth) {
        float da = azimuth - a, de = elevation - 0.03f;
        float lamp = std::exp(-(da * da + de * de) / (2.0f * 0.012f * 0.012f)) * 2.0f;
        c = {c.r + lamp, c.g + lamp * 0.85f, c.b + lamp * 0.6f};
    }
    return c;
}

}  // namespace

// Sphere map as the GL's sphere-map generation reads it: texture s grows to
// the right with the reflection's x, and t with the reflection's y. The
// picture's top row is t = 0, so the sky (upward reflections) fills the lower
// half of the file and shows above the horizon on the objects.
Picture draw_metal()
{
    constexpr int SIDE = 256;
    constexpr int SUB = 4;  // 4 x 4 samples per pixel smooth the hard edges
    Picture p = make_picture(SIDE, SIDE);
    for (int py = 0; py < SIDE; ++py)
        for (int px = 0; px < SIDE; ++px) {
            Rgb sum = {0.0f, 0.0f, 0.0f};
            for (int sy = 0; sy < SUB; ++sy)
                for (int sx = 0; sx < SUB; ++sx) {
                    float u = (float(px) + (float(sx) + 0.5f) / SUB) / (SIDE / 2) - 1.0f;
                    float v = (float(py) + (float(sy) + 0.5f) / SUB) / (SIDE / 2) - 1.0f;
                    // Outside the disc repeat the rim, so filtering finds no dark edge.
                    float r2 = u * u + v * v;
                    if (r2 > 0.995f) {
                        float k = std::sqrt(0.995f / r2);
                        u *= k;
                        v *= k;
                        r2 = 0.995f;
                    }
                    // Surface normal (u, v, nz); reflection of a view along -z.
                    float nz = std::sqrt(1.0f - r2);
                    Rgb e = environment(2.0f * nz * u, 2.0f * nz * v, 2.0f * nz * nz - 1.0f);
                    sum = {sum.r + e.r, sum.g + e.g, sum.b + e.b};
                }
            float* out = pixel_at(p, px, py);
            float n = 1.0f / (SUB * SUB);
            // Soft clip so the lights stay white instead of banding.
            out[0] = 1.0f - std::exp(-1.6f * sum.r * n);
            out[1] = 1.0f - std::exp(-1.6f * sum.g * n);
            out[2] = 1.0f - std::exp(-1.6f * sum.b * n);
        }
    return p;
}

// Thin bright lines every 32 texels with a soft halo, brighter every 128,
// a small spark where they cross. The lines sit on multiples of 32 measured
// between texels, so the tile wraps without a seam.
Picture draw_grid()
{
    constexpr int SIDE = 256;
    constexpr int SUB = 4;
    Picture p = make_picture(SIDE, SIDE);
    auto distance_to_line = [](float x, float period) {
        float m = std::fmod(std::fmod(x, period) + period, period);
        return std::min(m, period - m);
    };
    auto line = [](float d, float strength) {
        return strength * (std::exp(-d * d / (2.0f * 0.5f * 0.5f)) + 0.22f * std::exp(-d / 2.5f));
    };
    for (int py = 0; py < SIDE; ++py)
        for (int px = 0; px < SIDE; ++px) {
            float core = 0.0f, glow = 0.0f;
            for (int sy = 0; sy < SUB; ++sy)
                for (int sx = 0; sx < SUB; ++sx) {
                    float x = float(px) + (float(sx) + 0.5f) / SUB;
                    float y = float(py) + (float(sy) + 0.5f) / SUB;
                    float dx = distance_to_line(x, 32.0f), dy = distance_to_line(y, 32.0f);
                    float major_x = distance_to_line(x, 128.0f) < 16.0f ? 1.0f : 0.6f;
                    float major_y = distance_to_line(y, 128.0f) < 16.0f ? 1.0f : 0.6f;
                    float lx = line(dx, major_x), ly = line(dy, major_y);
                    float spark = 0.9f * std::exp(-(dx * dx + dy * dy) / (2.0f * 1.6f * 1.6f));
                    core += std::max(lx, ly) + 0.5f * std::min(lx, ly) + spark;
                    glow += 0.08f * std::exp(-std::min(dx, dy) / 6.0f);
                }
            float n = 1.0f / (SUB * SUB);
            core *= n;
            glow *= n;
            float* out = pixel_at(p, px, py);
            // White-cyan cores in a blue haze.
            out[0] = 1.0f - std::exp(-(0.55f * core + 0.05f * glow) * 1.6f);
            out[1] = 1.0f - std::exp(-(0.95f * core + 0.35f * glow) * 1.6f);
            out[2] = 1.0f - std::exp(-(1.0f * core + 1.0f * glow) * 1.6f);
        }
    return p;
}
