// The info overlay: music time, frame rate, camera values and GL properties in
// three lines of outline text, drawn inverted over the finished frame.
#include "render/render.h"
#include "platform/platform.h"

#include <GL/gl.h>
#include <GL/glu.h>
#include <cstdio>

// Written only by draw_info_overlay: the stream time of its previous drawing.
int last_overlay_ms = 0;
// Written only by window_proc (the arrow keys turn yrot; the rest stay 0).
float xpos = 0.0f, ypos = 0.0f, zpos = 0.0f, xrot = 0.0f, yrot = 0.0f;

void format_info_lines(InfoLines& lines, float t, int ms, int last_ms, int red, int green, int blue, int alpha,
                       int depth, int stencil, int major, int minor, int pixel_format_depth)
{
    // Milliseconds of music since the previous drawing: infinite when the
    // clock stood still, negative after a backward seek. Taken in 64 bits so
    // no pair of stream times overflows.
    const int64_t elapsed_ms = (int64_t)ms - (int64_t)last_ms;
    const double fps = 1000.0 / (double)elapsed_ms;
    snprintf(lines.timing, sizeof lines.timing, "t:%5.2f bpp:%i abits: %i zbits: %i fps: %5.2f", (double)t,
             red + green + blue, alpha, depth, fps);
    snprintf(lines.camera, sizeof lines.camera, "xpos:%5.2f  ypos:%5.2f  zpos:%5.2f  xrot:%5.2f  yrot:%5.2f",
             (double)xpos, (double)ypos, (double)zpos, (double)xrot, (double)yrot);
    snprintf(lines.version, sizeof lines.version, "opengl version:%i.%i  stencilbits:%i/%i", major, minor, stencil,
             pixel_format_depth);
}

// One line centred by draw_text about (0.4, y) of the unit-square safe area.
static void draw_line(const char* text, float y)
{
    glLoadIdentity();
    glTranslatef(0.4f, y, 1.0f);
    glScalef(0.025f, 0.025f, 0.025f);
    draw_text(text);
}

void info_lines_now(InfoLines& lines, float t, int ms)
{
    int major = 0;
    int minor = 0;
    const GLubyte* version = glGetString(GL_VERSION);
    if (!version || sscanf((const char*)version, "%d.%d", &major, &minor) != 2) {
        major = 0;
        minor = 0;
    }
    // The window's own buffers as the desktop gave them (no alpha was asked
    // for), not the render target's.
    const BufferBits& bits = window_bits;
    format_info_lines(lines, t, ms, last_overlay_ms, bits.red, bits.green, bits.blue, bits.alpha, bits.depth,
                      bits.stencil, major, minor, depth_bits);
}

void draw_info_overlay(float t, int ms)
{
    save_gl_state();
    InfoLines lines;
    info_lines_now(lines, t, ms);

    glDisable(GL_TEXTURE_2D);
    glDisable(GL_TEXTURE_1D);
    glDisable(GL_LIGHTING);
    glDisable(GL_DEPTH_TEST);
    glDisable(GL_CULL_FACE);
    // A white source in this blend inverts every pixel it covers, so the text
    // reads on any background.
    glEnable(GL_BLEND);
    glBlendFunc(GL_ONE_MINUS_DST_COLOR, GL_ZERO);
    glColor4f(1.0f, 1.0f, 1.0f, 0.0f);

    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    // The safe area is the unit square (the whole of a 4:3 frame).
    const FrameReach reach = frame_reach(screen_width, screen_height);
    gluOrtho2D(0.5 - 0.5 * reach.x, 0.5 + 0.5 * reach.x, 0.5 - 0.5 * reach.y, 0.5 + 0.5 * reach.y);
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
    glViewport(0, 0, screen_width, screen_height);

    // From the bottom up: camera values, timing and bits, GL version.
    draw_line(lines.timing, 0.05f);
    draw_line(lines.camera, 0.025f);
    draw_line(lines.version, 0.075f);

    last_overlay_ms = ms;
    restore_gl_state();
}
