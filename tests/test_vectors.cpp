// Vector helpers, point generators and the float clamp.
#include "geometry/geometry.h"

#include <gtest/gtest.h>
#include <cmath>
#include <limits>

namespace {

// Pins down the vector math with tables of worked inputs and a few single cases. Table rows pass
// through a loop that calls the function under test and hands the result to expect_near or a
// direct comparison, with the row's label or inputs attached to any failure. Rounded results are
// compared within EPS, while double-precision results, untouched w values and clamped values must
// match exactly. No state is shared, so the tests can run in any order.
const float NAN_VALUE = std::numeric_limits<float>::quiet_NaN();
const float EPS = 1e-5f;

// Leaves w as Vector's constructor made it; tests that depend on w set it themselves.
Vector vec(float x, float y, float z)
{
    Vector v;
    v.x = x;
    v.y = y;
    v.z = z;
    return v;
}

// Uses EXPECT rather than ASSERT, so one bad row doesn't hide the rows after it. A NaN component
// fails as well, since its difference is never within EPS.
void expect_near(const Vector& got, float x, float y, float z, const char* what)
{
    EXPECT_NEAR(got.x, x, EPS) << what;
    EXPECT_NEAR(got.y, y, EPS) << what;
    EXPECT_NEAR(got.z, z, EPS) << what;
}

// The inputs a, b, c are column, row and layer for the sphere generators, but step, height and
// radius step for the ring ones.
struct PointCase {
    const char* what;
    Vector (*generator)(float, float, float);
    float a, b, c;
    float x, y, z;
};

TEST(PointGenerators, Examples)
{
    // A layer adds 0.25 to a base radius of 4, so layer 4 gives 5. The ring_8 rows differ: a
    // radius step of 4 also gives 5, but 0 and -2 are taken as the radius itself. The ring_5 rows
    // keep the layer rule below zero, so -4 gives 3 and -16 gives 0.
    const PointCase cases[] = {
        {"sphere_32 north pole", sphere_point_32, 0, 0, 0, 0, 4, 0},
        {"sphere_32 equator front", sphere_point_32, 0, 16, 0, 0, 0, 4},
        {"sphere_32 quarter turn, layer 4", sphere_point_32, 8, 16, 4, 5, 0, 0},
        {"sphere_32 south pole", sphere_point_32, 0, 32, 0, 0, -4, 0},
        {"sphere_32 half turn", sphere_point_32, 16, 16, 0, 0, 0, -4},
        {"sphere_32 fractional layer", sphere_point_32, 0, 16, 0.5f, 0, 0, 4.125f},
        {"sphere_16 quarter turn", sphere_point_16, 4, 8, 0, 4, 0, 0},
        {"sphere_16 south pole", sphere_point_16, 0, 16, 8, 0, -6, 0},
        {"ring_8 on the axis", ring_point_8, 2, 1.5f, 0, 0, 1.5f, 0},
        {"ring_8 step 2, radius step 4", ring_point_8, 2, 1.5f, 4, 5, 1.5f, 0},
        {"ring_8 negative radius is a plain radius", ring_point_8, 0, 0, -2, 0, 0, -2},
        {"ring_8 eighth turn", ring_point_8, 1, 0, 4, 3.5355339f, 0, 3.5355339f},
        {"ring_5 step 0", ring_point_5, 0, 0, 0, 0, 0, 4},
        {"ring_5 radius step -16 is the origin", ring_point_5, 3, 2, -16, 0, 2, 0},
        {"ring_5 negative step still a layer", ring_point_5, 0, 0, -4, 0, 0, 3},
    };
    for (const PointCase& c : cases) expect_near(c.generator(c.a, c.b, c.c), c.x, c.y, c.z, c.what);
}

// The generators work in double precision: the fifth-turn ring corner is the
// double result rounded once, not a float product of rounded factors.
TEST(PointGenerators, DoublePrecisionArithmetic)
{
    // The angle literal is a fifth of a turn, 2π/5.
    const Vector p = ring_point_5(1, 0, 0);
    EXPECT_EQ(p.x, (float)(4.0 * std::sin(1.2566370614359172)));
    EXPECT_EQ(p.z, (float)(4.0 * std::cos(1.2566370614359172)));
    const Vector q = sphere_point_32(3, 5, 2);
    EXPECT_EQ(q.y, (float)(4.5 * std::cos(5 * (M_PI / 32))));
}

// Whole grid steps take their sines from a table: every one of them, and the
// steps just off whole, must give the bits the formula gives.
TEST(PointGenerators, SphereGridStepsMatchTheFormulaBitForBit)
{
    const auto formula = [](float column, float row, float layer) {
        const double r = 4.0 + 0.25 * layer;
        const double theta = column * (M_PI / 16.0);
        const double phi = row * (M_PI / 32.0);
        return vec((float)(r * std::sin(theta) * std::sin(phi)), (float)(r * std::cos(phi)),
                   (float)(r * std::cos(theta) * std::sin(phi)));
    };
    // Layer 70 gives radius 21.5 and -3.25 gives 3.1875, so scaling is checked well away from the
    // base radius.
    const float layers[] = {0.0f, 1.0f, 7.5f, -3.25f, 70.0f};
    const float offsets[] = {0.0f, 0.001f, -0.5f};
    for (float layer : layers)
        for (float offset : offsets)
            for (int i = -1; i <= 33; i++)
                for (int j = -1; j <= 33; j++) {
                    // Indices run from -1 to 33, one step beyond 0 to 32 at both ends, so
                    // out-of-range steps must match the formula too.
                    const float column = (float)i + offset;
                    const float row = (float)j + offset;
                    const Vector got = sphere_point_32(column, row, layer);
                    const Vector want = formula(column, row, layer);
                    ASSERT_EQ(got.x, want.x) << column << " " << row << " " << layer;
                    ASSERT_EQ(got.y, want.y) << column << " " << row << " " << layer;
                    ASSERT_EQ(got.z, want.z) << column << " " << row << " " << layer;
                }
}

struct NormalCase {
    const char* what;
    Vector p, q, r;
    float x, y, z;
};

TEST(FaceNormal, Examples)
{
    // The normal follows (q - p) × (r - p). In the third row that is (0, 0, 10) × (0, 20, 0) =
    // (-200, 0, 0), scaled to -1 on x.
    const NormalCase cases[] = {
        {"counter-clockwise in xy faces +z", vec(0, 0, 0), vec(1, 0, 0), vec(0, 1, 0), 0, 0, 1},
        {"swapped corners face -z", vec(0, 0, 0), vec(0, 1, 0), vec(1, 0, 0), 0, 0, -1},
        {"long edges still unit", vec(1, 1, 1), vec(1, 1, 11), vec(1, 21, 1), -1, 0, 0},
        {"tilted", vec(0, 0, 0), vec(1, 0, 0), vec(0, 1, 1), 0, -0.70710678f, 0.70710678f},
    };
    for (const NormalCase& c : cases) {
        Vector out;
        out.w = 7.0f;
        face_normal(c.p, c.q, c.r, out);
        expect_near(out, c.x, c.y, c.z, c.what);
        EXPECT_EQ(out.w, 7.0f) << c.what;
    }
}

TEST(FaceNormal, DegenerateTriangleGivesZeroNotNaN)
{
    // Starts at nines so that an output left unwritten fails. With p equal to q the cross product
    // is zero, and dividing by its length would give NaN.
    Vector out = vec(9, 9, 9);
    face_normal(vec(1, 2, 3), vec(1, 2, 3), vec(2, 4, 6), out);
    EXPECT_EQ(out.x, 0.0f);
    EXPECT_EQ(out.y, 0.0f);
    EXPECT_EQ(out.z, 0.0f);
}

TEST(Normalize, UnitLengthAndUntouchedW)
{
    Vector v = vec(3, 0, 4);
    // If w counted towards the length, x would come out near 0.537 instead of 0.6.
    v.w = 2.5f;
    normalize(v);
    expect_near(v, 0.6f, 0, 0.8f, "3-4-5");
    EXPECT_EQ(v.w, 2.5f);

    Vector zero;
    zero.w = 1.0f;
    normalize(zero);
    EXPECT_EQ(zero.x, 0.0f);
    EXPECT_EQ(zero.y, 0.0f);
    EXPECT_EQ(zero.z, 0.0f);
    EXPECT_EQ(zero.w, 1.0f);
}

TEST(Dot, IgnoresW)
{
    Vector a = vec(1, 2, 3);
    Vector b = vec(4, -5, 6);
    a.w = 100;
    b.w = 100;
    // 4 - 10 + 18 = 12; including w would add 10000.
    EXPECT_EQ(dot(a, b), 12.0f);
}

struct ClampCase {
    float value, limit, expected;
};

TEST(ClampTo, Table)
{
    // The upper limit wins before the floor of zero is applied: with limit -1, 0 exceeds it and
    // becomes -1, while -3 doesn't and is raised to 0. NaN ends at 0 for either sign of limit.
    const ClampCase cases[] = {
        {5, 2, 2},   {-1, 2, 0},        {1.5f, 2, 1.5f},    {2, 2, 2},        {0, 2, 0},         {0, -1, -1},
        {-3, -1, 0}, {NAN_VALUE, 2, 0}, {NAN_VALUE, -1, 0}, {INFINITY, 1, 1}, {-INFINITY, 1, 0},
    };
    for (const ClampCase& c : cases) {
        const float got = clamp_to(c.value, c.limit);
        EXPECT_FALSE(std::isnan(got)) << c.value << " " << c.limit;
        EXPECT_EQ(got, c.expected) << c.value << " " << c.limit;
    }
}

}  // namespace
