// The GL layer's switches and per-fragment state, the attribute stacks and the
// queries. Whatever WebGL has itself (blending, depth, culling, masks,
// viewport, scissor) is passed on as it changes; the rest (texturing,
// texture-coordinate generation, the alpha test) is read by the shaders.
#include "platform/web/gl_local.h"

#include <cstring>

// The one shared state of the layer. Its s member is what the setters below write, the attribute
// stacks copy and the queries read. Most setters keep one order: record and return if a list is
// being compiled, return if nothing changes, flush the batch, store the value, then tell WebGL.
GlLayer gl;

void gl_set_error(GLenum error)
{
    // The first error sticks until glGetError takes it; later ones are dropped, so the caller
    // learns what went wrong first.
    if (gl.error == GL_NO_ERROR) gl.error = error;
}

// Where WebGL has the switch too, it is passed on.
static bool webgl_switch(GLenum cap)
{
    return cap == GL_BLEND || cap == GL_DEPTH_TEST || cap == GL_CULL_FACE || cap == GL_SCISSOR_TEST || cap == GL_DITHER;
}

// The flag of a switch, null for switches the show sets but nothing here draws
// with (smoothing, stippling, logic op, colour material, automatic normals).
static bool* switch_flag(GlServerState& s, GLenum cap)
{
    // The pointer leads into the state passed in, so set_switch can write through it while
    // glIsEnabled and get_values read through it. A switch added here also becomes a valid name
    // for the glGet calls, through the default case of get_values.
    switch (cap) {
    case GL_BLEND: return &s.blend;
    case GL_DEPTH_TEST: return &s.depth_test;
    case GL_CULL_FACE: return &s.cull;
    case GL_ALPHA_TEST: return &s.alpha_test;
    case GL_SCISSOR_TEST: return &s.scissor;
    case GL_TEXTURE_1D: return &s.texture_1d;
    case GL_TEXTURE_2D: return &s.texture_2d;
    case GL_TEXTURE_GEN_S: return &s.gen_s;
    case GL_TEXTURE_GEN_T: return &s.gen_t;
    case GL_TEXTURE_GEN_R: return &s.gen_r;
    case GL_TEXTURE_GEN_Q: return &s.gen_q;
    case GL_FOG: return &s.fog;
    case GL_LIGHTING: return &s.lighting;
    case GL_NORMALIZE: return &s.normalize;
    case GL_DITHER: return &s.dither;
    case GL_STENCIL_TEST: return &s.stencil;
    default: return nullptr;
    }
}

static void set_switch(GLenum cap, bool on)
{
    // While a list is being compiled the call is stored as an opcode with the switch as its one
    // word, and the current state stays as it is. The early return matters: going on would change
    // the state at compile time as well.
    if (gl_compiling()) {
        const uint32_t word = cap;
        gl_record(on ? OP_ENABLE : OP_DISABLE, nullptr, 0, &word, 1);
        return;
    }
    bool* flag = switch_flag(gl.s, cap);
    // A switch already in the wanted position costs nothing, so repeated glEnable calls do not
    // break up the batch. A switch without a flag has no known position and goes on to the flush.
    if (flag && *flag == on) return;
    // The flush has to come before the flag changes. Geometry batched while blending was off must
    // be drawn with it off, even if glEnable(GL_BLEND) is the next call.
    gl_flush_batch();
    if (flag) *flag = on;
    // The alpha test, fog, lighting, texturing and coordinate generation stop at the flag, since
    // WebGL would answer their names with an error.
    if (webgl_switch(cap)) {
        if (on)
            emscripten_glEnable(cap);
        else
            emscripten_glDisable(cap);
    }
}

