// The GL layer's immediate mode and client arrays. Every primitive becomes
// triangles; consecutive primitives under the same state gather in one batch
// that is drawn when anything they depend on changes (many small quads, as
// the metal surfaces draw them, cost one draw call).
#include "platform/web/gl_local.h"

#include <cstring>

// The stream buffer and vertex layout the batches are drawn from. Written
// only by gl_draw_triangles.
static GLuint stream_buffer = 0;
static GLuint vertex_array = 0;

void gl_triangulate(GLenum mode, const std::vector<GlVertex>& in, std::vector<GlVertex>& out)
{
    const size_t n = in.size();
    auto add = [&](size_t a, size_t b, size_t c) {
        out.push_back(in[a]);
        out.push_back(in[b]);
        out.push_back(in[c]);
    };
    switch (mode) {
    case GL_TRIANGLES:
        // The bound is written i + 2 < n because n is unsigned: n - 2 would wrap to a huge number
        // for an empty or one-corner primitive. The other loops keep to the same form.
        for (size_t i = 0; i + 2 < n; i += 3) add(i, i + 1, i + 2);
        break;
    case GL_TRIANGLE_STRIP:
        // Every other triangle turned round, so all keep the strip's winding.
        for (size_t i = 0; i + 2 < n; i++) {
            // Four corners give 0 1 2, then 2 1 3.
            if (i % 2 == 0)
                add(i, i + 1, i + 2);
            else
                add(i + 1, i, i + 2);
        }
        break;
    case GL_TRIANGLE_FAN:
    case GL_POLYGON:
        // Corner 0 is shared by all the triangles, so five corners give 0 1 2, 0 2 3 and 0 3 4.
        // For a polygon this split is right only when it is convex.
        for (size_t i = 1; i + 1 < n; i++) add(0, i, i + 1);
        break;
    case GL_QUADS:
        // Each quad is cut along the diagonal from its first to its third corner, four corners
        // becoming six vertices.
        for (size_t i = 0; i + 3 < n; i += 4) {
            add(i, i + 1, i + 2);
            add(i, i + 2, i + 3);
        }
        break;
    case GL_QUAD_STRIP:
        // Corners come in pairs across the strip, so the outline of a quad runs i, i + 1, i + 3, i
        // + 2. Six corners give 0 1 3, 0 3 2, then 2 3 5, 2 5 4.
        for (size_t i = 0; i + 3 < n; i += 2) {
            add(i, i + 1, i + 3);
            add(i, i + 3, i + 2);
        }
        break;
    default:
        // Points and lines: the show draws none.
        break;
    }
}

// Runs at the first draw, when a GL context must be current anyway. A generated buffer name is
// never 0, so stream_buffer also tells whether this was done.
static void set_up_stream()
{
    emscripten_glGenBuffers(1, &stream_buffer);
    emscripten_glGenVertexArrays(1, &vertex_array);
}

// The attribute layout over the buffer bound to ARRAY_BUFFER; the attributes
// in current_values stay constant at the current values.
static void point_attributes(unsigned current_values)
{
    const GLsizei stride = (GLsizei)sizeof(GlVertex);
    // Bound before the rest, since the enables and pointers below are stored in the bound vertex
    // array. The ARRAY_BUFFER binding is not part of it, so the caller's buffer stays bound.
    emscripten_glBindVertexArray(vertex_array);
    emscripten_glEnableVertexAttribArray(0);
    const unsigned bits[3] = {CURRENT_COLOUR, CURRENT_NORMAL, CURRENT_TEX};
    for (GLuint i = 1; i < 4; i++) {
        // Both branches are needed: the vertex array keeps the enables of the previous draw, which
        // may have had other current_values.
        if (current_values & bits[i - 1])
            emscripten_glDisableVertexAttribArray(i);
        else
            emscripten_glEnableVertexAttribArray(i);
    }
    const float* c = gl.s.colour;
    const float* n = gl.s.normal;
    const float* t = gl.s.tex;
    // With its array disabled, an attribute reads this one constant value for all vertices of the
    // draw.
    if (current_values & CURRENT_COLOUR) emscripten_glVertexAttrib4f(1, c[0], c[1], c[2], c[3]);
    if (current_values & CURRENT_NORMAL) emscripten_glVertexAttrib4f(2, n[0], n[1], n[2], 0.0f);
    if (current_values & CURRENT_TEX) emscripten_glVertexAttrib4f(3, t[0], t[1], t[2], t[3]);
    // Each pointer remembers the buffer bound at this moment, so they are set again for every
    // draw, as the buffer may differ from the last one. For a disabled attribute the pointer is
    // simply not read.
    emscripten_glVertexAttribPointer(0, 3, GL_FLOAT, GL_FALSE, stride, (const void*)offsetof(GlVertex, position));
    emscripten_glVertexAttribPointer(1, 4, GL_FLOAT, GL_FALSE, stride, (const void*)offsetof(GlVertex, colour));
    emscripten_glVertexAttribPointer(2, 3, GL_FLOAT, GL_FALSE, stride, (const void*)offsetof(GlVertex, normal));
    emscripten_glVertexAttribPointer(3, 4, GL_FLOAT, GL_FALSE, stride, (const void*)offsetof(GlVertex, tex));
}

