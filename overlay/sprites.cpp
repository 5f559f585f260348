// The flat drawing primitives: the screen-aligned sprite and the shattered
// (warped) sprite.
#include "overlay/overlay.h"
#include "overlay/overlay_local.h"
#include "assets/assets.h"
#include "platform/platform.h"  // screen_width, screen_height
#include "render/render.h"

#include <GL/gl.h>
#include <algorithm>
#include <cmath>
#include <cstddef>  // size_t
#include <vector>

// Written only by the frame benchmark.
void (*warped_triangles_hook)(const float* positions, size_t corners, Vector scale) = nullptr;

// The flat geometry's depth: just inside the near plane of the flat projection.
static const float FLAT_Z = 0.501f;

// Sprites ignore lighting, fog, depth and culling, and any coordinate
// generation the texture's binding asked for.
static void flat_switches()
{
    glDisable(GL_LIGHTING);
    glDisable(GL_FOG);
    glDisable(GL_DEPTH_TEST);
    glDisable(GL_CULL_FACE);
    glDisable(GL_TEXTURE_GEN_S);
    glDisable(GL_TEXTURE_GEN_T);
}

// The sprite's quad, texture row 0 (t = 0) on the top edge.
static void draw_sprite_quad(float half_width, float half_height)
{
    glBegin(GL_POLYGON);
    glTexCoord2f(0.0f, 1.0f);
    glVertex3f(-half_width, -half_height, FLAT_Z);
    glTexCoord2f(1.0f, 1.0f);
    glVertex3f(half_width, -half_height, FLAT_Z);
    glTexCoord2f(1.0f, 0.0f);
    glVertex3f(half_width, half_height, FLAT_Z);
    glTexCoord2f(0.0f, 0.0f);
    glVertex3f(-half_width, half_height, FLAT_Z);
    glEnd();
}

// The first and last column of each texel row holding a texel brighter than
// `darkest`, for the last picture and level asked for (a logo keeps its
// picture and, once faded in, its level): first > last where there is none.
struct RowLight {
    const Texture* tex = nullptr;
    int darkest = -1;
    std::vector<int> first;
    std::vector<int> last;
};

static const RowLight& row_light(const Texture& tex, int darkest)
{
    static RowLight light;  // written only here
    if (light.tex == &tex && light.darkest == darkest) return light;
    light.tex = &tex;
    light.darkest = darkest;
    light.first.assign((size_t)tex.height, tex.width);
    light.last.assign((size_t)tex.height, -1);
    for (int j = 0; j < tex.height; j++) {
        const uint8_t* row = &tex.peak[(size_t)j * (size_t)tex.width];
        for (int i = 0; i < tex.width; i++) {
            if (row[i] <= darkest) continue;
            light.first[(size_t)j] = std::min(light.first[(size_t)j], i);
            light.last[(size_t)j] = i;
        }
    }
    return light;
}

