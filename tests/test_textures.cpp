// The Texture record's binding modes read back from GL state, noise and
// picture textures, and every way a picture file can fail.
#include "assets/assets.h"
#include "render/render.h"  // loading_phase
#include "tests/gl_context.h"
#include "tests/process.h"  // give_up_root
#include "tests/test_textures_jpeg.h"

#include <gtest/gtest.h>
#include <GL/gl.h>
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <sys/stat.h>  // chmod
#include <unistd.h>    // chdir

namespace {

using fixtures::Picture;

// Fixture for tests that query live GL state. SetUp opens a 64 x 64 context before each test body,
// so the bodies and the read helpers can call GL directly. PictureTest builds on it and adds a
// scratch folder for files.
class TexturesTest : public testing::Test {
protected:
    void SetUp() override
    {
        // In this style a death-test child starts the test binary afresh and runs the test again
        // up to its own EXPECT_EXIT, instead of going on from a fork. The child therefore passes
        // through SetUp itself and gets its own context, and threads of the parent cannot leave it
        // with held locks.
        GTEST_FLAG_SET(death_test_style, "threadsafe");
        open_test_context(64, 64);
    }
};

// Reads from whichever texture object is bound to GL_TEXTURE_2D, so it must follow the bind under
// test. A query that fails leaves the 0 in place.
GLint tex_parameter(GLenum name)
{
    GLint value = 0;
    glGetTexParameteriv(GL_TEXTURE_2D, name, &value);
    return value;
}

// Only for state that is a single number: a name with several values, such as a viewport, would
// write past the one GLint.
GLint integer(GLenum name)
{
    GLint value = 0;
    glGetIntegerv(name, &value);
    return value;
}

// ---- bind_texture ----

struct BindCase {
    const char* label;
    // The record's own bits, stored in Texture::flags.
    uint32_t flags;
    // The forced bits, handed to bind_texture as its second argument.
    int mode;
    // Expected values; the one wrap value is checked for both S and T.
    GLint mag, min, wrap;
    GLint generation;  // 0: switched off
};

// Each row first binds a record that switches on as much as possible, then binds the row's own
// record and reads the state back. A mode that bind_texture only sets and does not reset therefore
// shows up as a leftover.
TEST_F(TexturesTest, BindAppliesRecordThenForcedModes)
{
    // The rows fix the precedence. A generation bit in the mode replaces the record's own, so own
    // sphere with forced eye gives eye; within one set, sphere beats object and object beats eye.
    // Forced nearest changes the magnification filter of a mipmapped record but leaves its
    // minification filter alone. Of 0x104 only the 0x4 counts, which gives sphere mapping.
    const BindCase cases[] = {
        {"plain", 0, 0, GL_LINEAR, GL_LINEAR, GL_REPEAT, 0},
        {"own nearest", TEX_NEAREST, 0, GL_NEAREST, GL_NEAREST, GL_REPEAT, 0},
        {"forced nearest", 0, TEX_NEAREST, GL_NEAREST, GL_NEAREST, GL_REPEAT, 0},
        {"mipmap", TEX_MIPMAP, 0, GL_LINEAR, GL_LINEAR_MIPMAP_LINEAR, GL_REPEAT, 0},
        {"mipmap forced nearest", TEX_MIPMAP, TEX_NEAREST, GL_NEAREST, GL_LINEAR_MIPMAP_LINEAR, GL_REPEAT, 0},
        {"mipmap bit in mode ignored", 0, (int)TEX_MIPMAP, GL_LINEAR, GL_LINEAR, GL_REPEAT, 0},
        {"own clamp", TEX_CLAMP, 0, GL_LINEAR, GL_LINEAR, GL_CLAMP, 0},
        {"forced clamp", 0, TEX_CLAMP, GL_LINEAR, GL_LINEAR, GL_CLAMP, 0},
        {"own sphere", TEX_SPHERE_MAP, 0, GL_LINEAR, GL_LINEAR, GL_REPEAT, GL_SPHERE_MAP},
        {"own eye", TEX_EYE_LINEAR, 0, GL_LINEAR, GL_LINEAR, GL_REPEAT, GL_EYE_LINEAR},
        {"own object", TEX_OBJECT_LINEAR, 0, GL_LINEAR, GL_LINEAR, GL_REPEAT, GL_OBJECT_LINEAR},
        {"forced sphere", 0, TEX_SPHERE_MAP, GL_LINEAR, GL_LINEAR, GL_REPEAT, GL_SPHERE_MAP},
        {"sphere beats object", 0, TEX_SPHERE_MAP | TEX_OBJECT_LINEAR, GL_LINEAR, GL_LINEAR, GL_REPEAT, GL_SPHERE_MAP},
        {"object beats eye", 0, TEX_EYE_LINEAR | TEX_OBJECT_LINEAR, GL_LINEAR, GL_LINEAR, GL_REPEAT, GL_OBJECT_LINEAR},
        {"own sphere, own object", TEX_SPHERE_MAP | TEX_OBJECT_LINEAR, 0, GL_LINEAR, GL_LINEAR, GL_REPEAT,
         GL_SPHERE_MAP},
        {"forced mode overrides own", TEX_SPHERE_MAP, TEX_EYE_LINEAR, GL_LINEAR, GL_LINEAR, GL_REPEAT, GL_EYE_LINEAR},
        {"only high bits", 0, 0x200, GL_LINEAR, GL_LINEAR, GL_REPEAT, 0},
        {"high bits and nearest", 0, 0x1200 | TEX_NEAREST, GL_NEAREST, GL_NEAREST, GL_REPEAT, 0},
        {"high bit 0x100 is no mode", 0, 0x104, GL_LINEAR, GL_LINEAR, GL_REPEAT, GL_SPHERE_MAP},
    };
    // One texture object serves all the rows: filters and wrapping are stored in the object, so a
    // fresh one per row would hide settings that were not reset.
    GLuint name = 0;
    glGenTextures(1, &name);
    for (const BindCase& c : cases) {
        SCOPED_TRACE(c.label);
        // Everything the previous bind may have left on: forced modes on the
        // same texture object, generation, another unit, another matrix mode.
        Texture dirty;
        dirty.name = name;
        dirty.flags = TEX_NEAREST | TEX_CLAMP | TEX_EYE_LINEAR;
        dirty.scale = make_vector(5, 6, 7);
        // Leaves nearest filtering, clamping, generation and a 5, 6, 7 texture matrix behind for
        // the next bind to undo.
        bind_texture(dirty, TEX_NEAREST | TEX_CLAMP | TEX_SPHERE_MAP);
        glEnable(GL_TEXTURE_1D);
        glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_REPLACE);
        // With the projection matrix current, a bind that trusted the current matrix mode would
        // load its scale into the wrong matrix.
        glMatrixMode(GL_PROJECTION);

        Texture t;
        t.name = name;
        t.flags = c.flags;
        // A scale of ones makes the expected texture matrix the identity, so anything left of 5,
        // 6, 7 is visible.
        t.scale = make_vector(1, 1, 1);
        bind_texture(t, c.mode);

        EXPECT_EQ(tex_parameter(GL_TEXTURE_MAG_FILTER), c.mag);
        EXPECT_EQ(tex_parameter(GL_TEXTURE_MIN_FILTER), c.min);
        EXPECT_EQ(tex_parameter(GL_TEXTURE_WRAP_S), c.wrap);
        EXPECT_EQ(tex_parameter(GL_TEXTURE_WRAP_T), c.wrap);
        EXPECT_EQ(glIsEnabled(GL_TEXTURE_GEN_S), c.generation != 0);
        EXPECT_EQ(glIsEnabled(GL_TEXTURE_GEN_T), c.generation != 0);
        // The generation mode is compared only when generation is on, because GL keeps the last
        // mode set even while it is switched off.
        if (c.generation != 0) {
            GLint s = 0;
            GLint tt = 0;
            glGetTexGeniv(GL_S, GL_TEXTURE_GEN_MODE, &s);
            glGetTexGeniv(GL_T, GL_TEXTURE_GEN_MODE, &tt);
            EXPECT_EQ(s, c.generation);
            EXPECT_EQ(tt, c.generation);
        }
        EXPECT_FALSE(glIsEnabled(GL_TEXTURE_1D));
        EXPECT_TRUE(glIsEnabled(GL_TEXTURE_2D));
        EXPECT_EQ(integer(GL_TEXTURE_BINDING_2D), (GLint)name);
        GLint env = 0;
        glGetTexEnviv(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, &env);
        EXPECT_EQ(env, GL_MODULATE);
        EXPECT_EQ(integer(GL_MATRIX_MODE), GL_MODELVIEW);
        GLfloat m[16];
        glGetFloatv(GL_TEXTURE_MATRIX, m);
        // Elements 0, 5, 10 and 15 are the diagonal of a 4 x 4 matrix, hence i % 5.
        for (int i = 0; i < 16; i++) EXPECT_EQ(m[i], i % 5 == 0 ? 1.0f : 0.0f) << "element " << i;
    }
    // GL holds an error until it is read, so one check after the loop covers the calls of all the
    // rows.
    EXPECT_EQ(glGetError(), (GLenum)GL_NO_ERROR);
}

