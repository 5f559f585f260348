// The animated stripe ramps: one 1024-texel 1D texture recomputed from the
// animation time each time a surface is about to be drawn with it.
#include "assets/assets.h"

#include <GL/gl.h>
#include <cassert>
#include <cmath>
#include <cstring>

int ramp_curve(int v, float exponent)
{
    assert(v >= 0 && v <= 255);
    // 256 rather than 255 keeps 255 from mapping above 255 for exponents below 1.
    const double curved = 256.0 * std::pow(v / 256.0, (double)exponent);
    return (int)curved;
}

// The wave's three travelling sines at time t, texel k.
static double wave_first(double t, double k)
{
    return std::sin(7.8192 * t - 0.09162 * k);
}
static double wave_second(double t, double k)
{
    return std::sin(9.01982 * t - 0.07481 * k);
}
static double wave_third(double t, double k)
{
    return std::sin(0.13972 * k + 8.8201 * t);
}

double ramp_wave(float x, int i)
{
    const double t = x;
    const double k = i;
    return wave_first(t, k) * wave_second(t, k) * wave_third(t, k);
}

float stripe_threshold(float time, float amount)
{
    float g = amount;
    if (g > 0.5f) g = 0.5f;
    if (g < 0.05f) g = 0.0f;
    // The stripes grow in over six time units from time 2.
    if (time < 2.0f)
        g = 0.0f;
    else if (time < 8.0f)
        g = g * (time - 2.0f) * (1.0f / 6.0f);
    return g;
}

void stripe_pattern(float time, float amount, uint8_t* pattern)
{
    const float g = stripe_threshold(time, amount);
    // (w + 1) / 2 is never below 0 (the wave is a product of sines), so
    // without a threshold above 0 no texel is lit, and no sine is needed.
    if (!(g > 0.0f)) {
        memset(pattern, 0, RAMP_TEXELS);
        return;
    }
    // No rounded product of sines is larger in size than its first factor,
    // so the wave is at least -|first sine|: where even that would leave the
    // texel dark, the other two sines (two thirds of the cost) are skipped.
    // The same texels as ramp_wave gives.
    const double t = time;
    for (int i = 0; i < RAMP_TEXELS; i++) {
        const double k = i;
        const double first = wave_first(t, k);
        if (!((1.0 - std::fabs(first)) * 0.5 < g)) {
            pattern[i] = 0;
            continue;
        }
        const double w = first * wave_second(t, k) * wave_third(t, k);
        pattern[i] = (w + 1.0) * 0.5 < g ? 255 : 0;
    }
}

// Texel level for the wave w: 5 (w - 1.5 + intensity), clamped to 0 .. 1,
// in 256ths truncated. It never falls as w rises.
static uint8_t band_level(double w, float intensity)
{
    const float level = clamp_to((float)(5.0 * (w - 1.5 + intensity)), 1.0f);
    // A NaN intensity leaves no light rather than an undefined conversion.
    return level >= 0.0f && level <= 1.0f ? (uint8_t)(int)(255.0f * level) : 0;
}

void band_pattern(float phase, float intensity, uint8_t* pattern)
{
    // The wave is at most |first sine| (see stripe_pattern): where even that
    // gives level 0, the other two sines are skipped.
    const double t = phase;
    for (int i = 0; i < RAMP_TEXELS; i++) {
        const double k = i;
        const double first = wave_first(t, k);
        pattern[i] = band_level(std::fabs(first), intensity) == 0
                         ? 0
                         : band_level(first * wave_second(t, k) * wave_third(t, k), intensity);
    }
}

void blur_ramp(const uint8_t* pattern, uint8_t* blurred)
{
    memcpy(blurred, pattern, RAMP_TEXELS);
    // In place: the left neighbour is already this pass's value, the right
    // one the previous pass's, so the glow drifts towards higher indices.
    // Texel 0 reads the last texel as the previous pass left it; the last
    // texel reads texel 0 as this pass replaced it.
    const int last = RAMP_TEXELS - 1;
    for (int pass = 0; pass < 5; pass++) {
        int left = blurred[last];  // kept in a register: the value just written
        for (int i = 0; i < last; i++) {
            left = (left + blurred[i] + blurred[i + 1]) / 3;
            blurred[i] = (uint8_t)left;
        }
        blurred[last] = (uint8_t)((left + blurred[last] + blurred[0]) / 3);
    }
}

