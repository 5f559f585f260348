// The info overlay: its three lines from given inputs, and its drawing in an
// inverting blend over a real frame.
#include "render/render.h"
#include "app/app.h"
#include "platform/platform.h"
#include "tests/gl_context.h"

#include <gtest/gtest.h>
#include <GL/gl.h>
#include <cstdio>
#include <string>
#include <vector>

namespace {

// Fixes the buffer bits and versions so that callers vary only the times. The three colour sizes
// add up to the 24 shown as bpp, 4 and 5 become version 4.5, and the last 24 is the number after
// the slash in the stencil part.
InfoLines format(float t, int ms, int last_ms)
{
    InfoLines lines;
    // A context with 8 bits per colour, 8 alpha, 24 depth and no stencil.
    format_info_lines(lines, t, ms, last_ms, 8, 8, 8, 8, 24, 0, 4, 5, 24);
    return lines;
}

struct TimingCase {
    const char* name;
    float t;
    int ms;
    int last_ms;
    const char* line;
};

// The rate is 1000 divided by the milliseconds since the last drawing: 1000 - 900 gives 10.00, 500
// - 1000 gives -2.00 and no difference gives inf. In the last row the difference is 4294967295,
// which does not fit a 32-bit int; wrapped to -1 it would print -1000.00 instead of 0.00. The
// blanks count too, as numbers are padded to five characters.
const TimingCase TIMING_CASES[] = {
    {"ten frames per second of music", 3.7f, 1000, 900, "t: 3.70 bpp:24 abits: 8 zbits: 24 fps: 10.00"},
    {"clock stood still", 3.7f, 1000, 1000, "t: 3.70 bpp:24 abits: 8 zbits: 24 fps:   inf"},
    {"after a backward seek", 0.5f, 500, 1000, "t: 0.50 bpp:24 abits: 8 zbits: 24 fps: -2.00"},
    {"first drawing, never on before", 1.0f, 6400, 0, "t: 1.00 bpp:24 abits: 8 zbits: 24 fps:  0.16"},
    {"at the far end of the clock", 20.25f, 129600, 129584, "t:20.25 bpp:24 abits: 8 zbits: 24 fps: 62.50"},
    {"extreme stream times", 0.0f, 2147483647, -2147483647 - 1, "t: 0.00 bpp:24 abits: 8 zbits: 24 fps:  0.00"},
};

TEST(InfoLines, TimingLineShowsTimeBitsAndMusicFrameRate)
{
    for (const TimingCase& c : TIMING_CASES) EXPECT_STREQ(format(c.t, c.ms, c.last_ms).timing, c.line) << c.name;
}

TEST(InfoLines, BitsCountColourWithoutAlpha)
{
    InfoLines lines;
    // 5 + 6 + 5 gives bpp 16 with alpha shown apart. Ten milliseconds give 100.00, which is wider
    // than the five-character field and simply lengthens the line.
    format_info_lines(lines, 0.0f, 10, 0, 5, 6, 5, 0, 16, 8, 1, 1, 16);
    EXPECT_STREQ(lines.timing, "t: 0.00 bpp:16 abits: 0 zbits: 16 fps: 100.00");
    EXPECT_STREQ(lines.version, "opengl version:1.1  stencilbits:8/16");
}

TEST(InfoLines, VersionLineShowsStencilAndPixelFormatDepth)
{
    EXPECT_STREQ(format(0.0f, 0, 0).version, "opengl version:4.5  stencilbits:0/24");
}

TEST(InfoLines, CameraLineFollowsTheArrowKeys)
{
    // yrot is global and also turned by other tests, so it is zeroed before and after.
    yrot = 0.0f;
    window_proc(nullptr, WM_KEYDOWN, VK_LEFT, 1);
    window_proc(nullptr, WM_KEYDOWN, VK_LEFT, 1);
    EXPECT_STREQ(format(0.0f, 0, 0).camera, "xpos: 0.00  ypos: 0.00  zpos: 0.00  xrot: 0.00  yrot: 2.00");
    window_proc(nullptr, WM_KEYDOWN, VK_RIGHT, 1);
    window_proc(nullptr, WM_KEYDOWN, VK_RIGHT, 1);
    window_proc(nullptr, WM_KEYDOWN, VK_RIGHT, 1);
    // Two steps left and three right: 2 - 3 = -1. The minus sign takes the place of the padding
    // blank.
    EXPECT_STREQ(format(0.0f, 0, 0).camera, "xpos: 0.00  ypos: 0.00  zpos: 0.00  xrot: 0.00  yrot:-1.00");
    yrot = 0.0f;
}

class InfoOverlay : public ::testing::Test {
protected:
    void SetUp() override { open_test_context(640, 480); }
    void TearDown() override { EXPECT_EQ(glGetError(), (GLenum)GL_NO_ERROR); }
};

// The bits shown are the window's own buffers, not the render target the
// show draws into (which has 8 alpha bits whatever the window has).
TEST_F(InfoOverlay, ShowsTheWindowsOwnBufferBits)
{
    // Stops here if the bits were not filled in, since zeros on both sides could otherwise agree.
    ASSERT_GT(window_bits.red, 0);
    // With the last drawing at 0 and the present one at 1000 ms, the rate must read 1.00.
    last_overlay_ms = 0;
    InfoLines lines;
    info_lines_now(lines, 1.5f, 1000);
    char expected[400];
    snprintf(expected, sizeof expected, "t: 1.50 bpp:%i abits: %i zbits: %i fps:  1.00",
             window_bits.red + window_bits.green + window_bits.blue, window_bits.alpha, window_bits.depth);
    EXPECT_STREQ(lines.timing, expected);
    snprintf(expected, sizeof expected, "stencilbits:%i/%i", window_bits.stencil, depth_bits);
    // Only the tail is searched for, because the version number before it depends on the GL
    // driver.
    EXPECT_NE(std::string(lines.version).find(expected), std::string::npos) << lines.version;
    // No alpha buffer was asked for, and this context's window has none.
    EXPECT_EQ(window_bits.alpha, 0);
    EXPECT_EQ(std::string(lines.timing).find("abits: 8"), std::string::npos);
}

TEST_F(InfoOverlay, RemembersTheStreamTimeOfEachDrawing)
{
    last_overlay_ms = 0;
    draw_info_overlay(1.0f, 6400);
    EXPECT_EQ(last_overlay_ms, 6400);
    // The second time is earlier than the first, so the stored value has to be overwritten, not
    // kept as a maximum.
    draw_info_overlay(0.5f, 3200);
    EXPECT_EQ(last_overlay_ms, 3200);
}

TEST_F(InfoOverlay, TextInvertsThePixelsItCovers)
{
    create_font();
    // Multiples of 51 are exact fifths of 255, and no channel equals its own inverse: 51 becomes
    // 204, 102 becomes 153 and 153 becomes 102. Covered and uncovered pixels can therefore be told
    // apart byte for byte.
    const uint8_t background[3] = {51, 102, 153};
    glClearColor(background[0] / 255.0f, background[1] / 255.0f, background[2] / 255.0f, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    draw_info_overlay(2.0f, 12800);
    std::vector<uint8_t> pixels((size_t)640 * 480 * 3, 0);
    // Rows are packed without padding, as the index arithmetic below assumes; afterwards the GL
    // default of 4 is restored.
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(0, 0, 640, 480, GL_RGB, GL_UNSIGNED_BYTE, pixels.data());
    glPixelStorei(GL_PACK_ALIGNMENT, 4);
    size_t inverted = 0;
    size_t other = 0;
    // Changed pixels above row 60. glReadPixels delivers the bottom row first, so i / 3 / 640
    // counts rows upwards from the lower edge.
    size_t above_text = 0;
    for (size_t i = 0; i < pixels.size(); i += 3) {
        const bool same =
            pixels[i] == background[0] && pixels[i + 1] == background[1] && pixels[i + 2] == background[2];
        const bool inverse = pixels[i] == 255 - background[0] && pixels[i + 1] == 255 - background[1] &&
                             pixels[i + 2] == 255 - background[2];
        if (inverse) inverted++;
        if (!same && !inverse) other++;
        // The three lines sit in the lowest tenth of the screen.
        if (!same && i / 3 / 640 > 480 / 8) above_text++;
    }
    // Must be zero, so a covered pixel is inverted completely; a half-blended glyph edge would be
    // counted here.
    EXPECT_EQ(other, 0u);
    EXPECT_EQ(above_text, 0u);
    // Text appears only once the outline font has been built.
    if (font_list_base != 0) {
        EXPECT_GT(inverted, 0u);
    }
}

}  // namespace