// Starts from a translated texture matrix, so the test passes only if the bind replaces the matrix
// rather than multiplying onto it.
TEST_F(TexturesTest, BindSetsTheRecordsScaleAsTextureMatrix)
{
    Texture t;
    glGenTextures(1, &t.name);
    t.scale = make_vector(2, 3, 4);
    // If w were used, the 9 would turn up in the matrix, where the last element is expected to be
    // 1.
    t.scale.w = 9;  // never read
    glMatrixMode(GL_TEXTURE);
    glTranslatef(1, 1, 1);
    glMatrixMode(GL_MODELVIEW);
    bind_texture(t, 0);
    GLfloat m[16];
    glGetFloatv(GL_TEXTURE_MATRIX, m);
    // The scale 2, 3, 4 lands on elements 0, 5 and 10; a leftover translation would show in
    // elements 12 to 14.
    const GLfloat expected[16] = {2, 0, 0, 0, 0, 3, 0, 0, 0, 0, 4, 0, 0, 0, 0, 1};
    for (int i = 0; i < 16; i++) EXPECT_EQ(m[i], expected[i]) << "element " << i;
}

// ---- noise textures ----

std::vector<uint8_t> read_back(const Texture& t)
{
    // The size comes from the record, not from GL, so the two must agree: if level 0 were larger
    // than the record says, glGetTexImage would write past the vector. Do not use this on a
    // mipmapped picture whose sides GLU has rescaled.
    std::vector<uint8_t> texels((size_t)t.width * (size_t)t.height * 4);
    // The texture stays bound on return, which SmallNoiseTextureIsOpaque relies on for its level
    // query.
    glBindTexture(GL_TEXTURE_2D, t.name);
    // Rows follow one another without padding, so texel (x, y) starts at byte 4 * (y * width + x).
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_UNSIGNED_BYTE, texels.data());
    return texels;
}

