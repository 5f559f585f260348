// The stripe ramps: the power curve, the threshold, the in-place blur, the
// band turn, and the texture and GL state each generator leaves.
#include "assets/assets.h"
#include "tests/gl_context.h"

#include <gtest/gtest.h>
#include <GL/gl.h>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

// Every C++ heap allocation of this test program passes through here; while
// counting is on, each one is counted. Written only by the no-allocation test.
static bool counting_allocations = false;
// Set back to zero before each counted stretch; operator new only ever adds to it.
static long counted_allocations = 0;

// Replaces the program-wide operator new. The array form below forwards here, so a new[] raises
// the count once, not twice.
void* operator new(std::size_t size)
{
    if (counting_allocations) counted_allocations++;
    // malloc(0) may return null, which the next line would take for exhausted memory, so an empty
    // request asks for one byte.
    void* p = std::malloc(size ? size : 1);
    if (!p) throw std::bad_alloc();
    return p;
}
void* operator new[](std::size_t size)
{
    return operator new(size);
}
void operator delete(void* p) noexcept
{
    std::free(p);
}
void operator delete[](void* p) noexcept
{
    std::free(p);
}
// The sized forms have to be replaced along with the plain ones: memory from operator new above
// comes from malloc, so whichever form the compiler picks must end in free.
void operator delete(void* p, std::size_t) noexcept
{
    std::free(p);
}
void operator delete[](void* p, std::size_t) noexcept
{
    std::free(p);
}

