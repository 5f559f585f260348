// The GL layer's textures and pixel transfers. A 1-D texture is a 2-D one of
// height 1; GL_CLAMP (whose linear filtering fades into a black border) is
// clamp-to-edge here with the border's share drawn in by the shader.
#include "platform/web/gl_local.h"

#include <GL/glext.h>  // GL_BGR

#include <cstring>
#include <map>

// Written only by the texture calls below.
static std::map<GLuint, GlTexture> textures;
// The next name glGenTextures tries. It starts at 1, as 0 stands for no texture.
static GLuint next_texture = 1;

// Finds the entry of a name, making it and its WebGL texture on first use, so a program may bind a
// name it never generated. A webgl of 0 marks an entry still without one. The pointer stays good
// until glDeleteTextures erases that entry, since a std::map does not move its elements as it
// grows.
GlTexture* gl_texture(GLuint name)
{
    if (name == 0) return nullptr;
    GlTexture& t = textures[name];
    if (!t.webgl) emscripten_glGenTextures(1, &t.webgl);
    return &t;
}

GlTexture* gl_active_texture()
{
    // 2-D texturing wins when both switches are on. If it is on with name 0 bound the result is
    // null, even when a 1-D texture is enabled and bound.
    if (gl.s.texture_2d) return gl.s.bound_2d ? gl_texture(gl.s.bound_2d) : nullptr;
    if (gl.s.texture_1d) return gl.s.bound_1d ? gl_texture(gl.s.bound_1d) : nullptr;
    return nullptr;
}

// The bound texture of a target, null for none or a target not handled.
static GlTexture* bound(GLenum target)
{
    // Name 0 gives null without an error, while an unknown target also sets one. Callers just
    // return on null, so changing texture 0 does nothing.
    if (target == GL_TEXTURE_2D) return gl_texture(gl.s.bound_2d);
    if (target == GL_TEXTURE_1D) return gl_texture(gl.s.bound_1d);
    gl_set_error(GL_INVALID_ENUM);
    return nullptr;
}

// Binds the browser's texture of t for an upload or a parameter.
static void bind_for_change(const GlTexture& t)
{
    // Both kinds are bound to WebGL's 2-D target. gl.s.bound_1d and gl.s.bound_2d are not touched,
    // so WebGL's binding may differ from them afterwards.
    emscripten_glBindTexture(GL_TEXTURE_2D, t.webgl);
}

static GLint webgl_wrap(GLenum wrap)
{
    // WebGL does not accept GL_CLAMP, so everything but repeat becomes clamp-to-edge.
    // glTexParameteri keeps the value asked for in the GlTexture, where the difference is not
    // lost.
    return wrap == GL_REPEAT ? GL_REPEAT : WEBGL_CLAMP_TO_EDGE;
}

