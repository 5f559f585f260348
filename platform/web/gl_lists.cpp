// The GL layer's display lists: the recordable calls kept as a list of
// operations and done again by glCallList. Each glBegin/glEnd pair is kept as
// triangles in a buffer the browser holds, uploaded on its first drawing, so
// the object designs are sent once, not every frame.
#include "platform/web/gl_local.h"

#include <cstring>
#include <map>
#include <memory>

namespace {

// The browser's buffer is released by hand in glDeleteLists and glEndList. Block has no destructor
// for it, so dropping a Block frees only the vertices in memory.
struct Block {
    std::vector<GlVertex> triangles;
    GLuint buffer = 0;            // 0 until first drawn
    unsigned current_values = 0;  // CURRENT_* taken from the caller's current values
    float colour[4];              // the current values the pair leaves (those the list set)
    float normal[3];
    float tex[4];
};

// The operands lie in fixed arrays: f has room for a whole matrix, u for the two words that
// glBlendFunc and glBindTexture need. run_list picks the ones each kind uses.
struct Op {
    GlOp op;
    float f[16];
    uint32_t u[2];
    int block;  // OP_TRIANGLES: index into the list's blocks
};

struct List {
    std::vector<Op> ops;
    std::vector<std::unique_ptr<Block>> blocks;
};

}  // namespace

// Written only by the list calls below.
static std::map<GLuint, List> lists;
static GLuint next_list = 1;
static GLuint compiling_list = 0;  // 0: not compiling
// The new list is built here, apart from the map, so an older list of the same name keeps its
// contents until glEndList replaces it.
static List compiling;
static float saved_colour[4], saved_normal[3], saved_tex[4];  // the current values glNewList found
static int call_depth = 0;                                    // nesting of glCallList (OpenGL allows 64)

bool gl_compiling()
{
    return compiling_list != 0;
}

void gl_record(GlOp op, const float* f, int floats, const uint32_t* u, int words)
{
    // Value-initialised, so operands the caller does not give are zero when the operation is
    // played back.
    Op o{};
    o.op = op;
    // Nothing checks the counts: floats may be at most 16 and words at most 2, the sizes of Op's
    // arrays.
    if (f) memcpy(o.f, f, (size_t)floats * sizeof(float));
    if (u) memcpy(o.u, u, (size_t)words * sizeof(uint32_t));
    o.block = -1;
    compiling.ops.push_back(o);
}

void gl_record_triangles(const std::vector<GlVertex>& triangles, const float* colour, const float* normal,
                         const float* tex)
{
    std::unique_ptr<Block> block(new Block);
    block->triangles = triangles;
    // A set bit means the value is looked up when the list is called, a clear bit that the
    // recorded one holds. With list_colour true and the other two false, the mask is 2 | 4 = 6.
    block->current_values = (gl.list_colour ? 0u : CURRENT_COLOUR) | (gl.list_normal ? 0u : CURRENT_NORMAL) |
                            (gl.list_tex ? 0u : CURRENT_TEX);
    memcpy(block->colour, colour, sizeof block->colour);
    memcpy(block->normal, normal, sizeof block->normal);
    memcpy(block->tex, tex, sizeof block->tex);
    Op o{};
    o.op = OP_TRIANGLES;
    // Taken before the push, so it is the place the block is about to fill: 0 for the list's first
    // pair.
    o.block = (int)compiling.blocks.size();
    compiling.blocks.push_back(std::move(block));
    compiling.ops.push_back(o);
}

static void draw_block(Block& block)
{
    // A pair without triangles draws nothing, but still leaves its current values below.
    if (!block.triangles.empty()) {
        // Triangles gathered before this call must reach the screen first, or the drawing order
        // would change.
        gl_flush_batch();
        // The upload happens once. The vertices stay in memory afterwards because their number is
        // still needed for each draw.
        if (!block.buffer) {
            emscripten_glGenBuffers(1, &block.buffer);
            emscripten_glBindBuffer(WEBGL_ARRAY_BUFFER, block.buffer);
            emscripten_glBufferData(WEBGL_ARRAY_BUFFER, (long)(block.triangles.size() * sizeof(GlVertex)),
                                    block.triangles.data(), WEBGL_STATIC_DRAW);
        }
        gl_draw_triangles(nullptr, block.triangles.size(), block.buffer, block.current_values);
    }
    // Only the values the list itself set are written back. For a set bit the recorded value is
    // merely what held while compiling, and copying it would overwrite the caller's own.
    if (!(block.current_values & CURRENT_COLOUR)) memcpy(gl.s.colour, block.colour, sizeof block.colour);
    if (!(block.current_values & CURRENT_NORMAL)) memcpy(gl.s.normal, block.normal, sizeof block.normal);
    if (!(block.current_values & CURRENT_TEX)) memcpy(gl.s.tex, block.tex, sizeof block.tex);
}

