// Rendering support: the per-frame GL state, the two projections, the state
// save/restore pair, whole-frame pixel transfers, outline-font text, the
// loading screen and the info overlay.
#pragma once

#include "platform/platform.h"  // GlyphMetrics

#include <cstddef>
#include <cstdint>

// A point, direction or colour; w is the fourth component where one is needed.
struct Vector {
    float x = 0.0f;
    float y = 0.0f;
    float z = 0.0f;
    float w = 0.0f;
};
Vector make_vector(float x, float y, float z);

// The clamps; the float ones send NaN to their lower end.
float clamp_to(float value, float limit);  // 0 .. limit
float clamp_unit(float x);                 // 0 .. 1
int clamp_byte(int v);                     // 0 .. 255
int clamp_count(int value, int limit);     // 0 .. limit

// The draw flags: one word of state bits that every drawing routine takes.
// The low bits are the texture modes of a Texture record and of bind_texture;
// the rest choose culling, depth, blending and the viewport.
enum : uint32_t {
    TEX_NEAREST = 0x1,
    TEX_CLAMP = 0x2,
    TEX_SPHERE_MAP = 0x4,
    TEX_EYE_LINEAR = 0x8,
    TEX_OBJECT_LINEAR = 0x10,
    DRAW_NO_CULL = 0x20,
    DRAW_CULL_FRONT = 0x40,
    DRAW_NO_DEPTH = 0x80,
    DRAW_DEPTH_NO_WRITE = 0x100,
    DRAW_ADD = 0x200,  // the blend bits: the first one set wins
    DRAW_DARKEN = 0x400,
    DRAW_MULTIPLY = 0x800,
    DRAW_ALPHA = 0x1000,
    DRAW_SMALL_VIEWPORT = 0x2000,  // a 256 x 256 viewport at the lower-left corner
    TEX_MIPMAP = 0x10000,
};
// Blending and depth function chosen by the blend bits of a draw-flags word.
void apply_blend_flags(uint32_t flags);

void begin_frame(const float* clear_colour);
// How far a frame reaches beyond its safe area, the centred 4:3 region that
// shows the picture a 4:3 frame shows whole (-1 .. 1 in both flat units): the
// frame runs from -x to x and -y to y. Both are exactly 1 on a frame whose
// width x 3 equals its height x 4; otherwise the longer direction reaches
// further (a 16:9 frame x = 4/3, a 9:16 frame y = 64/27) and the other is 1.
struct FrameReach {
    double x = 1.0;
    double y = 1.0;
};
FrameReach frame_reach(int width, int height);
// The safe area in whole pixels, centred (x, y from the lower-left corner).
struct PixelRect {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
};
PixelRect safe_area(int width, int height);
// Both projections follow the frame's current size (screen_width x
// screen_height, read at each call): the safe area always shows the same
// picture, and a wider or taller frame shows more of the scene around it.
void set_perspective(float fov, uint32_t flags);
void set_flat_projection(uint32_t flags);
// glPushAttrib / glPopAttrib that also bring back the current colour, normal
// and texture coordinate (Mesa's pop does not). Use these for every attribute push.
void push_attributes(uint32_t mask);
void pop_attributes();
void save_gl_state();
void restore_gl_state();
// Draws corners / 3 triangles from one vertex array of x, y, z positions and
// one of s, t texture coordinates, in the current colour; the client array
// state is left as it was. Nothing is drawn for 0 corners.
void draw_textured_triangles(const float* positions, const float* coords, size_t corners);

// Whole-frame pixel transfers, from and to the show's render target (bound
// between frames): bottom row first, rows tightly packed, and the caller's
// pixel-store state saved and restored around each.
enum FrameFormat {
    FRAME_RGB,    // three bytes a pixel: red, green, blue
    FRAME_BGR,    // three bytes a pixel: blue, green, red
    FRAME_RGBA,   // four bytes a pixel, with the render target's alpha
    FRAME_DEPTH,  // one float a pixel: window depth, 0 near .. 1 far (as the depth transfer leaves it)
};
void read_frame_pixels(FrameFormat format, int width, int height, void* out);
// The whole frame (screen_width x screen_height) as RGBA: the render target's
// own layout, which GL copies without converting (at 640x480 on llvmpipe
// 0.12 ms against 0.52 ms for three bytes a pixel).
void read_frame_rgba(uint8_t* pixels);
// RGBA pixels of the whole frame written back over it, pixel for pixel:
// straight into the render target's colour texture (a copy), or where there
// is none, drawn over the frame without blending. GL state as it was after.
void write_frame_rgba(const uint8_t* pixels);

// Outline font, written only by create_font (GlyphMetrics is the platform's).
extern uint32_t font_list_base;
extern GlyphMetrics glyph_metrics[256];
// Loading animation phase in radians; written only by draw_loading_screen.
extern float loading_phase;

void create_font();
void draw_text(const char* text);
void draw_loading_screen();
// The colour-depth rule of the loading screen: true when red + green + blue >= 24.
bool colour_depth_ok(int red_bits, int green_bits, int blue_bits);
// The loading screen's check on the given bit counts: ends the program through
// fatal_error with the 32bpp message when the rule fails, else returns.
void check_colour_depth(int red_bits, int green_bits, int blue_bits);

// Info overlay; last_overlay_ms is written only by draw_info_overlay.
extern int last_overlay_ms;
// The camera values the overlay shows, written only by the window procedure
// (the arrow keys turn yrot; the rest stay 0).
extern float xpos, ypos, zpos, xrot, yrot;
// The three lines at a pattern time and the stream position in milliseconds.
void draw_info_overlay(float pattern_time, int ms);
// The three lines the overlay draws, formatted from its inputs (timing, camera, version).
struct InfoLines {
    char timing[400];
    char camera[400];
    char version[400];
};
void format_info_lines(InfoLines& lines, float t, int ms, int last_ms, int red, int green, int blue, int alpha,
                       int depth, int stencil, int major, int minor, int pixel_format_depth);
// The three lines as draw_info_overlay shows them now: this GL's version, the
// window's own buffer bits (window_bits) and depth_bits, the fps since last_overlay_ms.
void info_lines_now(InfoLines& lines, float t, int ms);
