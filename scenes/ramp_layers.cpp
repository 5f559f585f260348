// The ramp layers: see-through shells, a tube and a star of discs painted with
// an animated stripe ramp and added onto the picture, shaped by the music.
#include "scenes/scenes.h"
#include "assets/assets.h"  // stripe_ramp_red, stripe_ramp_blue
#include "audio/audio.h"    // band_total
#include "render/render.h"  // push_attributes, pop_attributes

#include <GL/gl.h>
#include <algorithm>
#include <cassert>
#include <cmath>
#include <cstring>
#include <vector>

// What differs between the members besides their surface: the ramp that paints
// them, whether it is turned so its stripes run across the rows, and how many
// quads the surface has.
struct RampLayer {
    void (*ramp)(float time, float amount, int turn);
    int turn;
    int quads;
};

static const RampLayer RAMP_LAYERS[RAMP_LAYER_COUNT] = {
    {stripe_ramp_red, 1, 32 * 32},     // sphere
    {stripe_ramp_red, 0, 32 * 32},     // terraces
    {stripe_ramp_red, 0, 32 * 32},     // ripples
    {stripe_ramp_blue, 1, 32 * 5},     // tube
    {stripe_ramp_red, 0, 6 * 5 * 64},  // discs
};

// One disc segment in radians: pi/32, so 64 segments make a full turn.
static const double DISC_SEGMENT = 0.09817477042468103;

int ramp_layer_quad_count(int layer)
{
    assert(layer >= 0 && layer < RAMP_LAYER_COUNT);
    return RAMP_LAYERS[layer].quads;
}

float ramp_layer_amount(int layer)
{
    const float b0 = band_total[0];
    const float b1 = band_total[1];
    const float b2 = band_total[2];
    const float b3 = band_total[3];
    switch (layer) {
    case RAMP_SPHERE: return std::pow(0.1f * b0, 5.0f);
    case RAMP_TERRACES: return std::pow(0.04f * b2 + 0.03f * b3, 4.0f);
    case RAMP_RIPPLES: {
        // The ripples' stripes never grow past 0.3, well short of the ramp's own 0.5 cap.
        const float amount = 0.025f * (b2 + b3);
        return amount < 0.3f ? amount : 0.3f;
    }
    case RAMP_TUBE: return 0.05f * b1 + 0.1f * b2;
    case RAMP_DISCS: return std::pow(0.02f * (b3 + b2), 3.0f);
    default: assert(!"no such ramp layer"); return 0.0f;
    }
}

static void set_corner(RampQuad& quad, int k, const Vector& point, float s, float t)
{
    quad.corner[k] = point;
    quad.s[k] = s;
    quad.t[k] = t;
}

// Column i, row j of a 32 x 32 sphere with the layer of the quad's upper edge
// (row j) and of its lower edge (row j + 1).
static void sphere_quad(int i, int j, float upper, float lower, RampQuad& quad)
{
    const float fi = (float)i;
    const float fj = (float)j;
    set_corner(quad, 0, sphere_point_32(fi, fj, upper), fi / 32.0f, fj / 32.0f);
    set_corner(quad, 1, sphere_point_32(fi + 1.0f, fj, upper), (fi + 1.0f) / 32.0f, fj / 32.0f);
    set_corner(quad, 2, sphere_point_32(fi + 1.0f, fj + 1.0f, lower), (fi + 1.0f) / 32.0f, (fj + 1.0f) / 32.0f);
    set_corner(quad, 3, sphere_point_32(fi, fj + 1.0f, lower), fi / 32.0f, (fj + 1.0f) / 32.0f);
}

// Squeeze of row r across the axis: 0.8 in silence, rippling with the bass.
static float ripple_squeeze(float t, float r)
{
    const float b0 = band_total[0];
    return 0.05f * b0 * (float)std::sin(12.0f * t + 0.66f * r - (float)std::cos(r + 8.0f * t)) + 0.8f;
}