void combine_ramp(uint8_t* pattern, const uint8_t* blurred)
{
    for (int i = 0; i < RAMP_TEXELS; i++) {
        const int sum = pattern[i] + blurred[i];
        pattern[i] = (uint8_t)(sum < 255 ? sum : 255);
    }
}

void colour_ramp(const uint8_t* pattern, float red_exponent, float green_exponent, float blue_exponent, uint8_t* texels)
{
    // The row holds few distinct levels; a table costs 768 powers at most
    // and is exact, where per-texel powers would cost 3072.
    uint8_t red[256];
    uint8_t green[256];
    uint8_t blue[256];
    bool known[256];
    memset(known, 0, sizeof known);
    for (int i = 0; i < RAMP_TEXELS; i++) {
        const int v = pattern[i];
        if (!known[v]) {
            red[v] = (uint8_t)ramp_curve(v, red_exponent);
            green[v] = (uint8_t)ramp_curve(v, green_exponent);
            blue[v] = (uint8_t)ramp_curve(v, blue_exponent);
            known[v] = true;
        }
        texels[4 * i + 0] = red[v];
        texels[4 * i + 1] = green[v];
        texels[4 * i + 2] = blue[v];
        texels[4 * i + 3] = 255;
    }
}

void fill_stripe_row(float time, float amount, float red_exponent, float green_exponent, float blue_exponent,
                     uint8_t* texels)
{
    uint8_t pattern[RAMP_TEXELS];
    uint8_t blurred[RAMP_TEXELS];
    stripe_pattern(time, amount, pattern);
    blur_ramp(pattern, blurred);
    combine_ramp(pattern, blurred);
    colour_ramp(pattern, red_exponent, green_exponent, blue_exponent, texels);
}

void fill_band_row(float phase, float intensity, uint8_t* texels)
{
    uint8_t pattern[RAMP_TEXELS];
    uint8_t blurred[RAMP_TEXELS];
    band_pattern(phase, intensity, pattern);
    blur_ramp(pattern, blurred);
    combine_ramp(pattern, blurred);
    colour_ramp(pattern, 2.0f, 0.8f, 0.5f, texels);
}

bool band_turns(float phase)
{
    // Negative phases have negative remainders and never turn.
    return std::fmod(phase, 2.0f) >= 1.0f;
}

// Written only by upload_ramp.
uint8_t ramp_texels[4 * RAMP_TEXELS] = {0};

// Uploads the row into ramp_texture and leaves the 1D unit ready to draw with
// it: linear, repeating, no coordinate generation, replacing the colour.
static void upload_ramp(const uint8_t* texels, bool turn)
{
    memcpy(ramp_texels, texels, sizeof ramp_texels);
    glDisable(GL_TEXTURE_2D);
    glEnable(GL_TEXTURE_1D);
    glBindTexture(GL_TEXTURE_1D, ramp_texture);
    glTexImage1D(GL_TEXTURE_1D, 0, 4, RAMP_TEXELS, 0, GL_RGBA, GL_UNSIGNED_BYTE, texels);
    glBindTexture(GL_TEXTURE_1D, ramp_texture);
    glTexParameteri(GL_TEXTURE_1D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_1D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_1D, GL_TEXTURE_WRAP_S, GL_REPEAT);
    glTexParameteri(GL_TEXTURE_1D, GL_TEXTURE_WRAP_T, GL_REPEAT);
    glDisable(GL_TEXTURE_GEN_S);
    glDisable(GL_TEXTURE_GEN_T);
    glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_REPLACE);
    glMatrixMode(GL_TEXTURE);
    glLoadIdentity();
    // Turned, the ramp is looked up with -t instead of s.
    if (turn) glRotatef(90.0f, 0.0f, 0.0f, 1.0f);
    glMatrixMode(GL_MODELVIEW);
}

void stripe_ramp_red(float time, float amount, int turn)
{
    uint8_t texels[4 * RAMP_TEXELS];
    fill_stripe_row(time, amount, 0.5f, 2.0f, 2.0f, texels);
    upload_ramp(texels, turn != 0);
}

void stripe_ramp_blue(float time, float amount, int turn)
{
    uint8_t texels[4 * RAMP_TEXELS];
    fill_stripe_row(time, amount, 2.0f, 0.8f, 0.5f, texels);
    upload_ramp(texels, turn != 0);
}

void band_ramp_blue(float phase, float intensity)
{
    uint8_t texels[4 * RAMP_TEXELS];
    fill_band_row(phase, intensity, texels);
    upload_ramp(texels, band_turns(phase));
}
