// The offscreen render target of the show, shared by the window backends.
#include "platform/render_target.h"
#include "platform/platform.h"

#ifdef _WIN32
#include <windows.h>  // GL/gl.h needs its calling-convention macros
#endif
#include <GL/gl.h>     // GL 1.1 entry points
#include <GL/glext.h>  // framebuffer objects

// Written only by create_render_target and delete_render_target.
static uint32_t depth_buffer = 0;
// The depth asked for, for a render target that replaces this one. Written
// only by create_render_target.
static int depth_asked = 0;

// The side of a picture n pixels across at the shape of along x across,
// rounded to the nearest pixel (480 high at 1280 x 720 is 853 wide); at least 1.
static int scaled_side(int along, int across, int n)
{
    const int64_t side = ((int64_t)2 * along * n + across) / (2 * (int64_t)across);
    return side < 1 ? 1 : (int)side;
}

#ifndef _WIN32
bool load_render_target_functions()
{
    return true;  // Mesa's library exports every entry point
}
#endif

bool create_render_target(int width, int height, int depth_request)
{
    depth_asked = depth_request;
    glGenFramebuffers(1, &frame_buffer);
    glBindFramebuffer(GL_FRAMEBUFFER, frame_buffer);
    // The colour is a texture rather than a renderbuffer, so that it can be
    // written as well as drawn to. Any side is allowed (OpenGL 2.0), and it is
    // never sampled, so it has one level and no filtering to speak of.
    GLint bound_texture = 0;
    glGetIntegerv(GL_TEXTURE_BINDING_2D, &bound_texture);
    glGenTextures(1, &frame_texture);
    glBindTexture(GL_TEXTURE_2D, frame_texture);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, width, height, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
    glBindTexture(GL_TEXTURE_2D, (GLuint)bound_texture);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, frame_texture, 0);

    const int depth_tries[3] = {depth_request >= 32 ? 32 : depth_request >= 24 ? 24 : 16, 24, 16};
    const GLenum depth_formats[3] = {depth_tries[0] == 32   ? (GLenum)GL_DEPTH_COMPONENT32
                                     : depth_tries[0] == 24 ? (GLenum)GL_DEPTH_COMPONENT24
                                                            : (GLenum)GL_DEPTH_COMPONENT16,
                                     GL_DEPTH_COMPONENT24, GL_DEPTH_COMPONENT16};
    glGenRenderbuffers(1, &depth_buffer);
    bool complete = false;
    for (int i = 0; i < 3 && !complete; i++) {
        glBindRenderbuffer(GL_RENDERBUFFER, depth_buffer);
        glRenderbufferStorage(GL_RENDERBUFFER, depth_formats[i], width, height);
        glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_RENDERBUFFER, depth_buffer);
        complete = glGetError() == GL_NO_ERROR && glCheckFramebufferStatus(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE;
    }
    if (!complete) return false;
    GLint bits = 0;
    glGetRenderbufferParameteriv(GL_RENDERBUFFER, GL_RENDERBUFFER_DEPTH_SIZE, &bits);
    depth_bits = bits;
    glBindRenderbuffer(GL_RENDERBUFFER, 0);
    frame_width = width;
    frame_height = height;
    glViewport(0, 0, width, height);
    return true;
}

void present_render_target(int drawable_w, int drawable_h)
{
    if (!frame_buffer || frame_width <= 0 || frame_height <= 0) return;
    int out_w = drawable_w;
    int out_h = drawable_h;
    // A picture made at the drawable's aspect (one side rounded to whole
    // pixels) fills it; any other keeps its shape between black bars (the
    // one frame after the window changed size).
    const bool fills = scaled_side(drawable_w, drawable_h, frame_height) == frame_width ||
                       scaled_side(drawable_h, drawable_w, frame_width) == frame_height;
    if (!fills) {
        if ((int64_t)drawable_w * frame_height > (int64_t)drawable_h * frame_width)
            out_w = (int)((int64_t)drawable_h * frame_width / frame_height);
        else
            out_h = (int)((int64_t)drawable_w * frame_height / frame_width);
    }
    const int out_x = (drawable_w - out_w) / 2;
    const int out_y = (drawable_h - out_h) / 2;

    // The show's state must come through untouched: only what the blit and the
    // clear read is changed, and put back afterwards.
    const GLboolean scissor_on = glIsEnabled(GL_SCISSOR_TEST);
    GLfloat clear_rgba[4] = {0, 0, 0, 0};
    glGetFloatv(GL_COLOR_CLEAR_VALUE, clear_rgba);
    GLboolean mask[4] = {GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE};
    glGetBooleanv(GL_COLOR_WRITEMASK, mask);
    glDisable(GL_SCISSOR_TEST);
    glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);

    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, 0);
    glBindFramebuffer(GL_READ_FRAMEBUFFER, frame_buffer);
    if (out_w != drawable_w || out_h != drawable_h) {
        glClearColor(0, 0, 0, 1);
        glClear(GL_COLOR_BUFFER_BIT);
    }
    const bool same_size = out_w == frame_width && out_h == frame_height;
    glBlitFramebuffer(0, 0, frame_width, frame_height, out_x, out_y, out_x + out_w, out_y + out_h, GL_COLOR_BUFFER_BIT,
                      same_size ? GL_NEAREST : GL_LINEAR);

    glClearColor(clear_rgba[0], clear_rgba[1], clear_rgba[2], clear_rgba[3]);
    glColorMask(mask[0], mask[1], mask[2], mask[3]);
    if (scissor_on) glEnable(GL_SCISSOR_TEST);
}

// The picture for a drawable of w x h pixels (see create_window_render_target).
static void picture_size(int drawable_w, int drawable_h, int fullscreen_height, int& width, int& height)
{
    width = drawable_w;
    height = drawable_h;
    if (fullscreen_height <= 0 || drawable_h <= 0) return;
    height = fullscreen_height;
    width = scaled_side(drawable_w, drawable_h, height);
}

bool create_window_render_target(int drawable_w, int drawable_h, int fullscreen_height, int depth_request)
{
    int width = 0, height = 0;
    picture_size(drawable_w, drawable_h, fullscreen_height, width, height);
    if (width <= 0 || height <= 0 || !create_render_target(width, height, depth_request)) return false;
    screen_width = width;
    screen_height = height;
    return true;
}

bool follow_drawable(int drawable_w, int drawable_h, int fullscreen_height)
{
    if (drawable_w <= 0 || drawable_h <= 0) return true;
    int width = 0, height = 0;
    picture_size(drawable_w, drawable_h, fullscreen_height, width, height);
    if (width == frame_width && height == frame_height) return true;
    delete_render_target();
    return create_window_render_target(drawable_w, drawable_h, fullscreen_height, depth_asked);
}

void bind_render_target()
{
    if (frame_buffer) glBindFramebuffer(GL_FRAMEBUFFER, frame_buffer);
}

void delete_render_target()
{
    if (!frame_buffer) return;
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    glDeleteFramebuffers(1, &frame_buffer);
    glDeleteTextures(1, &frame_texture);
    glDeleteRenderbuffers(1, &depth_buffer);
    frame_buffer = 0;
    frame_texture = 0;
    depth_buffer = 0;
    frame_width = 0;
    frame_height = 0;
}