extern "C" {

void glGenTextures(GLsizei n, GLuint* names)
{
    for (GLsizei i = 0; i < n; i++) {
        while (textures.count(next_texture)) next_texture++;
        // Names already in the map are stepped over, as a program may have picked them itself:
        // with 1 and 2 bound by hand, the first generated name is 3.
        names[i] = next_texture++;
        gl_texture(names[i]);
    }
}

void glDeleteTextures(GLsizei n, const GLuint* names)
{
    // The batch may still draw with one of these textures, so it goes out while they exist.
    gl_flush_batch();
    for (GLsizei i = 0; i < n; i++) {
        auto found = textures.find(names[i]);
        // Unknown names are passed over without an error. So is 0, which gl_texture never enters
        // in the map.
        if (found == textures.end()) continue;
        emscripten_glDeleteTextures(1, &found->second.webgl);
        textures.erase(found);
        // Deleting a bound texture leaves 0 bound. Otherwise the next use of the slot would have
        // gl_texture make the name again, with an empty texture.
        if (gl.s.bound_1d == names[i]) gl.s.bound_1d = 0;
        if (gl.s.bound_2d == names[i]) gl.s.bound_2d = 0;
    }
}

void glBindTexture(GLenum target, GLuint name)
{
    if (gl_compiling()) {
        const uint32_t words[2] = {target, name};
        gl_record(OP_BIND_TEXTURE, nullptr, 0, words, 2);
        return;
    }
    // Any target but 1-D picks the 2-D slot here; the check that follows returns before a wrong
    // target can use it.
    GLuint& slot = target == GL_TEXTURE_1D ? gl.s.bound_1d : gl.s.bound_2d;
    if (target != GL_TEXTURE_1D && target != GL_TEXTURE_2D) {
        gl_set_error(GL_INVALID_ENUM);
        return;
    }
    // Binding the same name again keeps the batch going.
    if (slot == name) return;
    gl_flush_batch();
    slot = name;
    // Only the layer's own record of the binding changes here. Name 0 gives null and needs no
    // entry.
    if (GlTexture* t = gl_texture(name)) {
        // The first target a texture is bound to stays with it; 0 means it has not been bound yet.
        if (t->target == 0) t->target = target;
    }
}

void glTexParameteri(GLenum target, GLenum pname, GLint param)
{
    GlTexture* t = bound(target);
    if (!t) return;
    gl_flush_batch();
    switch (pname) {
    case GL_TEXTURE_MIN_FILTER: t->min_filter = (GLenum)param; break;
    case GL_TEXTURE_MAG_FILTER: t->mag_filter = (GLenum)param; break;
    case GL_TEXTURE_WRAP_S:
        // The value asked for is stored before param is replaced by the one WebGL accepts.
        // Swapping the two lines would lose GL_CLAMP.
        t->wrap_s = (GLenum)param;
        param = webgl_wrap((GLenum)param);
        break;
    case GL_TEXTURE_WRAP_T:
        t->wrap_t = (GLenum)param;
        param = webgl_wrap((GLenum)param);
        // A 1-D texture's one row is never wrapped into.
        if (target == GL_TEXTURE_1D) param = WEBGL_CLAMP_TO_EDGE;
        break;
    // Returns before the WebGL call, so an unknown parameter reaches neither the texture nor the
    // browser.
    default: gl_set_error(GL_INVALID_ENUM); return;
    }
    bind_for_change(*t);
    emscripten_glTexParameteri(GL_TEXTURE_2D, pname, param);
}

void glTexEnvi(GLenum target, GLenum pname, GLint param)
{
    if (target != GL_TEXTURE_ENV || pname != GL_TEXTURE_ENV_MODE) {
        gl_set_error(GL_INVALID_ENUM);
        return;
    }
    // The mode is only stored, but batched geometry must still be drawn under the old one.
    gl_flush_batch();
    gl.s.env_mode = (GLenum)param;
}

void glTexGeni(GLenum coord, GLenum pname, GLint param)
{
    // Modes are kept for S and T alone. R and Q have switches in the state, but setting a mode for
    // them is an error.
    if (pname != GL_TEXTURE_GEN_MODE || (coord != GL_S && coord != GL_T)) {
        gl_set_error(GL_INVALID_ENUM);
        return;
    }
    gl_flush_batch();
    if (coord == GL_S)
        gl.s.gen_mode_s = (GLenum)param;
    else
        gl.s.gen_mode_t = (GLenum)param;
}

void glPixelStorei(GLenum pname, GLint param)
{
    // The settings are kept here as well as in WebGL because the conversions in unpack_to_rgba and
    // glReadPixels work out the caller's row layout themselves.
    GlPixelStore& p = gl.pixels;
    switch (pname) {
    case GL_PACK_ALIGNMENT: p.pack_alignment = param; break;
    case GL_PACK_ROW_LENGTH: p.pack_row_length = param; break;
    case GL_PACK_SKIP_ROWS: p.pack_skip_rows = param; break;
    case GL_PACK_SKIP_PIXELS: p.pack_skip_pixels = param; break;
    case GL_UNPACK_ALIGNMENT: p.unpack_alignment = param; break;
    case GL_UNPACK_ROW_LENGTH: p.unpack_row_length = param; break;
    case GL_UNPACK_SKIP_ROWS: p.unpack_skip_rows = param; break;
    case GL_UNPACK_SKIP_PIXELS: p.unpack_skip_pixels = param; break;
    case GL_PACK_SWAP_BYTES:
    case GL_PACK_LSB_FIRST:
    case GL_UNPACK_SWAP_BYTES:
    case GL_UNPACK_LSB_FIRST:
        // Only false is meaningful for bytes, and WebGL has neither.
        return;
    default: gl_set_error(GL_INVALID_ENUM); return;
    }
    // WebGL 2 has the same row length, skips and alignments.
    emscripten_glPixelStorei(pname, param);
}

}  // extern "C"

