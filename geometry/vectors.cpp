// Vector helpers and the point generators that place every generated object on
// spheres and rings of radius 4 + 0.25 per layer step.
#include "geometry/geometry.h"

#include <cmath>

// Angle steps of the point generators, in radians per grid step.
static const double STEP_32 = M_PI / 16.0;        // sphere_point_32 around the axis
static const double STEP_32_POLAR = M_PI / 32.0;  // sphere_point_32 from pole to pole
static const double STEP_16 = M_PI / 8.0;
static const double STEP_16_POLAR = M_PI / 16.0;
static const double STEP_RING_8 = M_PI / 4.0;
static const double STEP_RING_5 = 1.2566370614359172;  // 2 pi / 5

// Radius of layer (or radius step) c: the base sphere of 4 units grows by a quarter per step.
static double layer_radius(double layer)
{
    return 4.0 + 0.25 * layer;
}

// The point at angle theta around the y axis (from +z toward +x) and polar angle
// phi from the +y pole, at radius r.
static Vector polar_point(double theta, double phi, double r)
{
    Vector v;
    v.x = (float)(r * std::sin(theta) * std::sin(phi));
    v.y = (float)(r * std::cos(phi));
    v.z = (float)(r * std::cos(theta) * std::sin(phi));
    return v;
}

float dot(const Vector& a, const Vector& b)
{
    return (float)((double)a.x * b.x + (double)a.y * b.y + (double)a.z * b.z);
}

void normalize(Vector& v)
{
    const double length_squared = dot(v, v);
    // A degenerate triangle gives a zero normal: it stays zero rather than NaN.
    if (!(length_squared > 0.0)) return;
    const double inverse = 1.0 / std::sqrt(length_squared);
    v.x = (float)(v.x * inverse);
    v.y = (float)(v.y * inverse);
    v.z = (float)(v.z * inverse);
}

void face_normal(const Vector& p, const Vector& q, const Vector& r, Vector& out)
{
    const double e1x = (double)q.x - p.x;
    const double e1y = (double)q.y - p.y;
    const double e1z = (double)q.z - p.z;
    const double e2x = (double)r.x - p.x;
    const double e2y = (double)r.y - p.y;
    const double e2z = (double)r.z - p.z;
    out.x = (float)(e1y * e2z - e1z * e2y);
    out.y = (float)(e1z * e2x - e1x * e2z);
    out.z = (float)(e1x * e2y - e1y * e2x);
    normalize(out);
}

// Sines and cosines of whole grid steps 0 .. 32 of sphere_point_32, the same
// doubles std::sin and std::cos give for them: the ramp layers place 4,096
// corners a frame on whole steps, two sine-cosine pairs each.
struct GridTrig {
    double sin_theta[33];
    double cos_theta[33];
    double sin_phi[33];
    double cos_phi[33];
};

static GridTrig make_grid_trig()
{
    GridTrig t{};
    for (int i = 0; i <= 32; i++) {
        t.sin_theta[i] = std::sin((double)(float)i * STEP_32);
        t.cos_theta[i] = std::cos((double)(float)i * STEP_32);
        t.sin_phi[i] = std::sin((double)(float)i * STEP_32_POLAR);
        t.cos_phi[i] = std::cos((double)(float)i * STEP_32_POLAR);
    }
    return t;
}

// The table's index for a whole step 0 .. 32, or -1.
static int whole_step(float step)
{
    return step >= 0.0f && step <= 32.0f && step == (float)(int)step ? (int)step : -1;
}

Vector sphere_point_32(float column, float row, float layer)
{
    static const GridTrig trig = make_grid_trig();  // made at the first call, read only after
    const int i = whole_step(column);
    const int j = whole_step(row);
    if (i < 0 || j < 0) return polar_point(column * STEP_32, row * STEP_32_POLAR, layer_radius(layer));
    // polar_point's arithmetic, in its order, on the looked-up values.
    const double r = layer_radius(layer);
    Vector v;
    v.x = (float)(r * trig.sin_theta[i] * trig.sin_phi[j]);
    v.y = (float)(r * trig.cos_phi[j]);
    v.z = (float)(r * trig.cos_theta[i] * trig.sin_phi[j]);
    return v;
}

Vector sphere_point_16(float column, float row, float layer)
{
    return polar_point(column * STEP_16, row * STEP_16_POLAR, layer_radius(layer));
}

Vector ring_point_8(float step, float y, float radius_step)
{
    const double a = step * STEP_RING_8;
    // Non-positive steps are a plain radius, so 0 puts the point on the axis.
    const double r = radius_step > 0.0f ? layer_radius(radius_step) : (double)radius_step;
    Vector v;
    v.x = (float)(r * std::sin(a));
    v.y = y;
    v.z = (float)(r * std::cos(a));
    return v;
}

Vector ring_point_5(float step, float y, float radius_step)
{
    const double a = step * STEP_RING_5;
    const double r = layer_radius(radius_step);
    Vector v;
    v.x = (float)(r * std::sin(a));
    v.y = y;
    v.z = (float)(r * std::cos(a));
    return v;
}