int sprite_light_bands(const Texture& tex, float half_width, float half_height, float brightness, int width, int height,
                       SpriteBand bands[MAX_SPRITE_BANDS])
{
    if (!tex.peak || tex.width <= 0 || tex.height <= 0 || width <= 0 || height <= 0) return -1;
    if (!(std::fabs(half_width) > 1e-6f && std::fabs(half_height) > 1e-6f)) return -1;
    if (!(std::fabs(half_width) < 1e6f && std::fabs(half_height) < 1e6f)) return -1;
    // As for the warped copies: the colour reaches the renderer as at most
    // its next whole 1/255, and a texel level v adds v x that / 255.
    const int brightness_byte = (int)std::ceil(clamp_unit(brightness) * 255.0f);
    if (brightness_byte == 0) return 0;
    const RowLight& light = row_light(tex, 127 / brightness_byte);
    // Pixel centres in the viewport map to texel coordinates linearly:
    // u = s x width - 0.5 with s running 0 .. 1 from x = -half_width to
    // +half_width, v likewise with t = 0 at y = +half_height. A lookup at u
    // reads columns floor(u) and floor(u) + 1; a column more on each side
    // allows for the renderer's rounding (as dark_around does), and a pixel
    // more on each side of a band for the rounding here.
    const double hw = half_width;
    const double hh = half_height;
    const auto v_at_row = [&](int y) {
        const double ndc = ((double)y + 0.5) / height * 2.0 - 1.0;
        return (hh - ndc) / (2.0 * hh) * tex.height - 0.5;
    };
    const auto x_at_u = [&](double u) {
        const double ndc = -hw + 2.0 * hw * ((u + 0.5) / tex.width);
        return (ndc + 1.0) / 2.0 * width - 0.5;
    };
    int count = 0;
    for (int y0 = 0; y0 < height; y0 += SPRITE_BAND_ROWS) {
        const int y1 = std::min(y0 + SPRITE_BAND_ROWS, height) - 1;
        const double va = v_at_row(y0);
        const double vb = v_at_row(y1);
        const int row_lo = std::max((int)std::floor(std::min(va, vb)) - 2, 0);
        const int row_hi = std::min((int)std::floor(std::max(va, vb)) + 3, tex.height - 1);
        int first = tex.width;
        int last = -1;
        for (int j = row_lo; j <= row_hi; j++) {
            first = std::min(first, light.first[(size_t)j]);
            last = std::max(last, light.last[(size_t)j]);
        }
        if (first > last) continue;
        const double xa = x_at_u((double)first - 2.0);
        const double xb = x_at_u((double)last + 2.0);
        const int x_lo = std::max((int)std::floor(std::min(xa, xb)) - 1, 0);
        const int x_hi = std::min((int)std::ceil(std::max(xa, xb)) + 1, width - 1);
        if (x_lo > x_hi) continue;
        SpriteBand band;
        band.x = x_lo;
        band.y = y0;
        band.width = x_hi - x_lo + 1;
        band.height = y1 - y0 + 1;
        // A band as wide as the one below it joins it: one draw fewer.
        if (count > 0 && bands[count - 1].x == band.x && bands[count - 1].width == band.width &&
            bands[count - 1].y + bands[count - 1].height == band.y) {
            bands[count - 1].height += band.height;
            continue;
        }
        if (count == MAX_SPRITE_BANDS) return -1;
        bands[count++] = band;
    }
    return count;
}

void draw_sprite(const Texture& tex, float u_offset, float v_offset, float zoom, float half_width, float half_height,
                 float angle, float brightness, uint32_t flags)
{
    save_gl_state();
    bind_texture(tex, (int)flags);
    apply_blend_flags(flags);
    set_flat_projection(flags);

    // Texture coordinates turn about the picture's centre (angle in degrees),
    // shrink by zoom and shift by the offsets.
    glMatrixMode(GL_TEXTURE);
    glLoadIdentity();
    glTranslatef(u_offset, v_offset, 0.0f);
    glTranslatef(0.5f, 0.5f, 0.0f);
    glScalef(1.0f / zoom, 1.0f / zoom, 1.0f);
    glRotatef(angle, 0.0f, 0.0f, 1.0f);
    glTranslatef(-0.5f, -0.5f, 0.0f);
    glMatrixMode(GL_MODELVIEW);

    flat_switches();
    glColor4f(brightness, brightness, brightness, 0.0f);
    const bool plain = u_offset == 0.0f && v_offset == 0.0f && zoom == 1.0f && angle == 0.0f;
    SpriteBand bands[MAX_SPRITE_BANDS];
    int band_count = -1;
    if (plain && (flags & DRAW_ADD) && ((tex.flags | flags) & TEX_CLAMP)) {
        GLint viewport[4] = {0, 0, 0, 0};
        glGetIntegerv(GL_VIEWPORT, viewport);
        // The viewport spans the frame's reach in flat units; in its own
        // -1 .. 1 the sprite is that much smaller (unchanged on a 4:3 frame).
        const FrameReach reach = frame_reach(screen_width, screen_height);
        band_count = sprite_light_bands(tex, (float)(half_width / reach.x), (float)(half_height / reach.y), brightness,
                                        viewport[2], viewport[3], bands);
        for (int i = 0; i < band_count; i++) {
            bands[i].x += viewport[0];
            bands[i].y += viewport[1];
        }
    }
    if (band_count < 0) {
        draw_sprite_quad(half_width, half_height);
    } else if (band_count > 0) {
        // The same quad, its pixels outside the bands masked off: inside them
        // every pixel is worked out exactly as by one whole draw.
        GLint scissor[4] = {0, 0, 0, 0};
        glGetIntegerv(GL_SCISSOR_BOX, scissor);
        glEnable(GL_SCISSOR_TEST);
        for (int i = 0; i < band_count; i++) {
            glScissor(bands[i].x, bands[i].y, bands[i].width, bands[i].height);
            draw_sprite_quad(half_width, half_height);
        }
        glScissor(scissor[0], scissor[1], scissor[2], scissor[3]);
    }
    restore_gl_state();  // the scissor test goes back off with the enables
}

