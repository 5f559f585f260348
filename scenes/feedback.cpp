// The feedback glow: the frame point-sampled into four tiny grids and added
// back over the whole screen, each grid once smoothly magnified and once
// blocky. The light of those eight copies is summed on the processor and
// added to the frame as it is read back, and the frame is written back whole;
// the eight textured passes remain as the reference drawing.
#include "scenes/scenes.h"
#include "platform/platform.h"
#include "assets/assets.h"
#include "overlay/overlay.h"
#include "render/render.h"

#include <GL/gl.h>
#include <algorithm>
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <cstring>  // memcpy
#include <mutex>
#include <thread>
#include <vector>
#if defined(__SSE2__)
#include <immintrin.h>  // SSE2 here; AVX only inside functions built for it
#endif

// The glow textures are 32, 16, 8 and 4 texels square over the safe area.
static const int GLOW_TEXTURES = 4;
// Texels a side at most: a frame reaching further than 32 times its safe
// area's side (16 x 16384) has larger cells on that side.
static const int MAX_GRID_TEXELS = 1024;

// One side of a glow grid. Where the frame is the safe area along it (both
// sides on a 4:3 frame) the grid's texels cover the frame from its edge in
// cells of a whole number of pixels, centres sampled (the strip left over is
// never sampled). Where the frame reaches beyond the safe area, the cells keep
// the safe area's size and the grid, centred, has whole cells more on both
// sides until it covers the frame; the outermost may overhang it.
struct GlowAxis {
    int count = 0;             // texels
    bool reaches = false;      // the frame reaches beyond the safe area along this side
    int step = 0;              // not reaching: a cell's whole pixels
    float origin = 0.0f;       // reaching: where the grid's first cell starts, in pixels (negative: before the frame)
    float cell = 0.0f;         // reaching: a cell's pixels
    float half_extent = 1.0f;  // the grid's half size in flat units (1: the frame's own, on a side that does not reach)
};

static GlowAxis glow_axis(int size, double reach, int n)
{
    GlowAxis a;
    if (reach == 1.0) {
        a.count = n;
        a.step = size / n;
        return a;
    }
    a.reaches = true;
    double cell = (double)size / (reach * (double)n);
    // Whole cells more on each side, the fewest that reach the frame's edge.
    const int more = (int)std::ceil((reach - 1.0) * (double)n * 0.5 - 1e-9);
    a.count = n + 2 * more;
    if (a.count > MAX_GRID_TEXELS) {
        // Larger cells, just covering the frame.
        a.count = MAX_GRID_TEXELS;
        cell = (double)size / (double)a.count;
    }
    a.cell = (float)cell;
    a.origin = (float)((double)size * 0.5 - (double)a.count * cell * 0.5);
    a.half_extent = (float)((double)a.count * cell * reach / (double)size);
    return a;
}

// The pixel whose centre texel i samples along an axis.
static int axis_sample(const GlowAxis& a, int size, int i)
{
    if (!a.reaches) return a.step / 2 + i * a.step;
    const int p = (int)std::floor(a.origin + ((float)i + 0.5f) * a.cell);
    return std::min(std::max(p, 0), size - 1);
}

struct GlowGrid {
    GlowAxis x;
    GlowAxis y;
};

// A grid of n texels a side of the safe area, at the current frame size.
static GlowGrid glow_grid(int n_x, int n_y)
{
    const FrameReach reach = frame_reach(screen_width, screen_height);
    GlowGrid g;
    g.x = glow_axis(screen_width, reach.x, n_x);
    g.y = glow_axis(screen_height, reach.y, n_y);
    return g;
}

void feedback_sample_position(int w, int h, int i, int j, int& x, int& y)
{
    const GlowGrid g = glow_grid(w, h);
    x = axis_sample(g.x, screen_width, i);
    y = axis_sample(g.y, screen_height, j);
}

// This frame's four grids, worked out from the frame size at each glow (the
// frame can change size between frames), and the textures they are drawn
// from: on a 4:3 frame the noise textures themselves, on any other textures
// of the grids' own sizes, made and resized here. Written only by
// set_up_grids, on the thread that draws; read by both threads that sum.
static GlowGrid glow_grids[GLOW_TEXTURES];
static const Texture* grid_textures[GLOW_TEXTURES];

static void set_up_grids()
{
    static Texture own[GLOW_TEXTURES];  // written only here
    for (int k = 0; k < GLOW_TEXTURES; k++) {
        const Texture& noise = *tex_noise[k];
        const GlowGrid g = glow_grid(noise.width, noise.height);
        glow_grids[k] = g;
        if (g.x.count == noise.width && g.y.count == noise.height) {
            grid_textures[k] = &noise;
            continue;
        }
        Texture& t = own[k];
        if (t.name == 0) {
            GLuint name = 0;
            glGenTextures(1, &name);
            t.name = name;
            t.scale = make_vector(1.0f, 1.0f, 1.0f);
            t.flags = noise.flags;
        }
        if (t.width != g.x.count || t.height != g.y.count) {
            t.width = g.x.count;
            t.height = g.y.count;
            // Every texel is written before the texture is drawn.
            push_attributes(GL_TEXTURE_BIT);
            glBindTexture(GL_TEXTURE_2D, t.name);
            glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, t.width, t.height, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
            pop_attributes();
        }
        grid_textures[k] = &t;
    }
}

