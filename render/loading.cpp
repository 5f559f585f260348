// Outline-font text and the loading screen shown while start-up makes textures.
#include "render/render.h"
#include "platform/platform.h"

#include <GL/gl.h>
#include <GL/glu.h>
#include <cassert>
#include <cmath>

// Written only by draw_loading_screen.
float loading_phase = 0.0f;

bool colour_depth_ok(int red_bits, int green_bits, int blue_bits)
{
    return red_bits + green_bits + blue_bits >= 24;
}

void check_colour_depth(int red_bits, int green_bits, int blue_bits)
{
    if (!colour_depth_ok(red_bits, green_bits, blue_bits))
        fatal_error("Failed to initialize 32bpp mode, buy some decent hardware asshole!");
}

void draw_text(const char* text)
{
    assert(text);
    float width = 0.0f;
    int length = 0;
    for (const unsigned char* c = (const unsigned char*)text; *c; c++) {
        width += glyph_metrics[*c].gmfCellIncX;
        length++;
    }
    glPushMatrix();
    glScalef(1.0f, 0.9f, 1.0f);
    glTranslatef(0.075f * (float)length - 0.5f * width, 0.0f, 0.1f);
    push_attributes(GL_LIST_BIT);
    glListBase(font_list_base);
    // Each glyph's list moves the pen on by its own advance.
    for (const unsigned char* c = (const unsigned char*)text; *c; c++) glCallLists(1, GL_UNSIGNED_BYTE, c);
    pop_attributes();
    glPopMatrix();
}

void draw_loading_screen()
{
    // The colour depth of the window the desktop gave, not of the render
    // target the show draws into (always 8/8/8): a 16-bit desktop ends here.
    check_colour_depth(window_bits.red, window_bits.green, window_bits.blue);

    glClearColor(0.0f, 0.0f, 0.0f, 0.0f);
    glClear(GL_COLOR_BUFFER_BIT);
    glColor4f(1.0f, 1.0f, 1.0f, 0.0f);
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    // -1 .. 1 is the safe area; a frame of another shape reaches further.
    const FrameReach reach = frame_reach(screen_width, screen_height);
    gluOrtho2D(-reach.x, reach.x, -reach.y, reach.y);
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
    // The caption sits low and left of centre.
    glTranslatef(-0.6f, -0.8f, 0.0f);
    glScalef(0.16f, 0.16f, 0.16f);
    glEnable(GL_BLEND);
    glBlendFunc(GL_ONE, GL_ONE);
    // 32 additive copies, each a little larger and pushed further sideways
    // than the last (nothing is undone between them): a glow smeared in a
    // direction that swings with the phase.
    for (int i = 0; i < 32; i++) {
        const float f = 0.001f * (float)i;
        glColor4f(1.0f / 48.0f, 1.0f / 48.0f, 1.0f / 48.0f, 0.0f);
        glTranslatef(2.0f * f * cosf(loading_phase), 0.0f, 0.0f);
        glScalef(1.0f + f, 1.0f + f, 1.0f + f);
        draw_text("Loading...");
    }
    swap_buffers();
    loading_phase += 0.1f;
}
