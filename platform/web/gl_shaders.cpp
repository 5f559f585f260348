// The GL layer's shaders: OpenGL 1.1's fixed vertex and fragment stages for
// the state the show draws with, written out as GLSL ES 3.00. A program is
// made for each combination of texturing, texture-coordinate generation,
// texture function, clamp border and alpha test when it is first needed, and
// kept. The formulas are OpenGL's (sphere map: r = u - 2 n (n . u),
// m = 2 sqrt(rx^2 + ry^2 + (rz + 1)^2), s = rx / m + 1/2), per vertex as the
// fixed stages compute them; the normal is not renormalised (GL_NORMALIZE is off).
#include "platform/web/gl_local.h"
#include "platform/platform.h"  // fatal_error

#include <cmath>
#include <cstdio>
#include <map>
#include <string>

namespace {

// The state bits a program is made for.
enum : uint32_t {
    KEY_TEXTURE = 1u << 0,  // a texture is sampled
    KEY_1D = 1u << 1,       // ... a 1-D one (its row at t = 1/2)
    KEY_REPLACE = 1u << 2,  // texture function GL_REPLACE (else GL_MODULATE)
    KEY_CLAMP_S = 1u << 3,  // GL_CLAMP with linear filtering: the border shares the edge
    KEY_CLAMP_T = 1u << 4,
    KEY_ALPHA = 1u << 5,  // an alpha test that can fail
    KEY_GEN_S_SHIFT = 8,  // 2 bits each: 0 none, 1 object linear, 2 eye linear, 3 sphere map
    KEY_GEN_T_SHIFT = 10,
};

// A location of -1 is what OpenGL returns for a uniform the linked program does not use. Setting
// such a location is ignored, and gl_use_program_for_state also tests for it to spare work.
struct Program {
    GLuint id = 0;
    GLint modelview = -1, projection = -1, texture_matrix = -1, normal_matrix = -1;
    GLint sampler = -1, size = -1, alpha_ref = -1, alpha_func = -1;
};

}  // namespace

// Written only by gl_use_program_for_state.
static std::map<uint32_t, Program> programs;

// The result must fit in two bits and match the numbers the vertex shader tests in GEN_S and
// GEN_T. Any other mode counts as 0, which keeps the coordinate the vertex carries.
static uint32_t generation_bits(bool on, GLenum mode)
{
    if (!on) return 0;
    switch (mode) {
    case GL_OBJECT_LINEAR: return 1;
    case GL_EYE_LINEAR: return 2;
    case GL_SPHERE_MAP: return 3;
    default: return 0;
    }
}

static bool linear(GLenum filter)
{
    return filter != GL_NEAREST && filter != GL_NEAREST_MIPMAP_NEAREST;
}

static uint32_t state_key(const GlTexture* t)
{
    const GlServerState& s = gl.s;
    uint32_t key = 0;
    // A texture without a level 0 image has width 0 and is drawn as if texturing were off. The
    // texture bits are then left out of the key, so untextured drawing does not multiply programs
    // over settings that cannot show.
    if (t && t->width > 0) {
        key |= KEY_TEXTURE;
        // With both switches on, 2-D wins.
        if (!s.texture_2d) key |= KEY_1D;
        if (s.env_mode == GL_REPLACE) key |= KEY_REPLACE;
        // With nearest sampling the border is never blended into a texel inside the image, so the
        // fade is asked for only when a filter is linear.
        const bool smooth = linear(t->mag_filter) || linear(t->min_filter);
        if (smooth && t->wrap_s == GL_CLAMP) key |= KEY_CLAMP_S;
        // A 1-D texture is sampled at a fixed t of 1/2, so its t wrapping has no effect.
        if (smooth && t->wrap_t == GL_CLAMP && s.texture_2d) key |= KEY_CLAMP_T;
        // A 2-D texture with GL_REPLACE, no clamp, no alpha test and sphere maps for s and t gives
        // 1 + 4 + (3 << 8) + (3 << 10) = 3845.
        key |= generation_bits(s.gen_s, s.gen_mode_s) << KEY_GEN_S_SHIFT;
        key |= generation_bits(s.gen_t, s.gen_mode_t) << KEY_GEN_T_SHIFT;
    }
    // GL_ALWAYS cannot reject a fragment, so it shares the program used with the test off.
    if (s.alpha_test && s.alpha_func != GL_ALWAYS) key |= KEY_ALPHA;
    return key;
}