void copy_feedback_textures_per_texel()
{
    set_up_grids();
    for (int k = 0; k < GLOW_TEXTURES; k++) {
        const Texture& tex = *grid_textures[k];
        bind_texture(tex, 0);
        for (int i = 0; i < tex.width; i++) {
            for (int j = 0; j < tex.height; j++) {
                const int x = axis_sample(glow_grids[k].x, screen_width, i);
                const int y = axis_sample(glow_grids[k].y, screen_height, j);
                glCopyTexSubImage2D(GL_TEXTURE_2D, 0, i, j, x, y, 1, 1);
            }
        }
    }
}

// The texels of the four grids, RGBA, row 0 at the bottom: written only by
// pick_feedback_samples, reused from frame to frame.
static std::vector<uint8_t> grid_texels[GLOW_TEXTURES];

// The frame as read back, RGBA rows bottom first; the glow is added to it and
// it is written back. Written only by read_frame and draw_feedback.
static std::vector<uint8_t> frame_pixels;

// The whole frame in one read-back.
static void read_frame()
{
    frame_pixels.resize((size_t)screen_width * (size_t)screen_height * 4u);
    read_frame_rgba(frame_pixels.data());
}

// The four grids' texels from the frame read back.
static void pick_feedback_samples()
{
    for (int k = 0; k < GLOW_TEXTURES; k++) {
        const GlowGrid& g = glow_grids[k];
        grid_texels[k].assign((size_t)g.x.count * (size_t)g.y.count * 4u, 0);
        for (int j = 0; j < g.y.count; j++) {
            for (int i = 0; i < g.x.count; i++) {
                const int x = axis_sample(g.x, screen_width, i);
                const int y = axis_sample(g.y, screen_height, j);
                if (x < 0 || y < 0 || x >= screen_width || y >= screen_height) continue;
                const uint8_t* from = &frame_pixels[((size_t)y * (size_t)screen_width + (size_t)x) * 4u];
                std::copy(from, from + 4, &grid_texels[k][((size_t)j * (size_t)g.x.count + (size_t)i) * 4u]);
            }
        }
    }
}

void sample_feedback_textures()
{
    set_up_grids();
    read_frame();
    pick_feedback_samples();
    for (int k = 0; k < GLOW_TEXTURES; k++) {
        const Texture& tex = *grid_textures[k];
        bind_texture(tex, 0);
        glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, tex.width, tex.height, GL_RGBA, GL_UNSIGNED_BYTE,
                        grid_texels[k].data());
    }
}

// Brightness of grid k's smooth and blocky copies: amount x n x 0.25 and
// amount x n / 12, in that order, with n = 4 for the 32-texel grid down to 1
// for the 4-texel one.
static float smooth_brightness(float amount, int k)
{
    return amount * (float)(GLOW_TEXTURES - k) * 0.25f;
}

static float blocky_brightness(float amount, int k)
{
    return amount * (float)(GLOW_TEXTURES - k) / 12.0f;
}

void draw_feedback_passes(float amount, uint32_t flags)
{
    save_gl_state();
    sample_feedback_textures();
    // n = 4 .. 1 over the 32, 16, 8 and 4 texel copies: the finest weighs most.
    for (int k = 0; k < GLOW_TEXTURES; k++) {
        const Texture& tex = *grid_textures[k];
        // Negative half height: texture row 0 at the bottom, where it was taken.
        const float hw = glow_grids[k].x.half_extent;
        const float hh = -glow_grids[k].y.half_extent;
        draw_sprite(tex, 0.0f, 0.0f, 1.0f, hw, hh, 0.0f, smooth_brightness(amount, k), flags);
        draw_sprite(tex, 0.0f, 0.0f, 1.0f, hw, hh, 0.0f, blocky_brightness(amount, k), flags | TEX_NEAREST);
    }
    restore_gl_state();
}

// Where a grid's sprite samples its texture at pixel p of a side `size`
// pixels long: the texture coordinate of the pixel's centre in texel units,
// (p + 0.5) / size x count where the sprite covers the frame along it.
static float texel_position(int p, int size, const GlowAxis& a)
{
    if (a.reaches) return ((float)p + 0.5f - a.origin) / a.cell;
    return ((float)p + 0.5f) / (float)size * (float)a.count;
}

// Bilinear filtering under clamped wrapping: the two texels either side of the
// position and the weight of each; a texel beyond the edge is the black border
// (weight 0), so the outermost half texel fades towards black.
struct Lerp {
    int lower = 0;
    int upper = 0;
    float lower_weight = 0.0f;
    float upper_weight = 0.0f;
};

static Lerp smooth_lerp(int p, int size, const GlowAxis& a)
{
    const int n = a.count;
    // Past a grid that stops short of the frame's edge (one of 1024 texels)
    // the clamped lookup stays at the edge: the last texel and the border.
    const float u = std::min(std::max(texel_position(p, size, a), 0.0f), (float)n) - 0.5f;
    const float below = std::floor(u);
    const float fraction = u - below;
    Lerp l;
    l.lower = (int)below;
    l.upper = l.lower + 1;
    l.lower_weight = l.lower < 0 ? 0.0f : 1.0f - fraction;
    l.upper_weight = l.upper > n - 1 ? 0.0f : fraction;
    l.lower = std::max(l.lower, 0);
    l.upper = std::min(l.upper, n - 1);
    return l;
}