extern "C" {

void glEnable(GLenum cap)
{
    set_switch(cap, true);
}

void glDisable(GLenum cap)
{
    set_switch(cap, false);
}

GLboolean glIsEnabled(GLenum cap)
{
    bool* flag = switch_flag(gl.s, cap);
    // A switch without a flag reads as off, even after glEnable, and raises no error.
    return flag && *flag ? GL_TRUE : GL_FALSE;
}

void glBlendFunc(GLenum sfactor, GLenum dfactor)
{
    if (gl_compiling()) {
        const uint32_t words[2] = {sfactor, dfactor};
        gl_record(OP_BLEND_FUNC, nullptr, 0, words, 2);
        return;
    }
    // Both factors have to match before the call can be skipped; a change in one alone still needs
    // the flush and the WebGL call.
    if (gl.s.blend_src == sfactor && gl.s.blend_dst == dfactor) return;
    gl_flush_batch();
    gl.s.blend_src = sfactor;
    gl.s.blend_dst = dfactor;
    emscripten_glBlendFunc(sfactor, dfactor);
}

void glDepthFunc(GLenum func)
{
    if (gl_compiling()) {
        gl_record(OP_DEPTH_FUNC, nullptr, 0, &func, 1);
        return;
    }
    if (gl.s.depth_func == func) return;
    gl_flush_batch();
    gl.s.depth_func = func;
    emscripten_glDepthFunc(func);
}

void glDepthMask(GLboolean flag)
{
    if (gl_compiling()) {
        const uint32_t word = flag;
        gl_record(OP_DEPTH_MASK, nullptr, 0, &word, 1);
        return;
    }
    // Any nonzero flag counts as true, so it is reduced to a bool before comparing: a flag of 2
    // equals a stored true and is skipped.
    if (gl.s.depth_mask == (flag != 0)) return;
    gl_flush_batch();
    gl.s.depth_mask = flag != 0;
    emscripten_glDepthMask(flag);
}

void glColorMask(GLboolean red, GLboolean green, GLboolean blue, GLboolean alpha)
{
    // There is no test for an unchanged mask here, so each call ends the batch, including the one
    // glPopAttrib makes.
    gl_flush_batch();
    gl.s.colour_mask[0] = red != 0;
    gl.s.colour_mask[1] = green != 0;
    gl.s.colour_mask[2] = blue != 0;
    gl.s.colour_mask[3] = alpha != 0;
    emscripten_glColorMask(red, green, blue, alpha);
}

void glCullFace(GLenum mode)
{
    if (gl_compiling()) {
        gl_record(OP_CULL_FACE, nullptr, 0, &mode, 1);
        return;
    }
    if (gl.s.cull_face == mode) return;
    gl_flush_batch();
    gl.s.cull_face = mode;
    emscripten_glCullFace(mode);
}

void glFrontFace(GLenum mode)
{
    if (gl_compiling()) {
        gl_record(OP_FRONT_FACE, nullptr, 0, &mode, 1);
        return;
    }
    if (gl.s.front_face == mode) return;
    gl_flush_batch();
    gl.s.front_face = mode;
    emscripten_glFrontFace(mode);
}

// Smooth shading is the only kind the show draws with.
void glShadeModel(GLenum mode)
{
    gl.s.shade_model = mode;
}

void glHint(GLenum, GLenum)
{
    // Texture coordinates are always interpolated in perspective.
}

void glAlphaFunc(GLenum func, GLclampf ref)
{
    // WebGL has no alpha test, so nothing is passed on. The flush is still needed, because the
    // batched fragments must be tested against the old function and reference.
    gl_flush_batch();
    gl.s.alpha_func = func;
    // The reference is held to 0..1: 1.5 is stored as 1.0 and -0.2 as 0.0.
    gl.s.alpha_ref = ref < 0.0f ? 0.0f : ref > 1.0f ? 1.0f : ref;
}

void glClearColor(GLclampf red, GLclampf green, GLclampf blue, GLclampf alpha)
{
    const float c[4] = {red, green, blue, alpha};
    // The clamped values are stored as well as passed on, so a query gives back what WebGL was
    // told. No flush is needed, as the clear colour matters only to glClear, which flushes for
    // itself.
    for (int i = 0; i < 4; i++) gl.s.clear_colour[i] = c[i] < 0.0f ? 0.0f : c[i] > 1.0f ? 1.0f : c[i];
    emscripten_glClearColor(gl.s.clear_colour[0], gl.s.clear_colour[1], gl.s.clear_colour[2], gl.s.clear_colour[3]);
}

void glClearDepth(GLclampd depth)
{
    gl.s.clear_depth = (float)depth;
    emscripten_glClearDepthf((float)depth);
}

void glClear(GLbitfield mask)
{
    // Geometry issued before the clear must reach the frame first; left in the batch, it would be
    // drawn later, on top of the cleared frame.
    gl_flush_batch();
    // Other bits, such as the accumulation buffer's, are dropped. WebGL would refuse the whole
    // clear over one bit it does not know.
    emscripten_glClear(mask & (GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT | GL_STENCIL_BUFFER_BIT));
}

void glViewport(GLint x, GLint y, GLsizei width, GLsizei height)
{
    // Batched vertices belong to the old viewport, so they are drawn before it moves. The stored
    // copy serves GL_VIEWPORT queries and glPopAttrib.
    gl_flush_batch();
    const int v[4] = {x, y, width, height};
    memcpy(gl.s.viewport, v, sizeof v);
    emscripten_glViewport(x, y, width, height);
}

void glScissor(GLint x, GLint y, GLsizei width, GLsizei height)
{
    gl_flush_batch();
    const int v[4] = {x, y, width, height};
    memcpy(gl.s.scissor_box, v, sizeof v);
    emscripten_glScissor(x, y, width, height);
}

void glFinish(void)
{
    // The batch is still on this side of WebGL, so finishing without drawing it first would leave
    // out the latest geometry.
    gl_flush_batch();
    emscripten_glFinish();
}

void glFlush(void)
{
    gl_flush_batch();
    emscripten_glFlush();
}

void glPixelTransferf(GLenum, GLfloat)
{
    // Depth scale 1 and bias 0 are all the show asks for: the defaults.
}

void glPushAttrib(GLbitfield mask)
{
    // Sixteen levels are kept. A seventeenth nested push stores nothing and sets the overflow
    // error.
    if (gl.attrib_stack.size() >= 16) {
        gl_set_error(GL_STACK_OVERFLOW);
        return;
    }
    // The whole state is saved whatever the mask says; the mask is kept beside it and picks the
    // groups when glPopAttrib restores. The two stacks must grow and shrink together.
    gl.attrib_stack.push_back(gl.s);
    gl.attrib_masks.push_back(mask);
}

}  // extern "C"