// The upper bound is exclusive: {128, 256} may reach 255, and {10, 11} leaves level 10 alone, a
// range of one that must still work.
TEST_F(TexturesTest, NoiseLevelsRunFromLowToHighMinusOne)
{
    struct Case {
        int low, high;
    } const cases[] = {{0, 255}, {128, 256}, {10, 11}};
    // A fixed seed makes draws from rand() repeat from run to run, so the check on both extremes
    // does not fail at random.
    srand(7);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.low);
        // The phase keeps growing from texture to texture, so only the difference across one call
        // can be checked.
        const float phase = loading_phase;
        const Texture* t = make_noise_texture(64, 64, c.low, c.high, make_vector(1, 2, 3), TEX_CLAMP);
        EXPECT_NEAR(loading_phase - phase, 0.1f, 1e-4f) << "one loading screen per texture";
        EXPECT_EQ(t->width, 64);
        EXPECT_EQ(t->height, 64);
        EXPECT_EQ(t->flags, (uint32_t)TEX_CLAMP);
        EXPECT_EQ(t->scale.y, 2.0f);
        const std::vector<uint8_t> texels = read_back(*t);
        // Each extreme starts at the opposite end of the range, so the first texel already
        // replaces both.
        int lowest = 255;
        int highest = 0;
        for (size_t i = 0; i < texels.size(); i += 4) {
            ASSERT_EQ(texels[i], texels[i + 1]);
            ASSERT_EQ(texels[i], texels[i + 2]);
            ASSERT_EQ(texels[i + 3], 255);
            lowest = std::min<int>(lowest, texels[i]);
            highest = std::max<int>(highest, texels[i]);
        }
        // 4096 draws over at most 255 levels reach both ends.
        EXPECT_EQ(lowest, c.low);
        // With 255 equally likely levels, the chance that 4096 draws miss a given one is about
        // e^-16, or one in ten million.
        EXPECT_EQ(highest, c.high - 1);
    }
}

TEST_F(TexturesTest, SmallNoiseTextureIsOpaque)
{
    const Texture* t = make_noise_texture(4, 4, 0, 255, make_vector(1, 1, 1), TEX_MIPMAP);
    const std::vector<uint8_t> texels = read_back(*t);
    // 4 x 4 texels of four bytes each.
    ASSERT_EQ(texels.size(), 64u);
    for (size_t i = 3; i < texels.size(); i += 4) EXPECT_EQ(texels[i], 255);
    // No mipmaps whatever the flags say: level 1 is empty.
    GLint level1 = -1;
    // Asks about the texture read_back left bound. GL reports width 0 for a level that was never
    // defined, while the starting -1 would expose a query that wrote nothing.
    glGetTexLevelParameteriv(GL_TEXTURE_2D, 1, GL_TEXTURE_WIDTH, &level1);
    EXPECT_EQ(level1, 0);
}