// Where the blocky copies take their texels. Nearest filtering takes, at each
// pixel, the texel its interpolated coordinate falls in. Where a pixel's
// centre lies exactly on the line between two texels (at sizes such as
// 1000 x 750, 1001 x 751 or 1280 x 720, never at the dialog's three) the
// renderer's own rounding decides, and not alike in the two triangles of the
// full-screen quad: the texel can change along such a column or row. So the
// GL itself is asked, once for every size: each grid is drawn as its blocky
// pass draws it, from texels that hold their own column and row, and read
// back. Most pixels take their column's texel (as along the bottom row) and
// their row's (as up the left column); the few others are kept by row.
// Written only by map_blocky_texels, on the thread that draws; read by both
// threads that sum the glow.
struct BlockyPixel {
    int x = 0;
    int k = 0;  // the grid
    int i = 0;  // the texel column and row it takes in that grid
    int j = 0;
};
static int blocky_map_width = 0;  // the size the map is for (0: none yet)
static int blocky_map_height = 0;
static std::vector<int> blocky_texel_column[GLOW_TEXTURES];  // per screen column
static std::vector<int> blocky_texel_row[GLOW_TEXTURES];     // per screen row
static std::vector<BlockyPixel> blocky_pixels;               // the others, row by row, by x then grid in a row
static std::vector<size_t> blocky_pixels_from;               // h + 1 entries: row y's are [from[y], from[y + 1])

// A level a texel's code can be told from after the pass: 8 x its index
// (at most 248). A grid more than 32 texels a side is drawn twice, its
// indices' lower five bits, then the rest.
static const int CODE_STEP = 8;
static const int CODE_BITS = 5;
static const int CODE_DIGITS = 2;  // up to 1024 texels a side

static void map_blocky_texels()
{
    const int w = screen_width;
    const int h = screen_height;
    if (blocky_map_width == w && blocky_map_height == h) return;
    std::vector<uint8_t> drawn[CODE_DIGITS];
    std::vector<std::vector<BlockyPixel>> by_row((size_t)h);
    save_gl_state();
    push_attributes(GL_COLOR_BUFFER_BIT | GL_SCISSOR_BIT);
    glDisable(GL_SCISSOR_TEST);
    glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    glClearColor(0.0f, 0.0f, 0.0f, 0.0f);
    for (int k = 0; k < GLOW_TEXTURES; k++) {
        const Texture& tex = *grid_textures[k];
        const GlowGrid& g = glow_grids[k];
        const int n = g.x.count;
        const int rows = g.y.count;
        const int digits = std::max(n, rows) > (1 << CODE_BITS) ? 2 : 1;
        for (int d = 0; d < digits; d++) {
            // The grid's content is of no account: every frame's glow samples it anew.
            std::vector<uint8_t> code((size_t)n * (size_t)rows * 4u, 255);
            const int shift = d * CODE_BITS;
            const int mask = (1 << CODE_BITS) - 1;
            for (int j = 0; j < rows; j++) {
                for (int i = 0; i < n; i++) {
                    uint8_t* texel = &code[((size_t)j * (size_t)n + (size_t)i) * 4u];
                    texel[0] = (uint8_t)(((i >> shift) & mask) * CODE_STEP);
                    texel[1] = (uint8_t)(((j >> shift) & mask) * CODE_STEP);
                    texel[2] = 0;
                }
            }
            bind_texture(tex, 0);
            glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, n, rows, GL_RGBA, GL_UNSIGNED_BYTE, code.data());
            glClear(GL_COLOR_BUFFER_BIT);
            draw_sprite(tex, 0.0f, 0.0f, 1.0f, g.x.half_extent, -g.y.half_extent, 0.0f, 1.0f, DRAW_ADD | TEX_NEAREST);
            drawn[d].resize((size_t)w * (size_t)h * 4u);
            read_frame_rgba(drawn[d].data());
        }
        const auto texel_of = [&](int x, int y, int channel, int side) {
            int index = 0;
            for (int d = 0; d < digits; d++) {
                const int level = drawn[d][((size_t)y * (size_t)w + (size_t)x) * 4u + (size_t)channel];
                index += std::min((level + CODE_STEP / 2) / CODE_STEP, (1 << CODE_BITS) - 1) << (d * CODE_BITS);
            }
            return std::min(index, side - 1);
        };
        blocky_texel_column[k].resize((size_t)w);
        blocky_texel_row[k].resize((size_t)h);
        for (int x = 0; x < w; x++) blocky_texel_column[k][(size_t)x] = texel_of(x, 0, 0, n);
        for (int y = 0; y < h; y++) blocky_texel_row[k][(size_t)y] = texel_of(0, y, 1, rows);
        for (int y = 0; y < h; y++) {
            for (int x = 0; x < w; x++) {
                BlockyPixel p;
                p.x = x;
                p.k = k;
                p.i = texel_of(x, y, 0, n);
                p.j = texel_of(x, y, 1, rows);
                if (p.i != blocky_texel_column[k][(size_t)x] || p.j != blocky_texel_row[k][(size_t)y])
                    by_row[(size_t)y].push_back(p);
            }
        }
    }
    pop_attributes();
    restore_gl_state();
    blocky_pixels.clear();
    blocky_pixels_from.assign((size_t)h + 1u, 0);
    for (int y = 0; y < h; y++) {
        std::vector<BlockyPixel>& row = by_row[(size_t)y];
        std::stable_sort(row.begin(), row.end(), [](const BlockyPixel& a, const BlockyPixel& b) { return a.x < b.x; });
        blocky_pixels_from[(size_t)y] = blocky_pixels.size();
        blocky_pixels.insert(blocky_pixels.end(), row.begin(), row.end());
    }
    blocky_pixels_from[(size_t)h] = blocky_pixels.size();
    blocky_map_width = w;
    blocky_map_height = h;
}