// Whether no texel around (s, t) is brighter than `darkest` in red, green or
// blue: the texels a linear or nearest lookup there reads, and one more on
// each side for the renderer's rounding. Beyond a clamped edge the border is
// black. A NaN coordinate counts as light.
static bool dark_around(const Texture& tex, bool clamped, float s, float t, int darkest)
{
    if (!tex.peak || tex.width <= 0 || tex.height <= 0 || std::isnan(s) || std::isnan(t)) return false;
    // A clamped lookup first clamps the coordinate to 0 .. 1: far outside, it
    // still reads the edge texels at half weight.
    // (NaN is out by now, so plain comparisons clamp as fmin and fmax do.)
    if (clamped) {
        s = s < 0.0f ? 0.0f : s > 1.0f ? 1.0f : s;
        t = t < 0.0f ? 0.0f : t > 1.0f ? 1.0f : t;
    }
    const float u = s * (float)tex.width - 0.5f;
    const float v = t * (float)tex.height - 0.5f;
    if (!(std::fabs(u) < 1e6f && std::fabs(v) < 1e6f)) return false;
    const int i0 = (int)std::floor(u) - 1;
    const int j0 = (int)std::floor(v) - 1;
    if (i0 >= 0 && j0 >= 0 && i0 + 3 < tex.width && j0 + 3 < tex.height) {
        // Inside the picture (nearly every lookup): no edge rule to apply,
        // and the 4 x 4 texels' largest peak is one read.
        if (tex.peak_block) return tex.peak_block[(size_t)j0 * (size_t)tex.width + (size_t)i0] <= darkest;
        for (int j = j0; j <= j0 + 3; j++) {
            const uint8_t* row = &tex.peak[(size_t)j * (size_t)tex.width + (size_t)i0];
            if (std::max(std::max(row[0], row[1]), std::max(row[2], row[3])) > darkest) return false;
        }
        return true;
    }
    for (int j = j0; j <= j0 + 3; j++) {
        int row = j;
        if (clamped && (row < 0 || row >= tex.height)) continue;
        row = ((row % tex.height) + tex.height) % tex.height;
        for (int i = i0; i <= i0 + 3; i++) {
            int column = i;
            if (clamped && (column < 0 || column >= tex.width)) continue;
            column = ((column % tex.width) + tex.width) % tex.width;
            if (tex.peak[(size_t)row * (size_t)tex.width + (size_t)column] > darkest) return false;
        }
    }
    return true;
}