// ---- picture textures ----

class PictureTest : public TexturesTest {
protected:
    // Hides the base class's SetUp, which must be called here or the test would run without a GL
    // context.
    void SetUp() override
    {
        TexturesTest::SetUp();
        dir = fixtures::make_scratch();
        // The tests name their files relative to the current folder, as "data/...", so they
        // resolve inside the scratch folder. If this fails, the test body is skipped.
        ASSERT_EQ(chdir(dir.c_str()), 0);
    }
    void TearDown() override
    {
        // Leave the folder before deleting it, so the process is not left in a current directory
        // that no longer exists. Should this fail, the assertion returns early and the handler
        // registered by make_scratch removes the folder at exit.
        ASSERT_EQ(chdir(ZIRN_SOURCE_DIR), 0);
        fixtures::remove_current_scratch();
    }
    std::string dir;
};

// Within the few steps a quality-100 JPEG moves a flat colour.
void expect_close(const uint8_t* pixel, const int* expected, int count)
{
    // Count is 3 for decoded RGB and 4 for RGBA texels. The checks do not stop at a failure, so
    // every bad sample of a pixel is reported.
    for (int c = 0; c < count; c++) EXPECT_NEAR(pixel[c], expected[c], 3) << "sample " << c;
}

// Whatever the file's colour model, decoding yields three bytes a pixel. Grey 77 becomes 77, 77,
// 77; for CMYK each inverted ink is scaled by the inverted black, so 255 with black 128 gives 255
// * 128 / 255 = 128. Sizes such as 9 x 7 and 5 x 3 do not fill whole 8 x 8 JPEG blocks.
TEST_F(PictureTest, EveryColourModelDecodesToRgb)
{
    struct Case {
        const char* label;
        Picture picture;
        int rgb[3];
    } const cases[] = {
        {"rgb", {8, 8, JCS_RGB, false, {200, 10, 10}}, {200, 10, 10}},
        {"progressive", {16, 8, JCS_RGB, true, {20, 100, 240}}, {20, 100, 240}},
        {"greyscale", {9, 7, JCS_GRAYSCALE, false, {77}}, {77, 77, 77}},
        {"greyscale progressive", {8, 8, JCS_GRAYSCALE, true, {180}}, {180, 180, 180}},
        // Inverted inks: 255 is none, the black channel 255 keeps the colour.
        {"cmyk", {8, 16, JCS_CMYK, false, {255, 0, 255, 255}}, {255, 0, 255}},
        {"cmyk half black", {5, 3, JCS_CMYK, false, {255, 255, 255, 128}}, {128, 128, 128}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        fixtures::write_jpeg("data/p.jpg", c.picture);
        // Impossible starting values, so a size that is not written fails the comparison.
        int width = -1;
        int height = -1;
        // The caller owns the returned array and frees it with delete[].
        uint8_t* rgb = decode_jpeg("data/p.jpg", width, height);
        ASSERT_NE(rgb, nullptr);
        EXPECT_EQ(width, c.picture.width);
        EXPECT_EQ(height, c.picture.height);
        // The last pixel too: a short buffer fails here (or under the sanitizer).
        expect_close(rgb, c.rgb, 3);
        // For the 9 x 7 picture this is pixel 62, at byte 186 of 189.
        expect_close(rgb + 3 * (width * height - 1), c.rgb, 3);
        delete[] rgb;
    }
}

TEST_F(PictureTest, AlphaComesFromTheAlphaPicturesRed)
{
    fixtures::write_jpeg("data/logo.jpg", {8, 4, JCS_RGB, false, {30, 60, 90}});
    fixtures::write_jpeg("data/alpha.jpg", {8, 4, JCS_RGB, false, {200, 10, 10}});
    int width = 0;
    int height = 0;
    // Decoding the alpha file separately gives the exact reds to expect, so alpha can be compared
    // without the tolerance for JPEG loss.
    uint8_t* alpha = decode_jpeg("data/alpha.jpg", width, height);
    const float phase = loading_phase;
    const Texture* t = load_texture("data/logo.jpg", "data/alpha.jpg", make_vector(1, 1, 1), TEX_CLAMP);
    EXPECT_NEAR(loading_phase - phase, 0.1f, 1e-4f) << "one loading screen per texture";
    ASSERT_EQ(t->width, 8);
    ASSERT_EQ(t->height, 4);
    EXPECT_EQ(t->flags, (uint32_t)TEX_CLAMP);
    const std::vector<uint8_t> texels = read_back(*t);
    for (int i = 0; i < 32; i++) {
        // Texels are four bytes apart and decoded pixels three, so texel 5 has its alpha at byte
        // 23 and takes it from byte 15.
        EXPECT_EQ(texels[4 * i + 3], alpha[3 * i]) << "texel " << i;
        const int expected[4] = {30, 60, 90, 200};
        expect_close(&texels[4 * i], expected, 4);
    }
    delete[] alpha;

    // Without an alpha picture every texel must be fully opaque.
    const Texture* opaque = load_texture("data/logo.jpg", nullptr, make_vector(1, 1, 1), 0);
    const std::vector<uint8_t> opaque_texels = read_back(*opaque);
    for (int i = 0; i < 32; i++) EXPECT_EQ(opaque_texels[4 * i + 3], 255) << "texel " << i;
}

// Whatever the alpha picture's colour model, alpha is its decoded red and the
// colour comes from the picture alone.
TEST_F(PictureTest, AlphaPicturesOfEveryColourModel)
{
    struct Case {
        const char* label;
        Picture alpha;
        // The red of the decoded alpha picture. Inverted cyan 128 with black 255 decodes to red
        // 128, and in the progressive case the 250s in green and blue must not leak in.
        int expected_alpha;
    } const cases[] = {
        {"rgb", {4, 4, JCS_RGB, false, {200, 10, 10}}, 200},
        {"greyscale", {4, 4, JCS_GRAYSCALE, false, {77}}, 77},
        {"progressive", {4, 4, JCS_RGB, true, {20, 250, 250}}, 20},
        {"cmyk", {4, 4, JCS_CMYK, false, {128, 255, 255, 255}}, 128},
    };
    // Written once, as only the alpha picture changes from row to row.
    fixtures::write_jpeg("data/logo.jpg", {4, 4, JCS_RGB, false, {30, 60, 90}});
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        fixtures::write_jpeg("data/alpha.jpg", c.alpha);
        const Texture* t = load_texture("data/logo.jpg", "data/alpha.jpg", make_vector(1, 1, 1), 0);
        ASSERT_EQ(t->width, 4);
        const std::vector<uint8_t> texels = read_back(*t);
        const int expected[4] = {30, 60, 90, c.expected_alpha};
        for (int i = 0; i < 16; i++) expect_close(&texels[4 * i], expected, 4);
    }
}