// The two edges of row j of a layer's quads, which depend only on the row,
// the time, the size and the bass: edge 0 is corners 0 and 1's (a sphere
// layer's or the tube ring's radius, or the ripples' squeeze), edge 1 corners
// 2 and 3's.
//   sphere:   latitude bands that swell with the bass and travel with time;
//             the lower edge takes the next row's phase as (j + 12t) + 1, so
//             neighbouring rows meet.
//   terraces: one radius per row: separate bands with open steps between.
//   ripples:  the row's squeeze and the next row's.
//   tube:     ring j along y from -16 to 16; its upper edge is one radian of
//             phase on, the next ring only half a radian: the seams do not meet.
static void row_edges(int layer, float t, int size, int j, float edge[2])
{
    const float b0 = band_total[0];
    switch (layer) {
    case RAMP_SPHERE: {
        const float phase = (float)j + 12.0f * t;
        edge[0] = 2.0f * b0 * (float)std::sin(phase) + (float)size;
        edge[1] = 2.0f * b0 * (float)std::sin(phase + 1.0f) + (float)size;
        break;
    }
    case RAMP_TERRACES:
        edge[0] = b0 * (float)std::sin((float)j + 8.0f * t + (float)std::sin(12.0f * t)) + 0.75f * (float)size;
        edge[1] = edge[0];
        break;
    case RAMP_RIPPLES:
        edge[0] = ripple_squeeze(t, (float)j);
        edge[1] = ripple_squeeze(t, (float)j + 1.0f);
        break;
    case RAMP_TUBE: {
        const float phase = 12.0f * t + 0.5f * (float)j;
        edge[0] = 4.0f * b0 * (float)std::sin(phase) + (float)size;
        edge[1] = 4.0f * b0 * (float)std::sin(phase + 1.0f) + (float)size;
        break;
    }
    default: assert(!"no rows of edges for this layer");
    }
}

// Every row's edges for one draw, worked out at the draw's first quad rather
// than for each of a row's quads (32 on the spheres, 5 on the tube): the
// sines were most of the layers' own processor time. Remade whenever the
// layer, time, size or bass differs from the last call's. Written only by
// edges_of, on the drawing thread.
struct RowEdgeMemo {
    int layer = -1;
    float t = 0.0f;
    int size = 0;
    float b0 = 0.0f;
    float edge[32][2] = {};
};
static RowEdgeMemo row_edge_memo;

static const float* edges_of(int layer, float t, int size, int j)
{
    RowEdgeMemo& m = row_edge_memo;
    // Compared bit for bit, so that a NaN time or bass, which equals nothing,
    // is still found again rather than remade for every quad.
    const float b0 = band_total[0];
    if (m.layer != layer || std::memcmp(&m.t, &t, sizeof t) != 0 || m.size != size ||
        std::memcmp(&m.b0, &b0, sizeof b0) != 0) {
        for (int row = 0; row < 32; row++) row_edges(layer, t, size, row, m.edge[row]);
        m.layer = layer;
        m.t = t;
        m.size = size;
        m.b0 = b0;
    }
    return m.edge[j];
}

static void ramp_sphere_quad(float t, int size, int index, RampQuad& quad)
{
    const float* edge = edges_of(RAMP_SPHERE, t, size, index / 32);
    sphere_quad(index % 32, index / 32, edge[0], edge[1], quad);
}

static void ramp_terraces_quad(float t, int size, int index, RampQuad& quad)
{
    const float* edge = edges_of(RAMP_TERRACES, t, size, index / 32);
    sphere_quad(index % 32, index / 32, edge[0], edge[1], quad);
}

static void ramp_ripples_quad(float t, int size, int index, RampQuad& quad)
{
    const int j = index / 32;
    const int i = index % 32;
    const float layer = (float)size;
    sphere_quad(i, j, layer, layer, quad);
    const float* squeeze = edges_of(RAMP_RIPPLES, t, size, j);
    for (int k = 0; k < 4; k++) {
        const float q = squeeze[k < 2 ? 0 : 1];
        quad.corner[k].x *= q;
        quad.corner[k].z *= q;
    }
}

static void ramp_tube_quad(float t, int size, int index, RampQuad& quad)
{
    const int j = index / 5;
    const int i = index % 5;
    const float fi = (float)i;
    const float fj = (float)j;
    const float* radius = edges_of(RAMP_TUBE, t, size, j);
    set_corner(quad, 0, ring_point_5(fi, fj - 16.0f, radius[0]), fi / 32.0f, fj / 32.0f);
    set_corner(quad, 1, ring_point_5(fi + 1.0f, fj - 16.0f, radius[0]), (fi + 1.0f) / 32.0f, fj / 32.0f);
    set_corner(quad, 2, ring_point_5(fi + 1.0f, fj - 15.0f, radius[1]), (fi + 1.0f) / 32.0f, (fj + 1.0f) / 32.0f);
    set_corner(quad, 3, ring_point_5(fi, fj - 15.0f, radius[1]), fi / 32.0f, (fj + 1.0f) / 32.0f);
}