// The text has no #version line because make_program puts one in front, with the GEN_* values. The
// linear modes take x for s and y for t, OpenGL's default planes, so no plane is passed in. Sphere
// map example: u = (0, 0, -1) and n = (0, 0, 1) give r = (0, 0, 1), m = 2 * sqrt(4) = 4 and s = t
// = 1/2, the middle of the image.
static const char* VERTEX_SHADER = R"(
layout(location = 0) in vec3 a_position;
layout(location = 1) in vec4 a_colour;
layout(location = 2) in vec3 a_normal;
layout(location = 3) in vec4 a_tex;
uniform mat4 u_modelview;
uniform mat4 u_projection;
uniform mat4 u_texture_matrix;
uniform mat3 u_normal_matrix;
out vec4 v_colour;
out vec4 v_tex;
void main()
{
    vec4 eye = u_modelview * vec4(a_position, 1.0);
    gl_Position = u_projection * eye;
    v_colour = a_colour;
    vec4 tc = a_tex;
#if GEN_S == 3 || GEN_T == 3
    vec3 n = u_normal_matrix * a_normal;
    vec3 u = normalize(eye.xyz);
    vec3 r = u - 2.0 * dot(n, u) * n;
    float m = 2.0 * sqrt(r.x * r.x + r.y * r.y + (r.z + 1.0) * (r.z + 1.0));
    vec2 sphere = r.xy / m + 0.5;
#endif
#if GEN_S == 1
    tc.x = a_position.x;
#elif GEN_S == 2
    tc.x = eye.x;
#elif GEN_S == 3
    tc.x = sphere.x;
#endif
#if GEN_T == 1
    tc.y = a_position.y;
#elif GEN_T == 2
    tc.y = eye.y;
#elif GEN_T == 3
    tc.y = sphere.y;
#endif
    v_tex = u_texture_matrix * tc;
}
)";

// border_fade changes only the outer half texel on each side. With n = 64, c = 0 gives 0.5 * 1 =
// 0.5, and from c = 0.5 / 64 inwards it gives 1. The fade scales alpha too, so the border counts
// as transparent black. The alpha test compares against OpenGL's own values, GL_NEVER to
// GL_GEQUAL, because alpha_func is passed on unchanged. The division by w is done per fragment,
// which keeps projected coordinates right across a triangle.
static const char* FRAGMENT_SHADER = R"(
precision highp float;
in vec4 v_colour;
in vec4 v_tex;
uniform sampler2D u_sampler;
uniform vec2 u_size;
uniform float u_alpha_ref;
uniform int u_alpha_func;
out vec4 o_colour;
// The share of a GL_CLAMP texture's own texels in a linear sample: the rest
// is its black border.
float border_fade(float c, float n)
{
    c = clamp(c, 0.0, 1.0);
    return clamp(c * n + 0.5, 0.0, 1.0) * clamp((1.0 - c) * n + 0.5, 0.0, 1.0);
}
void main()
{
    vec4 c = v_colour;
#if TEXTURE
#if ONE_D
    vec2 st = vec2(v_tex.x / v_tex.w, 0.5);
#else
    vec2 st = v_tex.xy / v_tex.w;
#endif
    vec4 texel = texture(u_sampler, st);
#if CLAMP_S
    texel *= border_fade(st.x, u_size.x);
#endif
#if CLAMP_T
    texel *= border_fade(st.y, u_size.y);
#endif
#if REPLACE
    c = texel;
#else
    c *= texel;
#endif
#endif
#if ALPHA
    bool pass = true;
    if (u_alpha_func == 0x0200) pass = false;
    else if (u_alpha_func == 0x0201) pass = c.a < u_alpha_ref;
    else if (u_alpha_func == 0x0202) pass = c.a == u_alpha_ref;
    else if (u_alpha_func == 0x0203) pass = c.a <= u_alpha_ref;
    else if (u_alpha_func == 0x0204) pass = c.a > u_alpha_ref;
    else if (u_alpha_func == 0x0205) pass = c.a != u_alpha_ref;
    else if (u_alpha_func == 0x0206) pass = c.a >= u_alpha_ref;
    if (!pass) discard;
#endif
    o_colour = c;
}
)";