// With a buffer of 0 the vertices are uploaded to the stream buffer first; otherwise the given
// buffer must already hold at least count vertices from its start, and vertices is not read.
void gl_draw_triangles(const GlVertex* vertices, size_t count, GLuint buffer, unsigned current_values)
{
    if (count == 0) return;
    if (!stream_buffer) set_up_stream();
    gl_use_program_for_state();
    if (buffer) {
        emscripten_glBindBuffer(WEBGL_ARRAY_BUFFER, buffer);
    } else {
        emscripten_glBindBuffer(WEBGL_ARRAY_BUFFER, stream_buffer);
        // Replaces the whole storage, so draws already issued from the old contents are not
        // disturbed.
        emscripten_glBufferData(WEBGL_ARRAY_BUFFER, (long)(count * sizeof(GlVertex)), vertices, WEBGL_STREAM_DRAW);
    }
    point_attributes(current_values);
    emscripten_glDrawArrays(GL_TRIANGLES, 0, (GLsizei)count);
}

// The batch is drawn with the state in force now, so this has to run before a change to state its
// vertices do not carry themselves.
void gl_flush_batch()
{
    if (gl.batch.empty()) return;
    gl_draw_triangles(gl.batch.data(), gl.batch.size(), 0);
    gl.batch.clear();
}

// A vertex with the current colour, normal and texture coordinate.
static void add_vertex(float x, float y, float z)
{
    GlVertex v;
    v.position[0] = x;
    v.position[1] = y;
    v.position[2] = z;
    // Copied into each vertex, so the colour, normal and texture coordinate may change between
    // vertices or primitives without ending the batch.
    memcpy(v.colour, gl.s.colour, sizeof v.colour);
    memcpy(v.normal, gl.s.normal, sizeof v.normal);
    memcpy(v.tex, gl.s.tex, sizeof v.tex);
    gl.primitive.push_back(v);
}

// While a list compiles, the current values change only for the list's own
// pairs (glEndList puts them back); outside a pair the call is recorded too.
static void note_current(GlOp op, const float* f, int floats)
{
    if (!gl_compiling()) return;
    if (op == OP_COLOR) gl.list_colour = true;
    if (op == OP_NORMAL) gl.list_normal = true;
    if (op == OP_TEXCOORD) gl.list_tex = true;
    // Inside a pair no record is needed, because the vertices that follow carry the value.
    if (!gl.in_begin) gl_record(op, f, floats);
}