// The light one pass adds where it samples a texel level v (0..255, filtered
// or not) at the given brightness, rounded half to even to a whole level as
// the GL does for each pass (Mesa llvmpipe: level / 255, times the brightness,
// back to 0..255). 1.5 x 2^23 added and taken away again leaves the float
// rounded to an integer in the current (nearest-even) mode, and unlike
// nearbyint it runs four or eight values at a time.
static const float ROUNDER = 12582912.0f;
static inline float pass_light(float level_times_brightness)
{
    return (level_times_brightness + ROUNDER) - ROUNDER;
}

// For 0 <= v < 2^22, v + ROUNDER lies in 2^23 .. 2^24, where a float's bits
// read as an integer are ROUNDER's bits plus the whole number it was rounded
// to: the vector loops add those bits as integers (on the integer units,
// leaving the float adders to the products) and take ROUNDER's bits away
// once per copy at the end, which wraps back exactly. Every copy's light is
// at most 255 (the brightness is at most 1), so it is always in range.
static const uint32_t ROUNDER_BITS = 0x4B400000u;
static const int32_t UNBIAS = (int32_t)(0u - (uint32_t)GLOW_TEXTURES * ROUNDER_BITS);

// The blocky light of a pixel's channel (a whole number of levels, at most
// 4 x 255) as the row mix starts its sum: with UNBIAS already added, so the
// loops take the copies' rounder bits away without an add of their own.
// unbiased gives the whole number back.
static inline int32_t blocky_word(float whole_levels)
{
    return (int32_t)((uint32_t)(int32_t)whole_levels + (uint32_t)UNBIAS);
}

static inline int32_t unbiased(int32_t word)
{
    return (int32_t)((uint32_t)word - (uint32_t)UNBIAS);
}

// Written only by tests, to hold the SSE2 loop to the AVX2 loop's bytes.
bool glow_wide_vectors = true;

// Rows of light hold red, green and blue floats, 3 per pixel (the passes add
// no alpha), and ROW_PAD more at the end: a pixel is written as four floats,
// its fourth overwritten by the next pixel's red.
static const size_t ROW_PAD = 4;

static size_t light_row_floats(int w)
{
    return (size_t)w * 3u + ROW_PAD;
}

// One screen row's total light from its blocky light (whole levels, as
// blocky_word gives them) and each grid's two
// stretched rows (light rows) mixed by a and b: each copy's
// light rounded on its own, then clamped to 0..255 and added to the frame's
// row as additive blending would. Eight pixels at a time where the processor
// has AVX2, four with SSE2; the same bytes either way, and as the loop over
// single values.
struct RowMix {
    const float* lower[GLOW_TEXTURES];
    const float* upper[GLOW_TEXTURES];
    float a[GLOW_TEXTURES];
    float b[GLOW_TEXTURES];
};

#if defined(__SSE2__)
// Four pixels' light, twelve channels as whole levels in three words of
// 32-bit integers, added to the frame's sixteen bytes as additive blending
// adds it: clamped to 255 by the saturating packs, then a saturating add to
// red, green and blue, alpha left as it is.
static inline void add_four_pixels(const __m128i words[3], uint8_t* out)
{
    const __m128i light =
        _mm_packus_epi16(_mm_packs_epi32(words[0], words[1]), _mm_packs_epi32(words[2], _mm_setzero_si128()));
    alignas(16) uint8_t rgb[16];
    _mm_store_si128((__m128i*)rgb, light);
    alignas(16) uint8_t rgba[16] = {rgb[0], rgb[1], rgb[2], 0, rgb[3], rgb[4],  rgb[5],  0,
                                    rgb[6], rgb[7], rgb[8], 0, rgb[9], rgb[10], rgb[11], 0};
    _mm_storeu_si128((__m128i*)out,
                     _mm_adds_epu8(_mm_loadu_si128((const __m128i*)out), _mm_load_si128((const __m128i*)rgba)));
}
#endif