void draw_warped_sprite(const Texture& tex, float time, WarpCurve curve_x, WarpCurve curve_y, int columns, int rows,
                        Vector scale, float brightness, float amplitude, uint32_t flags)
{
    save_gl_state();
    apply_blend_flags(flags);
    set_flat_projection(flags);
    bind_texture(tex, (int)flags);
    glScalef(scale.x, scale.y, scale.z);
    flat_switches();

    glColor4f(brightness, brightness, brightness, 0.0f);
    // Added light: a triangle whose texels times the brightness round to
    // nothing adds nothing and is left out (on a software renderer its pixels
    // and its setup are the cost). Each triangle reads one point of the
    // picture, the same at every pixel. The brightness reaches the renderer as
    // a byte, at most its next whole 1/255 above; a texel level v then adds
    // v x that / 255, nothing while below one half.
    const bool added = (flags & DRAW_ADD) != 0;
    const bool clamped = ((tex.flags | flags) & TEX_CLAMP) != 0;
    const int brightness_byte = (int)std::ceil(clamp_unit(brightness) * 255.0f);
    const int darkest = brightness_byte > 0 ? 127 / brightness_byte : 255;
    const auto dark = [&](float s, float t) {
        return added && dark_around(tex, clamped, s * tex.scale.x, t * tex.scale.y, darkest);
    };
    // The displaced grid corners of two rows at a time: each corner is shared
    // by up to four cells, and the curves' sines are most of the work.
    static std::vector<float> lower_x, lower_y, upper_x, upper_y;  // written only here
    const size_t corners = (size_t)(columns > 0 ? columns : 0) + 1u;
    lower_x.resize(corners);
    lower_y.resize(corners);
    upper_x.resize(corners);
    upper_y.resize(corners);
    // Each column's x, and for the overlay's own curves its inner sine: the
    // inner sine is worked out once per column and the inner cosine once per
    // row instead of at every corner, two of the four sines per corner; the
    // same arithmetic, the same floats.
    const bool own_curves = curve_x == warp_curve_x && curve_y == warp_curve_y;
    static std::vector<float> column_x;       // written only here
    static std::vector<double> column_inner;  // warp_inner_x of each column; written only here
    column_x.resize(corners);
    column_inner.resize(own_curves ? corners : 0u);
    for (int k = 0; k <= columns; k++) {
        column_x[(size_t)k] = 2.0f * (float)k / (float)columns - 1.0f;
        if (own_curves) column_inner[(size_t)k] = warp_inner_x(time, column_x[(size_t)k]);
    }
    const auto displace_row = [&](float y, std::vector<float>& out_x, std::vector<float>& out_y) {
        const double row_inner = own_curves ? warp_inner_y(time, y) : 0.0;
        for (int k = 0; k <= columns; k++) {
            const float x = column_x[(size_t)k];
            out_x[(size_t)k] = own_curves ? warp_outer_x(column_inner[(size_t)k], time, x, y, amplitude)
                                          : curve_x(time, x, y, amplitude);
            out_y[(size_t)k] =
                own_curves ? warp_outer_y(row_inner, time, x, y, amplitude) : curve_y(time, x, y, amplitude);
        }
    };
    if (rows > 0) displace_row(-1.0f, lower_x, lower_y);
    // Every triangle carries one texture coordinate of its own (given at each
    // of its corners), so the whole grid goes to GL as one vertex array: the
    // same triangles in the same order as one call per vertex, without the
    // driver's per-call work.
    static std::vector<float> positions;  // x, y, z per corner; written only here
    static std::vector<float> coords;     // s, t per corner; written only here
    const size_t corners_drawn = (size_t)(rows > 0 ? rows : 0) * (columns > 0 ? (size_t)columns : 0u) * 6u;
    positions.resize(corners_drawn * 3u);
    coords.resize(corners_drawn * 2u);
    float* position = positions.data();
    float* coord = coords.data();
    // A triangle is always written at the end of those kept, and kept by
    // moving the end past it: whether a triangle is dark follows the picture,
    // not a pattern the processor can predict, and a branch there cost more
    // than the writes. The arrays have room for every triangle.
    const auto triangle = [&](const float* corners, float s, float t, bool keep) {
        for (int k = 0; k < 3; k++) {
            position[3 * k + 0] = corners[2 * k];
            position[3 * k + 1] = corners[2 * k + 1];
            position[3 * k + 2] = FLAT_Z;
            coord[2 * k + 0] = s;
            coord[2 * k + 1] = t;
        }
        position += 9 * (size_t)keep;
        coord += 6 * (size_t)keep;
    };
    for (int j = 0; j < rows; j++) {
        const float y1 = 2.0f * (float)(j + 1) / (float)rows - 1.0f;
        displace_row(y1, upper_x, upper_y);
        for (int k = 0; k < columns; k++) {
            // The four displaced corners of the cell.
            const float p00x = lower_x[(size_t)k];
            const float p00y = lower_y[(size_t)k];
            const float p10x = lower_x[(size_t)k + 1];
            const float p10y = lower_y[(size_t)k + 1];
            const float p11x = upper_x[(size_t)k + 1];
            const float p11y = upper_y[(size_t)k + 1];
            const float p01x = upper_x[(size_t)k];
            const float p01y = upper_y[(size_t)k];

            // Each triangle samples the picture three quarters of the way
            // along the cell's diagonal towards its own corner.
            const float s0 = (0.75f * p00x + 0.25f * p11x + 1.0f) / 2.0f;
            const float t0 = (0.75f * p00y + 0.25f * p11y + 1.0f) / 2.0f;
            const float first[6] = {p00x, p00y, p10x, p10y, p01x, p01y};
            triangle(first, s0, t0, !dark(s0, t0));

            const float s1 = (0.25f * p00x + 0.75f * p11x + 1.0f) / 2.0f;
            const float t1 = (0.25f * p00y + 0.75f * p11y + 1.0f) / 2.0f;
            const float second[6] = {p10x, p10y, p11x, p11y, p01x, p01y};
            triangle(second, s1, t1, !dark(s1, t1));
        }
        lower_x.swap(upper_x);
        lower_y.swap(upper_y);
    }
    const size_t corners_kept = (size_t)(position - positions.data()) / 3u;
    if (warped_triangles_hook) warped_triangles_hook(positions.data(), corners_kept, scale);
    draw_textured_triangles(positions.data(), coords.data(), corners_kept);
    restore_gl_state();
}
