// Internals of the browser build's GL layer: the OpenGL 1.1 state the show
// uses, kept here and drawn through WebGL 2 with shaders made from it. The
// real WebGL calls are reached under emscripten's emscripten_gl* names, so
// that our own gl* calls can carry the OpenGL 1.1 names.
#pragma once

#include <GL/gl.h>

#include <cstdint>
#include <vector>

// ---- WebGL 2 (emscripten's names for the browser's calls) ----
#define WEBGL_ARRAY_BUFFER 0x8892
#define WEBGL_STREAM_DRAW 0x88E0
#define WEBGL_STATIC_DRAW 0x88E4
#define WEBGL_FRAGMENT_SHADER 0x8B30
#define WEBGL_VERTEX_SHADER 0x8B31
#define WEBGL_COMPILE_STATUS 0x8B81
#define WEBGL_LINK_STATUS 0x8B82
#define WEBGL_CLAMP_TO_EDGE 0x812F
#define WEBGL_TEXTURE0 0x84C0
#define WEBGL_FRAMEBUFFER 0x8D40
#define WEBGL_READ_FRAMEBUFFER 0x8CA8
#define WEBGL_DRAW_FRAMEBUFFER 0x8CA9
#define WEBGL_DRAW_FRAMEBUFFER_BINDING 0x8CA6
#define WEBGL_RENDERBUFFER 0x8D41
#define WEBGL_COLOR_ATTACHMENT0 0x8CE0
#define WEBGL_DEPTH_ATTACHMENT 0x8D00
#define WEBGL_DEPTH_COMPONENT24 0x81A6
#define WEBGL_FRAMEBUFFER_COMPLETE 0x8CD5
#define WEBGL_MAX_TEXTURE_SIZE 0x0D33

extern "C" {
void emscripten_glEnable(GLenum cap);
void emscripten_glDisable(GLenum cap);
void emscripten_glBlendFunc(GLenum s, GLenum d);
void emscripten_glDepthFunc(GLenum f);
void emscripten_glDepthMask(GLboolean m);
void emscripten_glColorMask(GLboolean r, GLboolean g, GLboolean b, GLboolean a);
void emscripten_glCullFace(GLenum m);
void emscripten_glFrontFace(GLenum m);
void emscripten_glClearColor(GLfloat r, GLfloat g, GLfloat b, GLfloat a);
void emscripten_glClearDepthf(GLfloat d);
void emscripten_glClear(GLbitfield m);
void emscripten_glViewport(GLint x, GLint y, GLsizei w, GLsizei h);
void emscripten_glScissor(GLint x, GLint y, GLsizei w, GLsizei h);
void emscripten_glFinish(void);
void emscripten_glFlush(void);
GLenum emscripten_glGetError(void);
void emscripten_glGetIntegerv(GLenum pname, GLint* params);
void emscripten_glGenTextures(GLsizei n, GLuint* t);
void emscripten_glDeleteTextures(GLsizei n, const GLuint* t);
void emscripten_glBindTexture(GLenum target, GLuint t);
void emscripten_glActiveTexture(GLenum unit);
void emscripten_glTexParameteri(GLenum target, GLenum pname, GLint param);
void emscripten_glTexImage2D(GLenum target, GLint level, GLint internal, GLsizei w, GLsizei h, GLint border,
                             GLenum format, GLenum type, const void* pixels);
void emscripten_glTexSubImage2D(GLenum target, GLint level, GLint x, GLint y, GLsizei w, GLsizei h, GLenum format,
                                GLenum type, const void* pixels);
void emscripten_glCopyTexSubImage2D(GLenum target, GLint level, GLint xo, GLint yo, GLint x, GLint y, GLsizei w,
                                    GLsizei h);
void emscripten_glPixelStorei(GLenum pname, GLint param);
void emscripten_glReadPixels(GLint x, GLint y, GLsizei w, GLsizei h, GLenum format, GLenum type, void* pixels);
void emscripten_glGenBuffers(GLsizei n, GLuint* b);
void emscripten_glDeleteBuffers(GLsizei n, const GLuint* b);
void emscripten_glBindBuffer(GLenum target, GLuint b);
void emscripten_glBufferData(GLenum target, long size, const void* data, GLenum usage);
void emscripten_glGenVertexArrays(GLsizei n, GLuint* a);
void emscripten_glBindVertexArray(GLuint a);
void emscripten_glEnableVertexAttribArray(GLuint index);
void emscripten_glDisableVertexAttribArray(GLuint index);
void emscripten_glVertexAttrib4f(GLuint index, GLfloat a, GLfloat b, GLfloat c, GLfloat d);
void emscripten_glVertexAttribPointer(GLuint index, GLint size, GLenum type, GLboolean normalized, GLsizei stride,
                                      const void* offset);
void emscripten_glDrawArrays(GLenum mode, GLint first, GLsizei count);
GLuint emscripten_glCreateShader(GLenum kind);
void emscripten_glShaderSource(GLuint shader, GLsizei count, const char* const* text, const GLint* length);
void emscripten_glCompileShader(GLuint shader);
void emscripten_glGetShaderiv(GLuint shader, GLenum pname, GLint* params);
void emscripten_glGetShaderInfoLog(GLuint shader, GLsizei size, GLsizei* length, char* log);
GLuint emscripten_glCreateProgram(void);
void emscripten_glAttachShader(GLuint program, GLuint shader);
void emscripten_glBindAttribLocation(GLuint program, GLuint index, const char* name);
void emscripten_glLinkProgram(GLuint program);
void emscripten_glGetProgramiv(GLuint program, GLenum pname, GLint* params);
void emscripten_glGetProgramInfoLog(GLuint program, GLsizei size, GLsizei* length, char* log);
void emscripten_glUseProgram(GLuint program);
GLint emscripten_glGetUniformLocation(GLuint program, const char* name);
void emscripten_glUniform1i(GLint location, GLint v);
void emscripten_glUniform1f(GLint location, GLfloat v);
void emscripten_glUniform2f(GLint location, GLfloat a, GLfloat b);
void emscripten_glUniformMatrix4fv(GLint location, GLsizei count, GLboolean transpose, const GLfloat* v);
void emscripten_glUniformMatrix3fv(GLint location, GLsizei count, GLboolean transpose, const GLfloat* v);
void emscripten_glGenFramebuffers(GLsizei n, GLuint* f);
void emscripten_glDeleteFramebuffers(GLsizei n, const GLuint* f);
void emscripten_glBindFramebuffer(GLenum target, GLuint f);
void emscripten_glFramebufferTexture2D(GLenum target, GLenum attachment, GLenum textarget, GLuint texture, GLint level);
void emscripten_glGenRenderbuffers(GLsizei n, GLuint* r);
void emscripten_glDeleteRenderbuffers(GLsizei n, const GLuint* r);
void emscripten_glBindRenderbuffer(GLenum target, GLuint r);
void emscripten_glRenderbufferStorage(GLenum target, GLenum format, GLsizei w, GLsizei h);
void emscripten_glFramebufferRenderbuffer(GLenum target, GLenum attachment, GLenum rtarget, GLuint r);
GLenum emscripten_glCheckFramebufferStatus(GLenum target);
void emscripten_glBlitFramebuffer(GLint sx0, GLint sy0, GLint sx1, GLint sy1, GLint dx0, GLint dy0, GLint dx1,
                                  GLint dy1, GLbitfield mask, GLenum filter);
}

