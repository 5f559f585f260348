// The fixed per-frame GL state, the perspective and flat projections, and the
// save/restore pair every self-contained drawing routine is bracketed by.
#include "render/render.h"
#include "platform/platform.h"

#include <GL/gl.h>
#include <GL/glu.h>  // gluPerspective

void begin_frame(const float* clear_colour)
{
    glFrontFace(GL_CCW);
    glEnable(GL_CULL_FACE);
    glCullFace(GL_BACK);
    glDisable(GL_LIGHTING);
    glDisable(GL_BLEND);
    glDisable(GL_FOG);
    glEnable(GL_DEPTH_TEST);
    glDepthFunc(GL_LEQUAL);
    glDisable(GL_TEXTURE_GEN_Q);
    glDisable(GL_TEXTURE_GEN_R);
    glDisable(GL_TEXTURE_GEN_S);
    glDisable(GL_TEXTURE_GEN_T);
    glDisable(GL_TEXTURE_1D);
    glDisable(GL_TEXTURE_2D);
    glShadeModel(GL_SMOOTH);
    glDisable(GL_NORMALIZE);
    glDisable(GL_AUTO_NORMAL);
    // Alpha testing on, but every fragment passes.
    glEnable(GL_ALPHA_TEST);
    glAlphaFunc(GL_ALWAYS, 0.0f);
    glDisable(GL_COLOR_MATERIAL);
    glDisable(GL_DITHER);
    glDisable(GL_LINE_SMOOTH);
    glDisable(GL_POLYGON_SMOOTH);
    glDisable(GL_POINT_SMOOTH);
    glDisable(GL_SCISSOR_TEST);
    glDisable(GL_STENCIL_TEST);
    glDisable(GL_LINE_STIPPLE);
    glDisable(GL_COLOR_LOGIC_OP);
    glHint(GL_PERSPECTIVE_CORRECTION_HINT, GL_NICEST);
    glColor4f(1.0f, 1.0f, 1.0f, 0.0f);
    glDepthMask(GL_TRUE);
    glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    // Without a clear colour the previous pixels stay.
    if (clear_colour) {
        glClearColor(clear_colour[0], clear_colour[1], clear_colour[2], clear_colour[3]);
        glClearDepth(1.0);
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    }
}

FrameReach frame_reach(int width, int height)
{
    FrameReach reach;
    if (width <= 0 || height <= 0) return reach;
    const int64_t wide = (int64_t)width * 3;
    const int64_t high = (int64_t)height * 4;
    // A 4:3 frame takes neither division: its projections are exactly those
    // of before, to the byte.
    if (wide > high)
        reach.x = (double)wide / (double)high;
    else if (high > wide)
        reach.y = (double)high / (double)wide;
    return reach;
}

PixelRect safe_area(int width, int height)
{
    PixelRect r;
    r.width = width;
    r.height = height;
    const int64_t wide = (int64_t)width * 3;
    const int64_t high = (int64_t)height * 4;
    if (wide > high)
        r.width = (int)(((int64_t)height * 8 + 3) / 6);  // height x 4 / 3, rounded
    else if (high > wide)
        r.height = (int)(((int64_t)width * 6 + 4) / 8);  // width x 3 / 4, rounded
    r.x = (width - r.width) / 2;
    r.y = (height - r.height) / 2;
    return r;
}

static void set_viewport(uint32_t flags)
{
    if (flags & DRAW_SMALL_VIEWPORT)
        glViewport(0, 0, 256, 256);
    else
        glViewport(0, 0, screen_width, screen_height);
}

void set_perspective(float fov, uint32_t flags)
{
    set_viewport(flags);
    glMatrixMode(GL_TEXTURE);
    glLoadIdentity();
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    // The frame's reach beyond the safe area widens (or heightens) the view
    // in clip space, so the safe area keeps the 4:3 frame's perspective and
    // the scene goes on around it. The small viewport shows the whole frame.
    const FrameReach reach = frame_reach(screen_width, screen_height);
    if (reach.x != 1.0 || reach.y != 1.0) glScaled(1.0 / reach.x, 1.0 / reach.y, 1.0);
    // The aspect is 1.2 in every mode, not the screen's 4:3: the show is a
    // little wider than round.
    gluPerspective(fov, 1.2, 0.5, 1000.0);
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
}

