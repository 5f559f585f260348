// The six background pictures: one deep-space backdrop (nebulae, a starry
// band, bright stars) defined over directions, sampled for every texel of
// every box face, so neighbouring faces meet without seams.
#include "tools/data_tool.h"

#include <algorithm>
#include <cassert>
#include <cmath>

namespace {

constexpr int SIDE = 512;
constexpr float LAST = float(SIDE - 1);

struct Vec3 {
    float x, y, z;
};

Vec3 add(Vec3 a, Vec3 b)
{
    return {a.x + b.x, a.y + b.y, a.z + b.z};
}
Vec3 scale(Vec3 a, float k)
{
    return {a.x * k, a.y * k, a.z * k};
}
float dot(Vec3 a, Vec3 b)
{
    return a.x * b.x + a.y * b.y + a.z * b.z;
}
Vec3 cross(Vec3 a, Vec3 b)
{
    return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}
Vec3 normalise(Vec3 a)
{
    return scale(a, 1.0f / std::sqrt(dot(a, a)));
}
Vec3 mix(Vec3 a, Vec3 b, float t)
{
    return add(scale(a, 1.0f - t), scale(b, t));
}

float smoothstep(float lo, float hi, float x)
{
    float t = std::clamp((x - lo) / (hi - lo), 0.0f, 1.0f);
    return t * t * (3.0f - 2.0f * t);
}

// Matrix of a rotation by 'degrees' about an axis, as the GL builds it.
void rotation(float degrees, float ax, float ay, float az, double m[9])
{
    double len = std::sqrt(double(ax) * ax + double(ay) * ay + double(az) * az);
    double x = ax / len, y = ay / len, z = az / len;
    double a = double(degrees) * 3.14159265358979323846 / 180.0;
    double c = std::cos(a), s = std::sin(a), k = 1.0 - c;
    double r[9] = {x * x * k + c,     x * y * k - z * s, x * z * k + y * s, y * x * k + z * s, y * y * k + c,
                   y * z * k - x * s, x * z * k - y * s, y * z * k + x * s, z * z * k + c};
    std::copy(r, r + 9, m);
}

// Face record from the box's face table: first rotation, then the second
// (applied to the unit face before the first). Quarter turns only, so every
// entry is exactly -1, 0 or 1.
BoxFace make_face(int texture_index, float first_degrees, float second_degrees_about_z)
{
    double a[9], b[9];
    rotation(first_degrees, 0, 1, 0, a);
    rotation(second_degrees_about_z, 0, 0, 1, b);
    BoxFace face;
    face.texture_index = texture_index;
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c) {
            double v = 0.0;
            for (int k = 0; k < 3; ++k) v += a[r * 3 + k] * b[k * 3 + c];
            face.matrix[r * 3 + c] = float(std::round(v));
            assert(std::fabs(v - std::round(v)) < 1e-9);
        }
    return face;
}

// A deterministic point on the unit sphere from two uniform numbers.
Vec3 sphere_direction(float u, float v)
{
    float z = 2.0f * u - 1.0f;
    float r = std::sqrt(std::max(0.0f, 1.0f - z * z));
    float a = 6.2831853f * v;
    return {r * std::cos(a), r * std::sin(a), z};
}

// The starry band across the sky (like a galaxy's disc seen from inside).
const Vec3 BAND_POLE = normalise({0.35f, 0.83f, 0.44f});

float band_weight(Vec3 d)
{
    float lat = dot(d, BAND_POLE);
    return std::exp(-lat * lat / (2.0f * 0.22f * 0.22f));
}

// Bright clouds at fixed places, so every face has its own landmark.
struct Cloud {
    Vec3 centre;
    float radius;  // angular size, as a chord length
    Vec3 colour;
};