// Sines and cosines of disc segments 0 .. 64 in double, the same values
// std::sin and std::cos give each time: a frame places 7,680 disc corners.
struct DiscTrig {
    double sin_b[65];
    double cos_b[65];
};

static DiscTrig make_disc_trig()
{
    DiscTrig d{};
    for (int segment = 0; segment <= 64; segment++) {
        const double b = segment * DISC_SEGMENT;
        d.sin_b[segment] = std::sin(b);
        d.cos_b[segment] = std::cos(b);
    }
    return d;
}

static Vector disc_point(float radius, int segment)
{
    static const DiscTrig trig = make_disc_trig();  // made at the first call, read only after
    Vector p;
    p.x = (float)(radius * trig.sin_b[segment]);
    p.z = (float)(radius * trig.cos_b[segment]);
    return p;
}

// Segment j of ring k of a disc in the plane y = 0; rings are 5 wide from the
// size outwards, and each ring's spokes are shifted by 0.2 of the ramp.
static void ramp_discs_quad(int size, int index, RampQuad& quad)
{
    const int k = (index % (5 * 64)) / 64;
    const int j = index % 64;
    const float inner = (float)(size + 5 * k);
    const float outer = inner + 5.0f;
    const float shift = 0.2f * (float)k;
    const float s0 = shift + (float)j / 64.0f;
    const float s1 = shift + (float)(j + 1) / 64.0f;
    const float t0 = 0.2f * (float)k;
    const float t1 = 0.2f * (float)(k + 1);
    set_corner(quad, 0, disc_point(inner, j), s0, t0);
    set_corner(quad, 1, disc_point(outer, j), s0, t1);
    set_corner(quad, 2, disc_point(outer, j + 1), s1, t1);
    set_corner(quad, 3, disc_point(inner, j + 1), s1, t0);
}

void ramp_layer_quad(int layer, float t, int size, int index, RampQuad& quad)
{
    assert(index >= 0 && index < ramp_layer_quad_count(layer));
    switch (layer) {
    case RAMP_SPHERE: ramp_sphere_quad(t, size, index, quad); break;
    case RAMP_TERRACES: ramp_terraces_quad(t, size, index, quad); break;
    case RAMP_RIPPLES: ramp_ripples_quad(t, size, index, quad); break;
    case RAMP_TUBE: ramp_tube_quad(t, size, index, quad); break;
    case RAMP_DISCS: ramp_discs_quad(size, index, quad); break;
    default: assert(!"no such ramp layer");
    }
}

// Texels of the last uploaded ramp that give light, counted from the start
// over the row twice (so that a wrapped range is one difference): written
// only by count_lit_texels.
static int lit_before[2 * RAMP_TEXELS + 1];
// Height in pixels below which a triangle counts as a sliver.
static const float THIN_PIXELS = 1.0f;

static void count_lit_texels()
{
    lit_before[0] = 0;
    for (int i = 0; i < 2 * RAMP_TEXELS; i++) {
        const uint8_t* texel = &ramp_texels[4 * (i % RAMP_TEXELS)];
        lit_before[i + 1] = lit_before[i] + (texel[0] | texel[1] | texel[2] ? 1 : 0);
    }
}

// Whether any texel from lo to hi (inclusive, repeating) gives light.
static bool any_lit(int lo, int hi)
{
    if (hi - lo + 1 >= RAMP_TEXELS) return lit_before[RAMP_TEXELS] > 0;
    const int from = ((lo % RAMP_TEXELS) + RAMP_TEXELS) % RAMP_TEXELS;
    return lit_before[from + hi - lo + 1] - lit_before[from] > 0;
}

