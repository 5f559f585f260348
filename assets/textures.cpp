// The Texture record's binding modes, picture textures and noise textures.
#include "assets/assets.h"
#include "platform/platform.h"
#include "render/render.h"  // draw_loading_screen

#include <GL/gl.h>
#include <GL/glu.h>  // gluBuild2DMipmaps
#include <algorithm>
#include <cassert>
#include <cstdio>
#include <cstdlib>
#include <vector>

// The generation mode a set of mode bits asks for, 0 for none: sphere map
// wins over object linear, object linear over eye linear.
static GLint generation_mode(uint32_t bits)
{
    if (bits & TEX_SPHERE_MAP) return GL_SPHERE_MAP;
    if (bits & TEX_OBJECT_LINEAR) return GL_OBJECT_LINEAR;
    if (bits & TEX_EYE_LINEAR) return GL_EYE_LINEAR;
    return 0;
}

static void generate_st(GLint mode)
{
    glEnable(GL_TEXTURE_GEN_S);
    glEnable(GL_TEXTURE_GEN_T);
    glTexGeni(GL_S, GL_TEXTURE_GEN_MODE, mode);
    glTexGeni(GL_T, GL_TEXTURE_GEN_MODE, mode);
}

// Each step may override the one before it; forced filters and wraps stay
// on the texture object until the next bind starts again from the record.
void bind_texture(const Texture& texture, int mode)
{
    // Callers pass their own drawing flags above the low byte.
    const uint32_t forced = (uint32_t)mode & 0xFFu;
    const uint32_t own = texture.flags;

    glDisable(GL_TEXTURE_1D);
    glEnable(GL_TEXTURE_2D);
    glBindTexture(GL_TEXTURE_2D, texture.name);

    const GLint filter = (own & TEX_NEAREST) ? GL_NEAREST : GL_LINEAR;
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, filter);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, filter);
    if (forced & TEX_NEAREST) {
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    }
    // After the forced filter: a forced nearest mipmapped texture is nearest only when magnified.
    if (own & TEX_MIPMAP) glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR_MIPMAP_LINEAR);

    const GLint wrap = (own & TEX_CLAMP) ? GL_CLAMP : GL_REPEAT;
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, wrap);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, wrap);
    if (forced & TEX_CLAMP) {
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP);
    }

    // Generation uses the GL's default planes: s from x, t from y.
    const GLint own_generation = generation_mode(own);
    if (own_generation != 0) {
        generate_st(own_generation);
    } else {
        glDisable(GL_TEXTURE_GEN_S);
        glDisable(GL_TEXTURE_GEN_T);
    }
    const GLint forced_generation = generation_mode(forced);
    if (forced_generation != 0) generate_st(forced_generation);

    // The current colour tints the texture.
    glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_MODULATE);

    glMatrixMode(GL_TEXTURE);
    glLoadIdentity();
    glScalef(texture.scale.x, texture.scale.y, texture.scale.z);
    glMatrixMode(GL_MODELVIEW);
}

static void store_record(Texture* texture, Vector scale, int width, int height, int flags)
{
    glGenTextures(1, &texture->name);
    // w of the scale is never read; the record keeps 0 there.
    texture->scale = make_vector(scale.x, scale.y, scale.z);
    texture->width = width;
    texture->height = height;
    texture->flags = (uint32_t)flags;
}

static void upload_rgba(const uint8_t* texels, int width, int height)
{
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, width, height, 0, GL_RGBA, GL_UNSIGNED_BYTE, texels);
}

// The largest side the GL takes for a 2D texture.
static int max_texture_side()
{
    GLint side = 0;
    glGetIntegerv(GL_MAX_TEXTURE_SIZE, &side);
    return side;
}