#if defined(__SSE2__) && defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
#define ZIRN_MIX_AVX2 1
// Eight pixels at a time (two per 256-bit word) where the processor has AVX2:
// the same multiplications and additions in the same order as the SSE2 loop
// (AVX2 alone, without FMA, so nothing is fused). The pixels it leaves (fewer
// than eight) are for the caller. Returns the first pixel not done.
__attribute__((target("avx2"))) static int mix_row_avx2(const RowMix& m, const int32_t* blocky, int w, uint8_t* out)
{
    const __m256 rounder = _mm256_set1_ps(ROUNDER);
    // Twelve bytes of red, green and blue into sixteen of RGBA, alpha 0.
    const __m128i spread = _mm_setr_epi8(0, 1, 2, -1, 3, 4, 5, -1, 6, 7, 8, -1, 9, 10, 11, -1);
    __m256 a[GLOW_TEXTURES];
    __m256 b[GLOW_TEXTURES];
    // The rows in locals: the frame's bytes may alias anything, so read
    // through `m` they were loaded again after every store.
    const float* lower[GLOW_TEXTURES];
    const float* upper[GLOW_TEXTURES];
    for (int k = 0; k < GLOW_TEXTURES; k++) {
        a[k] = _mm256_set1_ps(m.a[k]);
        b[k] = _mm256_set1_ps(m.b[k]);
        lower[k] = m.lower[k];
        upper[k] = m.upper[k];
    }
    int x = 0;
    for (; x + 8 <= w; x += 8) {
        // Eight pixels: 24 channels, three words of eight.
        __m128i words[6];
        for (int part = 0; part < 3; part++) {
            const size_t i = (size_t)x * 3u + (size_t)part * 8u;
            __m256i sum = _mm256_loadu_si256((const __m256i*)(blocky + i));
            for (int k = 0; k < GLOW_TEXTURES; k++) {
                const __m256 v = _mm256_add_ps(_mm256_mul_ps(a[k], _mm256_loadu_ps(lower[k] + i)),
                                               _mm256_mul_ps(b[k], _mm256_loadu_ps(upper[k] + i)));
                sum = _mm256_add_epi32(sum, _mm256_castps_si256(_mm256_add_ps(v, rounder)));
            }
            words[part * 2] = _mm256_castsi256_si128(sum);
            words[part * 2 + 1] = _mm256_extracti128_si256(sum, 1);
        }
        // Channels 0-15 and 16-23 as bytes, clamped to 255 by the saturating packs.
        const __m128i first =
            _mm_packus_epi16(_mm_packs_epi32(words[0], words[1]), _mm_packs_epi32(words[2], words[3]));
        const __m128i second = _mm_packus_epi16(_mm_packs_epi32(words[4], words[5]), _mm_setzero_si128());
        uint8_t* to = out + (size_t)x * 4u;
        // The frame was read back whole before the sum began and has mostly
        // left the caches; the hardware's prefetch stops at each 4 KB page, so
        // the bytes a kilobyte on are asked for now (0.91 of the loop's
        // samples at 1024x768, three alternating runs each).
        _mm_prefetch((const char*)(to + 1024), _MM_HINT_T0);
        const __m128i low = _mm_shuffle_epi8(first, spread);
        const __m128i high = _mm_shuffle_epi8(_mm_alignr_epi8(second, first, 12), spread);
        _mm_storeu_si128((__m128i*)to, _mm_adds_epu8(_mm_loadu_si128((const __m128i*)to), low));
        _mm_storeu_si128((__m128i*)(to + 16), _mm_adds_epu8(_mm_loadu_si128((const __m128i*)(to + 16)), high));
    }
    return x;
}
#endif

static void mix_row(const RowMix& m, const int32_t* blocky, int w, uint8_t* out)
{
    int x = 0;
#if defined(ZIRN_MIX_AVX2)
    static const bool has_avx2 = __builtin_cpu_supports("avx2");  // the processor's, fixed for the run
    if (has_avx2 && glow_wide_vectors) x = mix_row_avx2(m, blocky, w, out);
#endif
#if defined(__SSE2__)
    const __m128 rounder = _mm_set1_ps(ROUNDER);
    __m128 a[GLOW_TEXTURES];
    __m128 b[GLOW_TEXTURES];
    for (int k = 0; k < GLOW_TEXTURES; k++) {
        a[k] = _mm_set1_ps(m.a[k]);
        b[k] = _mm_set1_ps(m.b[k]);
    }
    for (; x + 4 <= w; x += 4) {
        // Four pixels: 12 channels, three words of four.
        __m128i words[3];
        for (int part = 0; part < 3; part++) {
            const size_t i = (size_t)x * 3u + (size_t)part * 4u;
            __m128i sum = _mm_loadu_si128((const __m128i*)(blocky + i));
            for (int k = 0; k < GLOW_TEXTURES; k++) {
                const __m128 v = _mm_add_ps(_mm_mul_ps(a[k], _mm_loadu_ps(m.lower[k] + i)),
                                            _mm_mul_ps(b[k], _mm_loadu_ps(m.upper[k] + i)));
                sum = _mm_add_epi32(sum, _mm_castps_si128(_mm_add_ps(v, rounder)));
            }
            words[part] = sum;
        }
        _mm_prefetch((const char*)(out + (size_t)x * 4u + 1024), _MM_HINT_T0);  // as in the AVX2 loop
        add_four_pixels(words, out + (size_t)x * 4u);
    }
#endif
    for (; x < w; x++) {
        for (int c = 0; c < 3; c++) {
            const size_t i = (size_t)x * 3u + (size_t)c;
            float v = (float)unbiased(blocky[i]);
            for (int k = 0; k < GLOW_TEXTURES; k++) v += pass_light(m.a[k] * m.lower[k][i] + m.b[k] * m.upper[k][i]);
            const float light = v >= 255.0f ? 255.0f : v;
            uint8_t& channel = out[(size_t)x * 4u + (size_t)c];
            channel = (uint8_t)std::min(255, (int)channel + (int)light);
        }
    }
}

// The sum of the eight copies' light at every pixel, RGB with alpha 0 (the
// passes add no alpha); each copy's light is rounded on its own, as each pass
// was; rows bottom first, as GL reads them. Bilinear magnification is
// separable: each grid's texel rows are first stretched to the screen width
// (prepare_grid, once a frame), then every screen row mixes two of them
// (compose_glow_rows). The rows are light rows (light_row_floats), the
// texels' blocky light 4 floats each (alpha 0). Written only by prepare_grid, reused from
// frame to frame; entry k by whichever thread prepares grid k that frame, and
// read by both only once all four are prepared:
static std::vector<float> stretched[GLOW_TEXTURES];     // grid k's rows at screen width, times its smooth brightness
static std::vector<float> blocky_light[GLOW_TEXTURES];  // each texel's rounded blocky light

