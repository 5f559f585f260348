// Whole-frame pixel transfers: the frame read back as bytes or depths, and
// RGBA pixels written back over it. The glow reads the frame, adds its light
// on the processor and writes it back; screenshots, depth-of-field shots and
// offline rendering read it.
#include "render/render.h"
#include "platform/platform.h"  // screen_width, frame_texture

#include <GL/gl.h>
#include <GL/glext.h>  // GL_BGR (beyond OpenGL 1.1)

// The pixel-store state is the caller's (a test or a tool may leave padding
// or a row length set): each transfer sets tight rows and puts it back after.
static void set_tight_rows(bool pack, int alignment)
{
    glPixelStorei(pack ? GL_PACK_ALIGNMENT : GL_UNPACK_ALIGNMENT, alignment);
    glPixelStorei(pack ? GL_PACK_ROW_LENGTH : GL_UNPACK_ROW_LENGTH, 0);
    glPixelStorei(pack ? GL_PACK_SKIP_ROWS : GL_UNPACK_SKIP_ROWS, 0);
    glPixelStorei(pack ? GL_PACK_SKIP_PIXELS : GL_UNPACK_SKIP_PIXELS, 0);
}

void read_frame_pixels(FrameFormat format, int width, int height, void* out)
{
    static const GLenum FORMATS[] = {GL_RGB, GL_BGR, GL_RGBA, GL_DEPTH_COMPONENT};
    static const GLenum TYPES[] = {GL_UNSIGNED_BYTE, GL_UNSIGNED_BYTE, GL_UNSIGNED_BYTE, GL_FLOAT};
    glPushClientAttrib(GL_CLIENT_PIXEL_STORE_BIT);
    set_tight_rows(true, 1);
    glReadPixels(0, 0, width, height, FORMATS[format], TYPES[format], out);
    glPopClientAttrib();
}

void read_frame_rgba(uint8_t* pixels)
{
    read_frame_pixels(FRAME_RGBA, screen_width, screen_height, pixels);
}

void write_frame_rgba(const uint8_t* pixels)
{
    const int w = screen_width;
    const int h = screen_height;
    // Texture binding and the switches glDrawPixels reads are put back after.
    save_gl_state();
    glPushClientAttrib(GL_CLIENT_PIXEL_STORE_BIT);
    // RGBA rows are whole 4-byte words.
    set_tight_rows(false, 4);
    if (frame_texture != 0 && w == frame_width && h == frame_height) {
        glBindTexture(GL_TEXTURE_2D, frame_texture);
        glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, w, h, GL_RGBA, GL_UNSIGNED_BYTE, pixels);
    } else {
        glDisable(GL_BLEND);
        glDisable(GL_ALPHA_TEST);
        glDisable(GL_DEPTH_TEST);
        glDisable(GL_STENCIL_TEST);
        glDisable(GL_FOG);
        glDisable(GL_TEXTURE_1D);
        glDisable(GL_TEXTURE_2D);
        glWindowPos2i(0, 0);
        glDrawPixels(w, h, GL_RGBA, GL_UNSIGNED_BYTE, pixels);
    }
    glPopClientAttrib();
    restore_gl_state();
}