// The picture's top row is texture row t = 0, for the picture and its alpha
// alike: rows go up unchanged, neither flipped nor shifted.
TEST_F(PictureTest, TopRowBecomesTextureRowZero)
{
    // Red above and blue below, with alpha 40 above and 220 below, so flipping either picture
    // alone would pair the wrong alpha with a colour.
    Picture logo{8, 16, JCS_RGB, false, {250, 0, 0}};
    logo.lower_from = 8;
    logo.lower_colour[2] = 250;
    Picture alpha{8, 16, JCS_GRAYSCALE, false, {40}};
    alpha.lower_from = 8;
    alpha.lower_colour[0] = 220;
    fixtures::write_jpeg("data/logo.jpg", logo);
    fixtures::write_jpeg("data/alpha.jpg", alpha);
    const Texture* t = load_texture("data/logo.jpg", "data/alpha.jpg", make_vector(1, 1, 1), 0);
    const std::vector<uint8_t> texels = read_back(*t);
    // Rows 0-1 and 14-15 lie away from the seam, where JPEG blocks blend the two halves.
    struct RowCase {
        int row;
        int rgba[4];
    } const cases[] = {
        {0, {250, 0, 0, 40}},
        {1, {250, 0, 0, 40}},
        {14, {0, 0, 250, 220}},
        {15, {0, 0, 250, 220}},
    };
    for (const RowCase& c : cases)
        for (int x = 0; x < 8; x++) {
            SCOPED_TRACE(testing::Message() << "row " << c.row << " column " << x);
            // Row 14, column 0 is texel 14 * 8 = 112, at byte 448.
            expect_close(&texels[4 * (c.row * 8 + x)], c.rgba, 4);
        }
}

