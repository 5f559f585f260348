// The metal surfaces: a lumpy chrome ball and an eight-sided pinched column,
// rebuilt every frame from two travelling waves and sphere-mapped with the
// metal picture.
#include "scenes/scenes.h"
#include "assets/assets.h"  // bind_texture, tex_metal
#include "audio/audio.h"    // band_total, spectral_tilt

#include <GL/gl.h>
#include <cassert>
#include <cmath>

static const double PI = 3.14159265358979323846;
// The column's row phase step, pi/8: its w wave rolls smoothly up the rows.
static const double COLUMN_ROW_PHASE = 0.39269908169872414;
// Radius steps beyond this would push the patches out of the picture.
static const float METAL_LAYER_LIMIT = 70.0f;

// The parts of both waves that only depend on time.
struct MetalWaves {
    float sin_12t = 0.0f;
    float cos_32t = 0.0f;
    float t16 = 0.0f;
    float t12 = 0.0f;
};

static MetalWaves metal_waves(float t)
{
    MetalWaves waves;
    waves.sin_12t = (float)std::sin(12.0f * t);
    waves.cos_32t = (float)std::cos(32.0f * t);
    waves.t16 = 16.0f * t;
    waves.t12 = 12.0f * t;
    return waves;
}

// Radius step of one grid point: the two waves, each lifted to 0 .. gain,
// multiplied onto the size. m picks the u wave's sign (sin(x - pi m) = +-sin x);
// row_phase is the w wave's phase offset for the point's row group.
static float metal_layer(const MetalWaves& waves, float gain, float tilt, int m, double row_phase, int size)
{
    const double u = waves.t16 + tilt - PI * m - waves.sin_12t;
    const double w = waves.t12 + tilt + row_phase - waves.cos_32t;
    const float lift_u = gain * (float)(std::sin(u) + 1.0) / 2.0f;
    const float lift_w = gain * (float)(std::sin(w) + 1.0) / 2.0f;
    const float layer = (float)size + lift_u * lift_w;
    return layer > METAL_LAYER_LIMIT ? METAL_LAYER_LIMIT : layer;
}

void metal_blob_points(float t, int size, Vector points[17][16])
{
    const MetalWaves waves = metal_waves(t);
    // The mid band swells the patches; the tilt shifts both waves a little.
    const float gain = 2.0f + 1.5f * band_total[1];
    const float tilt = 0.05f * spectral_tilt;
    for (int r = 0; r <= 16; r++) {
        for (int c = 0; c < 16; c++) {
            // Patches two columns wide and four rows high.
            const float layer = metal_layer(waves, gain, tilt, c / 2, PI * (r / 4), size);
            // 0.001 keeps row 0 off the exact pole.
            points[r][c] = sphere_point_16((float)c, (float)r + 0.001f, layer);
        }
    }
}

void metal_column_points(float t, int size, Vector points[17][8])
{
    const MetalWaves waves = metal_waves(t);
    const float gain = 2.0f + 1.5f * band_total[0];
    const float tilt = 0.1f * spectral_tilt;
    for (int r = 0; r <= 16; r++) {
        for (int c = 0; c < 8; c++) {
            float layer = metal_layer(waves, gain, tilt, c, COLUMN_ROW_PHASE * r, size);
            // Radius step 0 puts the end rows on the axis, closing the column.
            if (r == 0 || r == 16) layer = 0.0f;
            // Every other pair of rings is pinched.
            if (r % 4 < 2) layer *= 0.25f;
            points[r][c] = ring_point_8((float)c, 2.0f * ((float)r + 0.001f - 8.0f), layer);
        }
    }
}

static void send_corner(const Vector& normal, const Vector& point)
{
    glNormal3f(normal.x, normal.y, normal.z);
    glVertex3f(point.x, point.y, point.z);
}

static void start_metal()
{
    assert(tex_metal);
    bind_texture(*tex_metal, TEX_SPHERE_MAP);
    glColor4f(1.0f, 1.0f, 1.0f, 1.0f);
}

// Corners run counter-clockwise seen from outside, so back-face culling shows
// the outer side. The normal points inward; it only feeds the sphere map.
void draw_metal_blob(float t, int size)
{
    start_metal();
    Vector p[17][16];
    metal_blob_points(t, size, p);
    for (int r = 0; r < 16; r++) {
        for (int c = 0; c < 16; c++) {
            const int c1 = (c + 1) % 16;
            Vector normal;
            face_normal(p[r][c], p[r + 1][c1], p[r + 1][c], normal);
            const float s0 = (float)c / 16.0f;
            const float s1 = (float)(c + 1) / 16.0f;
            const float t0 = (float)r / 17.0f;
            const float t1 = (float)(r + 1) / 17.0f;
            glBegin(GL_POLYGON);
            glTexCoord2f(s0, t1);
            send_corner(normal, p[r + 1][c]);
            glTexCoord2f(s1, t1);
            send_corner(normal, p[r + 1][c1]);
            glTexCoord2f(s1, t0);
            send_corner(normal, p[r][c1]);
            glTexCoord2f(s0, t0);
            send_corner(normal, p[r][c]);
            glEnd();
        }
    }
}

// Corners counter-clockwise from outside, normal outward; no texture
// coordinates, the sphere map makes them. Quads touching the end rows are triangles.
void draw_metal_column(float t, int size)
{
    start_metal();
    Vector p[17][8];
    metal_column_points(t, size, p);
    for (int r = 0; r < 16; r++) {
        for (int c = 0; c < 8; c++) {
            const int c1 = (c + 1) % 8;
            Vector normal;
            face_normal(p[r][c1], p[r + 1][c], p[r][c], normal);
            glBegin(GL_POLYGON);
            send_corner(normal, p[r][c1]);
            send_corner(normal, p[r + 1][c1]);
            send_corner(normal, p[r + 1][c]);
            send_corner(normal, p[r][c]);
            glEnd();
        }
    }
}