const Cloud clouds[] = {
    {normalise({1.0f, 0.25f, -0.3f}), 0.75f, {0.95f, 0.32f, 0.62f}},  // rose, ahead
    {normalise({-0.6f, 0.5f, 0.8f}), 0.7f, {0.25f, 0.62f, 1.0f}},     // blue
    {normalise({-0.3f, -0.8f, -0.6f}), 0.8f, {0.55f, 0.3f, 1.0f}},    // violet, low
    {normalise({0.2f, 0.95f, -0.1f}), 0.6f, {0.2f, 0.85f, 0.8f}},     // teal, overhead
    {normalise({-0.9f, -0.1f, -0.5f}), 0.65f, {1.0f, 0.55f, 0.25f}},  // amber
    {normalise({0.5f, -0.6f, 0.75f}), 0.6f, {0.9f, 0.25f, 0.35f}},    // red
};

// Gas and dust at direction d (unit), before the stars.
Vec3 nebula(Vec3 d)
{
    // Domain warp: the clouds curl instead of looking like plain noise.
    float wx = fractal_noise(d.x * 1.7f + 3.1f, d.y * 1.7f, d.z * 1.7f, 4);
    float wy = fractal_noise(d.x * 1.7f, d.y * 1.7f + 7.7f, d.z * 1.7f, 4);
    float wz = fractal_noise(d.x * 1.7f, d.y * 1.7f, d.z * 1.7f + 1.9f, 4);
    Vec3 q = add(scale(d, 2.2f), scale({wx, wy, wz}, 0.9f));
    float gas = fractal_noise(q.x, q.y, q.z, 6);
    float hue = fractal_noise(d.x * 1.3f + 11.0f, d.y * 1.3f, d.z * 1.3f, 3);
    float dust = fractal_noise(q.x * 2.1f + 5.0f, q.y * 2.1f, q.z * 2.1f, 5);

    float band = band_weight(d);
    Vec3 colour = {0.006f, 0.008f, 0.022f};  // the dark between
    // Wide faint veil everywhere, stronger along the band.
    float veil = smoothstep(-0.35f, 0.7f, gas) * (0.05f + 0.2f * band);
    Vec3 veil_colour = mix(Vec3{0.35f, 0.2f, 0.7f}, Vec3{0.15f, 0.45f, 0.75f}, smoothstep(-0.5f, 0.5f, hue));
    colour = add(colour, scale(veil_colour, veil));
    // The band's diffuse glow of unresolved stars, warm at its centre line.
    float glow = band * band * (0.55f + 0.45f * fractal_noise(d.x * 5.0f, d.y * 5.0f, d.z * 5.0f, 4));
    colour = add(colour, scale(Vec3{0.55f, 0.48f, 0.42f}, 0.16f * std::max(0.0f, glow)));
    for (const Cloud& c : clouds) {
        Vec3 off = add(d, scale(c.centre, -1.0f));
        float near = std::exp(-dot(off, off) / (c.radius * c.radius));
        float density = near * smoothstep(-0.25f, 0.8f, gas + 0.5f * near);
        // Brighter filaments inside the cloud.
        float filaments = std::pow(std::max(0.0f, 1.0f - std::fabs(gas * 1.6f - 0.3f)), 4.0f) * near;
        Vec3 tint = mix(c.colour, Vec3{1.0f, 0.92f, 0.85f}, 0.3f * filaments);
        colour = add(colour, scale(tint, 0.55f * density + 0.6f * filaments));
    }
    // Dark dust lanes cut through gas and band alike.
    float lanes = smoothstep(0.05f, 0.55f, dust) * (0.35f + 0.5f * band);
    return scale(colour, 1.0f - std::min(0.85f, lanes));
}

struct Star {
    Vec3 direction;
    Vec3 colour;
    float brightness;
    float sigma;  // angular radius of the core, radians
    bool spikes;  // diffraction cross on the brightest
};

