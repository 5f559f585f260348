// The feedback glow: the frame point-sampled into four tiny textures and added
// back over the whole screen, smooth and blocky.
#include "scenes/scenes.h"
#include "platform/platform.h"
#include "assets/assets.h"
#include "overlay/overlay.h"
#include "render/render.h"

#include <GL/gl.h>
#include <vector>

// The glow textures are 32, 16, 8 and 4 texels square.
static const int GLOW_TEXTURES = 4;

void feedback_sample_position(int w, int h, int i, int j, int& x, int& y)
{
    // The centre pixel of the texel's cell; any strip left over at the right
    // or top edge is never sampled.
    const int step_x = screen_width / w;
    const int step_y = screen_height / h;
    x = step_x / 2 + i * step_x;
    y = step_y / 2 + j * step_y;
}

void copy_feedback_textures_per_texel()
{
    for (int k = 0; k < GLOW_TEXTURES; k++) {
        const Texture& tex = *tex_noise[k];
        bind_texture(tex, 0);
        for (int i = 0; i < tex.width; i++) {
            for (int j = 0; j < tex.height; j++) {
                int x = 0;
                int y = 0;
                feedback_sample_position(tex.width, tex.height, i, j, x, y);
                glCopyTexSubImage2D(GL_TEXTURE_2D, 0, i, j, x, y, 1, 1);
            }
        }
    }
}

void sample_feedback_textures()
{
    // One read-back of the rectangle that holds every sample point of the four
    // grids, instead of one GL copy per texel (about 8x faster on software GL).
    int x0 = screen_width;
    int y0 = screen_height;
    int x1 = 0;
    int y1 = 0;
    for (int k = 0; k < GLOW_TEXTURES; k++) {
        const Texture& tex = *tex_noise[k];
        int x = 0;
        int y = 0;
        feedback_sample_position(tex.width, tex.height, 0, 0, x, y);
        if (x < x0) x0 = x;
        if (y < y0) y0 = y;
        feedback_sample_position(tex.width, tex.height, tex.width - 1, tex.height - 1, x, y);
        if (x > x1) x1 = x;
        if (y > y1) y1 = y;
    }
    if (x1 < x0 || y1 < y0) return;
    const int read_w = x1 - x0 + 1;
    const int read_h = y1 - y0 + 1;
    // RGBA rows are whole 4-byte words: the default alignments fit.
    static std::vector<uint8_t> pixels;  // written only here, reused from frame to frame
    static std::vector<uint8_t> texels;  // likewise
    pixels.resize((size_t)read_w * (size_t)read_h * 4u);
    glReadPixels(x0, y0, read_w, read_h, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());

    for (int k = 0; k < GLOW_TEXTURES; k++) {
        const Texture& tex = *tex_noise[k];
        texels.resize((size_t)tex.width * (size_t)tex.height * 4u);
        for (int j = 0; j < tex.height; j++) {
            for (int i = 0; i < tex.width; i++) {
                int x = 0;
                int y = 0;
                feedback_sample_position(tex.width, tex.height, i, j, x, y);
                const uint8_t* from = &pixels[((size_t)(y - y0) * (size_t)read_w + (size_t)(x - x0)) * 4u];
                uint8_t* to = &texels[((size_t)j * (size_t)tex.width + (size_t)i) * 4u];
                to[0] = from[0];
                to[1] = from[1];
                to[2] = from[2];
                to[3] = from[3];
            }
        }
        bind_texture(tex, 0);
        glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, tex.width, tex.height, GL_RGBA, GL_UNSIGNED_BYTE, texels.data());
    }
}

void draw_feedback(float amount, uint32_t flags)
{
    save_gl_state();
    sample_feedback_textures();
    // n = 4 .. 1 over the 32, 16, 8 and 4 texel copies: the finest weighs most.
    for (int n = 4; n >= 1; n--) {
        const Texture& tex = *tex_noise[4 - n];
        // half_height -1: texture row 0 at the bottom, where it was taken.
        draw_sprite(tex, 0.0f, 0.0f, 1.0f, 1.0f, -1.0f, 0.0f, amount * (float)n * 0.25f, flags);
        draw_sprite(tex, 0.0f, 0.0f, 1.0f, 1.0f, -1.0f, 0.0f, amount * (float)n / 12.0f, flags | TEX_NEAREST);
    }
    restore_gl_state();
}