namespace {

// The expected values fit 256 x (v / 256)^exponent cut to a whole number: 128 at 0.5 gives 181.02,
// so 181, and 255 at 2.0 gives 254.004, so 254. Full input therefore does not stay 255 for an
// exponent of 2.
TEST(RampCurve, Table)
{
    struct Case {
        int v;
        float exponent;
        int expected;
    } const cases[] = {
        {0, 0.5f, 0},     {0, 2.0f, 0},   {0, 0.8f, 0},  {255, 0.5f, 255}, {255, 2.0f, 254}, {128, 2.0f, 64},
        {128, 0.5f, 181}, {64, 0.8f, 84}, {1, 0.5f, 16}, {16, 2.0f, 1},    {255, 0.8f, 255}, {255, 1.0f, 255},
    };
    for (const Case& c : cases) EXPECT_EQ(ramp_curve(c.v, c.exponent), c.expected) << c.v << "^" << c.exponent;
    // The result is stored as a colour byte, so the whole input range is held to 0..255 for the
    // three exponents the red and blue looks use.
    for (int v = 0; v < 256; v++)
        for (float e : {0.5f, 0.8f, 2.0f}) {
            EXPECT_LE(ramp_curve(v, e), 255);
            EXPECT_GE(ramp_curve(v, e), 0);
        }
}

// Checks a whole row against a sparse list of (index, value) pairs. A texel that is not listed
// must be 0, so glow that spreads too far fails as surely as a wrong level; if an index were
// listed twice, the later pair would count.
void expect_row(const uint8_t* row, const std::vector<std::pair<int, int>>& nonzero)
{
    for (int i = 0; i < RAMP_TEXELS; i++) {
        int expected = 0;
        for (const auto& entry : nonzero)
            if (entry.first == i) expected = entry.second;
        EXPECT_EQ(row[i], expected) << "index " << i;
    }
}

// The blur works in place with i rising, so each texel already sees its lower neighbour's new
// value. In the first pass 511 becomes 255 / 3 = 85, 512 becomes (85 + 255) / 3 = 113, 513 becomes
// 37, then 12, 4 and 1 follow. Downwards the glow moves only one texel per pass. A blur from a
// separate copy would be symmetric and fail here.
TEST(RampBlur, SingleTexelInTheMiddleDriftsUpwards)
{
    uint8_t pattern[RAMP_TEXELS] = {};
    uint8_t blurred[RAMP_TEXELS];
    pattern[512] = 255;
    blur_ramp(pattern, blurred);
    const int glow[12] = {1, 6, 20, 37, 46, 44, 34, 23, 14, 7, 3, 1};
    std::vector<std::pair<int, int>> expected;
    // The row starts at 507 because five passes carry the glow five texels below 512.
    for (int k = 0; k < 12; k++) expected.push_back({507 + k, glow[k]});
    expect_row(blurred, expected);

    combine_ramp(pattern, blurred);
    // Entry 5 is index 512, where the pattern's 255 plus a glow of 44 is held at 255. The other
    // entries had an empty pattern, so they keep their glow.
    expected[5].second = 255;
    expect_row(pattern, expected);
}

// Here the order of visits shows at the seam: in the first pass texel 0 is computed before 1023
// has any light, giving 85, and 1023, visited last, reads that new 85 and becomes 28. The levels
// therefore differ from those of a texel in the middle.
TEST(RampBlur, GlowWrapsAroundTheEnds)
{
    uint8_t pattern[RAMP_TEXELS] = {};
    uint8_t blurred[RAMP_TEXELS];
    pattern[0] = 255;
    blur_ramp(pattern, blurred);
    expect_row(blurred,
               {{0, 24}, {1, 20}, {2, 14}, {3, 8}, {4, 4}, {5, 1}, {1020, 2}, {1021, 7}, {1022, 14}, {1023, 20}});
}

// The blur step by step as defined: five passes, i upwards, each texel
// replaced by the rounded-down mean of its circular neighbours in place.
void reference_blur(const uint8_t* pattern, uint8_t* blurred)
{
    for (int i = 0; i < RAMP_TEXELS; i++) blurred[i] = pattern[i];
    // Adding RAMP_TEXELS - 1 before the remainder finds the left neighbour without a negative
    // index at i = 0. The three bytes are added as int, at most 765, so the sum cannot wrap before
    // the division.
    for (int pass = 0; pass < 5; pass++)
        for (int i = 0; i < RAMP_TEXELS; i++)
            blurred[i] =
                (uint8_t)((blurred[(i + RAMP_TEXELS - 1) % RAMP_TEXELS] + blurred[i] + blurred[(i + 1) % RAMP_TEXELS]) /
                          3);
}

TEST(RampBlur, MatchesTheInPlaceDefinition)
{
    struct Case {
        const char* label;
        uint8_t (*texel)(int i);
    } const cases[] = {
        {"all full", [](int) -> uint8_t { return 255; }},
        {"alternating", [](int i) -> uint8_t { return i % 2 ? 255 : 0; }},
        {"ends only", [](int i) -> uint8_t { return i == 0 || i == RAMP_TEXELS - 1 ? 255 : 0; }},
        {"last only", [](int i) -> uint8_t { return i == RAMP_TEXELS - 1 ? 200 : 0; }},
        {"random", [](int) -> uint8_t { return (uint8_t)(rand() % 256); }},
        {"stripes", [](int i) -> uint8_t { return ramp_wave(4.3f, i) < -0.2 ? 255 : 0; }},
    };
    // A fixed seed repeats the same random row on every run with the same C library, so a failure
    // can be reproduced.
    srand(3);
    for (const auto& c : cases) {
        uint8_t pattern[RAMP_TEXELS];
        for (int i = 0; i < RAMP_TEXELS; i++) pattern[i] = c.texel(i);
        uint8_t got[RAMP_TEXELS];
        uint8_t expected[RAMP_TEXELS];
        blur_ramp(pattern, got);
        reference_blur(pattern, expected);
        // The assertion ends the test at the first wrong texel; since each texel feeds the next,
        // one error would otherwise be reported along much of the row.
        for (int i = 0; i < RAMP_TEXELS; i++) ASSERT_EQ(got[i], expected[i]) << c.label << " index " << i;
    }
}

// 200 + 100 is 300, which would wrap to 44 in a byte if the sum were not held at 255.
TEST(RampBlur, CombineSaturates)
{
    uint8_t pattern[RAMP_TEXELS];
    uint8_t blurred[RAMP_TEXELS];
    memset(pattern, 200, sizeof pattern);
    memset(blurred, 100, sizeof blurred);
    combine_ramp(pattern, blurred);
    for (int i = 0; i < RAMP_TEXELS; i++) ASSERT_EQ(pattern[i], 255);
}

TEST(RampStripes, ThresholdFromAmountAndTime)
{
    struct Case {
        float time, amount, expected;
    } const cases[] = {
        {1.9f, 0.5f, 0.0f},  {2.0f, 0.5f, 0.0f},  {10.0f, 0.04f, 0.0f}, {10.0f, 0.05f, 0.05f},
        {10.0f, 0.9f, 0.5f}, {5.0f, 0.5f, 0.25f}, {8.0f, 0.3f, 0.3f},   {100.0f, 0.2f, 0.2f},
        {5.0f, 0.9f, 0.25f}, {-3.0f, 0.5f, 0.0f}, {10.0f, -1.0f, 0.0f},
    };
    for (const auto& c : cases)
        EXPECT_FLOAT_EQ(stripe_threshold(c.time, c.amount), c.expected) << c.time << ", " << c.amount;
}

TEST(RampStripes, PatternFollowsTheWave)
{
    // The bound on the wave follows from (w + 1) / 2 < threshold, that is w < 2 x threshold - 1: a
    // threshold of 0.5 gives 0.0 and one of 0.25 gives -0.5.
    struct Case {
        float time, amount;
        double below;  // texel i is set exactly where w(i) < below; no texel when below is -2
    } const cases[] = {
        {1.9f, 0.5f, -2.0}, {10.0f, 0.04f, -2.0}, {10.0f, 0.9f, 0.0}, {10.0f, 0.5f, 0.0}, {5.0f, 0.5f, -0.5},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.time << ", " << c.amount);
        uint8_t pattern[RAMP_TEXELS];
        stripe_pattern(c.time, c.amount, pattern);
        int set = 0;
        for (int i = 0; i < RAMP_TEXELS; i++) {
            const double w = ramp_wave(c.time, i);
            ASSERT_EQ(pattern[i], w < c.below ? 255 : 0) << "index " << i << " w " << w;
            set += pattern[i] != 0;
        }
        // Without this count a wave that never fell below the bound would let an all-black pattern
        // pass.
        if (c.below > -2.0) {
            EXPECT_GT(set, 0);
        }
    }
}