// Bytes a pixel of an RGB or RGBA byte format takes; 0 for anything else.
static int pixel_bytes(GLenum format, GLenum type)
{
    // The 0 doubles as the test for an unsupported format: the image calls refuse such pixels
    // before touching a texture or a buffer.
    if (type != GL_UNSIGNED_BYTE) return 0;
    if (format == GL_RGBA || format == GL_BGRA) return 4;
    if (format == GL_RGB || format == GL_BGR) return 3;
    return 0;
}

// RGB or BGR pixels in the unpack layout made into tight RGBA rows, opaque.
static std::vector<uint8_t> unpack_to_rgba(int width, int height, GLenum format, const uint8_t* pixels)
{
    const GlPixelStore& p = gl.pixels;
    // A row length of 0 means the rows are as long as the image is wide. A larger one lets the
    // image be cut out of a wider picture.
    const size_t row_pixels = p.unpack_row_length > 0 ? (size_t)p.unpack_row_length : (size_t)width;
    size_t row_bytes = row_pixels * 3;
    const size_t a = (size_t)p.unpack_alignment;
    // Rounds the row up to the alignment. Five RGB pixels take 15 bytes, and with an alignment of
    // 4 that gives (15 + 3) / 4 * 4 = 16, so the second row starts at byte 16.
    row_bytes = (row_bytes + a - 1) / a * a;
    std::vector<uint8_t> out((size_t)width * (size_t)height * 4);
    for (int y = 0; y < height; y++) {
        const uint8_t* row =
            pixels + ((size_t)y + (size_t)p.unpack_skip_rows) * row_bytes + (size_t)p.unpack_skip_pixels * 3;
        for (int x = 0; x < width; x++) {
            uint8_t* o = &out[((size_t)y * (size_t)width + (size_t)x) * 4];
            const uint8_t* i = row + (size_t)x * 3;
            // BGR swaps the first and third bytes; green stays in the middle either way.
            o[0] = format == GL_BGR ? i[2] : i[0];
            o[1] = i[1];
            o[2] = format == GL_BGR ? i[0] : i[2];
            o[3] = 255;
        }
    }
    return out;
}

// Tight rows need no unpack settings; they are cleared around an upload of converted pixels.
static void upload(GLenum kind, const GlTexture& t, GLint level, int x, int y, int width, int height, GLenum format,
                   const void* pixels)
{
    bind_for_change(t);
    // RGBA pixels go to WebGL as they are, since it already has the caller's unpack settings. Null
    // pixels need no conversion either: they make a texture of that size without supplying an
    // image.
    const bool convert = pixels && format != GL_RGBA;
    // Declared outside the block because pixels points into it until the WebGL call below has read
    // the data.
    std::vector<uint8_t> rgba;
    if (convert) {
        rgba = unpack_to_rgba(width, height, format, (const uint8_t*)pixels);
        emscripten_glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
        emscripten_glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
        emscripten_glPixelStorei(GL_UNPACK_SKIP_ROWS, 0);
        emscripten_glPixelStorei(GL_UNPACK_SKIP_PIXELS, 0);
        pixels = rgba.data();
    }
    // Kind 0 defines a whole level, and x and y are then unused; any other kind replaces a
    // rectangle of an existing level.
    if (kind == 0)
        emscripten_glTexImage2D(GL_TEXTURE_2D, level, GL_RGBA8, width, height, 0, GL_RGBA, GL_UNSIGNED_BYTE, pixels);
    else
        emscripten_glTexSubImage2D(GL_TEXTURE_2D, level, x, y, width, height, GL_RGBA, GL_UNSIGNED_BYTE, pixels);
    // WebGL gets the program's settings back, so that it agrees with gl.pixels again. The next
    // RGBA upload depends on that.
    if (convert) {
        const GlPixelStore& p = gl.pixels;
        emscripten_glPixelStorei(GL_UNPACK_ALIGNMENT, p.unpack_alignment);
        emscripten_glPixelStorei(GL_UNPACK_ROW_LENGTH, p.unpack_row_length);
        emscripten_glPixelStorei(GL_UNPACK_SKIP_ROWS, p.unpack_skip_rows);
        emscripten_glPixelStorei(GL_UNPACK_SKIP_PIXELS, p.unpack_skip_pixels);
    }
}

