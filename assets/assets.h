// Textures and assets: the Texture record and its binding modes, JPEG and
// noise textures, the start-up asset set-up and the animated stripe ramps.
#pragma once

#include "render/render.h"  // Vector, the TEX_ draw flags
#include <cstdint>

struct Texture {
    uint32_t name = 0;
    Vector scale;
    int32_t width = 0;
    int32_t height = 0;
    uint32_t flags = 0;
    // width x height bytes, row 0 first as uploaded: the largest of each
    // texel's red, green and blue. Made by load_texture for pictures uploaded
    // as they are (not mipmapped); null for every other texture.
    const uint8_t* peak = nullptr;
    // width x height bytes beside peak: the largest peak over the 4 x 4
    // texels from each texel up and right (fewer at the last three rows and
    // columns), so a lookup's neighbourhood is one read. Null with peak.
    const uint8_t* peak_block = nullptr;
};

void bind_texture(const Texture& texture, int mode);

uint8_t* decode_jpeg(const char* file, int& width, int& height);
Texture* load_texture(const char* picture_file, const char* alpha_file, Vector scale, int flags);
Texture* make_noise_texture(int width, int height, int low, int high, Vector scale, int flags);

// Written only by start_up (the noise) and set_up_assets (the pictures).
extern Texture* tex_noise[4];
extern Texture* tex_metal;
extern Texture* tex_grid;
extern Texture* tex_background[6];
extern Texture* tex_logo[2];

void set_up_assets();

// The 1D texture the ramps upload into; generated only by make_ramp_texture.
extern uint32_t ramp_texture;
// Generates ramp_texture when it is 0 (set_up_assets, before the pictures).
void make_ramp_texture();

void stripe_ramp_red(float time, float amount, int turn);
void stripe_ramp_blue(float time, float amount, int turn);
void band_ramp_blue(float phase, float intensity);
int ramp_curve(int v, float exponent);

// The pure steps of the ramp generators, exposed for tests and benchmarks.
// Every row is RAMP_TEXELS entries long; texel rows hold R, G, B, A per texel.
enum : int { RAMP_TEXELS = 1024 };
// The travelling interference of three sines at texel i, -1 .. 1.
double ramp_wave(float x, int i);
// The stripe threshold from amount and time (0 .. 0.5; 0 means no stripes).
float stripe_threshold(float time, float amount);
void stripe_pattern(float time, float amount, uint8_t* pattern);
void band_pattern(float phase, float intensity, uint8_t* pattern);
// Five in-place passes of the circular three-texel box blur over a copy of pattern.
void blur_ramp(const uint8_t* pattern, uint8_t* blurred);
// pattern := min(pattern + blurred, 255).
void combine_ramp(uint8_t* pattern, const uint8_t* blurred);
void colour_ramp(const uint8_t* pattern, float red_exponent, float green_exponent, float blue_exponent,
                 uint8_t* texels);
// The row the last stripe or band ramp uploaded (R, G, B, A per texel), kept
// so that a layer can tell which parts of its surface receive no light.
// Written only by the ramp generators' upload.
extern uint8_t ramp_texels[4 * RAMP_TEXELS];
// Whole texel rows as the generators upload them, without GL.
void fill_stripe_row(float time, float amount, float red_exponent, float green_exponent, float blue_exponent,
                     uint8_t* texels);
void fill_band_row(float phase, float intensity, uint8_t* texels);
// True when band_ramp_blue turns its ramp by 90 degrees at this phase.
bool band_turns(float phase);