void set_flat_projection(uint32_t flags)
{
    set_viewport(flags);
    glMatrixMode(GL_TEXTURE);
    glLoadIdentity();
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    // Visible eye depth +0.5 to +1000: flat drawing sits at z = 0.501. The
    // safe area is -1 .. 1 in x and y; the frame reaches further on its
    // longer side (exactly -1 .. 1 on a 4:3 frame).
    const FrameReach reach = frame_reach(screen_width, screen_height);
    glOrtho(-reach.x, reach.x, -reach.y, reach.y, -0.5, -1000);
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
}

// Mesa's glPopAttrib brings back the current colour, normal and texture
// coordinate in what glGet reports but not in what the next vertex uses, so
// they are saved beside the attribute stack and set again after each pop.
struct CurrentValues {
    bool saved = false;
    float colour[4] = {1, 1, 1, 1};
    float normal[3] = {0, 0, 1};
    float tex_coord[4] = {0, 0, 0, 1};
};
static const int ATTRIBUTE_STACK_DEPTH = 16;  // GL guarantees 16 attribute pushes
static CurrentValues current_stack[ATTRIBUTE_STACK_DEPTH];
static int current_depth = 0;  // written only by push_attributes and pop_attributes

void push_attributes(uint32_t mask)
{
    CurrentValues values;
    if (mask & GL_CURRENT_BIT) {
        values.saved = true;
        glGetFloatv(GL_CURRENT_COLOR, values.colour);
        glGetFloatv(GL_CURRENT_NORMAL, values.normal);
        glGetFloatv(GL_CURRENT_TEXTURE_COORDS, values.tex_coord);
    }
    if (current_depth < ATTRIBUTE_STACK_DEPTH) current_stack[current_depth] = values;
    current_depth++;
    glPushAttrib(mask);
}

void pop_attributes()
{
    glPopAttrib();
    if (current_depth == 0) return;  // the GL has raised the stack underflow
    current_depth--;
    if (current_depth >= ATTRIBUTE_STACK_DEPTH) return;
    const CurrentValues& values = current_stack[current_depth];
    if (!values.saved) return;
    glColor4fv(values.colour);
    glNormal3fv(values.normal);
    glTexCoord4fv(values.tex_coord);
}

// Everything but line, transform, colour-buffer, eval and scissor state: the
// blend function chosen inside a pair survives it.
static const GLbitfield SAVED_ATTRIBUTES = 0x6AFFB;

void save_gl_state()
{
    push_attributes(SAVED_ATTRIBUTES);
    glMatrixMode(GL_TEXTURE);
    glPushMatrix();
    glMatrixMode(GL_MODELVIEW);
    glPushMatrix();
}

void restore_gl_state()
{
    pop_attributes();
    glMatrixMode(GL_TEXTURE);
    glPopMatrix();
    glMatrixMode(GL_MODELVIEW);
    glPopMatrix();
}

void apply_blend_flags(uint32_t flags)
{
    // The first blend bit set wins; every blend mode leaves depth at LEQUAL.
    if (flags & DRAW_ADD) {
        glEnable(GL_BLEND);
        glBlendFunc(GL_ONE, GL_ONE);
        glDepthFunc(GL_LEQUAL);
    } else if (flags & DRAW_DARKEN) {
        glEnable(GL_BLEND);
        glBlendFunc(GL_ZERO, GL_ONE_MINUS_SRC_COLOR);
        glDepthFunc(GL_LEQUAL);
    } else if (flags & DRAW_MULTIPLY) {
        glEnable(GL_BLEND);
        glBlendFunc(GL_DST_COLOR, GL_ZERO);
        glDepthFunc(GL_LEQUAL);
    } else if (flags & DRAW_ALPHA) {
        glEnable(GL_BLEND);
        glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
        glDepthFunc(GL_LEQUAL);
    } else {
        glDisable(GL_BLEND);
        glDepthFunc(GL_LESS);
    }
}

void draw_textured_triangles(const float* positions, const float* coords, size_t corners)
{
    if (corners == 0) return;
    glPushClientAttrib(GL_CLIENT_VERTEX_ARRAY_BIT);
    glEnableClientState(GL_VERTEX_ARRAY);
    glEnableClientState(GL_TEXTURE_COORD_ARRAY);
    glDisableClientState(GL_COLOR_ARRAY);
    glDisableClientState(GL_NORMAL_ARRAY);
    glVertexPointer(3, GL_FLOAT, 0, positions);
    glTexCoordPointer(2, GL_FLOAT, 0, coords);
    glDrawArrays(GL_TRIANGLES, 0, (GLsizei)corners);
    glPopClientAttrib();
}