// Whether a quad can add any light. The layers replace the colour with the
// ramp and add it, so a quad whose ramp coordinates span only black texels
// adds nothing and need not be filled: on a software renderer the filled
// pixels are the frame's cost. Inside a triangle the coordinate stays between
// its corners' values (perspective correction mixes them with positive
// weights); linear filtering reads the texel either side, and one more on
// each side covers the renderer's rounding. Turned ramps are looked up with -t.
static bool quad_gives_light(const RampQuad& quad, bool turned)
{
    float lowest = 0.0f;
    float highest = 0.0f;
    for (int k = 0; k < 4; k++) {
        const float c = turned ? -quad.t[k] : quad.s[k];
        if (k == 0 || c < lowest) lowest = c;
        if (k == 0 || c > highest) highest = c;
    }
    const float n = (float)RAMP_TEXELS;
    const int lo = (int)std::floor(lowest * n - 0.5f) - 1;
    const int hi = (int)std::floor(highest * n - 0.5f) + 2;
    return any_lit(lo, hi);
}

// Object coordinates to window pixels under the current matrices.
struct ScreenMap {
    float m[16];  // projection times modelview, column-major
    float viewport[4];
};

static ScreenMap current_screen_map()
{
    float projection[16];
    float modelview[16];
    glGetFloatv(GL_PROJECTION_MATRIX, projection);
    glGetFloatv(GL_MODELVIEW_MATRIX, modelview);
    ScreenMap map;
    for (int c = 0; c < 4; c++)
        for (int r = 0; r < 4; r++) {
            float sum = 0.0f;
            for (int k = 0; k < 4; k++) sum += projection[k * 4 + r] * modelview[c * 4 + k];
            map.m[c * 4 + r] = sum;
        }
    GLint viewport[4] = {0, 0, 0, 0};
    glGetIntegerv(GL_VIEWPORT, viewport);
    for (int i = 0; i < 4; i++) map.viewport[i] = (float)viewport[i];
    return map;
}

// Whether a quad is a sliver on screen (a triangle less than a pixel across),
// or reaches behind the eye where that cannot be told. The renderer rounds a
// sliver's corners to its pixel grid but spreads the texture coordinates over
// the unrounded triangle, so in its few pixels a sliver can sample texels well
// outside its corners' range: slivers are always drawn. They cost little fill.
static bool thin_on_screen(const RampQuad& quad, const ScreenMap& map)
{
    float x[4];
    float y[4];
    for (int k = 0; k < 4; k++) {
        const Vector& p = quad.corner[k];
        const float* m = map.m;
        const float cx = m[0] * p.x + m[4] * p.y + m[8] * p.z + m[12];
        const float cy = m[1] * p.x + m[5] * p.y + m[9] * p.z + m[13];
        const float cw = m[3] * p.x + m[7] * p.y + m[11] * p.z + m[15];
        if (!(cw > 1e-6f)) return true;
        x[k] = (cx / cw * 0.5f + 0.5f) * map.viewport[2];
        y[k] = (cy / cw * 0.5f + 0.5f) * map.viewport[3];
    }
    // Each side's squared length in double, as hypotf squares them; the
    // diagonal 0-2 is both triangles' side.
    const auto squared = [&](int from, int to) {
        const double dx = x[to] - x[from];
        const double dy = y[to] - y[from];
        return dx * dx + dy * dy;
    };
    const double diagonal = squared(0, 2);
    // hypotf's float of the longest side is that of the largest square's root
    // (the root and the rounding to float never fall as the square rises): one
    // root per triangle rather than three.
    const double longest_squared[2] = {std::max(std::max(squared(0, 1), squared(1, 2)), diagonal),
                                       std::max(std::max(diagonal, squared(2, 3)), squared(3, 0))};
    static const int TRIANGLES[2][3] = {{0, 1, 2}, {0, 2, 3}};
    for (int n = 0; n < 2; n++) {
        const int a = TRIANGLES[n][0];
        const int b = TRIANGLES[n][1];
        const int c = TRIANGLES[n][2];
        const float twice_area = std::fabs((x[b] - x[a]) * (y[c] - y[a]) - (x[c] - x[a]) * (y[b] - y[a]));
        const float longest = (float)std::sqrt(longest_squared[n]);
        // The triangle's least height: twice its area over its longest side.
        if (twice_area < THIN_PIXELS * longest) return true;
    }
    return false;
}