// Both patterns skip sines where the first one already decides the texel:
// held to the formulas on the whole wave, texel by texel, over times and
// amounts on both sides of every threshold.
TEST(RampPatterns, ShortcutsGiveTheFormulasTexels)
{
    // Times run from -1 to about 26.5, so the sweep covers negative time, the start where no
    // stripes appear, and times well past it.
    for (int step = 0; step < 160; step++) {
        const float time = -1.0f + 0.173f * (float)step;
        for (float amount : {0.0f, 0.05f, 0.12f, 0.3f, 0.5f, 0.9f}) {
            uint8_t pattern[RAMP_TEXELS];
            stripe_pattern(time, amount, pattern);
            // The threshold is taken from the function itself, whose values have their own table
            // above. At 0 no texel can be set, because a product of sines is never below -1.
            const float g = stripe_threshold(time, amount);
            for (int i = 0; i < RAMP_TEXELS; i++)
                ASSERT_EQ(pattern[i], (ramp_wave(time, i) + 1.0) * 0.5 < g ? 255 : 0)
                    << "stripes, time " << time << " amount " << amount << " index " << i;
        }
        for (float intensity : {0.4f, 0.6f, 1.0f, 1.3f, 1.6f, 2.5f}) {
            uint8_t pattern[RAMP_TEXELS];
            band_pattern(time, intensity, pattern);
            for (int i = 0; i < RAMP_TEXELS; i++) {
                // With intensity 1.6 a wave of 0 gives 5 x 0.1 = 0.5 and so level 127. With 0.4
                // even a wave of 1 gives -0.5, so the row is black. The cast to float comes before
                // the comparisons, since rounding can decide which side of 0 or 1 a texel falls
                // on.
                const float level = (float)(5.0 * (ramp_wave(time, i) - 1.5 + intensity));
                const int expected = level > 1.0f ? 255 : !(level >= 0.0f) ? 0 : (int)(255.0f * level);
                ASSERT_EQ(pattern[i], expected)
                    << "bands, time " << time << " intensity " << intensity << " index " << i;
            }
        }
    }
}