// Asks the GL whether it would take an RGBA texture of this size (under
// OpenGL 1.1 only powers of two), without uploading anything.
static bool gl_accepts(int width, int height)
{
    if (width <= 0 || height <= 0 || width > max_texture_side() || height > max_texture_side()) return false;
    glTexImage2D(GL_PROXY_TEXTURE_2D, 0, GL_RGBA, width, height, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
    GLint accepted_width = 0;
    glGetTexLevelParameteriv(GL_PROXY_TEXTURE_2D, 0, GL_TEXTURE_WIDTH, &accepted_width);
    return accepted_width != 0;
}

// No GL offers textures with a side above 32768 (most stop at 16384), so a
// picture beyond it can never be shown; its header alone may claim 65500 x
// 65500, 12.9 GB of pixels.
static const int LARGEST_TEXTURE_SIDE = 32768;

uint8_t* decode_jpeg(const char* file, int& width, int& height)
{
    return decode_picture(file, LARGEST_TEXTURE_SIDE, width, height);
}

// The largest of each 4 x 4 block of peaks, the block starting at the texel
// and cut short at the far edges: four across first, then four of those up.
static const uint8_t* block_peaks(const uint8_t* peak, int width, int height)
{
    const size_t w = (size_t)width;
    std::vector<uint8_t> across((size_t)width * (size_t)height);
    for (size_t j = 0; j < (size_t)height; j++)
        for (size_t i = 0; i < w; i++) {
            uint8_t m = 0;
            for (size_t d = 0; d < 4 && i + d < w; d++) m = std::max(m, peak[j * w + i + d]);
            across[j * w + i] = m;
        }
    uint8_t* block = new uint8_t[across.size()];  // kept for the life of the texture, as peak is
    for (size_t j = 0; j < (size_t)height; j++)
        for (size_t i = 0; i < w; i++) {
            uint8_t m = 0;
            for (size_t d = 0; d < 4 && j + d < (size_t)height; d++) m = std::max(m, across[(j + d) * w + i]);
            block[j * w + i] = m;
        }
    return block;
}

Texture* load_texture(const char* picture_file, const char* alpha_file, Vector scale, int flags)
{
    assert(picture_file);
    Texture* texture = new Texture();
    const int max_side = max_texture_side();

    // The alpha picture is read first, so a missing one is the one reported.
    uint8_t* alpha = nullptr;
    int alpha_width = 0;
    int alpha_height = 0;
    if (alpha_file) alpha = decode_picture(alpha_file, max_side, alpha_width, alpha_height);
    int width = 0;
    int height = 0;
    uint8_t* picture = decode_picture(picture_file, max_side, width, height);

    char message[1024];
    if (alpha && (alpha_width != width || alpha_height != height)) {
        snprintf(message, sizeof message, "%s does not match the size of %s", data_file_label(alpha_file).c_str(),
                 data_file_label(picture_file).c_str());
        fatal_error(message);
    }
    // GLU scales a mipmapped picture to sides it can take; a plain one must fit as it is.
    const bool mipmapped = (flags & TEX_MIPMAP) != 0;
    if (mipmapped ? (width <= 0 || height <= 0) : !gl_accepts(width, height)) {
        snprintf(message, sizeof message, "%s: this GL does not accept a %d x %d texture",
                 data_file_label(picture_file).c_str(), width, height);
        fatal_error(message);
    }

    const size_t count = (size_t)width * (size_t)height;
    uint8_t* texels = new uint8_t[count * 4];
    for (size_t i = 0; i < count; i++) {
        texels[4 * i + 0] = picture[3 * i + 0];
        texels[4 * i + 1] = picture[3 * i + 1];
        texels[4 * i + 2] = picture[3 * i + 2];
        // The alpha picture's red byte; pictures without one are opaque.
        texels[4 * i + 3] = alpha ? alpha[3 * i] : 255;
    }

    store_record(texture, scale, width, height, flags);
    glBindTexture(GL_TEXTURE_2D, texture->name);
    if (mipmapped) {
        gluBuild2DMipmaps(GL_TEXTURE_2D, GL_RGBA, width, height, GL_RGBA, GL_UNSIGNED_BYTE, texels);
    } else {
        upload_rgba(texels, width, height);
        // Kept for the life of the texture, which is the program's.
        uint8_t* peak = new uint8_t[count];
        for (size_t i = 0; i < count; i++)
            peak[i] = std::max(texels[4 * i], std::max(texels[4 * i + 1], texels[4 * i + 2]));
        texture->peak = peak;
        texture->peak_block = block_peaks(peak, width, height);
    }

    delete[] picture;
    delete[] alpha;
    delete[] texels;
    draw_loading_screen();
    return texture;
}

Texture* make_noise_texture(int width, int height, int low, int high, Vector scale, int flags)
{
    assert(high > low);
    assert(width > 0 && height > 0);
    Texture* texture = new Texture();
    const size_t count = (size_t)width * (size_t)height;
    uint8_t* texels = new uint8_t[count * 4];
    // Grey levels low .. high - 1 from the process-wide random source.
    for (size_t i = 0; i < count; i++) {
        const uint8_t v = (uint8_t)(low + random_15() % (high - low));
        texels[4 * i + 0] = v;
        texels[4 * i + 1] = v;
        texels[4 * i + 2] = v;
        texels[4 * i + 3] = 255;
    }

    store_record(texture, scale, width, height, flags);
    // Never mipmapped, whatever the flags say.
    glBindTexture(GL_TEXTURE_2D, texture->name);
    upload_rgba(texels, width, height);

    draw_loading_screen();
    delete[] texels;
    return texture;
}