// Sets a switch to a saved value through the usual path (so WebGL follows).
static void restore_switch(GLenum cap, bool on)
{
    set_switch(cap, on);
}

extern "C" void glPopAttrib(void)
{
    if (gl.attrib_stack.empty()) {
        gl_set_error(GL_STACK_UNDERFLOW);
        return;
    }
    // Some groups below are written straight into gl.s, without a setter that would flush, so the
    // batch is drawn here once under the state being left.
    gl_flush_batch();
    // A copy, not a reference: the entry is popped before its values are used.
    const GlServerState saved = gl.attrib_stack.back();
    const GLbitfield mask = gl.attrib_masks.back();
    gl.attrib_stack.pop_back();
    gl.attrib_masks.pop_back();
    // GL_ENABLE_BIT covers the switches of all the groups below but not their settings. With that
    // bit alone, the culling switch comes back while the culled face and the winding stay as they
    // are. With GL_POLYGON_BIT all three come back.
    const bool enable = (mask & GL_ENABLE_BIT) != 0;
    // Colour, normal and texture coordinates have no WebGL counterpart to keep in step, so plain
    // copies are enough.
    if (mask & GL_CURRENT_BIT) {
        memcpy(gl.s.colour, saved.colour, sizeof saved.colour);
        memcpy(gl.s.normal, saved.normal, sizeof saved.normal);
        memcpy(gl.s.tex, saved.tex, sizeof saved.tex);
    }
    if (enable || (mask & GL_POLYGON_BIT)) restore_switch(GL_CULL_FACE, saved.cull);
    if (mask & GL_POLYGON_BIT) {
        glCullFace(saved.cull_face);
        glFrontFace(saved.front_face);
    }
    if (enable || (mask & GL_LIGHTING_BIT)) restore_switch(GL_LIGHTING, saved.lighting);
    if (mask & GL_LIGHTING_BIT) gl.s.shade_model = saved.shade_model;
    if (enable || (mask & GL_FOG_BIT)) restore_switch(GL_FOG, saved.fog);
    if (enable || (mask & GL_DEPTH_BUFFER_BIT)) restore_switch(GL_DEPTH_TEST, saved.depth_test);
    // The setters are used instead of assignments so that WebGL follows. For the function and the
    // mask they also skip values that have not changed.
    if (mask & GL_DEPTH_BUFFER_BIT) {
        glDepthFunc(saved.depth_func);
        glDepthMask(saved.depth_mask);
        glClearDepth(saved.clear_depth);
    }
    if (enable || (mask & GL_STENCIL_BUFFER_BIT)) restore_switch(GL_STENCIL_TEST, saved.stencil);
    if (mask & GL_VIEWPORT_BIT) glViewport(saved.viewport[0], saved.viewport[1], saved.viewport[2], saved.viewport[3]);
    if (enable || (mask & GL_TRANSFORM_BIT)) restore_switch(GL_NORMALIZE, saved.normalize);
    if (mask & GL_TRANSFORM_BIT) gl.s.matrix_mode = saved.matrix_mode;
    // The alpha test, blending and dithering belong to two groups, so either bit restores their
    // switches; their functions, the colour mask and the clear colour need GL_COLOR_BUFFER_BIT.
    if (enable || (mask & GL_COLOR_BUFFER_BIT)) {
        restore_switch(GL_ALPHA_TEST, saved.alpha_test);
        restore_switch(GL_BLEND, saved.blend);
        restore_switch(GL_DITHER, saved.dither);
    }
    if (mask & GL_COLOR_BUFFER_BIT) {
        glAlphaFunc(saved.alpha_func, saved.alpha_ref);
        glBlendFunc(saved.blend_src, saved.blend_dst);
        glColorMask(saved.colour_mask[0], saved.colour_mask[1], saved.colour_mask[2], saved.colour_mask[3]);
        glClearColor(saved.clear_colour[0], saved.clear_colour[1], saved.clear_colour[2], saved.clear_colour[3]);
    }
    if (mask & GL_LIST_BIT) gl.s.list_base = saved.list_base;
    if (enable || (mask & GL_TEXTURE_BIT)) {
        restore_switch(GL_TEXTURE_1D, saved.texture_1d);
        restore_switch(GL_TEXTURE_2D, saved.texture_2d);
        restore_switch(GL_TEXTURE_GEN_S, saved.gen_s);
        restore_switch(GL_TEXTURE_GEN_T, saved.gen_t);
        restore_switch(GL_TEXTURE_GEN_R, saved.gen_r);
        restore_switch(GL_TEXTURE_GEN_Q, saved.gen_q);
    }
    // The environment and generation modes live only in this layer and are assigned directly. The
    // bindings go through glBindTexture, which makes an entry for a saved name deleted since the
    // push; that texture then has no image.
    if (mask & GL_TEXTURE_BIT) {
        gl.s.env_mode = saved.env_mode;
        gl.s.gen_mode_s = saved.gen_mode_s;
        gl.s.gen_mode_t = saved.gen_mode_t;
        glBindTexture(GL_TEXTURE_1D, saved.bound_1d);
        glBindTexture(GL_TEXTURE_2D, saved.bound_2d);
    }
    if (enable || (mask & GL_SCISSOR_BIT)) restore_switch(GL_SCISSOR_TEST, saved.scissor);
    if (mask & GL_SCISSOR_BIT)
        glScissor(saved.scissor_box[0], saved.scissor_box[1], saved.scissor_box[2], saved.scissor_box[3]);
}