TEST(RampStripes, NoStripesGiveBlackOpaqueTexels)
{
    for (float amount : {0.04f, 0.5f}) {
        uint8_t texels[4 * RAMP_TEXELS];
        // Each amount is paired with a time so that a different rule removes the stripes: 0.04 is
        // too small at time 10, and 0.5 comes too early at time 1.9.
        fill_stripe_row(amount < 0.05f ? 10.0f : 1.9f, amount, 0.5f, 2.0f, 2.0f, texels);
        for (int i = 0; i < RAMP_TEXELS; i++) {
            ASSERT_EQ(texels[4 * i + 0], 0);
            ASSERT_EQ(texels[4 * i + 1], 0);
            ASSERT_EQ(texels[4 * i + 2], 0);
            ASSERT_EQ(texels[4 * i + 3], 255);
        }
    }
}

TEST(RampWave, ProductOfThreeTravellingSines)
{
    // At time 0 and index 0 each of the three factors is sin(0).
    EXPECT_EQ(ramp_wave(0.0f, 0), 0.0);
    const double x = 1.25;
    // The index is subtracted in two sines and added in the third, so as time grows the third
    // travels towards lower indices while the others move up. The time 1.25 is exact in float, so
    // widening it to double adds no error.
    const double expected = std::sin(7.8192 * x - 0.09162 * 100) * std::sin(9.01982 * x - 0.07481 * 100) *
                            std::sin(0.13972 * 100 + 8.8201 * x);
    EXPECT_DOUBLE_EQ(ramp_wave(1.25f, 100), expected);
}

TEST(RampBands, WidthFollowsIntensity)
{
    uint8_t pattern[RAMP_TEXELS];
    // At 0.5 the level is 5 x (w - 1), which cannot exceed 0 because w is at most 1; lower
    // intensities only push it further down.
    for (float intensity : {0.5f, 0.0f, -4.0f}) {
        band_pattern(3.7f, intensity, pattern);
        for (int i = 0; i < RAMP_TEXELS; i++) ASSERT_EQ(pattern[i], 0) << intensity << " index " << i;
    }
    band_pattern(3.7f, 2.5f, pattern);
    int full = 0;
    for (int i = 0; i < RAMP_TEXELS; i++) {
        const double w = ramp_wave(3.7f, i);
        // At intensity 2.5 the level reaches 1 at w = -0.8. Right at that edge rounding may put
        // the texel on either side, so it is left out.
        if (std::fabs(w + 0.8) < 1e-6) continue;
        if (w >= -0.8) {
            ASSERT_EQ(pattern[i], 255) << "index " << i;
            full++;
        } else {
            ASSERT_LT(pattern[i], 255) << "index " << i;
        }
    }
    EXPECT_GT(full, 0);
    // Partial levels in between: 255 x 5 x (w - 1.5 + intensity), truncated.
    band_pattern(3.7f, 1.6f, pattern);
    for (int i = 0; i < RAMP_TEXELS; i++) {
        const float level = (float)(5.0 * (ramp_wave(3.7f, i) - 1.5 + 1.6f));
        const int expected = level > 1.0f ? 255 : level < 0.0f ? 0 : (int)(255.0f * level);
        ASSERT_EQ(pattern[i], expected) << "index " << i;
    }
}