// ---- The state ----

// A column-major 4 x 4 matrix, as OpenGL keeps them.
struct Matrix4 {
    float m[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
};
Matrix4 multiply(const Matrix4& a, const Matrix4& b);  // a x b

// One vertex as the shaders take it: position, colour, normal, texture coordinate.
struct GlVertex {
    float position[3];
    float colour[4];
    float normal[3];
    float tex[4];
};

// A texture object: OpenGL's name for it, the browser's texture and what the
// shaders must know of it (WebGL has no GL_CLAMP; its border is drawn in).
struct GlTexture {
    GLuint webgl = 0;
    GLenum target = 0;  // GL_TEXTURE_1D or GL_TEXTURE_2D once bound (0 before)
    int width = 0;      // level 0
    int height = 0;
    GLenum wrap_s = GL_REPEAT;
    GLenum wrap_t = GL_REPEAT;
    GLenum min_filter = GL_NEAREST_MIPMAP_LINEAR;
    GLenum mag_filter = GL_LINEAR;
};

// The server state glPushAttrib saves (all of it; the pop brings back the
// groups the push named).
struct GlServerState {
    // Switches
    bool blend = false, depth_test = false, cull = false, alpha_test = false, scissor = false;
    bool texture_1d = false, texture_2d = false;
    bool gen_s = false, gen_t = false, gen_r = false, gen_q = false;
    bool fog = false, lighting = false, normalize = false, dither = true, stencil = false;
    // Per-fragment state
    GLenum blend_src = GL_ONE, blend_dst = GL_ZERO;
    GLenum depth_func = GL_LESS;
    bool depth_mask = true;
    bool colour_mask[4] = {true, true, true, true};
    GLenum cull_face = GL_BACK, front_face = GL_CCW;
    GLenum alpha_func = GL_ALWAYS;
    float alpha_ref = 0.0f;
    float clear_colour[4] = {0, 0, 0, 0};
    float clear_depth = 1.0f;
    int viewport[4] = {0, 0, 0, 0};
    int scissor_box[4] = {0, 0, 0, 0};
    // Texturing
    GLuint bound_1d = 0, bound_2d = 0;
    GLenum env_mode = GL_MODULATE;
    GLenum gen_mode_s = GL_EYE_LINEAR, gen_mode_t = GL_EYE_LINEAR;
    GLuint list_base = 0;
    GLenum matrix_mode = GL_MODELVIEW;
    GLenum shade_model = GL_SMOOTH;
    // Current values
    float colour[4] = {1, 1, 1, 1};
    float normal[3] = {0, 0, 1};
    float tex[4] = {0, 0, 0, 1};
};

struct GlPixelStore {
    int pack_alignment = 4, pack_row_length = 0, pack_skip_rows = 0, pack_skip_pixels = 0;
    int unpack_alignment = 4, unpack_row_length = 0, unpack_skip_rows = 0, unpack_skip_pixels = 0;
};

struct GlClientArrays {
    bool vertex = false, tex = false, colour = false, normal = false;
    const float* vertex_pointer = nullptr;
    int vertex_size = 4, vertex_stride = 0;
    const float* tex_pointer = nullptr;
    int tex_size = 4, tex_stride = 0;
};

// The layer's whole state. Written only by the gl*.cpp files of this folder
// (on the one thread that draws).
struct GlLayer {
    GlServerState s;
    std::vector<GlServerState> attrib_stack;
    std::vector<GLbitfield> attrib_masks;
    GlPixelStore pixels;
    GlClientArrays arrays;
    std::vector<GlPixelStore> client_pixel_stack;
    std::vector<GlClientArrays> client_array_stack;
    std::vector<GLbitfield> client_masks;
    std::vector<Matrix4> modelview{1}, projection{1}, texture{1};
    GLenum error = GL_NO_ERROR;
    bool in_begin = false;
    GLenum begin_mode = 0;
    std::vector<GlVertex> primitive;  // the vertices since glBegin
    std::vector<GlVertex> batch;      // triangles not yet drawn, all under the same state
    int proxy_width = 0, proxy_height = 0;
    // While a list compiles: which current values the list itself has set
    // so far (its pairs' vertices carry those; the others are taken from the
    // current values when the list is called).
    bool list_colour = false, list_normal = false, list_tex = false;
};
extern GlLayer gl;

// Records the first error until glGetError reads it.
void gl_set_error(GLenum error);
// Draws the triangles gathered so far; called before anything that changes
// what they would be drawn with.
void gl_flush_batch();
// The matrix stack glMatrixMode chose.
std::vector<Matrix4>& gl_current_stack();
// Draws triangles (three vertices each) with the current state: from memory,
// or from a buffer the browser already holds (buffer != 0). The attributes
// in current_values (CURRENT_*) are taken from the current values instead.
enum : unsigned { CURRENT_COLOUR = 1, CURRENT_NORMAL = 2, CURRENT_TEX = 4 };
void gl_draw_triangles(const GlVertex* vertices, size_t count, GLuint buffer, unsigned current_values = 0);
// The texture object of a name (made on first use), null for name 0.
GlTexture* gl_texture(GLuint name);
// The texture the current state samples, null when texturing is off.
GlTexture* gl_active_texture();
// The triangles of an OpenGL primitive, appended to out.
void gl_triangulate(GLenum mode, const std::vector<GlVertex>& in, std::vector<GlVertex>& out);

// ---- Display lists (gl_lists.cpp) ----
// True while a list is being compiled: the recordable calls are recorded, not done.
bool gl_compiling();
// Kinds of recorded calls.
enum GlOp : uint8_t {
    OP_COLOR,
    OP_NORMAL,
    OP_TEXCOORD,
    OP_TRANSLATE,
    OP_ROTATE,
    OP_SCALE,
    OP_MULT_MATRIX,
    OP_PUSH_MATRIX,
    OP_POP_MATRIX,
    OP_LOAD_IDENTITY,
    OP_MATRIX_MODE,
    OP_ENABLE,
    OP_DISABLE,
    OP_BLEND_FUNC,
    OP_DEPTH_FUNC,
    OP_DEPTH_MASK,
    OP_CULL_FACE,
    OP_FRONT_FACE,
    OP_BIND_TEXTURE,
    OP_CALL_LIST,
    OP_TRIANGLES,  // a glBegin/glEnd pair, as triangles
};
void gl_record(GlOp op, const float* f, int floats, const uint32_t* u = nullptr, int words = 0);
// A glBegin/glEnd pair while compiling: the triangles and the current values it leaves.
// The current values it takes from its caller are those the list has not set (gl.list_*).
void gl_record_triangles(const std::vector<GlVertex>& triangles, const float* colour, const float* normal,
                         const float* tex);

// ---- Shaders (gl_shaders.cpp) ----
// Chooses and binds the program for the current state and sets its uniforms.
void gl_use_program_for_state();