std::vector<Star> make_stars()
{
    Rng rng = make_rng(1999);
    std::vector<Star> stars;
    const Vec3 tints[4] = {{0.75f, 0.85f, 1.0f}, {1.0f, 1.0f, 1.0f}, {1.0f, 0.9f, 0.72f}, {1.0f, 0.75f, 0.6f}};
    auto add_star = [&](Vec3 dir, float brightness) {
        Star s;
        s.direction = dir;
        s.colour = tints[rng_next(rng) % 4];
        s.brightness = brightness;
        s.sigma = 0.0021f + 0.0022f * std::min(1.0f, brightness);
        s.spikes = false;
        stars.push_back(s);
    };
    // Even field.
    for (int i = 0; i < 9000; ++i) {
        Vec3 d = sphere_direction(rng_unit(rng), rng_unit(rng));
        float u = rng_unit(rng);
        add_star(d, 0.05f + 0.9f * std::pow(u, 9.0f));
    }
    // Denser, fainter crowd along the band.
    for (int placed = 0; placed < 9000;) {
        Vec3 d = sphere_direction(rng_unit(rng), rng_unit(rng));
        float u = rng_unit(rng);
        float keep = rng_unit(rng);
        if (keep > band_weight(d)) continue;
        add_star(d, 0.035f + 0.35f * std::pow(u, 8.0f));
        ++placed;
    }
    // A few bright ones with a cross of spikes.
    for (int i = 0; i < 22; ++i) {
        Vec3 d = sphere_direction(rng_unit(rng), rng_unit(rng));
        add_star(d, 1.2f + 1.6f * rng_unit(rng));
        stars.back().sigma = 0.0035f;
        stars.back().spikes = i < 10;
    }
    return stars;
}

// Unit direction of texel (i, j) on a face.
Vec3 texel_direction(int face, int i, int j)
{
    float p[3];
    box_point(face, float(i) / LAST, float(j) / LAST, p);
    return normalise({p[0], p[1], p[2]});
}

// Light of one star at direction d (unit).
Vec3 star_light(const Star& s, Vec3 d)
{
    Vec3 off = add(d, scale(s.direction, -1.0f));
    float r2 = dot(off, off);
    float core = std::exp(-r2 / (2.0f * s.sigma * s.sigma));
    float halo = 0.05f * std::exp(-r2 / (2.0f * 0.012f * 0.012f));
    float light = s.brightness * (core + (s.brightness > 1.0f ? halo : 0.0f));
    if (s.spikes) {
        // Two thin lines through the star, fading outward.
        Vec3 u = normalise(cross(s.direction, Vec3{0.3f, 1.0f, 0.1f}));
        Vec3 v = cross(s.direction, u);
        float x = dot(off, u), y = dot(off, v);
        const float WIDTH = 0.0017f, LENGTH = 0.022f;
        float spike_x = std::exp(-std::fabs(x) / LENGTH) * std::exp(-y * y / (2.0f * WIDTH * WIDTH));
        float spike_y = std::exp(-std::fabs(y) / LENGTH) * std::exp(-x * x / (2.0f * WIDTH * WIDTH));
        light += 0.45f * s.brightness * (spike_x + spike_y);
    }
    return scale(s.colour, light);
}

// Adds every star to the face's light, visiting only texels near it.
void splat_stars(int face, const std::vector<Star>& stars, const std::vector<Vec3>& directions,
                 std::vector<Vec3>& light)
{
    const float* m = box_faces[face].matrix;
    for (const Star& s : stars) {
        // The star in unit-face coordinates (inverse = transpose).
        Vec3 d = s.direction;
        float px = m[0] * d.x + m[3] * d.y + m[6] * d.z;
        float py = m[1] * d.x + m[4] * d.y + m[7] * d.z;
        float pz = m[2] * d.x + m[5] * d.y + m[8] * d.z;
        if (px < 0.4f) continue;
        float y = py / px, z = pz / px;
        float centre_i = (z + 1.0f) * 0.5f * LAST;
        float centre_j = (1.0f - y) * 0.5f * LAST;
        float reach = s.spikes ? 0.09f : s.brightness > 1.0f ? 0.04f : 4.0f * s.sigma;
        // A texel spans at least (2 / 511) / (1 + y^2 + z^2) radians.
        int radius = int(std::ceil(reach * LAST * 0.5f * (1.0f + y * y + z * z))) + 1;
        int i0 = std::max(0, int(centre_i) - radius), i1 = std::min(SIDE - 1, int(centre_i) + radius);
        int j0 = std::max(0, int(centre_j) - radius), j1 = std::min(SIDE - 1, int(centre_j) + radius);
        for (int j = j0; j <= j1; ++j)
            for (int i = i0; i <= i1; ++i) {
                size_t k = size_t(j) * SIDE + size_t(i);
                light[k] = add(light[k], star_light(s, directions[k]));
            }
    }
}

}  // namespace