extern "C" {

void glPushClientAttrib(GLbitfield mask)
{
    // All three stacks get an entry whatever the mask holds, so their tops belong to the same
    // push. glPopClientAttrib relies on this when it tests only the masks for being empty.
    gl.client_pixel_stack.push_back(gl.pixels);
    gl.client_array_stack.push_back(gl.arrays);
    gl.client_masks.push_back(mask);
}

void glPopClientAttrib(void)
{
    if (gl.client_masks.empty()) {
        gl_set_error(GL_STACK_UNDERFLOW);
        return;
    }
    const GLbitfield mask = gl.client_masks.back();
    // Pixel storage is restored through glPixelStorei because WebGL holds the same settings and
    // must match gl.pixels. Vertex arrays are taken back by plain assignment.
    if (mask & GL_CLIENT_PIXEL_STORE_BIT) {
        const GlPixelStore p = gl.client_pixel_stack.back();
        glPixelStorei(GL_PACK_ALIGNMENT, p.pack_alignment);
        glPixelStorei(GL_PACK_ROW_LENGTH, p.pack_row_length);
        glPixelStorei(GL_PACK_SKIP_ROWS, p.pack_skip_rows);
        glPixelStorei(GL_PACK_SKIP_PIXELS, p.pack_skip_pixels);
        glPixelStorei(GL_UNPACK_ALIGNMENT, p.unpack_alignment);
        glPixelStorei(GL_UNPACK_ROW_LENGTH, p.unpack_row_length);
        glPixelStorei(GL_UNPACK_SKIP_ROWS, p.unpack_skip_rows);
        glPixelStorei(GL_UNPACK_SKIP_PIXELS, p.unpack_skip_pixels);
    }
    if (mask & GL_CLIENT_VERTEX_ARRAY_BIT) gl.arrays = gl.client_array_stack.back();
    // The entries are removed whether or not the mask restored them, which keeps the three stacks
    // the same height.
    gl.client_pixel_stack.pop_back();
    gl.client_array_stack.pop_back();
    gl.client_masks.pop_back();
}

GLenum glGetError(void)
{
    // The layer's own error is reported first and cleared. WebGL is asked only when there is none,
    // so an error waiting there is left for the next call.
    GLenum error = gl.error;
    gl.error = GL_NO_ERROR;
    if (error == GL_NO_ERROR) error = emscripten_glGetError();
    return error;
}

const GLubyte* glGetString(GLenum name)
{
    switch (name) {
    case GL_VENDOR: return (const GLubyte*)"ZIRN";
    case GL_RENDERER: return (const GLubyte*)"ZIRN OpenGL 1.1 on WebGL 2";
    case GL_VERSION: return (const GLubyte*)"1.1 ZIRN WebGL 2";
    case GL_EXTENSIONS: return (const GLubyte*)"";
    // An unknown name gives null as well as an error. The other results are string literals, which
    // the caller must not free or change.
    default: gl_set_error(GL_INVALID_ENUM); return nullptr;
    }
}

}  // extern "C"

