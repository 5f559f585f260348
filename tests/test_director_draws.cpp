// The director's drawing half caught at its calls on a real Mesa context: the
// perspective calls, the background box's transform, tint and flags, the grid
// planes inside the box's transform, the scene group and its time, the glow's
// amount and flags, at moments across the show. The expected values are worked
// out here from the show's script, not taken from the director's decisions.
#include "scenes/scenes.h"
#include "assets/assets.h"
#include "audio/audio.h"
#include "render/render.h"
#include "tests/gl_context.h"

#include <gtest/gtest.h>
#include <GL/gl.h>
#include <cmath>
#include <string>
#include <vector>

namespace {

const double PI = 3.14159265358979323846;

// A 4 x 4 matrix in GL's column-major order.
struct Matrix {
    double m[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
};

Matrix multiply(const Matrix& a, const Matrix& b)
{
    Matrix r;
    for (int col = 0; col < 4; col++)
        for (int row = 0; row < 4; row++) {
            double sum = 0.0;
            for (int k = 0; k < 4; k++) sum += a.m[k * 4 + row] * b.m[col * 4 + k];
            r.m[col * 4 + row] = sum;
        }
    return r;
}

Matrix current(GLenum which)
{
    GLfloat values[16];
    glGetFloatv(which, values);
    Matrix r;
    for (int i = 0; i < 16; i++) r.m[i] = values[i];
    return r;
}

// Rotation by degrees about an axis (normalised here, as glRotatef does).
Matrix rotation(double degrees, double x, double y, double z)
{
    const double length = std::sqrt(x * x + y * y + z * z);
    x /= length, y /= length, z /= length;
    const double c = std::cos(degrees * PI / 180.0);
    const double s = std::sin(degrees * PI / 180.0);
    const double rows[3][3] = {{x * x * (1 - c) + c, x * y * (1 - c) - z * s, x * z * (1 - c) + y * s},
                               {y * x * (1 - c) + z * s, y * y * (1 - c) + c, y * z * (1 - c) - x * s},
                               {x * z * (1 - c) - y * s, y * z * (1 - c) + x * s, z * z * (1 - c) + c}};
    Matrix r;
    for (int row = 0; row < 3; row++)
        for (int col = 0; col < 3; col++) r.m[col * 4 + row] = rows[row][col];
    return r;
}

Matrix scaling(double k)
{
    Matrix r;
    r.m[0] = r.m[5] = r.m[10] = k;
    return r;
}

// The look-at from eye towards target with up (0, 1, 0).
Matrix look_at(const double eye[3], const double target[3])
{
    double f[3] = {target[0] - eye[0], target[1] - eye[1], target[2] - eye[2]};
    double n = std::sqrt(f[0] * f[0] + f[1] * f[1] + f[2] * f[2]);
    for (double& v : f) v /= n;
    const double up[3] = {0, 1, 0};
    double s[3] = {f[1] * up[2] - f[2] * up[1], f[2] * up[0] - f[0] * up[2], f[0] * up[1] - f[1] * up[0]};
    n = std::sqrt(s[0] * s[0] + s[1] * s[1] + s[2] * s[2]);
    for (double& v : s) v /= n;
    const double u[3] = {s[1] * f[2] - s[2] * f[1], s[2] * f[0] - s[0] * f[2], s[0] * f[1] - s[1] * f[0]};
    Matrix r;
    for (int col = 0; col < 3; col++) {
        r.m[col * 4 + 0] = s[col];
        r.m[col * 4 + 1] = u[col];
        r.m[col * 4 + 2] = -f[col];
    }
    Matrix move;
    move.m[12] = -eye[0], move.m[13] = -eye[1], move.m[14] = -eye[2];
    return multiply(r, move);
}

void expect_matrix(const Matrix& got, const Matrix& want, const char* what)
{
    for (int i = 0; i < 16; i++)
        EXPECT_NEAR(got.m[i], want.m[i], 1e-4 * std::fmax(1.0, std::fabs(want.m[i]))) << what << " element " << i;
}

// ---- the recording hooks ----

struct Call {
    std::string name;
    double a = 0.0;  // fov, grid time, group time or amount
    uint32_t flags = 0;
    Matrix modelview;  // at the call
    Matrix projection;
    float colour[4] = {0, 0, 0, 0};
    Texture* const* textures = nullptr;
};
std::vector<Call> calls;

Call record(const char* name, double a, uint32_t flags)
{
    Call c;
    c.name = name;
    c.a = a;
    c.flags = flags;
    c.modelview = current(GL_MODELVIEW_MATRIX);
    c.projection = current(GL_PROJECTION_MATRIX);
    glGetFloatv(GL_CURRENT_COLOR, c.colour);
    return c;
}

DirectorCalls real_calls;

void watch_perspective(float fov, uint32_t flags)
{
    real_calls.set_perspective(fov, flags);
    calls.push_back(record("perspective", fov, flags));
}
void watch_skybox(Texture* const textures[6], uint32_t flags)
{
    calls.push_back(record("skybox", 0.0, flags));
    calls.back().textures = textures;
}
void watch_grid(float x)
{
    calls.push_back(record("grid", x, 0));
}
template <int G> void watch_group(float x)
{
    calls.push_back(record(("group" + std::to_string(G)).c_str(), x, 0));
}
void watch_feedback(float amount, uint32_t flags)
{
    calls.push_back(record("feedback", amount, flags));
}

class DirectorDraws : public ::testing::Test {
protected:
    void SetUp() override
    {
        open_test_context(320, 240);
        real_calls = director_calls;
        director_calls.set_perspective = watch_perspective;
        director_calls.skybox = watch_skybox;
        director_calls.grid_planes = watch_grid;
        director_calls.scene_group[0] = watch_group<0>;
        director_calls.scene_group[1] = watch_group<1>;
        director_calls.scene_group[2] = watch_group<2>;
        director_calls.scene_group[3] = watch_group<3>;
        director_calls.feedback = watch_feedback;
    }
    void TearDown() override
    {
        director_calls = real_calls;
        EXPECT_EQ(glGetError(), (GLenum)GL_NO_ERROR);
    }
};

// ---- the script, worked out from the show's numbers ----

struct Moment {
    float t, p;  // warped and pattern time
    int n, m;    // beat counts of bands 0 and 3
    float b;     // band total of band 0
};

double trapezoid(double x)
{
    const double w = std::fmod(std::fmod(x, 16.0) + 16.0, 16.0);
    const int i = (int)w;
    return i <= 6 ? 0.0 : i == 7 ? w - 7.0 : i <= 14 ? 1.0 : 16.0 - w;
}

// The director's decisions for the two times, then the frame drawn from them.
static void direct_and_draw(float warped_time, float pattern_time)
{
    DirectorFrame frame;
    direct_frame(warped_time, pattern_time, frame);
    draw_director_frame(frame);
}

TEST_F(DirectorDraws, CallsAcrossTheShowCarryTheScriptsNumbers)
{
    // None of these moments has the target jitter (N % 6 == 2 only inside
    // t 12..13.5, where it is held off), so the camera follows from the numbers.
    const Moment moments[] = {
        {1.0f, 1.5f, 9, 0, 3.0f},     // opening: eye at the origin, nothing but the box
        {2.5f, 3.0f, 40, 1, 4.0f},    // group 1: two perspective calls, glow fading in
        {5.0f, 6.0f, 3, 2, 1.0f},     // group 0: its time runs ahead
        {12.5f, 12.3f, 38, 8, 6.0f},  // group 2 close up, grid planes coming in, no jitter
        {17.0f, 19.9f, 45, 3, 2.0f},  // group 3, tint at its half
        {20.5f, 21.0f, 23, 5, 5.0f},  // after the groups: box fading, grid, glow
    };
    for (const Moment& mo : moments) {
        SCOPED_TRACE(testing::Message() << "t " << mo.t << " p " << mo.p << " N " << mo.n);
        beat_count[0] = mo.n;
        beat_count[3] = mo.m;
        band_total[0] = mo.b;
        calls.clear();
        direct_and_draw(mo.t, mo.p);

        const double t = mo.t, p = mo.p;
        const int period = (int)std::fmax(32.0 - t, 1.0);
        const int group = (mo.n / period) % 4;
        const double pulse = 1.0 + 0.2 * std::sin(mo.n + 4.0 * PI * t);
        const double beat_fov = mo.n % 4 == 0 ? 110.0 - 2.0 * mo.b : mo.n % 4 == 1 ? 90.0 : 110.0;
        double distance = p >= 2.0 ? 32.0 : 0.0;
        if (mo.n % 7 == 5 && group == 0) distance = 0.0;
        if (group == 0) distance *= 1.0 + 0.2 * std::sin(4.0 * PI * t);
        if (group == 1) distance *= pulse + 0.025;
        if (group == 2) distance *= mo.m % 6 == 2 ? 0.366 : 0.7;
        double eye[3] = {std::sin(mo.n + 3.6251 * t), std::sin(2.4872 * t), std::cos(mo.n + 2.1889 * t)};
        if (mo.n % 6 == 4) eye[0] = 0.0;
        if (mo.n % 5 == 3) eye[1] = 0.0;
        if (mo.n % 8 == 5) eye[2] = 0.0;
        const double eye_length = std::sqrt(eye[0] * eye[0] + eye[1] * eye[1] + eye[2] * eye[2]);
        for (double& v : eye) v = v / eye_length * distance;
        const double radius = std::fmin(2.0 * t, 10.0);
        const double target[3] = {radius * std::sin(4.1829 * t), radius * std::sin(3.2812 * t),
                                  radius * std::cos(1.8312 * t)};
        const Matrix camera = look_at(eye, target);
        const double tint = t < 16.0 ? t * 0.03125 : t <= 20.0 ? 0.5 : 0.5 * std::fmin(std::fmax(21.0 - t, 0.0), 1.0);
        const double s = trapezoid(8.0 * t);
        const Matrix box = multiply(multiply(camera, rotation(90.0, 1.0 - s, s, 0.0)), scaling(500.0));

        // The calls in their order.
        std::vector<std::string> order;
        if (group == 1) order.push_back("perspective");
        order.push_back("perspective");
        order.push_back("skybox");
        if (t > 12.0) order.push_back("grid");
        if (p > 2.0 && p < 20.0) order.push_back("group" + std::to_string(group));
        if (t > 2.0) order.push_back("feedback");
        std::vector<std::string> names;
        for (const Call& c : calls) names.push_back(c.name);
        ASSERT_EQ(names, order);

        // Field of view: by the beat count, replaced in group 1 by 110 / pulse;
        // the projection in effect has cot(fov / 2) on its diagonal.
        const double fov = group == 1 ? 110.0 / pulse : beat_fov;
        EXPECT_NEAR(calls[0].a, group == 1 ? beat_fov : fov, 1e-3);
        const Call& last_perspective = calls[group == 1 ? 1 : 0];
        EXPECT_NEAR(last_perspective.a, fov, 1e-3);
        for (size_t i = 0; i < (group == 1 ? 2u : 1u); i++) EXPECT_EQ(calls[i].flags, 0u);

        size_t k = group == 1 ? 2 : 1;
        const Call& sky = calls[k++];
        EXPECT_EQ(sky.flags, 160u);  // no culling, no depth test or writes, no blending
        EXPECT_EQ(sky.textures, (Texture* const*)tex_background);
        expect_matrix(sky.modelview, box, "box");
        EXPECT_NEAR(sky.projection.m[5], 1.0 / std::tan(fov * PI / 360.0), 1e-4);
        for (int i = 0; i < 3; i++) EXPECT_NEAR(sky.colour[i], tint, 1e-5) << "tint " << i;
        EXPECT_EQ(sky.colour[3], 0.0f);
        if (t > 12.0) {
            const Call& grid = calls[k++];
            EXPECT_NEAR(grid.a, t - 12.0, 1e-5);
            expect_matrix(grid.modelview, box, "grid planes");
        }
        if (p > 2.0 && p < 20.0) {
            const Call& scene = calls[k++];
            EXPECT_NEAR(scene.a, group == 0 ? t * (1.0 + 0.0625 * t) : t, 1e-5);
            expect_matrix(scene.modelview, camera, "scene group");
        }
        if (t > 2.0) {
            const Call& glow = calls[k++];
            EXPECT_NEAR(glow.a, std::fmin((t - 2.0) * 0.25, 0.25), 1e-6);
            EXPECT_EQ(glow.flags, 512u);  // additive
            expect_matrix(glow.modelview, camera, "glow");
        }
    }
}

// The edges of the script: p = 2 and p = 20 draw no group, t = 2 no glow,
// t = 12 no grid planes.
TEST_F(DirectorDraws, EdgesOfTheScriptDrawNothingExtra)
{
    beat_count[0] = 3;
    beat_count[3] = 0;
    band_total[0] = 0.0f;
    const struct {
        float t, p;
        std::vector<std::string> names;
    } cases[] = {
        {2.0f, 2.0f, {"perspective", "skybox"}},
        {12.0f, 20.0f, {"perspective", "skybox", "feedback"}},
        {12.001f, 19.99f, {"perspective", "skybox", "grid", "group0", "feedback"}},
    };
    for (const auto& c : cases) {
        calls.clear();
        direct_and_draw(c.t, c.p);
        std::vector<std::string> names;
        for (const Call& call : calls) names.push_back(call.name);
        EXPECT_EQ(names, c.names) << "t " << c.t << " p " << c.p;
    }
}

}  // namespace