// The quads of one draw as triangles, split as GL splits a four-cornered
// polygon: (0, 1, 2) and (0, 2, 3), each given from its second corner on as
// the renderer orders them (the same order rounds the same way, so the
// pixels match the polygon's). x, y, z and s, t per corner. Written only by
// add_quad and draw_batch, reused from frame to frame.
static std::vector<float> batch_positions;
static std::vector<float> batch_coords;

static void add_quad(const RampQuad& quad)
{
    static const int CORNERS[6] = {1, 2, 0, 2, 3, 0};
    for (int k : CORNERS) {
        batch_positions.push_back(quad.corner[k].x);
        batch_positions.push_back(quad.corner[k].y);
        batch_positions.push_back(quad.corner[k].z);
        batch_coords.push_back(quad.s[k]);
        batch_coords.push_back(quad.t[k]);
    }
}

// One vertex array per batch instead of one begin/end pair per quad.
static void draw_batch()
{
    draw_textured_triangles(batch_positions.data(), batch_coords.data(), batch_positions.size() / 3u);
    batch_positions.clear();
    batch_coords.clear();
}

// The common frame: the ramp's own texture settings are made before the
// attributes are saved, so they stay in force after the layer; the additive,
// double-sided, depth-tested but not depth-writing settings do not.
static void draw_ramp_layer(int layer, float t, int size)
{
    if (frame_layer_hook) frame_layer_hook(LAYER_RAMPS, true);
    const RampLayer& kind = RAMP_LAYERS[layer];
    kind.ramp(t, ramp_layer_amount(layer), kind.turn);
    count_lit_texels();
    // Feedback and selection report the shape, light or not.
    GLint render_mode = GL_RENDER;
    glGetIntegerv(GL_RENDER_MODE, &render_mode);
    const bool every_quad = render_mode != GL_RENDER;
    push_attributes(GL_ALL_ATTRIB_BITS);
    // The ripples lie on their side: poles on the x axis.
    if (layer == RAMP_RIPPLES) {
        glPushMatrix();
        glRotatef(90.0f, 0.0f, 0.0f, 1.0f);
    }
    glColor4f(1.0f, 1.0f, 1.0f, 1.0f);
    glEnable(GL_BLEND);
    glBlendFunc(GL_ONE, GL_ONE);
    glDisable(GL_CULL_FACE);
    glEnable(GL_DEPTH_TEST);
    glDepthFunc(GL_LEQUAL);
    glDepthMask(GL_FALSE);
    // The discs are six batches, one per disc: each is turned on its own.
    const int per_batch = layer == RAMP_DISCS ? 5 * 64 : kind.quads;
    RampQuad quad;
    for (int first = 0; first < kind.quads; first += per_batch) {
        if (layer == RAMP_DISCS) {
            // Six upright discs 30 degrees apart, a star around the vertical axis.
            const float angle = 30.0f * (float)(first / per_batch);
            glPushMatrix();
            glRotatef(angle, 0.0f, 1.0f, 0.0f);
            glRotatef(90.0f, 1.0f, 0.0f, 0.0f);
        }
        const ScreenMap map = current_screen_map();
        for (int index = first; index < first + per_batch && index < kind.quads; index++) {
            ramp_layer_quad(layer, t, size, index, quad);
            if (every_quad || quad_gives_light(quad, kind.turn != 0) || thin_on_screen(quad, map)) add_quad(quad);
        }
        draw_batch();
        if (layer == RAMP_DISCS) glPopMatrix();
    }
    glDepthMask(GL_TRUE);
    pop_attributes();
    if (layer == RAMP_RIPPLES) glPopMatrix();
    if (frame_layer_hook) frame_layer_hook(LAYER_RAMPS, false);
}

void draw_ramp_sphere(float t, int size)
{
    draw_ramp_layer(RAMP_SPHERE, t, size);
}
void draw_ramp_terraces(float t, int size)
{
    draw_ramp_layer(RAMP_TERRACES, t, size);
}
void draw_ramp_ripples(float t, int size)
{
    draw_ramp_layer(RAMP_RIPPLES, t, size);
}
void draw_ramp_tube(float t, int size)
{
    draw_ramp_layer(RAMP_TUBE, t, size);
}
void draw_ramp_discs(float t, int size)
{
    draw_ramp_layer(RAMP_DISCS, t, size);
}