#if defined(__SSE2__)
// One RGBA texel's four bytes as four floats.
static inline __m128 texel_floats(const uint8_t* texel)
{
    int32_t word = 0;
    std::memcpy(&word, texel, 4);
    const __m128i zero = _mm_setzero_si128();
    const __m128i bytes = _mm_cvtsi32_si128(word);
    return _mm_cvtepi32_ps(_mm_unpacklo_epi16(_mm_unpacklo_epi8(bytes, zero), zero));
}
#endif

// Grid k's stretched rows and blocky light for this frame.
static void prepare_grid(int k, float amount)
{
    const int w = screen_width;
    const size_t row_floats = light_row_floats(w);
    const int n = glow_grids[k].x.count;
    const int rows = glow_grids[k].y.count;
    // A pass's brightness reaches GL as a colour, which it clamps to 0 .. 1.
    const float smooth = clamp_unit(smooth_brightness(amount, k));
    const float blocky = clamp_unit(blocky_brightness(amount, k));
    const std::vector<uint8_t>& texels = grid_texels[k];
    stretched[k].resize((size_t)rows * row_floats);
    // Each column's two texels and weights depend only on the frame's size:
    // worked out when it changes. Then the rows are
    // written in order (row by row rather than column by column: a
    // fraction of the time).
    // Written only here, entry k by the thread preparing grid k.
    static std::vector<Lerp> column_lerps[GLOW_TEXTURES];
    static int columns_width[GLOW_TEXTURES] = {};  // the size they are for
    static int columns_height[GLOW_TEXTURES] = {};
    std::vector<Lerp>& column_lerp = column_lerps[k];
    if (columns_width[k] != w || columns_height[k] != screen_height) {
        column_lerp.resize((size_t)w);
        for (int x = 0; x < w; x++) column_lerp[(size_t)x] = smooth_lerp(x, w, glow_grids[k].x);
        columns_width[k] = w;
        columns_height[k] = screen_height;
    }
#if defined(__SSE2__)
    // One row's texels as floats, four per texel: entry k written only by the thread preparing grid k.
    static std::vector<float> texel_rows[GLOW_TEXTURES];
    std::vector<float>& texel = texel_rows[k];
    texel.resize((size_t)n * 4u);
#endif
    for (int j = 0; j < rows; j++) {
        const uint8_t* row = &texels[(size_t)j * (size_t)n * 4u];
        float* to = &stretched[k][(size_t)j * row_floats];
#if defined(__SSE2__)
        // The row's texels as floats once, alpha 0 (the passes add none), rather than
        // two conversions per pixel: the same products and sum per channel.
        const __m128 rgb_lanes = _mm_castsi128_ps(_mm_setr_epi32(-1, -1, -1, 0));
        for (int i = 0; i < n; i++)
            _mm_storeu_ps(&texel[(size_t)i * 4u], _mm_and_ps(texel_floats(&row[(size_t)i * 4u]), rgb_lanes));
        for (int x = 0; x < w; x++, to += 3) {
            const Lerp& l = column_lerp[(size_t)x];
            const __m128 lower = _mm_loadu_ps(&texel[(size_t)l.lower * 4u]);
            const __m128 upper = _mm_loadu_ps(&texel[(size_t)l.upper * 4u]);
            _mm_storeu_ps(to, _mm_add_ps(_mm_mul_ps(_mm_set1_ps(smooth * l.lower_weight), lower),
                                         _mm_mul_ps(_mm_set1_ps(smooth * l.upper_weight), upper)));
        }
#else
        for (int x = 0; x < w; x++, to += 3) {
            const Lerp& l = column_lerp[(size_t)x];
            const float a = smooth * l.lower_weight;
            const float b = smooth * l.upper_weight;
            const uint8_t* lower = &row[(size_t)l.lower * 4u];
            const uint8_t* upper = &row[(size_t)l.upper * 4u];
            for (int c = 0; c < 3; c++) to[c] = a * (float)lower[c] + b * (float)upper[c];
        }
#endif
    }
    blocky_light[k].resize((size_t)n * (size_t)rows * 4u);
    for (size_t i = 0; i < (size_t)n * (size_t)rows; i++) {
        for (int c = 0; c < 3; c++)
            blocky_light[k][i * 4u + (size_t)c] =
                pass_light((float)texels[i * 4u + (size_t)c] * (1.0f / 255.0f) * blocky * 255.0f);
        blocky_light[k][i * 4u + 3u] = 0.0f;
    }
}

// The blocky light of row y's pixels that take other texels than their
// column's and row's (blocky_pixels), summed as the band's are, into `row`.
static void sum_blocky_pixels(int y, int32_t* row)
{
    const size_t end = blocky_pixels_from[(size_t)y + 1u];
    for (size_t e = blocky_pixels_from[(size_t)y]; e < end;) {
        const int x = blocky_pixels[e].x;
        int i[GLOW_TEXTURES];
        int j[GLOW_TEXTURES];
        for (int k = 0; k < GLOW_TEXTURES; k++) {
            i[k] = blocky_texel_column[k][(size_t)x];
            j[k] = blocky_texel_row[k][(size_t)y];
        }
        for (; e < end && blocky_pixels[e].x == x; e++) {
            i[blocky_pixels[e].k] = blocky_pixels[e].i;
            j[blocky_pixels[e].k] = blocky_pixels[e].j;
        }
        for (int c = 0; c < 3; c++) {
            float sum = 0.0f;
            for (int k = 0; k < GLOW_TEXTURES; k++)
                sum += blocky_light[k][((size_t)j[k] * (size_t)glow_grids[k].x.count + (size_t)i[k]) * 4u + (size_t)c];
            row[(size_t)x * 3u + (size_t)c] = blocky_word(sum);
        }
    }
}