// A picture keeps, beside its texels, each texel's brightest channel and the
// brightest of the 4 x 4 texels from each texel up and right (cut short at
// the far edges), which the warped copies use to leave out dark triangles.
TEST_F(PictureTest, PeaksHoldTheBrightestChannelOfEachTexelAndBlock)
{
    // Neither 13 nor 10 is a multiple of 4, so blocks are cut short at both far edges. The peak is
    // about 40 in the rows before 6 and about 230 from there on.
    Picture logo{13, 10, JCS_RGB, false, {10, 40, 20}};
    logo.lower_from = 6;
    logo.lower_colour[0] = 230;
    fixtures::write_jpeg("data/logo.jpg", logo);
    const Texture* t = load_texture("data/logo.jpg", nullptr, make_vector(1, 1, 1), TEX_CLAMP);
    ASSERT_NE(t->peak, nullptr);
    ASSERT_NE(t->peak_block, nullptr);
    const int w = t->width;
    const int h = t->height;
    const std::vector<uint8_t> texels = read_back(*t);
    // The peak is the largest of red, green and blue only; this picture's alpha is 255 throughout
    // and would drown them out.
    for (int i = 0; i < w * h; i++)
        ASSERT_EQ(t->peak[i], std::max(texels[4 * i], std::max(texels[4 * i + 1], texels[4 * i + 2]))) << "texel " << i;
    // Counts blocks brighter than their first texel. Without it the test could pass on a picture
    // where peak_block is merely a copy of peak.
    int distinct_blocks = 0;
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++) {
            int largest = 0;
            // A block starting at row 3 covers rows 3 to 6 and so reaches the bright part, while
            // one starting at row 8 has only rows 8 and 9.
            for (int j = y; j < std::min(y + 4, h); j++)
                for (int i = x; i < std::min(x + 4, w); i++) largest = std::max(largest, (int)t->peak[j * w + i]);
            ASSERT_EQ(t->peak_block[y * w + x], largest) << "column " << x << " row " << y;
            distinct_blocks += largest != t->peak[y * w + x];
        }
    EXPECT_GT(distinct_blocks, 0) << "the picture has no block brighter than its first texel";
}

TEST_F(PictureTest, SidesTheGlAcceptsLoadAsTheyAre)
{
    fixtures::write_jpeg("data/odd.jpg", {3, 5, JCS_RGB, false, {0, 255, 0}});
    const Texture* t = load_texture("data/odd.jpg", nullptr, make_vector(1, 1, 1), 0);
    GLint width = 0;
    GLint height = 0;
    glBindTexture(GL_TEXTURE_2D, t->name);
    // Asks GL for the size of level 0 rather than trusting the record, which would not show a
    // rescaled upload.
    glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_WIDTH, &width);
    glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_HEIGHT, &height);
    EXPECT_EQ(width, 3);
    EXPECT_EQ(height, 5);

    // Mipmapped: GLU scales to powers of two and builds every level.
    const Texture* m = load_texture("data/odd.jpg", nullptr, make_vector(1, 1, 1), TEX_MIPMAP);
    // The record keeps the picture's own width even though the uploaded level 0 has been scaled.
    EXPECT_EQ(m->width, 3);
    GLint smallest = 0;
    glBindTexture(GL_TEXTURE_2D, m->name);
    // GLU takes 3 x 5 to 4 x 4, so the levels are 4, 2 and 1 texels wide and level 2 is the last.
    glGetTexLevelParameteriv(GL_TEXTURE_2D, 2, GL_TEXTURE_WIDTH, &smallest);
    EXPECT_EQ(smallest, 1);
    EXPECT_EQ(glGetError(), (GLenum)GL_NO_ERROR);
}

// Each case makes its files, then loads; the program must end with exit code
// 0 and the message, never crash or exit 1 through libjpeg.
struct FailCase {
    // Also the key by which make_failing_files picks what to create, so the two spellings must
    // match exactly.
    const char* label;
    const char* picture;
    const char* alpha;
    // A regular expression searched for in the child's error output, which is why literal
    // parentheses are escaped and sizes that depend on the GL are written [0-9]+.
    const char* message;
    bool as_user = false;  // read without root's privileges
};