static GLuint compile(GLenum kind, const std::string& text)
{
    const GLuint shader = emscripten_glCreateShader(kind);
    const char* source = text.c_str();
    // One string with no length given, so it is read up to its terminating zero.
    emscripten_glShaderSource(shader, 1, &source, nullptr);
    emscripten_glCompileShader(shader);
    GLint ok = 0;
    emscripten_glGetShaderiv(shader, WEBGL_COMPILE_STATUS, &ok);
    if (!ok) {
        char log[2048] = {0};
        // The size given is one less than the buffer, which starts zeroed, so the log ends in a
        // zero even when it is cut.
        emscripten_glGetShaderInfoLog(shader, sizeof log - 1, nullptr, log);
        std::string message = "GL layer: a shader does not compile: ";
        fatal_error((message + log).c_str());
    }
    return shader;
}

static Program make_program(uint32_t key)
{
    char defines[400];
    // GLSL ES 3.00 wants #version on the very first line, so this block must come before the
    // shader text. Both stages get the same block and so agree on the variant. The finished text
    // is about 150 characters, well inside the buffer.
    snprintf(defines, sizeof defines,
             "#version 300 es\n#define TEXTURE %d\n#define ONE_D %d\n#define REPLACE %d\n#define CLAMP_S %d\n"
             "#define CLAMP_T %d\n#define ALPHA %d\n#define GEN_S %u\n#define GEN_T %u\n",
             (key & KEY_TEXTURE) ? 1 : 0, (key & KEY_1D) ? 1 : 0, (key & KEY_REPLACE) ? 1 : 0,
             (key & KEY_CLAMP_S) ? 1 : 0, (key & KEY_CLAMP_T) ? 1 : 0, (key & KEY_ALPHA) ? 1 : 0,
             (key >> KEY_GEN_S_SHIFT) & 3u, (key >> KEY_GEN_T_SHIFT) & 3u);
    Program p;
    p.id = emscripten_glCreateProgram();
    emscripten_glAttachShader(p.id, compile(WEBGL_VERTEX_SHADER, std::string(defines) + VERTEX_SHADER));
    emscripten_glAttachShader(p.id, compile(WEBGL_FRAGMENT_SHADER, std::string(defines) + FRAGMENT_SHADER));
    emscripten_glLinkProgram(p.id);
    GLint ok = 0;
    emscripten_glGetProgramiv(p.id, WEBGL_LINK_STATUS, &ok);
    if (!ok) {
        char log[2048] = {0};
        emscripten_glGetProgramInfoLog(p.id, sizeof log - 1, nullptr, log);
        std::string message = "GL layer: a program does not link: ";
        fatal_error((message + log).c_str());
    }
    // Locations are known only after linking, and are looked up once here and kept with the
    // program. Those the variant does not use come back as -1, such as u_size without a clamp.
    p.modelview = emscripten_glGetUniformLocation(p.id, "u_modelview");
    p.projection = emscripten_glGetUniformLocation(p.id, "u_projection");
    p.texture_matrix = emscripten_glGetUniformLocation(p.id, "u_texture_matrix");
    p.normal_matrix = emscripten_glGetUniformLocation(p.id, "u_normal_matrix");
    p.sampler = emscripten_glGetUniformLocation(p.id, "u_sampler");
    p.size = emscripten_glGetUniformLocation(p.id, "u_size");
    p.alpha_ref = emscripten_glGetUniformLocation(p.id, "u_alpha_ref");
    p.alpha_func = emscripten_glGetUniformLocation(p.id, "u_alpha_func");
    return p;
}

