// The ramp layers: their shapes in silence and with music, their stripe
// amounts, and how they blend into a real Mesa frame.
#include "scenes/scenes.h"
#include "assets/assets.h"
#include "audio/audio.h"
#include "geometry/geometry.h"
#include "render/render.h"
#include "tests/gl_context.h"

#include <gtest/gtest.h>
#include <GL/gl.h>
#include <GL/glu.h>
#include <algorithm>
#include <cmath>
#include <vector>

namespace {

void set_bands(float b0, float b1, float b2, float b3)
{
    band_total[0] = b0;
    band_total[1] = b1;
    band_total[2] = b2;
    band_total[3] = b3;
}

float length(const Vector& p)
{
    return std::sqrt(p.x * p.x + p.y * p.y + p.z * p.z);
}
float across(const Vector& p)
{
    return std::sqrt(p.x * p.x + p.z * p.z);
}

Vector minus(const Vector& a, const Vector& b)
{
    Vector d;
    d.x = a.x - b.x;
    d.y = a.y - b.y;
    d.z = a.z - b.z;
    return d;
}

Vector cross(const Vector& a, const Vector& b)
{
    Vector c;
    c.x = a.y * b.z - a.z * b.y;
    c.y = a.z * b.x - a.x * b.z;
    c.z = a.x * b.y - a.y * b.x;
    return c;
}

std::vector<RampQuad> quads_of(int layer, float t, int size)
{
    std::vector<RampQuad> quads((size_t)ramp_layer_quad_count(layer));
    for (int i = 0; i < (int)quads.size(); i++) ramp_layer_quad(layer, t, size, i, quads[(size_t)i]);
    return quads;
}

class RampGeometry : public ::testing::Test {
protected:
    void SetUp() override { set_bands(0, 0, 0, 0); }
    void TearDown() override { set_bands(0, 0, 0, 0); }
};

TEST_F(RampGeometry, QuadCounts)
{
    const int counts[RAMP_LAYER_COUNT] = {1024, 1024, 1024, 160, 1920};
    for (int layer = 0; layer < RAMP_LAYER_COUNT; layer++)
        EXPECT_EQ(ramp_layer_quad_count(layer), counts[layer]) << "layer " << layer;
}

// How a silent layer's corners must lie.
enum ShapeRule { ON_SPHERE, ON_ELLIPSOID, ON_PRISM, IN_ANNULUS };

struct SilenceCase {
    int layer;
    int size;
    ShapeRule rule;
    float radius;  // sphere radius, ellipsoid length, prism radius or inner disc radius
    float outer;   // outer disc radius
};

TEST_F(RampGeometry, SilenceShapes)
{
    const SilenceCase cases[] = {
        {RAMP_SPHERE, 100, ON_SPHERE, 29.0f, 0.0f},     {RAMP_TERRACES, 40, ON_SPHERE, 11.5f, 0.0f},
        {RAMP_RIPPLES, 97, ON_ELLIPSOID, 28.25f, 0.0f}, {RAMP_RIPPLES, 121, ON_ELLIPSOID, 34.25f, 0.0f},
        {RAMP_TUBE, 35, ON_PRISM, 12.75f, 0.0f},        {RAMP_DISCS, 10, IN_ANNULUS, 10.0f, 35.0f},
    };
    for (const SilenceCase& c : cases) {
        SCOPED_TRACE(::testing::Message() << "layer " << c.layer << " size " << c.size);
        float low_y = 1e9f, high_y = -1e9f, widest = 0.0f, nearest = 1e9f, farthest = 0.0f;
        for (float t : {0.0f, 3.7f}) {
            for (const RampQuad& q : quads_of(c.layer, t, c.size)) {
                for (const Vector& p : q.corner) {
                    low_y = std::min(low_y, p.y);
                    high_y = std::max(high_y, p.y);
                    widest = std::max(widest, across(p));
                    nearest = std::min(nearest, length(p));
                    farthest = std::max(farthest, length(p));
                    if (c.rule == ON_SPHERE) {
                        ASSERT_NEAR(length(p), c.radius, 1e-3f);
                    } else if (c.rule == ON_ELLIPSOID) {
                        // 0.8 as wide as long, the length along y before the layer's turn.
                        const float w = across(p) / (0.8f * c.radius);
                        const float h = p.y / c.radius;
                        ASSERT_NEAR(w * w + h * h, 1.0f, 1e-4f);
                    } else if (c.rule == ON_PRISM) {
                        // A five-sided ring's corners all lie at the step's radius.
                        ASSERT_NEAR(across(p), c.radius, 1e-3f);
                    } else {
                        ASSERT_EQ(p.y, 0.0f);
                    }
                }
            }
        }
        if (c.rule == ON_ELLIPSOID) {
            EXPECT_NEAR(high_y, c.radius, 1e-3f);
            EXPECT_NEAR(low_y, -c.radius, 1e-3f);
            EXPECT_NEAR(widest, 0.8f * c.radius, 1e-2f);
        } else if (c.rule == ON_PRISM) {
            EXPECT_FLOAT_EQ(low_y, -16.0f);
            EXPECT_FLOAT_EQ(high_y, 16.0f);
        } else if (c.rule == IN_ANNULUS) {
            EXPECT_NEAR(nearest, c.radius, 1e-4f);
            EXPECT_NEAR(farthest, c.outer, 1e-4f);
        }
    }
}

struct AmountCase {
    int layer;
    float b0, b1, b2, b3;
    float amount;
};

TEST_F(RampGeometry, StripeAmounts)
{
    const AmountCase cases[] = {
        {RAMP_SPHERE, 10, 99, 99, 99, 1.0f},
        {RAMP_SPHERE, 5, 0, 0, 0, 0.03125f},
        {RAMP_TERRACES, 99, 99, 5, 10, 0.0625f},
        {RAMP_RIPPLES, 99, 99, 5, 3, 0.2f},
        // The ripples' limit: 0.3, not 0.025 x 20 = 0.5.
        {RAMP_RIPPLES, 0, 0, 12, 8, 0.3f},
        {RAMP_RIPPLES, 0, 0, 40, 40, 0.3f},
        {RAMP_TUBE, 99, 2, 3, 99, 0.4f},
        {RAMP_DISCS, 99, 99, 15, 10, 0.125f},
        {RAMP_DISCS, 0, 0, 0, 0, 0.0f},
    };
    for (const AmountCase& c : cases) {
        set_bands(c.b0, c.b1, c.b2, c.b3);
        EXPECT_NEAR(ramp_layer_amount(c.layer), c.amount, 1e-5f) << "layer " << c.layer;
    }
}

// With the bass up the model sphere's rows still meet: the shell stays closed.
TEST_F(RampGeometry, SphereRowsShareTheirEdges)
{
    set_bands(9, 0, 0, 0);
    const std::vector<RampQuad> quads = quads_of(RAMP_SPHERE, 2.3f, 100);
    float lowest = 1e9f, highest = 0.0f;
    for (int j = 0; j < 32; j++) {
        for (int i = 0; i < 32; i++) {
            const RampQuad& q = quads[(size_t)(j * 32 + i)];
            lowest = std::min(lowest, length(q.corner[0]));
            highest = std::max(highest, length(q.corner[0]));
            // Column 32 is column 0 again.
            const RampQuad& right = quads[(size_t)(j * 32 + (i + 1) % 32)];
            EXPECT_NEAR(length(minus(q.corner[1], right.corner[0])), 0.0f, 1e-3f);
            if (j == 31) continue;
            const RampQuad& below = quads[(size_t)((j + 1) * 32 + i)];
            EXPECT_NEAR(length(minus(q.corner[3], below.corner[0])), 0.0f, 1e-3f);
            EXPECT_NEAR(length(minus(q.corner[2], below.corner[1])), 0.0f, 1e-3f);
        }
    }
    // 29 + 0.5 x 9 x sin(...): the bands swell and shrink.
    EXPECT_LT(lowest, 26.0f);
    EXPECT_GT(highest, 32.0f);
    EXPECT_GE(lowest, 29.0f - 4.5f - 1e-3f);
    EXPECT_LE(highest, 29.0f + 4.5f + 1e-3f);
}

// The terraces keep one radius per row of quads, so neighbouring rows step apart.
TEST_F(RampGeometry, TerracesAreSeparateBands)
{
    set_bands(8, 0, 0, 0);
    const std::vector<RampQuad> quads = quads_of(RAMP_TERRACES, 1.3f, 40);
    int steps = 0;
    for (int j = 0; j < 32; j++) {
        const float radius = length(quads[(size_t)(j * 32)].corner[0]);
        EXPECT_GE(radius, 11.5f - 2.0f - 1e-3f);
        EXPECT_LE(radius, 11.5f + 2.0f + 1e-3f);
        for (int i = 0; i < 32; i++)
            for (const Vector& p : quads[(size_t)(j * 32 + i)].corner) ASSERT_NEAR(length(p), radius, 1e-3f);
        if (j > 0 && std::fabs(radius - length(quads[(size_t)((j - 1) * 32)].corner[0])) > 0.1f) steps++;
    }
    EXPECT_GT(steps, 20);
}

// Each ripple row keeps its length along the axis and is squeezed across it
// by 0.8 + 0.05 x B0 x sin(...).
TEST_F(RampGeometry, RipplesSqueezePerRow)
{
    set_bands(4, 0, 0, 0);
    const std::vector<RampQuad> quads = quads_of(RAMP_RIPPLES, 0.7f, 97);
    const float radius = 28.25f;
    float narrowest = 1.0f, widest = 0.0f;
    for (const RampQuad& q : quads) {
        for (const Vector& p : q.corner) {
            const float along = p.y / radius;
            const float full = radius * std::sqrt(std::max(0.0f, 1.0f - along * along));
            if (full < 1.0f) continue;
            const float squeeze = across(p) / full;
            narrowest = std::min(narrowest, squeeze);
            widest = std::max(widest, squeeze);
        }
    }
    EXPECT_GE(narrowest, 0.6f - 1e-3f);
    EXPECT_LE(widest, 1.0f + 1e-3f);
    EXPECT_LT(narrowest, 0.7f);
    EXPECT_GT(widest, 0.9f);
}

// Ring j's upper edge is not ring j + 1's lower edge: the seams are ragged.
TEST_F(RampGeometry, TubeRingsDoNotMeet)
{
    set_bands(1, 0, 0, 0);
    const std::vector<RampQuad> quads = quads_of(RAMP_TUBE, 0.25f, 35);
    int open_seams = 0;
    for (int j = 0; j < 32; j++) {
        const RampQuad& q = quads[(size_t)(j * 5)];
        EXPECT_FLOAT_EQ(q.corner[0].y, (float)j - 16.0f);
        EXPECT_FLOAT_EQ(q.corner[3].y, (float)j - 15.0f);
        EXPECT_LE(std::fabs(across(q.corner[0]) - 12.75f), 1.0f + 1e-3f);
        if (j < 31 && std::fabs(across(q.corner[3]) - across(quads[(size_t)((j + 1) * 5)].corner[0])) > 0.01f)
            open_seams++;
    }
    EXPECT_GT(open_seams, 20);
}

// Texture coordinates of chosen quads: (column, row) / 32 on the spheres and
// the tube; the discs' rings shifted by 0.2 of the ramp each.
TEST_F(RampGeometry, TextureCoordinates)
{
    struct Case {
        int layer;
        int size;
        int index;
        float s[4];
        float t[4];
    };
    const Case cases[] = {
        {RAMP_SPHERE, 100, 0, {0, 1 / 32.f, 1 / 32.f, 0}, {0, 0, 1 / 32.f, 1 / 32.f}},
        {RAMP_TERRACES, 40, 31 * 32 + 31, {31 / 32.f, 1, 1, 31 / 32.f}, {31 / 32.f, 31 / 32.f, 1, 1}},
        {RAMP_RIPPLES,
         97,
         5 * 32 + 7,
         {7 / 32.f, 8 / 32.f, 8 / 32.f, 7 / 32.f},
         {5 / 32.f, 5 / 32.f, 6 / 32.f, 6 / 32.f}},
        // Five sides but the s step of a 32-column surface.
        {RAMP_TUBE, 35, 3 * 5 + 4, {4 / 32.f, 5 / 32.f, 5 / 32.f, 4 / 32.f}, {3 / 32.f, 3 / 32.f, 4 / 32.f, 4 / 32.f}},
        {RAMP_DISCS,
         10,
         2 * 320 + 3 * 64 + 10,
         {0.6f + 10 / 64.f, 0.6f + 10 / 64.f, 0.6f + 11 / 64.f, 0.6f + 11 / 64.f},
         {0.6f, 0.8f, 0.8f, 0.6f}},
    };
    for (const Case& c : cases) {
        RampQuad q;
        ramp_layer_quad(c.layer, 1.0f, c.size, c.index, q);
        for (int k = 0; k < 4; k++) {
            EXPECT_NEAR(q.s[k], c.s[k], 1e-6f) << "layer " << c.layer << " corner " << k;
            EXPECT_NEAR(q.t[k], c.t[k], 1e-6f) << "layer " << c.layer << " corner " << k;
        }
    }
}

// Every quad of a layer runs the same way round, so none is a bow tie or
// flipped against its neighbours: the spheres' rows run from the +y pole down
// and turn clockwise seen from outside, the tube's rings run up and turn
// counter-clockwise, the discs counter-clockwise seen from +y. Culling is off
// while they are drawn, so both sides show anyway.
// (In silence, where every layer is convex and "outward" is plain.)
TEST_F(RampGeometry, CornerOrderIsTheSameForEveryQuad)
{
    const int sizes[RAMP_LAYER_COUNT] = {100, 40, 97, 35, 10};
    const float facing[RAMP_LAYER_COUNT] = {-1.0f, -1.0f, -1.0f, 1.0f, 1.0f};
    for (int layer = 0; layer < RAMP_LAYER_COUNT; layer++) {
        int checked = 0;
        for (const RampQuad& q : quads_of(layer, 2.5f, sizes[layer])) {
            Vector outward = q.corner[0];
            if (layer == RAMP_TUBE) outward.y = 0.0f;
            if (layer == RAMP_DISCS) {
                outward = Vector();
                outward.y = 1.0f;
            }
            // Two triangles of the quad; a corner on a pole makes one degenerate.
            for (int half = 0; half < 2; half++) {
                const Vector& a = q.corner[half * 2];
                const Vector n = cross(minus(q.corner[half * 2 + 1], a), minus(q.corner[(half * 2 + 3) % 4], a));
                if (length(n) < 1e-3f) continue;
                ASSERT_GT(facing[layer] * dot(n, outward), 0.0f) << "layer " << layer;
                checked++;
            }
        }
        EXPECT_GT(checked, ramp_layer_quad_count(layer)) << "layer " << layer;
    }
}

// ---- in a real frame ----

const int SIDE = 96;

class RampFrame : public ::testing::Test {
protected:
    void SetUp() override
    {
        open_test_context(SIDE, SIDE);
        // Objects create the ramp texture name the stripe ramps draw into.
        if (ramp_texture == 0) {
            build_objects();
            make_ramp_texture();
        }
        begin_frame(nullptr);
        glClearColor(0, 0, 0, 0);
        glClearDepth(1.0);
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        // Looking down -z from z = 100 at a 100 x 100 window around the origin.
        glViewport(0, 0, SIDE, SIDE);
        glMatrixMode(GL_TEXTURE);
        glLoadIdentity();
        glMatrixMode(GL_PROJECTION);
        glLoadIdentity();
        glOrtho(-50, 50, -50, 50, 1, 300);
        glMatrixMode(GL_MODELVIEW);
        glLoadIdentity();
        glTranslatef(0, 0, -100);
        set_bands(10, 0, 0, 0);
    }
    void TearDown() override
    {
        set_bands(0, 0, 0, 0);
        EXPECT_EQ(glGetError(), (GLenum)GL_NO_ERROR);
    }
};

void plain_quad(float x0, float x1, float z, float grey)
{
    glDisable(GL_TEXTURE_1D);
    glDisable(GL_TEXTURE_2D);
    glColor4f(grey, grey, grey, 1.0f);
    glBegin(GL_QUADS);
    glVertex3f(x0, -50, z);
    glVertex3f(x1, -50, z);
    glVertex3f(x1, 50, z);
    glVertex3f(x0, 50, z);
    glEnd();
}

std::vector<uint8_t> read_frame()
{
    std::vector<uint8_t> pixels((size_t)SIDE * SIDE * 4);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(0, 0, SIDE, SIDE, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
    return pixels;
}

// Largest red, green or blue value over the columns x0 .. x1 - 1.
int brightest(const std::vector<uint8_t>& pixels, int x0, int x1)
{
    int most = 0;
    for (int y = 0; y < SIDE; y++)
        for (int x = x0; x < x1; x++)
            for (int c = 0; c < 3; c++) most = std::max(most, (int)pixels[(size_t)((y * SIDE + x) * 4 + c)]);
    return most;
}

int darkest(const std::vector<uint8_t>& pixels, int x0, int x1)
{
    int least = 255;
    for (int y = 0; y < SIDE; y++)
        for (int x = x0; x < x1; x++)
            for (int c = 0; c < 3; c++) least = std::min(least, (int)pixels[(size_t)((y * SIDE + x) * 4 + c)]);
    return least;
}

// Settings a layer must not depend on: it sets its own.
void unfriendly_state()
{
    glEnable(GL_CULL_FACE);
    glCullFace(GL_FRONT_AND_BACK);
    glDisable(GL_BLEND);
    glBlendFunc(GL_ZERO, GL_ZERO);
    glDepthFunc(GL_NEVER);
    glColor4f(0, 0, 0, 0);
}

// The striped globe around a grey wall on the left half: a wall in front of
// it hides it; a wall inside it is brightened by its front side only where
// it passes in front.
TEST_F(RampFrame, HiddenBehindOpaqueAndBrighteningWhatIsBehind)
{
    const uint8_t grey = 64;
    struct Case {
        float wall_z;
        bool hidden;
    };
    for (const Case c : {Case{45.0f, true}, Case{0.0f, false}}) {
        SCOPED_TRACE(c.wall_z);
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        plain_quad(-50, 0, c.wall_z, grey / 255.0f);
        unfriendly_state();
        draw_ramp_sphere(10.0f, 100);
        glDepthFunc(GL_LEQUAL);
        glCullFace(GL_BACK);
        glDisable(GL_CULL_FACE);
        const std::vector<uint8_t> frame = read_frame();
        // The right half had nothing: the globe's light lands on black.
        EXPECT_GT(brightest(frame, SIDE / 2 + 4, SIDE), 0);
        EXPECT_GE(darkest(frame, 0, SIDE / 2 - 1), grey);
        if (c.hidden)
            EXPECT_EQ(brightest(frame, 0, SIDE / 2 - 1), grey);
        else
            EXPECT_GT(brightest(frame, 0, SIDE / 2 - 1), grey);
    }
}

// The layer writes no depth: a wall drawn after it between the globe's two
// sides covers the whole frame.
TEST_F(RampFrame, HidesNothing)
{
    draw_ramp_sphere(10.0f, 100);
    EXPECT_GT(brightest(read_frame(), 0, SIDE), 0);
    glDisable(GL_BLEND);
    glDepthFunc(GL_LEQUAL);
    plain_quad(-50, 50, 0.0f, 0.5f);
    const std::vector<uint8_t> frame = read_frame();
    EXPECT_EQ(brightest(frame, 0, SIDE), darkest(frame, 0, SIDE));
    EXPECT_NEAR(darkest(frame, 0, SIDE), 128, 1);
}

// Loud music late in the show: every layer adds its stripes onto black, red
// first from the red ramp, blue first from the tube's blue one.
TEST_F(RampFrame, StripeColours)
{
    set_bands(10, 10, 10, 10);
    struct Case {
        void (*layer)(float, int);
        int size;
        bool blue;
    };
    const Case cases[] = {
        {draw_ramp_sphere, 100, false}, {draw_ramp_terraces, 40, false}, {draw_ramp_ripples, 97, false},
        {draw_ramp_tube, 35, true},     {draw_ramp_discs, 10, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "size " << c.size);
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        c.layer(10.0f, c.size);
        const std::vector<uint8_t> frame = read_frame();
        long sum[3] = {0, 0, 0};
        for (size_t i = 0; i < frame.size(); i += 4)
            for (int k = 0; k < 3; k++) sum[k] += frame[i + (size_t)k];
        // Loud bands saturate many texels to white, so the lead is clear but not large.
        EXPECT_GT(4 * sum[c.blue ? 2 : 0], 5 * sum[c.blue ? 0 : 2]);
        EXPECT_GT(sum[c.blue ? 2 : 0], 0);
    }
}

// What reaches GL, caught in feedback mode: window coordinates 1:1 with the
// world in a 200-unit cube, depth 0 .. 1 from z = 100 to z = -100.
std::vector<Vector> emitted_vertices(void (*layer)(float, int), float t, int size)
{
    std::vector<GLfloat> buffer(200000);
    glViewport(0, 0, 200, 200);
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    glOrtho(-100, 100, -100, 100, -100, 100);
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
    glFeedbackBuffer((GLsizei)buffer.size(), GL_3D, buffer.data());
    glRenderMode(GL_FEEDBACK);
    layer(t, size);
    const GLint used = glRenderMode(GL_RENDER);
    std::vector<Vector> vertices;
    for (GLint i = 0; i < used;) {
        const GLint token = (GLint)buffer[(size_t)i];
        if (token != GL_POLYGON_TOKEN) {
            ADD_FAILURE() << "token " << token;
            break;
        }
        const GLint count = (GLint)buffer[(size_t)i + 1];
        for (GLint k = 0; k < count; k++) {
            Vector p;
            p.x = buffer[(size_t)(i + 2 + 3 * k)] - 100.0f;
            p.y = buffer[(size_t)(i + 3 + 3 * k)] - 100.0f;
            p.z = 100.0f * (1.0f - 2.0f * buffer[(size_t)(i + 4 + 3 * k)]);
            vertices.push_back(p);
        }
        i += 2 + 3 * count;
    }
    return vertices;
}

// In silence: the globe, the terraces as one sphere, the ripples' ellipsoid
// lying along x, the upright tube, and six upright discs 30 degrees apart
// that contain the y axis.
TEST_F(RampFrame, EmittedShapes)
{
    set_bands(0, 0, 0, 0);
    const float PI = 3.14159265f;
    struct Case {
        void (*layer)(float, int);
        int size;
        ShapeRule rule;
        float radius;
    };
    const Case cases[] = {
        {draw_ramp_sphere, 100, ON_SPHERE, 29.0f},     {draw_ramp_terraces, 40, ON_SPHERE, 11.5f},
        {draw_ramp_ripples, 97, ON_ELLIPSOID, 28.25f}, {draw_ramp_tube, 35, ON_PRISM, 12.75f},
        {draw_ramp_discs, 10, IN_ANNULUS, 10.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "size " << c.size);
        const std::vector<Vector> vertices = emitted_vertices(c.layer, 3.0f, c.size);
        ASSERT_GT(vertices.size(), 500u);
        bool disc_seen[6] = {false, false, false, false, false, false};
        float longest = 0.0f;
        for (const Vector& p : vertices) {
            if (c.rule == ON_SPHERE) {
                ASSERT_NEAR(length(p), c.radius, 0.05f);
            } else if (c.rule == ON_ELLIPSOID) {
                const float w = std::sqrt(p.y * p.y + p.z * p.z) / (0.8f * c.radius);
                const float h = p.x / c.radius;
                ASSERT_NEAR(w * w + h * h, 1.0f, 0.01f);
                longest = std::max(longest, std::fabs(p.x));
            } else if (c.rule == ON_PRISM) {
                ASSERT_NEAR(across(p), c.radius, 0.05f);
                ASSERT_LE(std::fabs(p.y), 16.0f + 0.01f);
            } else {
                ASSERT_GE(length(p), 10.0f - 0.05f);
                ASSERT_LE(length(p), 35.0f + 0.05f);
                bool in_a_disc = false;
                for (int d = 0; d < 6; d++) {
                    const float a = (float)d * PI / 6.0f;
                    if (std::fabs(p.x * std::sin(a) + p.z * std::cos(a)) < 0.05f) {
                        in_a_disc = true;
                        // Points on the y axis lie in every disc.
                        if (across(p) > 1.0f) disc_seen[d] = true;
                    }
                }
                ASSERT_TRUE(in_a_disc) << p.x << " " << p.y << " " << p.z;
            }
        }
        if (c.rule == ON_ELLIPSOID) {
            EXPECT_NEAR(longest, c.radius, 0.05f);
        }
        if (c.rule == IN_ANNULUS) {
            for (bool seen : disc_seen) EXPECT_TRUE(seen);
        }
    }
}

// After any layer: depth writes on, its own settings undone, the matrices as
// they were, and the stripe ramp still bound for one-dimensional replace.
TEST_F(RampFrame, StateAfterEachLayer)
{
    typedef void (*Layer)(float, int);
    const Layer layers[] = {draw_ramp_sphere, draw_ramp_terraces, draw_ramp_ripples, draw_ramp_tube, draw_ramp_discs};
    // The sphere's and the tube's stripes run across their rows: the texture
    // matrix turned by 90 degrees about z.
    const bool turned[] = {true, false, false, true, false};
    for (int n = 0; n < 5; n++) {
        SCOPED_TRACE(n);
        glEnable(GL_CULL_FACE);
        glCullFace(GL_BACK);
        glDisable(GL_BLEND);
        glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
        glDepthFunc(GL_LESS);
        glDepthMask(GL_TRUE);
        glColor4f(0.25f, 0.5f, 0.75f, 0.125f);
        GLint depth_before = 0;
        glGetIntegerv(GL_MODELVIEW_STACK_DEPTH, &depth_before);
        GLfloat matrix_before[16];
        glGetFloatv(GL_MODELVIEW_MATRIX, matrix_before);

        layers[n](9.0f, 20);

        GLboolean mask = GL_FALSE;
        glGetBooleanv(GL_DEPTH_WRITEMASK, &mask);
        EXPECT_EQ(mask, GL_TRUE);
        EXPECT_EQ(glIsEnabled(GL_CULL_FACE), GL_TRUE);
        EXPECT_EQ(glIsEnabled(GL_BLEND), GL_FALSE);
        EXPECT_EQ(glIsEnabled(GL_DEPTH_TEST), GL_TRUE);
        GLint v = 0;
        glGetIntegerv(GL_DEPTH_FUNC, &v);
        EXPECT_EQ(v, GL_LESS);
        glGetIntegerv(GL_BLEND_SRC, &v);
        EXPECT_EQ(v, GL_SRC_ALPHA);
        GLfloat colour[4];
        glGetFloatv(GL_CURRENT_COLOR, colour);
        EXPECT_FLOAT_EQ(colour[0], 0.25f);
        EXPECT_FLOAT_EQ(colour[3], 0.125f);
        GLint depth_after = 0;
        glGetIntegerv(GL_MODELVIEW_STACK_DEPTH, &depth_after);
        EXPECT_EQ(depth_after, depth_before);
        GLfloat matrix_after[16];
        glGetFloatv(GL_MODELVIEW_MATRIX, matrix_after);
        for (int i = 0; i < 16; i++) EXPECT_FLOAT_EQ(matrix_after[i], matrix_before[i]);
        glGetIntegerv(GL_MATRIX_MODE, &v);
        EXPECT_EQ(v, GL_MODELVIEW);
        // The ramp's own settings were made before the save and stay.
        EXPECT_EQ(glIsEnabled(GL_TEXTURE_1D), GL_TRUE);
        EXPECT_EQ(glIsEnabled(GL_TEXTURE_2D), GL_FALSE);
        glGetIntegerv(GL_TEXTURE_BINDING_1D, &v);
        EXPECT_EQ((GLuint)v, ramp_texture);
        glGetTexEnviv(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, &v);
        EXPECT_EQ(v, GL_REPLACE);
        GLfloat texture_matrix[16];
        glGetFloatv(GL_TEXTURE_MATRIX, texture_matrix);
        EXPECT_NEAR(texture_matrix[0], turned[n] ? 0.0f : 1.0f, 1e-6f);
        EXPECT_NEAR(texture_matrix[1], turned[n] ? 1.0f : 0.0f, 1e-6f);
    }
}

}  // namespace

namespace {

// Every quad of a layer drawn one polygon at a time, lit or not: the picture
// the layer must give with its dark quads left out.
void draw_every_quad(int layer, float t, int size, void (*ramp)(float, float, int), bool turned)
{
    ramp(t, ramp_layer_amount(layer), turned ? 1 : 0);
    glPushAttrib(GL_ALL_ATTRIB_BITS);
    glColor4f(1, 1, 1, 1);
    glEnable(GL_BLEND);
    glBlendFunc(GL_ONE, GL_ONE);
    glDisable(GL_CULL_FACE);
    glEnable(GL_DEPTH_TEST);
    glDepthFunc(GL_LEQUAL);
    glDepthMask(GL_FALSE);
    glPushMatrix();
    if (layer == RAMP_RIPPLES) glRotatef(90.0f, 0.0f, 0.0f, 1.0f);
    const std::vector<RampQuad> quads = quads_of(layer, t, size);
    for (size_t i = 0; i < quads.size(); i++) {
        glPushMatrix();
        if (layer == RAMP_DISCS) {
            glRotatef(30.0f * (float)(i / (5 * 64)), 0.0f, 1.0f, 0.0f);
            glRotatef(90.0f, 1.0f, 0.0f, 0.0f);
        }
        glBegin(GL_POLYGON);
        for (int k = 0; k < 4; k++) {
            glTexCoord2f(quads[i].s[k], quads[i].t[k]);
            glVertex3f(quads[i].corner[k].x, quads[i].corner[k].y, quads[i].corner[k].z);
        }
        glEnd();
        glPopMatrix();
    }
    glPopMatrix();
    glPopAttrib();
}

// The layers leave out the quads whose stripes are dark there: the picture
// is the same as with every quad drawn, seen from outside (flat) and from
// inside the shells (in perspective, where quads at the edge of sight are
// slivers on screen), with the ramps partly dark.
TEST_F(RampFrame, DarkQuadsLeftOutChangeNothing)
{
    struct Case {
        int layer;
        void (*draw)(float, int);
        void (*ramp)(float, float, int);
        bool turned;
        int size;
        float bands[4];  // chosen for a stripe amount of about 0.08: a few thin stripes
    };
    const Case cases[] = {
        {RAMP_SPHERE, draw_ramp_sphere, stripe_ramp_red, true, 100, {6.0f, 0, 0, 0}},
        {RAMP_TERRACES, draw_ramp_terraces, stripe_ramp_red, false, 40, {4.0f, 0, 7.6f, 7.6f}},
        {RAMP_RIPPLES, draw_ramp_ripples, stripe_ramp_red, false, 97, {4.0f, 0, 1.6f, 1.6f}},
        {RAMP_TUBE, draw_ramp_tube, stripe_ramp_blue, true, 35, {4.0f, 0, 0.8f, 0}},
        {RAMP_DISCS, draw_ramp_discs, stripe_ramp_red, false, 10, {4.0f, 0, 10.8f, 10.8f}},
    };
    for (const bool inside : {false, true}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(::testing::Message() << "layer " << c.layer << (inside ? " from inside" : " flat"));
            set_bands(c.bands[0], c.bands[1], c.bands[2], c.bands[3]);
            if (inside) {
                glMatrixMode(GL_PROJECTION);
                glLoadIdentity();
                gluPerspective(100.0, 1.0, 0.5, 1000.0);
                glMatrixMode(GL_MODELVIEW);
                glLoadIdentity();
                gluLookAt(6.0, 3.0, 9.0, 0.0, 0.0, 0.0, 0.0, 1.0, 0.0);
            }
            glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
            c.draw(10.0f, c.size);
            const std::vector<uint8_t> layer = read_frame();
            int lit = 0;
            for (int i = 0; i < RAMP_TEXELS; i++)
                lit += ramp_texels[4 * i] | ramp_texels[4 * i + 1] | ramp_texels[4 * i + 2] ? 1 : 0;
            EXPECT_GT(lit, 0);
            EXPECT_LT(lit, RAMP_TEXELS / 2) << "few dark stripes: little left out";
            glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
            draw_every_quad(c.layer, 10.0f, c.size, c.ramp, c.turned);
            const std::vector<uint8_t> every = read_frame();
            int worst = 0;
            for (size_t i = 0; i < every.size(); i++)
                if (i % 4 != 3) worst = std::max(worst, std::abs((int)every[i] - (int)layer[i]));
            EXPECT_EQ(worst, 0);
            EXPECT_GT(brightest(every, 0, SIDE), 0);
        }
    }
}

}  // namespace