// The glow's light added to screen rows y0 .. y1 - 1 of the frame read back,
// `out` (row y0 first). blocky_row and own_row are the caller's own scratch
// rows: the blocky copies' light along one screen row, and that light with
// the row's own pixels (sum_blocky_pixels).
static void compose_glow_rows(int y0, int y1, uint8_t* out, std::vector<int32_t>& blocky_row,
                              std::vector<int32_t>& own_row)
{
    const int w = screen_width;
    const size_t row_floats = light_row_floats(w);
    blocky_row.resize(row_floats);  // as many words as a light row has floats
    int blocky_rows_of[GLOW_TEXTURES] = {-1, -1, -1, -1};
    for (int y = y0; y < y1; y++) {
        // The blocky light changes only where one of the grids starts a new row.
        bool new_blocks = false;
        for (int k = 0; k < GLOW_TEXTURES; k++) {
            const int j = blocky_texel_row[k][(size_t)y];
            new_blocks = new_blocks || j != blocky_rows_of[k];
            blocky_rows_of[k] = j;
        }
        if (new_blocks) {
            // The four grids' texels summed in grid order, from 0, pixel by pixel.
            const float* rows[GLOW_TEXTURES];
            const int* columns[GLOW_TEXTURES];
            for (int k = 0; k < GLOW_TEXTURES; k++) {
                rows[k] = &blocky_light[k][(size_t)blocky_rows_of[k] * (size_t)glow_grids[k].x.count * 4u];
                columns[k] = blocky_texel_column[k].data();
            }
            for (int x = 0; x < w; x++) {
                int32_t* to = &blocky_row[(size_t)x * 3u];
#if defined(__SSE2__)
                __m128 sum = _mm_setzero_ps();
                for (int k = 0; k < GLOW_TEXTURES; k++)
                    sum = _mm_add_ps(sum, _mm_loadu_ps(&rows[k][(size_t)columns[k][x] * 4u]));
                _mm_storeu_si128((__m128i*)to, _mm_add_epi32(_mm_cvttps_epi32(sum), _mm_set1_epi32(UNBIAS)));
#else
                for (int c = 0; c < 3; c++) {
                    float sum = 0.0f;
                    for (int k = 0; k < GLOW_TEXTURES; k++) sum += rows[k][(size_t)columns[k][x] * 4u + (size_t)c];
                    to[c] = blocky_word(sum);
                }
#endif
            }
        }
        const int32_t* blocky = blocky_row.data();
        if (blocky_pixels_from[(size_t)y] != blocky_pixels_from[(size_t)y + 1u]) {
            own_row = blocky_row;
            sum_blocky_pixels(y, own_row.data());
            blocky = own_row.data();
        }
        RowMix mix;
        for (int k = 0; k < GLOW_TEXTURES; k++) {
            const Lerp l = smooth_lerp(y, screen_height, glow_grids[k].y);
            mix.lower[k] = &stretched[k][(size_t)l.lower * row_floats];
            mix.upper[k] = &stretched[k][(size_t)l.upper * row_floats];
            mix.a[k] = l.lower_weight;
            mix.b[k] = l.upper_weight;
        }
        mix_row(mix, blocky, w, &out[(size_t)(y - y0) * (size_t)w * 4u]);
    }
}

// A second thread for the sum: while the glow is summed the renderer's own
// threads have nothing to do (the frame has been read back and is written
// back after), so a helper thread works alongside the caller. Made at the
// first glow, where the processor has two cores or more, and kept until the
// process ends.
//
// Waking a sleeping thread took a few tenths of a millisecond on a virtual
// machine, as long as half the sum, and its core then ran slower than the
// caller's. So the work is not split in halves: both threads take pieces
// from shared counters, first the four grids to prepare, then the bands of
// rows, and the faster does more. If the helper is late or never runs, the
// caller does it all. A band is one row of the finest grid's blocks (15
// screen rows at 480), where the blocky light is the same all along: each
// band starts by summing it once, as a single pass would.
enum GlowJob { JOB_NONE, JOB_POSTED, JOB_TAKEN, JOB_DONE };

struct GlowHelper {
    std::mutex lock;               // guards `coming`
    std::condition_variable wake;  // a glow is coming
    bool coming = false;
    // Written by the caller before it posts the job.
    float amount = 0.0f;
    uint8_t* frame = nullptr;
    const int* band_start = nullptr;  // first row of each band, and h after the last
    int bands = 0;
    std::atomic<int> next_grid{0};    // the first grid nobody has taken to prepare
    std::atomic<int> grids_ready{0};  // grids prepared
    std::atomic<int> next_band{0};    // the first band nobody has taken
    std::atomic<int> job{JOB_NONE};
};

// Made by sum_glow and never freed: the thread waits on it for as long
// as the process lives, so it must outlast every static destructor.
static GlowHelper* glow_helper = nullptr;