// The inverse transpose of the modelview's upper 3 x 3, column-major: what
// takes normals into eye space.
static void normal_matrix(const Matrix4& mv, float* out)
{
    const float* m = mv.m;
    // The letters name the 3 x 3 row by row, while m is stored by column, hence the steps of 4.
    const float a = m[0], b = m[4], c = m[8];
    const float d = m[1], e = m[5], f = m[9];
    const float g = m[2], h = m[6], i = m[10];
    const float det = a * (e * i - f * h) - b * (d * i - f * g) + c * (d * h - e * g);
    // A modelview that flattens space has no inverse. A zero factor then gives zero normals
    // instead of infinities. For a scale of x by 2, det = 2 and k = 0.5, so the diagonal is 0.5,
    // 1, 1: normals shrink where the shape stretches.
    const float k = det != 0.0f ? 1.0f / det : 0.0f;
    // inverse(M)^T: the cofactor matrix over the determinant.
    const float cof[9] = {(e * i - f * h) * k,  -(d * i - f * g) * k, (d * h - e * g) * k,
                          -(b * i - c * h) * k, (a * i - c * g) * k,  -(a * h - b * g) * k,
                          (b * f - c * e) * k,  -(a * f - c * d) * k, (a * e - b * d) * k};
    // cof rows are the rows of inverse(M)^T; stored column by column.
    for (int r = 0; r < 3; r++)
        for (int col = 0; col < 3; col++) out[col * 3 + r] = cof[r * 3 + col];
}

void gl_use_program_for_state()
{
    // May be null. It is used below only under KEY_TEXTURE, which state_key sets only for a
    // texture that exists and has a width.
    GlTexture* t = gl_active_texture();
    const uint32_t key = state_key(t);
    auto found = programs.find(key);
    // Compiling is slow, so it happens only the first time a key is met.
    if (found == programs.end()) found = programs.emplace(key, make_program(key)).first;
    const Program& p = found->second;
    // Must come before the uniforms, which are set on the program in use.
    emscripten_glUseProgram(p.id);
    // Sent on every call: each program keeps its own uniform values, and the matrices may have
    // changed since this one was last used.
    emscripten_glUniformMatrix4fv(p.modelview, 1, GL_FALSE, gl.modelview.back().m);
    emscripten_glUniformMatrix4fv(p.projection, 1, GL_FALSE, gl.projection.back().m);
    if (key & KEY_TEXTURE) {
        emscripten_glUniformMatrix4fv(p.texture_matrix, 1, GL_FALSE, gl.texture.back().m);
        emscripten_glActiveTexture(WEBGL_TEXTURE0);
        // 1-D textures are bound as 2-D as well, since WebGL has no 1-D target.
        emscripten_glBindTexture(GL_TEXTURE_2D, t->webgl);
        emscripten_glUniform1i(p.sampler, 0);
        if (p.size >= 0) emscripten_glUniform2f(p.size, (float)t->width, (float)t->height);
        // Only the sphere map uses the normals, so other variants skip the inversion.
        if (p.normal_matrix >= 0) {
            float n[9];
            normal_matrix(gl.modelview.back(), n);
            emscripten_glUniformMatrix3fv(p.normal_matrix, 1, GL_FALSE, n);
        }
    }
    if (key & KEY_ALPHA) {
        emscripten_glUniform1f(p.alpha_ref, gl.s.alpha_ref);
        emscripten_glUniform1i(p.alpha_func, (GLint)gl.s.alpha_func);
    }
}