// Runs in the parent and again in each death-test child, which has its own scratch folder. A label
// without a branch, such as "missing", creates nothing.
void make_failing_files(const std::string& label)
{
    const Picture small{8, 8, JCS_RGB, false, {1, 2, 3}};
    if (label == "a folder") {
        std::filesystem::create_directory("data/bgnd3.jpg");
    } else if (label == "unreadable" || label == "unreadable alpha") {
        // Both files exist for either label, so the one that loses its permissions is the only
        // reason to fail.
        fixtures::write_jpeg("data/logo1.jpg", small);
        fixtures::write_jpeg("data/alpha1.jpg", small);
        // Mode 0 does not stop root from reading, so these cases set as_user and the child gives
        // up root before loading.
        chmod(label == "unreadable" ? "data/logo1.jpg" : "data/alpha1.jpg", 0);
        // The scratch folder is the owner's alone: the other user must reach
        // data/ (or the data search passes it by) and fail on the file itself.
        chmod(".", 0755);
    } else if (label == "not a JPEG") {
        // The first two letters, G and I, are the 0x47 and 0x49 in the expected message.
        fixtures::write_bytes("data/bgnd3.jpg", "GIF89a, not what it claims");
    } else if (label == "empty") {
        fixtures::write_bytes("data/bgnd3.jpg", "");
    } else if (label == "truncated") {
        fixtures::write_jpeg("data/bgnd3.jpg", {64, 64, JCS_RGB, false, {90, 30, 200}});
        // Two thirds of the file keeps the headers whole and breaks off inside the image data, so
        // the failure comes after decoding has begun.
        fixtures::truncate_file("data/bgnd3.jpg", fixtures::read_bytes("data/bgnd3.jpg").size() * 2 / 3);
    } else if (label == "truncated progressive") {
        fixtures::write_jpeg("data/bgnd3.jpg", {64, 64, JCS_RGB, true, {90, 30, 200}});
        fixtures::truncate_file("data/bgnd3.jpg", fixtures::read_bytes("data/bgnd3.jpg").size() * 2 / 3);
    } else if (label == "header only") {
        fixtures::write_jpeg("data/bgnd3.jpg", small);
        // Forty bytes hold the start marker, the 18-byte JFIF segment and part of the first
        // quantisation table, so the input ends before any picture size is known.
        fixtures::truncate_file("data/bgnd3.jpg", 40);
    } else if (label == "mismatched alpha") {
        fixtures::write_jpeg("data/logo1.jpg", small);
        // Same width but twice the height; the next case differs in width alone, so both sides
        // have to be compared.
        fixtures::write_jpeg("data/alpha1.jpg", {8, 16, JCS_RGB, false, {255, 255, 255}});
    } else if (label == "alpha narrower") {
        fixtures::write_jpeg("data/logo1.jpg", small);
        fixtures::write_jpeg("data/alpha1.jpg", {4, 8, JCS_RGB, false, {255, 255, 255}});
    } else if (label == "zero height" || label == "zero width") {
        // The frame header (SOF0) holds the height, then the width, five bytes in.
        fixtures::write_jpeg("data/bgnd3.jpg", small);
        std::string bytes = fixtures::read_bytes("data/bgnd3.jpg");
        const size_t sof = bytes.find("\xFF\xC0");
        ASSERT_NE(sof, std::string::npos);
        // Two marker bytes, two length bytes and one precision byte come before the height, which
        // puts it at 5 and the width at 7.
        const size_t side = sof + (label == "zero height" ? 5 : 7);
        bytes[side] = 0;
        bytes[side + 1] = 0;
        fixtures::write_bytes("data/bgnd3.jpg", bytes);
    } else if (label == "too wide") {
        // One past the limit of the running GL, so a context must already be open. A height of 1
        // keeps the file small.
        fixtures::write_jpeg("data/bgnd3.jpg", {integer(GL_MAX_TEXTURE_SIZE) + 1, 1, JCS_RGB, false, {1, 2, 3}});
    } else if (label == "too wide alpha") {
        fixtures::write_jpeg("data/logo1.jpg", small);
        // This alpha also differs in size from the logo, yet the expected message is the one about
        // the GL limit, so that check has to come before the size comparison.
        fixtures::write_jpeg("data/alpha1.jpg", {8, integer(GL_MAX_TEXTURE_SIZE) + 1, JCS_GRAYSCALE, false, {9}});
    }
}