// The glow's work, shared: the grids are prepared, one grid per turn, then
// the bands are composed once every grid is ready.
static void share_glow_work(GlowHelper& helper, std::vector<int32_t>& blocky_row, std::vector<int32_t>& own_row)
{
    for (;;) {
        const int k = helper.next_grid.fetch_add(1, std::memory_order_relaxed);
        if (k >= GLOW_TEXTURES) break;
        prepare_grid(k, helper.amount);
        helper.grids_ready.fetch_add(1, std::memory_order_release);
    }
    // Another grid still being prepared by the other thread is at most a few
    // hundredths of a millisecond.
    while (helper.grids_ready.load(std::memory_order_acquire) < GLOW_TEXTURES) std::this_thread::yield();
    const size_t row_bytes = (size_t)screen_width * 4u;
    for (;;) {
        const int band = helper.next_band.fetch_add(1, std::memory_order_relaxed);
        if (band >= helper.bands) return;
        const int y0 = helper.band_start[band];
        const int y1 = helper.band_start[band + 1];
        if (y1 > y0) compose_glow_rows(y0, y1, helper.frame + (size_t)y0 * row_bytes, blocky_row, own_row);
    }
}

static void run_glow_helper(GlowHelper* helper)
{
    std::vector<int32_t> blocky_row;
    std::vector<int32_t> own_row;
    for (;;) {
        {
            std::unique_lock<std::mutex> hold(helper->lock);
            helper->wake.wait(hold, [helper] { return helper->coming; });
            helper->coming = false;
        }
        // The job is posted before the wake-up; one the caller has already
        // taken back (the helper woke late) is left, and it sleeps again.
        int posted = JOB_POSTED;
        if (!helper->job.compare_exchange_strong(posted, JOB_TAKEN, std::memory_order_acquire)) continue;
        share_glow_work(*helper, blocky_row, own_row);
        helper->job.store(JOB_DONE, std::memory_order_release);
    }
}

// Whether the work is shared with the helper: two cores or more, and 64 rows
// or more (below, the hand-over costs more than it saves).
static bool glow_helper_used()
{
    static const bool two_cores = std::thread::hardware_concurrency() >= 2;  // fixed for the run
    return two_cores && screen_height >= 64;
}

// The glow's light added to the whole frame read back: the grids stretched,
// then every row summed.
static void sum_glow(uint8_t* frame, float amount)
{
    static std::vector<int32_t> blocky_row;  // the calling thread's scratch rows; written only here
    static std::vector<int32_t> own_row;
    const int h = screen_height;
    if (!glow_helper_used()) {
        for (int k = 0; k < GLOW_TEXTURES; k++) prepare_grid(k, amount);
        compose_glow_rows(0, h, frame, blocky_row, own_row);
        return;
    }
    if (!glow_helper) {
        glow_helper = new GlowHelper;
        std::thread(run_glow_helper, glow_helper).detach();
    }
    const int n = glow_grids[0].y.count;  // the finest grid
    // The bands follow the finest grid's texel rows up the left column:
    // worked out when the size changes. A row that no pixel takes (an
    // overhanging one at the edge of a frame taller than its safe area) is an
    // empty band. Written only here.
    static std::vector<int> band_start;
    static int bands_width = 0;
    static int bands_height = 0;
    if (bands_width != screen_width || bands_height != h || band_start.size() != (size_t)n + 1u) {
        band_start.assign((size_t)n + 1u, h);
        for (int y = h - 1; y >= 0; y--) band_start[(size_t)blocky_texel_row[0][(size_t)y]] = y;
        for (int b = n - 1; b >= 0; b--)
            band_start[(size_t)b] = std::min(band_start[(size_t)b], band_start[(size_t)b + 1u]);
        bands_width = screen_width;
        bands_height = h;
    }
    GlowHelper& helper = *glow_helper;
    helper.amount = amount;
    helper.frame = frame;
    helper.band_start = band_start.data();
    helper.bands = n;
    helper.next_grid.store(0, std::memory_order_relaxed);
    helper.grids_ready.store(0, std::memory_order_relaxed);
    helper.next_band.store(0, std::memory_order_relaxed);
    helper.job.store(JOB_POSTED, std::memory_order_release);
    {
        std::lock_guard<std::mutex> hold(helper.lock);
        helper.coming = true;
    }
    helper.wake.notify_one();
    share_glow_work(helper, blocky_row, own_row);
    // Either the helper never started (the job is taken back) or its last band is waited for.
    int posted = JOB_POSTED;
    if (!helper.job.compare_exchange_strong(posted, JOB_NONE, std::memory_order_acquire)) {
        while (helper.job.load(std::memory_order_acquire) != JOB_DONE) std::this_thread::yield();
        helper.job.store(JOB_NONE, std::memory_order_relaxed);
    }
}

void draw_feedback(float amount, uint32_t flags)
{
    // Reading the frame, adding the light and writing it back equals the eight
    // passes only for plain additive light over the whole frame, which is how
    // the show draws it; anything else is drawn as the eight passes themselves.
    if (flags != DRAW_ADD) {
        draw_feedback_passes(amount, flags);
        return;
    }
    set_up_grids();
    read_frame();
    // Drawn over the frame, which is read back already and written back whole.
    map_blocky_texels();
    pick_feedback_samples();
    sum_glow(frame_pixels.data(), amount);
    write_frame_rgba(frame_pixels.data());
}