// A phase turns the bands when it is positive and its whole part is odd: 21.5 turns, 2.2 does not.
// Negative phases must stay unturned; in C++ -3 % 2 is -1, so a test for a nonzero remainder would
// wrongly turn -3.0.
TEST(RampBands, TurnEveryOtherUnitOfPhase)
{
    struct Case {
        float phase;
        bool turns;
    } const cases[] = {
        {0.5f, false},  {1.5f, true},   {2.2f, false},  {3.0f, true},   {0.0f, false},  {1.0f, true},
        {-0.5f, false}, {-1.5f, false}, {-3.0f, false}, {-2.2f, false}, {1.999f, true}, {21.5f, true},
    };
    for (const auto& c : cases) EXPECT_EQ(band_turns(c.phase), c.turns) << c.phase;
}

// ---- the generators on a real GL ----

class RampGlTest : public testing::Test {
protected:
    // Generating a texture name needs a current context, so the context is opened first. The name
    // is made only while ramp_texture is still 0.
    void SetUp() override
    {
        open_test_context(64, 64);
        if (ramp_texture == 0) glGenTextures(1, &ramp_texture);
    }
};

GLint integer(GLenum name)
{
    GLint value = 0;
    glGetIntegerv(name, &value);
    return value;
}

// Reads from whichever 1D texture is bound, so the results speak for ramp_texture only while that
// binding holds.
GLint tex_1d_parameter(GLenum name)
{
    GLint value = 0;
    glGetTexParameteriv(GL_TEXTURE_1D, name, &value);
    return value;
}

// Everything a generator must set, left otherwise by a Texture bind.
void dirty_state()
{
    GLuint other = 0;
    glGenTextures(1, &other);
    glBindTexture(GL_TEXTURE_1D, other);
    // In fixed-function GL an enabled 2D texture takes precedence over a 1D one, so a generator
    // that left this on would hide its ramp.
    glEnable(GL_TEXTURE_2D);
    glDisable(GL_TEXTURE_1D);
    glEnable(GL_TEXTURE_GEN_S);
    glEnable(GL_TEXTURE_GEN_T);
    glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_MODULATE);
    // Filters and wrap modes belong to the texture object, so the wrong values have to be put into
    // ramp_texture itself.
    glBindTexture(GL_TEXTURE_1D, ramp_texture);
    glTexParameteri(GL_TEXTURE_1D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_1D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_1D, GL_TEXTURE_WRAP_S, GL_CLAMP);
    glTexParameteri(GL_TEXTURE_1D, GL_TEXTURE_WRAP_T, GL_CLAMP);
    // Binding the other texture again makes a generator that forgets its own bind write to the
    // wrong object.
    glBindTexture(GL_TEXTURE_1D, other);
    glMatrixMode(GL_TEXTURE);
    glLoadIdentity();
    glScalef(3, 3, 3);
    // The scaled texture matrix is left behind another matrix mode, so a generator must select
    // GL_TEXTURE before it loads its own matrix.
    glMatrixMode(GL_PROJECTION);
}