// Every query in floats; false for names it does not know. count is set to
// the values written.
static bool get_values(GLenum pname, float* v, int& count)
{
    const GlServerState& s = gl.s;
    // One value is the usual case; the cases that write more set their own count. The caller's
    // buffer must hold 16 floats for the matrices, the largest answer.
    count = 1;
    switch (pname) {
    case GL_CURRENT_COLOR:
        count = 4;
        memcpy(v, s.colour, sizeof s.colour);
        return true;
    case GL_CURRENT_NORMAL:
        count = 3;
        memcpy(v, s.normal, sizeof s.normal);
        return true;
    case GL_CURRENT_TEXTURE_COORDS:
        count = 4;
        memcpy(v, s.tex, sizeof s.tex);
        return true;
    case GL_MODELVIEW_MATRIX:
        count = 16;
        // The top of the matrix stack is the current matrix; 64 bytes are its 16 floats of 4
        // bytes.
        memcpy(v, gl.modelview.back().m, 64);
        return true;
    case GL_PROJECTION_MATRIX:
        count = 16;
        memcpy(v, gl.projection.back().m, 64);
        return true;
    case GL_TEXTURE_MATRIX:
        count = 16;
        memcpy(v, gl.texture.back().m, 64);
        return true;
    case GL_VIEWPORT:
        count = 4;
        for (int i = 0; i < 4; i++) v[i] = (float)s.viewport[i];
        return true;
    case GL_SCISSOR_BOX:
        count = 4;
        for (int i = 0; i < 4; i++) v[i] = (float)s.scissor_box[i];
        return true;
    case GL_COLOR_CLEAR_VALUE:
        count = 4;
        memcpy(v, s.clear_colour, sizeof s.clear_colour);
        return true;
    case GL_COLOR_WRITEMASK:
        count = 4;
        for (int i = 0; i < 4; i++) v[i] = s.colour_mask[i] ? 1.0f : 0.0f;
        return true;
    case GL_DEPTH_CLEAR_VALUE: v[0] = s.clear_depth; return true;
    case GL_DEPTH_WRITEMASK: v[0] = s.depth_mask ? 1.0f : 0.0f; return true;
    case GL_DEPTH_FUNC: v[0] = (float)s.depth_func; return true;
    case GL_BLEND_SRC: v[0] = (float)s.blend_src; return true;
    case GL_BLEND_DST: v[0] = (float)s.blend_dst; return true;
    case GL_CULL_FACE_MODE: v[0] = (float)s.cull_face; return true;
    case GL_FRONT_FACE: v[0] = (float)s.front_face; return true;
    case GL_MATRIX_MODE: v[0] = (float)s.matrix_mode; return true;
    case GL_LIST_BASE: v[0] = (float)s.list_base; return true;
    case GL_RENDER_MODE: v[0] = (float)GL_RENDER; return true;
    case GL_TEXTURE_BINDING_1D: v[0] = (float)s.bound_1d; return true;
    case GL_TEXTURE_BINDING_2D: v[0] = (float)s.bound_2d; return true;
    case GL_PACK_ALIGNMENT: v[0] = (float)gl.pixels.pack_alignment; return true;
    case GL_PACK_ROW_LENGTH: v[0] = (float)gl.pixels.pack_row_length; return true;
    case GL_PACK_SKIP_ROWS: v[0] = (float)gl.pixels.pack_skip_rows; return true;
    case GL_PACK_SKIP_PIXELS: v[0] = (float)gl.pixels.pack_skip_pixels; return true;
    case GL_UNPACK_ALIGNMENT: v[0] = (float)gl.pixels.unpack_alignment; return true;
    case GL_UNPACK_ROW_LENGTH: v[0] = (float)gl.pixels.unpack_row_length; return true;
    case GL_UNPACK_SKIP_ROWS: v[0] = (float)gl.pixels.unpack_skip_rows; return true;
    case GL_UNPACK_SKIP_PIXELS: v[0] = (float)gl.pixels.unpack_skip_pixels; return true;
    case GL_PACK_SWAP_BYTES:
    case GL_PACK_LSB_FIRST:
    case GL_UNPACK_SWAP_BYTES:
    case GL_UNPACK_LSB_FIRST: v[0] = 0.0f; return true;
    // Fixed answers, not read from the frame: 8 bits a colour channel, 24 of depth and no stencil.
    case GL_RED_BITS:
    case GL_GREEN_BITS:
    case GL_BLUE_BITS:
    case GL_ALPHA_BITS: v[0] = 8.0f; return true;
    case GL_DEPTH_BITS: v[0] = 24.0f; return true;
    case GL_STENCIL_BITS: v[0] = 0.0f; return true;
    case GL_MAX_TEXTURE_SIZE: {
        GLint side = 0;
        // This limit depends on the browser and device, so WebGL is asked at each query.
        emscripten_glGetIntegerv(WEBGL_MAX_TEXTURE_SIZE, &side);
        v[0] = (float)side;
        return true;
    }
    default: {
        // Switches can be queried by name too, so GL_BLEND gives 1.0 or 0.0. A name that is no
        // switch either returns false with nothing written to v.
        bool* flag = switch_flag(gl.s, pname);
        if (!flag) return false;
        v[0] = *flag ? 1.0f : 0.0f;
        return true;
    }
    }
}

