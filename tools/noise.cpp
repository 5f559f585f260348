// Smooth 3D gradient noise and its fractal sums, from a permutation table
// shuffled with a fixed seed (the same pictures on every run).
#include "tools/data_tool.h"

#include <cmath>

namespace {

// 512 entries: the shuffled 0..255 twice, so index sums need no wrapping.
// Written once by permutation(); read only afterwards.
const int* permutation()
{
    static int table[512];
    static bool made = false;
    if (!made) {
        Rng rng = make_rng(7);
        for (int i = 0; i < 256; ++i) table[i] = i;
        for (int i = 255; i > 0; --i) {
            int j = int(rng_next(rng) % uint32_t(i + 1));
            int swap = table[i];
            table[i] = table[j];
            table[j] = swap;
        }
        for (int i = 0; i < 256; ++i) table[256 + i] = table[i];
        made = true;
    }
    return table;
}

float fade(float t)
{
    return t * t * t * (t * (t * 6.0f - 15.0f) + 10.0f);
}

float lerp(float a, float b, float t)
{
    return a + (b - a) * t;
}

// Dot product with one of twelve edge directions of a cube.
float grad(int hash, float x, float y, float z)
{
    int h = hash & 15;
    float u = h < 8 ? x : y;
    float v = h < 4 ? y : (h == 12 || h == 14 ? x : z);
    return ((h & 1) ? -u : u) + ((h & 2) ? -v : v);
}

}  // namespace

float gradient_noise(float x, float y, float z)
{
    const int* p = permutation();
    float fx = std::floor(x), fy = std::floor(y), fz = std::floor(z);
    int X = int(fx) & 255, Y = int(fy) & 255, Z = int(fz) & 255;
    x -= fx;
    y -= fy;
    z -= fz;
    float u = fade(x), v = fade(y), w = fade(z);
    int A = p[X] + Y, AA = p[A] + Z, AB = p[A + 1] + Z;
    int B = p[X + 1] + Y, BA = p[B] + Z, BB = p[B + 1] + Z;
    return lerp(lerp(lerp(grad(p[AA], x, y, z), grad(p[BA], x - 1, y, z), u),
                     lerp(grad(p[AB], x, y - 1, z), grad(p[BB], x - 1, y - 1, z), u), v),
                lerp(lerp(grad(p[AA + 1], x, y, z - 1), grad(p[BA + 1], x - 1, y, z - 1), u),
                     lerp(grad(p[AB + 1], x, y - 1, z - 1), grad(p[BB + 1], x - 1, y - 1, z - 1), u), v),
                w);
}

// Octaves at doubling frequency and halving weight; result roughly -1..1.
float fractal_noise(float x, float y, float z, int octaves)
{
    float sum = 0.0f;
    float weight = 0.5f;
    float norm = 0.0f;
    for (int i = 0; i < octaves; ++i) {
        sum += weight * gradient_noise(x, y, z);
        norm += weight;
        weight *= 0.5f;
        // Slightly more than two, and shifted, so octaves do not line up.
        x = x * 2.03f + 17.1f;
        y = y * 2.03f + 3.7f;
        z = z * 2.03f + 9.3f;
    }
    return sum / norm * 1.4f;
}