TEST_F(RampGlTest, EachGeneratorLeavesTheRampReadyToDraw)
{
    // The numbers in generate and expected_row have to agree within a case: the second builds on
    // the CPU the row that the first should have uploaded.
    struct Case {
        const char* label;
        void (*generate)();
        void (*expected_row)(uint8_t*);
        bool turned;
    } const cases[] = {
        {"red", [] { stripe_ramp_red(10.0f, 0.9f, 0); },
         [](uint8_t* t) { fill_stripe_row(10.0f, 0.9f, 0.5f, 2.0f, 2.0f, t); }, false},
        {"red turned", [] { stripe_ramp_red(5.0f, 0.5f, 7); },
         [](uint8_t* t) { fill_stripe_row(5.0f, 0.5f, 0.5f, 2.0f, 2.0f, t); }, true},
        {"blue", [] { stripe_ramp_blue(6.5f, 0.3f, 0); },
         [](uint8_t* t) { fill_stripe_row(6.5f, 0.3f, 2.0f, 0.8f, 0.5f, t); }, false},
        {"blue turned", [] { stripe_ramp_blue(12.0f, 0.4f, 1); },
         [](uint8_t* t) { fill_stripe_row(12.0f, 0.4f, 2.0f, 0.8f, 0.5f, t); }, true},
        {"bands at 0.5", [] { band_ramp_blue(0.5f, 2.0f); }, [](uint8_t* t) { fill_band_row(0.5f, 2.0f, t); }, false},
        {"bands at 1.5", [] { band_ramp_blue(1.5f, 2.0f); }, [](uint8_t* t) { fill_band_row(1.5f, 2.0f, t); }, true},
        {"bands at 2.2", [] { band_ramp_blue(2.2f, 1.2f); }, [](uint8_t* t) { fill_band_row(2.2f, 1.2f, t); }, false},
        {"bands at 3", [] { band_ramp_blue(3.0f, 2.5f); }, [](uint8_t* t) { fill_band_row(3.0f, 2.5f, t); }, true},
        {"bands at -1.5", [] { band_ramp_blue(-1.5f, 2.5f); }, [](uint8_t* t) { fill_band_row(-1.5f, 2.5f, t); },
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        dirty_state();
        c.generate();

        EXPECT_FALSE(glIsEnabled(GL_TEXTURE_2D));
        EXPECT_TRUE(glIsEnabled(GL_TEXTURE_1D));
        EXPECT_EQ(integer(GL_TEXTURE_BINDING_1D), (GLint)ramp_texture);
        EXPECT_EQ(tex_1d_parameter(GL_TEXTURE_MAG_FILTER), GL_LINEAR);
        EXPECT_EQ(tex_1d_parameter(GL_TEXTURE_MIN_FILTER), GL_LINEAR);
        EXPECT_EQ(tex_1d_parameter(GL_TEXTURE_WRAP_S), GL_REPEAT);
        EXPECT_EQ(tex_1d_parameter(GL_TEXTURE_WRAP_T), GL_REPEAT);
        EXPECT_FALSE(glIsEnabled(GL_TEXTURE_GEN_S));
        EXPECT_FALSE(glIsEnabled(GL_TEXTURE_GEN_T));
        GLint env = 0;
        glGetTexEnviv(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, &env);
        EXPECT_EQ(env, GL_REPLACE);
        EXPECT_EQ(integer(GL_MATRIX_MODE), GL_MODELVIEW);

        // Turned: s' = -t, t' = s (a quarter turn about z, column-major).
        GLfloat m[16];
        glGetFloatv(GL_TEXTURE_MATRIX, m);
        const GLfloat identity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
        // Element 1 carries s into t' and element 4 carries -t into s', so (1, 0) becomes (0, 1).
        // A 1D texture is looked up by s' alone, so the turned ramp runs along t.
        const GLfloat turned[16] = {0, 1, 0, 0, -1, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
        for (int i = 0; i < 16; i++) EXPECT_NEAR(m[i], (c.turned ? turned : identity)[i], 1e-6f) << "element " << i;

        GLint width = 0;
        glGetTexLevelParameteriv(GL_TEXTURE_1D, 0, GL_TEXTURE_WIDTH, &width);
        EXPECT_EQ(width, RAMP_TEXELS);
        // Starting at -1 keeps a failed query from passing for the expected width 0, which means
        // that no second mipmap level exists.
        GLint level1 = -1;
        glGetTexLevelParameteriv(GL_TEXTURE_1D, 1, GL_TEXTURE_WIDTH, &level1);
        EXPECT_EQ(level1, 0);
        std::vector<uint8_t> texels(4 * RAMP_TEXELS);
        std::vector<uint8_t> expected(4 * RAMP_TEXELS);
        glPixelStorei(GL_PACK_ALIGNMENT, 1);
        glGetTexImage(GL_TEXTURE_1D, 0, GL_RGBA, GL_UNSIGNED_BYTE, texels.data());
        c.expected_row(expected.data());
        EXPECT_EQ(texels, expected);
        // Two black rows would also compare equal, so each case must show some red or blue.
        int lit = 0;
        for (int i = 0; i < RAMP_TEXELS; i++) lit += texels[4 * i] != 0 || texels[4 * i + 2] != 0;
        EXPECT_GT(lit, 0) << "every case here has stripes or bands";
    }
    // GL keeps an error until it is asked for, so this one check covers the calls of every case
    // above.
    EXPECT_EQ(glGetError(), (GLenum)GL_NO_ERROR);
}

TEST_F(RampGlTest, ColourCurvesOfTheTwoLooks)
{
    // Full stripes: combined 255 everywhere they are set.
    std::vector<uint8_t> red(4 * RAMP_TEXELS);
    std::vector<uint8_t> blue(4 * RAMP_TEXELS);
    fill_stripe_row(10.0f, 0.5f, 0.5f, 2.0f, 2.0f, red.data());
    fill_stripe_row(10.0f, 0.5f, 2.0f, 0.8f, 0.5f, blue.data());
    uint8_t pattern[RAMP_TEXELS];
    stripe_pattern(10.0f, 0.5f, pattern);
    for (int i = 0; i < RAMP_TEXELS; i++) {
        // Only set texels are checked: there the glow is added to 255 and held there, so the level
        // going into the curves is known. Elsewhere it depends on the distance to the stripes.
        if (pattern[i] != 255) continue;
        EXPECT_EQ(red[4 * i + 0], 255);
        EXPECT_EQ(red[4 * i + 1], 254);
        EXPECT_EQ(red[4 * i + 2], 254);
        EXPECT_EQ(blue[4 * i + 0], 254);
        EXPECT_EQ(blue[4 * i + 1], 255);
        EXPECT_EQ(blue[4 * i + 2], 255);
    }
    // A glow level of 128: red-first and blue-first.
    uint8_t level[RAMP_TEXELS];
    uint8_t texels[4 * RAMP_TEXELS];
    memset(level, 128, sizeof level);
    colour_ramp(level, 0.5f, 2.0f, 2.0f, texels);
    EXPECT_EQ(texels[0], 181);
    EXPECT_EQ(texels[1], 64);
    EXPECT_EQ(texels[2], 64);
    EXPECT_EQ(texels[3], 255);
    colour_ramp(level, 2.0f, 0.8f, 0.5f, texels);
    EXPECT_EQ(texels[0], 64);
    // The curve table has no entry for 128 at 0.8, so this checks that green gets the middle
    // exponent, not the level itself.
    EXPECT_EQ(texels[1], ramp_curve(128, 0.8f));
    EXPECT_EQ(texels[2], 181);
}

// The work rows live on the stack: a generator call, the GL upload included,
// asks the heap for nothing.
TEST_F(RampGlTest, NoHeapAllocationPerCall)
{
    struct Case {
        const char* label;
        void (*generate)(int n);
    } const cases[] = {
        {"red", [](int n) { stripe_ramp_red(2.0f + n, 0.4f, n % 2); }},
        {"blue", [](int n) { stripe_ramp_blue(3.0f + n, 0.3f, n % 2); }},
        {"bands", [](int n) { band_ramp_blue(0.3f * n, 2.0f); }},
        {"rows",
         [](int n) {
             uint8_t texels[4 * RAMP_TEXELS];
             fill_stripe_row(5.0f + n, 0.5f, 0.5f, 2.0f, 2.0f, texels);
             fill_band_row(0.7f * n, 1.5f, texels);
         }},
    };
    // The counter itself sees an allocation (a direct call is never left out).
    counted_allocations = 0;
    counting_allocations = true;
    void* volatile probe = ::operator new(16);
    counting_allocations = false;
    ::operator delete(probe);
    // Without this check, a zero below could also mean that the replaced operator new was never
    // reached.
    ASSERT_EQ(counted_allocations, 1);
    for (const auto& c : cases) {
        c.generate(0);  // the first upload may set up the texture's storage
        counted_allocations = 0;
        counting_allocations = true;
        // The calls take n so that turned and unturned ramps both occur: n % 2 alternates for the
        // stripes, and the band phase passes 1 at n = 4.
        for (int n = 1; n <= 5; n++) c.generate(n);
        // Counting stops before the expectation, because the test library may allocate while it
        // reports.
        counting_allocations = false;
        EXPECT_EQ(counted_allocations, 0) << c.label;
    }
}

}  // namespace