extern "C" {

// Every texture is kept as RGBA with 8 bits a channel, whatever was asked for
// (the show asks for RGBA alone, or for 4 components).
void glTexImage2D(GLenum target, GLint level, GLint internal_format, GLsizei width, GLsizei height, GLint border,
                  GLenum format, GLenum type, const GLvoid* pixels)
{
    (void)internal_format;
    GLint largest = 0;
    emscripten_glGetIntegerv(WEBGL_MAX_TEXTURE_SIZE, &largest);
    // The size is checked against the device's own limit. A border is refused, as WebGL accepts
    // only 0 there.
    const bool fits = width >= 0 && height >= 0 && width <= largest && height <= largest && border == 0;
    // A proxy asks whether an image would fit. Nothing is uploaded and no error is set: the size
    // is noted, or 0 for a refusal, for glGetTexLevelParameteriv to report.
    if (target == GL_PROXY_TEXTURE_2D || target == GL_PROXY_TEXTURE_1D) {
        gl.proxy_width = fits && pixel_bytes(format, type) ? width : 0;
        gl.proxy_height = fits && pixel_bytes(format, type) ? height : 0;
        return;
    }
    if (!fits || !pixel_bytes(format, type)) {
        // A bad size is reported before a bad format when both are wrong.
        gl_set_error(fits ? GL_INVALID_ENUM : GL_INVALID_VALUE);
        return;
    }
    GlTexture* t = bound(target);
    if (!t) return;
    gl_flush_batch();
    // Only the base size is kept; glGetTexLevelParameteriv works out the smaller levels from it.
    if (level == 0) {
        t->width = width;
        t->height = height;
    }
    upload(0, *t, level, 0, 0, width, height, format, pixels);
}

void glTexImage1D(GLenum target, GLint level, GLint internal_format, GLsizei width, GLint border, GLenum format,
                  GLenum type, const GLvoid* pixels)
{
    if (target == GL_TEXTURE_1D) {
        if (GlTexture* t = gl_texture(gl.s.bound_1d)) {
            // Its one row is never wrapped into vertically.
            bind_for_change(*t);
            emscripten_glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, WEBGL_CLAMP_TO_EDGE);
        }
    }
    // With a height of 1 the 2-D call does the rest: the checks, the proxy answer, the flush and
    // the upload. The 1-D target is passed along so that it finds the 1-D binding.
    glTexImage2D(target, level, internal_format, width, 1, border, format, type, pixels);
}

void glTexSubImage2D(GLenum target, GLint level, GLint xoffset, GLint yoffset, GLsizei width, GLsizei height,
                     GLenum format, GLenum type, const GLvoid* pixels)
{
    if (!pixel_bytes(format, type)) {
        gl_set_error(GL_INVALID_ENUM);
        return;
    }
    GlTexture* t = bound(target);
    if (!t) return;
    // Geometry batched earlier must be drawn with the old image before part of it is replaced.
    // Offsets are not checked here; WebGL rejects a rectangle outside the level, and glGetError
    // passes its error on.
    gl_flush_batch();
    upload(1, *t, level, xoffset, yoffset, width, height, format, pixels);
}