TEST_F(PictureTest, BrokenPicturesEndWithTheirMessageAndExitCodeZero)
{
    const FailCase cases[] = {
        {"missing", "data/metal.jpg", nullptr, "ZIRN: data/metal.jpg not found\n"},
        {"missing alpha", "data/logo1.jpg", "data/alpha1.jpg", "ZIRN: data/alpha1.jpg not found\n"},
        // There, but not to be read: the system's reason, not "not found".
        {"a folder", "data/bgnd3.jpg", nullptr, "ZIRN: data/bgnd3.jpg: Is a directory\n"},
        {"unreadable", "data/logo1.jpg", nullptr, "ZIRN: data/logo1.jpg: Permission denied\n", true},
        {"unreadable alpha", "data/logo1.jpg", "data/alpha1.jpg", "ZIRN: data/alpha1.jpg: Permission denied\n", true},
        {"not a JPEG", "data/bgnd3.jpg", nullptr, "ZIRN: data/bgnd3.jpg: Not a JPEG file: starts with 0x47 0x49\n"},
        {"empty", "data/bgnd3.jpg", nullptr, "ZIRN: data/bgnd3.jpg: Empty input file\n"},
        {"truncated", "data/bgnd3.jpg", nullptr, "ZIRN: data/bgnd3.jpg: Premature end of JPEG file\n"},
        {"truncated progressive", "data/bgnd3.jpg", nullptr, "ZIRN: data/bgnd3.jpg: Premature end of JPEG file\n"},
        {"header only", "data/bgnd3.jpg", nullptr, "ZIRN: data/bgnd3.jpg: Premature end of JPEG file\n"},
        {"mismatched alpha", "data/logo1.jpg", "data/alpha1.jpg",
         "ZIRN: data/alpha1.jpg does not match the size of data/logo1.jpg\n"},
        {"alpha narrower", "data/logo1.jpg", "data/alpha1.jpg",
         "ZIRN: data/alpha1.jpg does not match the size of data/logo1.jpg\n"},
        {"zero height", "data/bgnd3.jpg", nullptr, "ZIRN: data/bgnd3.jpg: Empty JPEG image \\(DNL not supported\\)\n"},
        {"zero width", "data/bgnd3.jpg", nullptr, "ZIRN: data/bgnd3.jpg: Empty JPEG image \\(DNL not supported\\)\n"},
        {"too wide", "data/bgnd3.jpg", nullptr, "ZIRN: data/bgnd3.jpg: this GL does not accept a [0-9]+ x 1 texture\n"},
        {"too wide alpha", "data/logo1.jpg", "data/alpha1.jpg",
         "ZIRN: data/alpha1.jpg: this GL does not accept a 8 x [0-9]+ texture\n"},
    };
    for (const FailCase& c : cases) {
        SCOPED_TRACE(c.label);
        make_failing_files(c.label);
        // The block runs only in the child; the parent checks its exit code and error output. A
        // child that cannot give up root exits with 2, which fails the case instead of letting it
        // pass untested, and a load that simply returns fails it too.
        EXPECT_EXIT(
            {
                if (c.as_user && !give_up_root()) exit(2);
                load_texture(c.picture, c.alpha, make_vector(1, 1, 1), TEX_CLAMP);
            },
            testing::ExitedWithCode(0), c.message);
        // Clears the way for the next case: a leftover folder or a mode 0 file would block writing
        // a new picture under that name. remove also deletes an empty folder, and names that do
        // not exist are passed over.
        for (const char* f : {"data/bgnd3.jpg", "data/logo1.jpg", "data/alpha1.jpg"}) remove(f);
    }
}

// A header may claim any size up to 65500 x 65500 in a few hundred bytes;
// decoding refuses what no texture can be before allocating the pixels.
TEST_F(PictureTest, DecodeRefusesSidesNoTextureCanHave)
{
    struct SideCase {
        // Decoded to RGB, 65500 x 65500 would take about 12.9 GB. The other two put a single side
        // just past 32768, so width and height are each tested alone.
        int width, height;
    } const cases[] = {{65500, 65500}, {32769, 1}, {1, 32769}};
    for (const SideCase& c : cases) {
        SCOPED_TRACE(testing::Message() << c.width << " x " << c.height);
        // A valid small picture whose header alone is altered below, so the claimed size is the
        // only thing wrong with it.
        fixtures::write_jpeg("data/p.jpg", {8, 8, JCS_RGB, false, {1, 2, 3}});
        std::string bytes = fixtures::read_bytes("data/p.jpg");
        // The frame header (SOF0): height five bytes in, then width, big-endian.
        const size_t sof = bytes.find("\xFF\xC0");
        ASSERT_NE(sof, std::string::npos);
        // 32769 is 0x8001 and is stored as 0x80, 0x01; the casts to char keep just the low eight
        // bits.
        bytes[sof + 5] = (char)(c.height >> 8);
        bytes[sof + 6] = (char)c.height;
        bytes[sof + 7] = (char)(c.width >> 8);
        bytes[sof + 8] = (char)c.width;
        fixtures::write_bytes("data/p.jpg", bytes);
        int width = 0;
        int height = 0;
        // Calls the decoder directly, so the refusal must come from decode_jpeg itself and not
        // from a later step of load_texture. The message must quote the size claimed in the
        // header.
        EXPECT_EXIT(decode_jpeg("data/p.jpg", width, height), testing::ExitedWithCode(0),
                    "ZIRN: data/p.jpg: this GL does not accept a " + std::to_string(c.width) + " x " +
                        std::to_string(c.height) + " texture\n");
    }
}

}  // namespace