extern "C" {

void glBegin(GLenum mode)
{
    // A nested call leaves the open primitive and its mode as they were.
    if (gl.in_begin) {
        gl_set_error(GL_INVALID_OPERATION);
        return;
    }
    gl.in_begin = true;
    gl.begin_mode = mode;
    gl.primitive.clear();
}

void glEnd(void)
{
    if (!gl.in_begin) {
        gl_set_error(GL_INVALID_OPERATION);
        return;
    }
    gl.in_begin = false;
    // In a list the triangles are recorded instead of joining the batch, along with the current
    // values as they stand at the end of the pair.
    if (gl_compiling()) {
        std::vector<GlVertex> triangles;
        gl_triangulate(gl.begin_mode, gl.primitive, triangles);
        gl_record_triangles(triangles, gl.s.colour, gl.s.normal, gl.s.tex);
        return;
    }
    gl_triangulate(gl.begin_mode, gl.primitive, gl.batch);
}

void glVertex3f(GLfloat x, GLfloat y, GLfloat z)
{
    // Outside a pair the vertex is dropped without an error.
    if (gl.in_begin) add_vertex(x, y, z);
}

void glVertex2f(GLfloat x, GLfloat y)
{
    glVertex3f(x, y, 0.0f);
}

void glVertex3d(GLdouble x, GLdouble y, GLdouble z)
{
    glVertex3f((float)x, (float)y, (float)z);
}

void glVertex3fv(const GLfloat* v)
{
    glVertex3f(v[0], v[1], v[2]);
}

void glNormal3f(GLfloat nx, GLfloat ny, GLfloat nz)
{
    const float f[3] = {nx, ny, nz};
    note_current(OP_NORMAL, f, 3);
    memcpy(gl.s.normal, f, sizeof f);
}

void glNormal3d(GLdouble nx, GLdouble ny, GLdouble nz)
{
    glNormal3f((float)nx, (float)ny, (float)nz);
}

void glNormal3fv(const GLfloat* v)
{
    glNormal3f(v[0], v[1], v[2]);
}

void glColor4f(GLfloat red, GLfloat green, GLfloat blue, GLfloat alpha)
{
    // Colours are clamped as they are given (OpenGL 1.1).
    float f[4] = {red, green, blue, alpha};
    // For example 1.5, -0.2, 0.5 becomes 1, 0, 0.5; a compiling list records the clamped values
    // too.
    for (float& c : f) c = c < 0.0f ? 0.0f : c > 1.0f ? 1.0f : c;
    note_current(OP_COLOR, f, 4);
    memcpy(gl.s.colour, f, sizeof f);
}

void glColor3f(GLfloat red, GLfloat green, GLfloat blue)
{
    glColor4f(red, green, blue, 1.0f);
}

void glColor4fv(const GLfloat* v)
{
    glColor4f(v[0], v[1], v[2], v[3]);
}

void glTexCoord2f(GLfloat s, GLfloat t)
{
    const float f[4] = {s, t, 0.0f, 1.0f};
    note_current(OP_TEXCOORD, f, 4);
    memcpy(gl.s.tex, f, sizeof f);
}

void glTexCoord4fv(const GLfloat* v)
{
    note_current(OP_TEXCOORD, v, 4);
    memcpy(gl.s.tex, v, sizeof gl.s.tex);
}

void glEnableClientState(GLenum cap)
{
    switch (cap) {
    case GL_VERTEX_ARRAY: gl.arrays.vertex = true; break;
    case GL_TEXTURE_COORD_ARRAY: gl.arrays.tex = true; break;
    case GL_COLOR_ARRAY: gl.arrays.colour = true; break;
    case GL_NORMAL_ARRAY: gl.arrays.normal = true; break;
    default: gl_set_error(GL_INVALID_ENUM); break;
    }
}

void glDisableClientState(GLenum cap)
{
    switch (cap) {
    case GL_VERTEX_ARRAY: gl.arrays.vertex = false; break;
    case GL_TEXTURE_COORD_ARRAY: gl.arrays.tex = false; break;
    case GL_COLOR_ARRAY: gl.arrays.colour = false; break;
    case GL_NORMAL_ARRAY: gl.arrays.normal = false; break;
    default: gl_set_error(GL_INVALID_ENUM); break;
    }
}

void glVertexPointer(GLint size, GLenum type, GLsizei stride, const GLvoid* ptr)
{
    if (type != GL_FLOAT || size < 2 || size > 4) {
        gl_set_error(GL_INVALID_ENUM);
        return;
    }
    // Only the address is kept: the array is read at glDrawArrays and must still be there then.
    gl.arrays.vertex_pointer = (const float*)ptr;
    gl.arrays.vertex_size = size;
    gl.arrays.vertex_stride = stride;
}

void glTexCoordPointer(GLint size, GLenum type, GLsizei stride, const GLvoid* ptr)
{
    if (type != GL_FLOAT || size < 1 || size > 4) {
        gl_set_error(GL_INVALID_ENUM);
        return;
    }
    gl.arrays.tex_pointer = (const float*)ptr;
    gl.arrays.tex_size = size;
    gl.arrays.tex_stride = stride;
}

// Float arrays only (colour and normal arrays are not used by the show:
// those take the current values).
void glDrawArrays(GLenum mode, GLint first, GLsizei count)
{
    if (!gl.arrays.vertex || !gl.arrays.vertex_pointer || count <= 0) return;
    std::vector<GlVertex> corners;
    corners.reserve((size_t)count);
    const GlClientArrays& a = gl.arrays;
    // Strides are given in bytes but stepped in floats: 20 becomes 5, and 0 means tightly packed,
    // so the step is the component count. A stride has to be a multiple of 4.
    const size_t vstride = a.vertex_stride ? (size_t)a.vertex_stride / 4 : (size_t)a.vertex_size;
    const size_t tstride = a.tex_stride ? (size_t)a.tex_stride / 4 : (size_t)a.tex_size;
    for (GLsizei i = first; i < first + count; i++) {
        GlVertex v;
        const float* p = a.vertex_pointer + (size_t)i * vstride;
        v.position[0] = p[0];
        v.position[1] = p[1];
        v.position[2] = a.vertex_size > 2 ? p[2] : 0.0f;
        memcpy(v.colour, gl.s.colour, sizeof v.colour);
        memcpy(v.normal, gl.s.normal, sizeof v.normal);
        memcpy(v.tex, gl.s.tex, sizeof v.tex);
        if (a.tex && a.tex_pointer) {
            const float* t = a.tex_pointer + (size_t)i * tstride;
            // Components the array lacks become 0, 0 and 1 for the second, third and fourth, so a
            // two-component array matches glTexCoord2f.
            v.tex[0] = t[0];
            v.tex[1] = a.tex_size > 1 ? t[1] : 0.0f;
            v.tex[2] = a.tex_size > 2 ? t[2] : 0.0f;
            v.tex[3] = a.tex_size > 3 ? t[3] : 1.0f;
        }
        corners.push_back(v);
    }
    // The corners are copies, so the caller may change its arrays as soon as this returns, though
    // the batch is drawn later.
    gl_triangulate(mode, corners, gl.batch);
}

}  // extern "C"