const BoxFace box_faces[6] = {
    make_face(0, 0.0f, 0.0f),   make_face(5, 90.0f, 0.0f),  make_face(3, 180.0f, 0.0f),
    make_face(2, 270.0f, 0.0f), make_face(1, 90.0f, 90.0f), make_face(4, -90.0f, -90.0f),
};

// Unit face corner table: s runs from z = -1 to z = +1, t = 0 is y = +1.
void box_point(int face, float s, float t, float out[3])
{
    float p[3] = {1.0f, 1.0f - 2.0f * t, 2.0f * s - 1.0f};
    const float* m = box_faces[face].matrix;
    for (int r = 0; r < 3; ++r) out[r] = m[r * 3] * p[0] + m[r * 3 + 1] * p[1] + m[r * 3 + 2] * p[2];
}

std::vector<Picture> draw_backdrop()
{
    std::vector<Star> stars = make_stars();
    std::vector<Picture> pictures(6);
    for (int face = 0; face < 6; ++face) {
        std::vector<Vec3> directions(size_t(SIDE) * SIDE);
        std::vector<Vec3> light(size_t(SIDE) * SIDE);
        for (int j = 0; j < SIDE; ++j)
            for (int i = 0; i < SIDE; ++i) {
                size_t k = size_t(j) * SIDE + size_t(i);
                directions[k] = texel_direction(face, i, j);
                light[k] = nebula(directions[k]);
            }
        splat_stars(face, stars, directions, light);
        Picture picture = make_picture(SIDE, SIDE);
        for (size_t k = 0; k < light.size(); ++k) {
            // Soft shoulder: bright stars and cloud cores saturate gently.
            picture.rgb[k * 3 + 0] = 1.0f - std::exp(-1.5f * light[k].x);
            picture.rgb[k * 3 + 1] = 1.0f - std::exp(-1.5f * light[k].y);
            picture.rgb[k * 3 + 2] = 1.0f - std::exp(-1.5f * light[k].z);
        }
        pictures[size_t(box_faces[face].texture_index)] = std::move(picture);
    }
    return pictures;
}

float box_seam_error(const Picture faces_by_texture[6], float* mean_out)
{
    float worst = 0.0f;
    double sum = 0.0;
    int64_t count = 0;
    for (int face = 0; face < 6; ++face) {
        const Picture& a = faces_by_texture[box_faces[face].texture_index];
        for (int k = 0; k < 4 * SIDE; ++k) {
            // Walk the four borders of the face.
            int side = k / SIDE, n = k % SIDE;
            int i = side == 0 ? n : side == 1 ? n : side == 2 ? 0 : SIDE - 1;
            int j = side == 0 ? 0 : side == 1 ? SIDE - 1 : n;
            float w[3];
            box_point(face, float(i) / LAST, float(j) / LAST, w);
            for (int other = 0; other < 6; ++other) {
                if (other == face) continue;
                const float* m = box_faces[other].matrix;
                float px = m[0] * w[0] + m[3] * w[1] + m[6] * w[2];
                float py = m[1] * w[0] + m[4] * w[1] + m[7] * w[2];
                float pz = m[2] * w[0] + m[5] * w[1] + m[8] * w[2];
                if (std::fabs(px - 1.0f) > 1e-5f) continue;
                int oi = int(std::lround((pz + 1.0f) * 0.5f * LAST));
                int oj = int(std::lround((1.0f - py) * 0.5f * LAST));
                const Picture& b = faces_by_texture[box_faces[other].texture_index];
                const float* pa = &a.rgb[(size_t(j) * SIDE + size_t(i)) * 3];
                const float* pb = &b.rgb[(size_t(oj) * SIDE + size_t(oi)) * 3];
                for (int c = 0; c < 3; ++c) {
                    float diff = std::fabs(pa[c] - pb[c]);
                    worst = std::max(worst, diff);
                    sum += diff;
                    ++count;
                }
            }
        }
    }
    if (mean_out != nullptr) *mean_out = count > 0 ? float(sum / double(count)) : 0.0f;
    return worst;
}