void glCopyTexSubImage2D(GLenum target, GLint level, GLint xoffset, GLint yoffset, GLint x, GLint y, GLsizei width,
                         GLsizei height)
{
    GlTexture* t = bound(target);
    if (!t) return;
    // The copy reads the frame, so everything issued before it has to be drawn there first.
    gl_flush_batch();
    bind_for_change(*t);
    emscripten_glCopyTexSubImage2D(GL_TEXTURE_2D, level, xoffset, yoffset, x, y, width, height);
}

void glGetTexLevelParameteriv(GLenum target, GLint level, GLenum pname, GLint* params)
{
    if (pname != GL_TEXTURE_WIDTH && pname != GL_TEXTURE_HEIGHT) {
        gl_set_error(GL_INVALID_ENUM);
        return;
    }
    const bool width = pname == GL_TEXTURE_WIDTH;
    if (target == GL_PROXY_TEXTURE_2D || target == GL_PROXY_TEXTURE_1D) {
        *params = width ? gl.proxy_width : gl.proxy_height;
        return;
    }
    const GlTexture* t = bound(target);
    // Each level halves the one before: a base width of 256 gives 256 >> 3 = 32 at level 3. With
    // no texture bound the answer is 0.
    const int side = t ? (width ? t->width : t->height) : 0;
    *params = side >> level;
}

// Frame reads: RGBA bytes straight from WebGL; RGB and BGR through RGBA,
// laid out as the pack settings say; depths cannot be read from WebGL and
// read as the far plane (1.0).
void glReadPixels(GLint x, GLint y, GLsizei width, GLsizei height, GLenum format, GLenum type, GLvoid* pixels)
{
    // Batched geometry must be in the frame before it is read.
    gl_flush_batch();
    if (width <= 0 || height <= 0) return;
    const GlPixelStore& p = gl.pixels;
    const size_t row_pixels = p.pack_row_length > 0 ? (size_t)p.pack_row_length : (size_t)width;
    const size_t a = (size_t)p.pack_alignment;
    if (format == GL_DEPTH_COMPONENT && type == GL_FLOAT) {
        // One float a pixel, rounded up to the alignment: three pixels are 12 bytes, or 16 with an
        // alignment of 8.
        size_t row_bytes = (row_pixels * 4 + a - 1) / a * a;
        for (int j = 0; j < height; j++) {
            // The caller's buffer holds floats; written bytewise, as it need not be aligned for them.
            uint8_t* row = (uint8_t*)pixels + ((size_t)j + (size_t)p.pack_skip_rows) * row_bytes +
                           (size_t)p.pack_skip_pixels * sizeof(float);
            const float far_plane = 1.0f;
            for (int i = 0; i < width; i++) memcpy(row + (size_t)i * sizeof(float), &far_plane, sizeof(float));
        }
        return;
    }
    const int bytes = pixel_bytes(format, type);
    if (!bytes) {
        gl_set_error(GL_INVALID_ENUM);
        return;
    }
    if (format == GL_RGBA) {
        // WebGL already holds the pack settings from glPixelStorei, so it lays out the caller's
        // rows itself.
        emscripten_glReadPixels(x, y, width, height, GL_RGBA, GL_UNSIGNED_BYTE, pixels);
        return;
    }
    std::vector<uint8_t> rgba((size_t)width * (size_t)height * 4);
    // The temporary buffer has exactly width * 4 bytes a row. With the caller's skips or row
    // length still set, WebGL would need more room than that.
    emscripten_glPixelStorei(GL_PACK_ALIGNMENT, 4);
    emscripten_glPixelStorei(GL_PACK_ROW_LENGTH, 0);
    emscripten_glPixelStorei(GL_PACK_SKIP_ROWS, 0);
    emscripten_glPixelStorei(GL_PACK_SKIP_PIXELS, 0);
    emscripten_glReadPixels(x, y, width, height, GL_RGBA, GL_UNSIGNED_BYTE, rgba.data());
    emscripten_glPixelStorei(GL_PACK_ALIGNMENT, p.pack_alignment);
    emscripten_glPixelStorei(GL_PACK_ROW_LENGTH, p.pack_row_length);
    emscripten_glPixelStorei(GL_PACK_SKIP_ROWS, p.pack_skip_rows);
    emscripten_glPixelStorei(GL_PACK_SKIP_PIXELS, p.pack_skip_pixels);
    // The caller's rows are laid out by hand from here. Five BGR pixels take 15 bytes, 16 with an
    // alignment of 4; skipping one row and two pixels puts the first pixel at byte 16 + 6 = 22.
    const size_t row_bytes = (row_pixels * (size_t)bytes + a - 1) / a * a;
    const bool swap = format == GL_BGR || format == GL_BGRA;
    for (int j = 0; j < height; j++) {
        uint8_t* row = (uint8_t*)pixels + ((size_t)j + (size_t)p.pack_skip_rows) * row_bytes +
                       (size_t)p.pack_skip_pixels * (size_t)bytes;
        for (int i = 0; i < width; i++) {
            const uint8_t* from = &rgba[((size_t)j * (size_t)width + (size_t)i) * 4];
            uint8_t* to = row + (size_t)i * (size_t)bytes;
            to[0] = swap ? from[2] : from[0];
            to[1] = from[1];
            to[2] = swap ? from[0] : from[2];
            // Only BGRA gets here with four bytes a pixel, as RGBA has returned above; the
            // three-byte formats drop the alpha.
            if (bytes == 4) to[3] = from[3];
        }
    }
}