extern "C" {

void glGetFloatv(GLenum pname, GLfloat* params)
{
    int count = 0;
    // Floats need no conversion, so the values go straight into the caller's array. For an unknown
    // name it is left untouched.
    if (!get_values(pname, params, count)) gl_set_error(GL_INVALID_ENUM);
}

void glGetDoublev(GLenum pname, GLdouble* params)
{
    // Room for a 4 by 4 matrix, the most get_values writes. Only count values are copied out, so a
    // caller asking for one value needs space for one.
    float v[16];
    int count = 0;
    if (!get_values(pname, v, count)) {
        gl_set_error(GL_INVALID_ENUM);
        return;
    }
    for (int i = 0; i < count; i++) params[i] = v[i];
}

void glGetIntegerv(GLenum pname, GLint* params)
{
    float v[16];
    int count = 0;
    if (!get_values(pname, v, count)) {
        gl_set_error(GL_INVALID_ENUM);
        return;
    }
    // Colours scale to the whole integer range; the rest are whole already.
    const bool colour = pname == GL_CURRENT_COLOR || pname == GL_COLOR_CLEAR_VALUE;
    // A colour of 1.0 becomes 2147483647 and 0.5 becomes 1073741823, the fraction being cut off.
    // The factor is a double because a float would round it up to 2147483648, one more than a
    // GLint holds.
    for (int i = 0; i < count; i++) params[i] = colour ? (GLint)(v[i] * 2147483647.0) : (GLint)v[i];
}

void glGetBooleanv(GLenum pname, GLboolean* params)
{
    float v[16];
    int count = 0;
    if (!get_values(pname, v, count)) {
        gl_set_error(GL_INVALID_ENUM);
        return;
    }
    // Anything but zero is true, so a count or an enum reads as GL_TRUE and a zero skip as
    // GL_FALSE.
    for (int i = 0; i < count; i++) params[i] = v[i] != 0.0f ? GL_TRUE : GL_FALSE;
}

}  // extern "C"
