// The feedback glow: where it samples, that its one read-back gives the same
// texels as single-texel copies, and what it adds to a frame.
#include "scenes/scenes.h"
#include "app/app.h"
#include "assets/assets.h"
#include "overlay/overlay.h"
#include "render/render.h"
#include "tests/gl_context.h"

#include <gtest/gtest.h>
#include <GL/gl.h>
#include <cstdint>
#include <vector>

namespace {

struct Mode {
    int width;
    int height;
};

class Feedback : public ::testing::TestWithParam<Mode> {
protected:
    void SetUp() override
    {
        open_test_context(GetParam().width, GetParam().height);
        const int sides[4] = {32, 16, 8, 4};
        for (int i = 0; i < 4; i++)
            tex_noise[i] = make_noise_texture(sides[i], sides[i], 0, 255, make_vector(1, 1, 1), TEX_CLAMP);
    }
    void TearDown() override
    {
        for (Texture*& t : tex_noise) {
            glDeleteTextures(1, &t->name);
            delete t;
            t = nullptr;
        }
        EXPECT_EQ(glGetError(), (GLenum)GL_NO_ERROR);
    }
};

// A frame where every pixel differs from its neighbours.
void draw_test_pattern()
{
    const int w = screen_width;
    const int h = screen_height;
    std::vector<uint8_t> pixels((size_t)w * h * 4);
    uint32_t state = 12345u;
    for (size_t i = 0; i < pixels.size(); i++) {
        state = state * 1664525u + 1013904223u;
        pixels[i] = (uint8_t)(state >> 24);
    }
    const float black[4] = {0, 0, 0, 0};
    begin_frame(black);
    glWindowPos2i(0, 0);
    glDrawPixels(w, h, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
}

std::vector<uint8_t> read_frame()
{
    std::vector<uint8_t> pixels((size_t)screen_width * screen_height * 4);
    glReadPixels(0, 0, screen_width, screen_height, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
    return pixels;
}

std::vector<uint8_t> texels_of(const Texture& t)
{
    std::vector<uint8_t> texels((size_t)t.width * t.height * 4);
    glBindTexture(GL_TEXTURE_2D, t.name);
    glGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_UNSIGNED_BYTE, texels.data());
    return texels;
}

void scribble_textures()
{
    for (Texture* t : tex_noise) {
        std::vector<uint8_t> junk((size_t)t->width * t->height * 4, 77);
        glBindTexture(GL_TEXTURE_2D, t->name);
        glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, t->width, t->height, GL_RGBA, GL_UNSIGNED_BYTE, junk.data());
    }
}

TEST_P(Feedback, OneReadBackGivesTheTexelsOfSingleCopies)
{
    draw_test_pattern();
    scribble_textures();
    copy_feedback_textures_per_texel();
    std::vector<uint8_t> copied[4];
    for (int k = 0; k < 4; k++) copied[k] = texels_of(*tex_noise[k]);
    scribble_textures();
    sample_feedback_textures();
    for (int k = 0; k < 4; k++) {
        const std::vector<uint8_t> sampled = texels_of(*tex_noise[k]);
        ASSERT_EQ(sampled.size(), copied[k].size());
        int differing = 0;
        for (size_t i = 0; i < sampled.size(); i++) differing += sampled[i] != copied[k][i];
        EXPECT_EQ(differing, 0) << "texture " << k;
    }
    // And each texel is the pixel at its sample point.
    const std::vector<uint8_t> frame = read_frame();
    const Texture& t = *tex_noise[1];
    const std::vector<uint8_t> texels = texels_of(t);
    for (int j = 0; j < t.height; j++) {
        for (int i = 0; i < t.width; i++) {
            int x = 0;
            int y = 0;
            feedback_sample_position(t.width, t.height, i, j, x, y);
            for (int c = 0; c < 4; c++)
                ASSERT_EQ(texels[((size_t)j * t.width + i) * 4 + c], frame[((size_t)y * screen_width + x) * 4 + c])
                    << "texel " << i << ", " << j;
        }
    }
}

TEST_P(Feedback, NothingAddedAtAmountZero)
{
    draw_test_pattern();
    const std::vector<uint8_t> before = read_frame();
    draw_feedback(0.0f, DRAW_ADD);
    const std::vector<uint8_t> after = read_frame();
    EXPECT_TRUE(before == after);
}

INSTANTIATE_TEST_SUITE_P(Modes, Feedback, ::testing::Values(Mode{640, 480}, Mode{800, 600}),
                         [](const ::testing::TestParamInfo<Mode>& info) {
                             return std::to_string(info.param.width) + "x" + std::to_string(info.param.height);
                         });

TEST(FeedbackSamples, Positions)
{
    struct Case {
        int width, height;  // screen
        int side;           // texture
        int i, j;
        int x, y;
    };
    const Case cases[] = {
        {640, 480, 32, 0, 0, 10, 7},      {640, 480, 32, 31, 31, 630, 472}, {640, 480, 32, 3, 5, 70, 82},
        {640, 480, 4, 0, 0, 80, 60},      {640, 480, 4, 3, 3, 560, 420},    {640, 480, 16, 1, 1, 60, 45},
        {800, 600, 32, 0, 0, 12, 9},      {800, 600, 32, 31, 31, 787, 567}, {800, 600, 16, 15, 15, 775, 573},
        {800, 600, 8, 7, 7, 750, 562},    {800, 600, 4, 3, 3, 700, 525},    {800, 600, 4, 0, 0, 100, 75},
    };
    const int saved_w = screen_width;
    const int saved_h = screen_height;
    for (const Case& c : cases) {
        screen_width = c.width;
        screen_height = c.height;
        int x = -1;
        int y = -1;
        feedback_sample_position(c.side, c.side, c.i, c.j, x, y);
        EXPECT_EQ(x, c.x) << c.width << "x" << c.height << " side " << c.side << " (" << c.i << ", " << c.j << ")";
        EXPECT_EQ(y, c.y) << c.width << "x" << c.height << " side " << c.side << " (" << c.i << ", " << c.j << ")";
    }
    screen_width = saved_w;
    screen_height = saved_h;
}

class FeedbackGlow : public Feedback {};

// One white pixel on a sample point of the 32 x 32 grid gains a hard 20 x 15
// block and a soft glow around it; one between sample points adds nothing.
TEST_P(FeedbackGlow, OnlySampledPixelsGlow)
{
    struct Case {
        int x, y;
        bool glows;
    };
    const Case cases[] = {{110, 82, true}, {111, 82, false}, {110, 83, false}};
    for (const Case& c : cases) {
        const float black[4] = {0, 0, 0, 0};
        begin_frame(black);
        const uint8_t white[4] = {255, 255, 255, 255};
        glWindowPos2i(c.x, c.y);
        glDrawPixels(1, 1, GL_RGBA, GL_UNSIGNED_BYTE, white);
        draw_feedback(0.25f, DRAW_ADD);
        const std::vector<uint8_t> frame = read_frame();
        auto green = [&](int x, int y) { return (int)frame[((size_t)y * screen_width + x) * 4 + 1]; };
        SCOPED_TRACE(testing::Message() << "white at " << c.x << ", " << c.y);
        // Inside the cell (x 100..119, y 75..89), away from the white pixel.
        if (c.glows) {
            EXPECT_GE(green(101, 76), 20);
            EXPECT_GE(green(118, 88), 20);
        } else {
            EXPECT_EQ(green(101, 76), 0);
            EXPECT_EQ(green(118, 88), 0);
        }
        EXPECT_EQ(green(400, 300), 0);
    }
}

INSTANTIATE_TEST_SUITE_P(Mode640, FeedbackGlow, ::testing::Values(Mode{640, 480}),
                         [](const ::testing::TestParamInfo<Mode>&) { return std::string("640x480"); });

}  // namespace