static void run_list(List& list)
{
    // glCallList comes here only when no list is compiling, so the gl* calls below act at once
    // instead of being recorded again. None of the recorded kinds creates, replaces or deletes a
    // list, so this reference stays valid through nested calls.
    for (const Op& o : list.ops) {
        switch (o.op) {
        case OP_COLOR: glColor4f(o.f[0], o.f[1], o.f[2], o.f[3]); break;
        case OP_NORMAL: glNormal3f(o.f[0], o.f[1], o.f[2]); break;
        case OP_TEXCOORD: glTexCoord4fv(o.f); break;
        case OP_TRANSLATE: glTranslatef(o.f[0], o.f[1], o.f[2]); break;
        case OP_ROTATE: glRotatef(o.f[0], o.f[1], o.f[2], o.f[3]); break;
        case OP_SCALE: glScalef(o.f[0], o.f[1], o.f[2]); break;
        case OP_MULT_MATRIX: glMultMatrixf(o.f); break;
        case OP_PUSH_MATRIX: glPushMatrix(); break;
        case OP_POP_MATRIX: glPopMatrix(); break;
        case OP_LOAD_IDENTITY: glLoadIdentity(); break;
        case OP_MATRIX_MODE: glMatrixMode(o.u[0]); break;
        case OP_ENABLE: glEnable(o.u[0]); break;
        case OP_DISABLE: glDisable(o.u[0]); break;
        case OP_BLEND_FUNC: glBlendFunc(o.u[0], o.u[1]); break;
        case OP_DEPTH_FUNC: glDepthFunc(o.u[0]); break;
        case OP_DEPTH_MASK: glDepthMask((GLboolean)o.u[0]); break;
        case OP_CULL_FACE: glCullFace(o.u[0]); break;
        case OP_FRONT_FACE: glFrontFace(o.u[0]); break;
        case OP_BIND_TEXTURE: glBindTexture(o.u[0], o.u[1]); break;
        case OP_CALL_LIST: glCallList(o.u[0]); break;
        case OP_TRIANGLES: draw_block(*list.blocks[(size_t)o.block]); break;
        }
    }
}

extern "C" {

GLuint glGenLists(GLsizei range)
{
    if (range <= 0) return 0;
    const GLuint first = next_list;
    // Names only count upwards and glDeleteLists does not give them back. From next_list = 1, a
    // range of 3 returns 1 and leaves next_list at 4.
    next_list += (GLuint)range;
    // Indexing the map is enough to insert an empty list, so calling a name before it is compiled
    // finds a list with nothing to do.
    for (GLuint i = first; i < next_list; i++) lists[i];
    return first;
}

void glDeleteLists(GLuint list, GLsizei range)
{
    for (GLsizei i = 0; i < range; i++) {
        auto found = lists.find(list + (GLuint)i);
        // Names that have no list are passed over without an error.
        if (found == lists.end()) continue;
        for (auto& block : found->second.blocks)
            if (block->buffer) emscripten_glDeleteBuffers(1, &block->buffer);
        lists.erase(found);
    }
}

void glNewList(GLuint list, GLenum mode)
{
    // 0 cannot be a list's name, since compiling_list uses it to mean that nothing is compiling.
    // Lists cannot be compiled inside one another either, as there is only one compiling.
    if (list == 0 || gl_compiling()) {
        gl_set_error(list == 0 ? GL_INVALID_VALUE : GL_INVALID_OPERATION);
        return;
    }
    // Only GL_COMPILE is used: compiled now, done when called.
    (void)mode;
    gl_flush_batch();
    compiling_list = list;
    compiling = List();
    // glEndList puts these back, so a change to the current values during compilation does not
    // outlast it.
    memcpy(saved_colour, gl.s.colour, sizeof saved_colour);
    memcpy(saved_normal, gl.s.normal, sizeof saved_normal);
    memcpy(saved_tex, gl.s.tex, sizeof saved_tex);
    // A new list has set nothing yet. gl_record_triangles reads these flags for each pair.
    gl.list_colour = gl.list_normal = gl.list_tex = false;
}

void glEndList(void)
{
    if (!gl_compiling()) {
        gl_set_error(GL_INVALID_OPERATION);
        return;
    }
    // Creates the entry if the name did not come from glGenLists.
    List& target = lists[compiling_list];
    // When a name is compiled again, the old blocks' buffers must go before the move below
    // discards their ids.
    for (auto& block : target.blocks)
        if (block->buffer) emscripten_glDeleteBuffers(1, &block->buffer);
    target = std::move(compiling);
    compiling = List();
    compiling_list = 0;
    // Compiling changed nothing: the current values are those before it.
    memcpy(gl.s.colour, saved_colour, sizeof saved_colour);
    memcpy(gl.s.normal, saved_normal, sizeof saved_normal);
    memcpy(gl.s.tex, saved_tex, sizeof saved_tex);
}

void glCallList(GLuint list)
{
    if (gl_compiling()) {
        // Only the name is recorded. The inner list is looked up when the outer one runs, so it
        // may be compiled later or replaced in between.
        gl_record(OP_CALL_LIST, nullptr, 0, &list, 1);
        return;
    }
    auto found = lists.find(list);
    // The limit ends a list that calls itself: 64 levels run, and the next call returns without
    // doing anything.
    if (found == lists.end() || call_depth >= 64) return;
    call_depth++;
    run_list(found->second);
    call_depth--;
}

void glCallLists(GLsizei n, GLenum type, const GLvoid* names)
{
    for (GLsizei i = 0; i < n; i++) {
        GLuint offset = 0;
        switch (type) {
        case GL_UNSIGNED_BYTE: offset = ((const GLubyte*)names)[i]; break;
        // Sign-extended first, so a negative offset works by unsigned wrap-around: with a base of
        // 100, the byte -1 gives list 99.
        case GL_BYTE: offset = (GLuint)(int)((const GLbyte*)names)[i]; break;
        case GL_UNSIGNED_SHORT: offset = ((const GLushort*)names)[i]; break;
        case GL_UNSIGNED_INT: offset = ((const GLuint*)names)[i]; break;
        case GL_INT: offset = (GLuint)((const GLint*)names)[i]; break;
        default: gl_set_error(GL_INVALID_ENUM); return;
        }
        glCallList(gl.s.list_base + offset);
    }
}

void glListBase(GLuint base)
{
    gl.s.list_base = base;
}

}  // extern "C"