// The raster position of glDrawPixels, in window pixels.
static int raster_x = 0;
static int raster_y = 0;

// Only stores the position. glDrawPixels reads it without advancing it, and as it is not part of
// gl.s, glPushAttrib does not save it.
void glWindowPos2i(GLint x, GLint y)
{
    raster_x = x;
    raster_y = y;
}

// Pixels written over the frame at the raster position, without blending:
// through a texture of their own and a framebuffer blit.
void glDrawPixels(GLsizei width, GLsizei height, GLenum format, GLenum type, const GLvoid* pixels)
{
    // Unsupported formats and empty sizes are ignored without setting an error.
    if (!pixel_bytes(format, type) || width <= 0 || height <= 0) return;
    // Earlier geometry has to be in the frame already, or it would later be drawn over these
    // pixels.
    gl_flush_batch();
    static GLuint texture = 0;  // written only here
    static GLuint framebuffer = 0;
    // Made at the first call and reused by later ones, which give the texture a new image and size
    // each time.
    if (!texture) {
        emscripten_glGenTextures(1, &texture);
        emscripten_glGenFramebuffers(1, &framebuffer);
    }
    // A temporary holder for the handle, which is all that upload uses of it. The texture stays
    // out of the map, so it takes no name the program could bind or delete.
    GlTexture t;
    t.webgl = texture;
    upload(0, t, 0, 0, 0, width, height, format, pixels);
    GLint draw_framebuffer = 0;
    emscripten_glGetIntegerv(WEBGL_DRAW_FRAMEBUFFER_BINDING, &draw_framebuffer);
    // Only the reading side is switched to the texture; the drawing side stays on the current
    // frame, which makes that the blit's destination.
    emscripten_glBindFramebuffer(WEBGL_READ_FRAMEBUFFER, framebuffer);
    emscripten_glFramebufferTexture2D(WEBGL_READ_FRAMEBUFFER, WEBGL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, texture, 0);
    // Both rectangles have the same size, so nothing is scaled. For 64 by 32 pixels at (10, 20)
    // the target runs from (10, 20) to (74, 52).
    emscripten_glBlitFramebuffer(0, 0, width, height, raster_x, raster_y, raster_x + width, raster_y + height,
                                 GL_COLOR_BUFFER_BIT, GL_NEAREST);
    // Puts the reading side on the framebuffer being drawn to, so that glReadPixels and
    // glCopyTexSubImage2D read the frame and not the texture used here.
    emscripten_glBindFramebuffer(WEBGL_READ_FRAMEBUFFER, (GLuint)draw_framebuffer);
}

}  // extern "C"
