// Screenshots and depth-of-field shots: the BMP file, the frame it holds, the
// no-replace numbering, the blur's brightness and edges, an unwritable directory.
#include "capture/capture.h"
#include "app/app.h"
#include "platform/window.h"
#include "overlay/overlay.h"  // clamp_unit
#include "tests/gl_context.h"

#include <gtest/gtest.h>
#include <GL/gl.h>
#include <algorithm>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

std::vector<uint8_t> read_file(const char* path)
{
    std::vector<uint8_t> bytes;
    FILE* f = fopen(path, "rb");
    if (!f) return bytes;
    uint8_t buffer[65536];
    size_t n = 0;
    while ((n = fread(buffer, 1, sizeof buffer, f)) > 0) bytes.insert(bytes.end(), buffer, buffer + n);
    fclose(f);
    return bytes;
}

uint32_t le32(const std::vector<uint8_t>& b, size_t at)
{
    return (uint32_t)b[at] | (uint32_t)b[at + 1] << 8 | (uint32_t)b[at + 2] << 16 | (uint32_t)b[at + 3] << 24;
}

uint32_t le16(const std::vector<uint8_t>& b, size_t at)
{
    return (uint32_t)b[at] | (uint32_t)b[at + 1] << 8;
}

void write_text(const char* path, const char* text)
{
    FILE* f = fopen(path, "wb");
    ASSERT_NE(f, nullptr);
    fputs(text, f);
    fclose(f);
}

// Clears the frame to one colour and depth, with an optional odd pixel at
// (x, y) from the bottom left, then shows it.
void show_frame(const uint8_t colour[3], double depth, int x = -1, int y = -1, const uint8_t* odd = nullptr)
{
    glDisable(GL_SCISSOR_TEST);
    glClearColor(colour[0] / 255.0f, colour[1] / 255.0f, colour[2] / 255.0f, 1.0f);
    glClearDepth(depth);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    if (odd) {
        glEnable(GL_SCISSOR_TEST);
        glScissor(x, y, 1, 1);
        glClearColor(odd[0] / 255.0f, odd[1] / 255.0f, odd[2] / 255.0f, 1.0f);
        glClear(GL_COLOR_BUFFER_BIT);
        glDisable(GL_SCISSOR_TEST);
    }
    glClearDepth(1.0);
    swap_buffers();
}

// Each test writes into a fresh directory of its own, with both counters at 0.
class Capture : public ::testing::Test {
protected:
    void SetUp() override
    {
        open_test_context(width(), height());
        ASSERT_NE(getcwd(old_dir, sizeof old_dir), nullptr);
        char pattern[] = "/tmp/zirn_capture_XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        temp_dir = pattern;
        ASSERT_EQ(chdir(temp_dir.c_str()), 0);
        screenshot_count = 0;
        focus_shot_count = 0;
    }
    void TearDown() override
    {
        ASSERT_EQ(chdir(old_dir), 0);
        const std::string remove = "rm -rf '" + temp_dir + "'";
        ASSERT_EQ(system(remove.c_str()), 0);
        EXPECT_EQ(glGetError(), (GLenum)GL_NO_ERROR);
    }
    virtual int width() const { return 640; }
    virtual int height() const { return 480; }
    char old_dir[4096] = {0};
    std::string temp_dir;
};

TEST(ClampByte, KeepsBytesAndClampsTheRest)
{
    const int cases[][2] = {{-1, 0}, {-100000, 0}, {0, 0}, {128, 128}, {255, 255}, {256, 255}, {70000, 255}};
    for (const auto& c : cases) EXPECT_EQ(clamp_byte(c[0]), c[1]) << c[0];
}

TEST_F(Capture, ScreenshotIsABmpOfTheFrameOnScreen)
{
    const uint8_t grey[3] = {10, 20, 30};
    const uint8_t corner[3] = {200, 100, 50};
    show_frame(grey, 1.0, 0, 0, corner);
    take_screenshot();
    EXPECT_EQ(screenshot_count, 1);
    const std::vector<uint8_t> b = read_file("zor00000.bmp");
    ASSERT_EQ(b.size(), 54u + 921600u);
    EXPECT_EQ(b[0], 'B');
    EXPECT_EQ(b[1], 'M');
    const struct {
        size_t at;
        int size;
        uint32_t value;
    } fields[] = {
        {2, 4, 54u + 921600u}, {6, 2, 0}, {8, 2, 0}, {10, 4, 54}, {14, 4, 40}, {18, 4, 640}, {22, 4, 480},
        {26, 2, 1}, {28, 2, 24}, {30, 4, 0}, {34, 4, 921600}, {38, 4, 0}, {42, 4, 0}, {46, 4, 0}, {50, 4, 0},
    };
    for (const auto& f : fields)
        EXPECT_EQ(f.size == 4 ? le32(b, f.at) : le16(b, f.at), f.value) << "field at offset " << f.at;
    // The first pixel is the bottom-left one, blue first; the next is the frame's grey.
    EXPECT_EQ(b[54], 50);
    EXPECT_EQ(b[55], 100);
    EXPECT_EQ(b[56], 200);
    EXPECT_EQ(b[57], 30);
    EXPECT_EQ(b[58], 20);
    EXPECT_EQ(b[59], 10);
}

TEST_F(Capture, LastPixelWrittenIsTheTopRight)
{
    const uint8_t black[3] = {0, 0, 0};
    const uint8_t red[3] = {255, 0, 0};
    show_frame(black, 1.0, 639, 479, red);
    take_screenshot();
    const std::vector<uint8_t> b = read_file("zor00000.bmp");
    ASSERT_EQ(b.size(), 54u + 921600u);
    EXPECT_EQ(b[b.size() - 3], 0);
    EXPECT_EQ(b[b.size() - 1], 255);
    EXPECT_EQ(b[b.size() - 4], 0);
}

TEST_F(Capture, NoCommandReplacesAFile)
{
    const uint8_t first[3] = {11, 11, 11};
    const uint8_t second[3] = {22, 22, 22};
    show_frame(first, 1.0);
    window_proc(main_window, WM_CHAR, 's', 1);
    show_frame(second, 1.0);
    window_proc(main_window, WM_CHAR, 's', 1);
    window_proc(main_window, WM_CHAR, 'f', 1);
    const std::vector<uint8_t> a = read_file("zor00000.bmp");
    const std::vector<uint8_t> b = read_file("zor00001.bmp");
    const std::vector<uint8_t> c = read_file("zor00002.bmp");
    ASSERT_EQ(a.size(), 54u + 921600u);
    ASSERT_EQ(b.size(), 54u + 921600u);
    ASSERT_EQ(c.size(), 54u + 921600u);
    EXPECT_EQ(a[54], 11);
    EXPECT_EQ(b[54], 22);
    // The depth-of-field shot of a uniform frame keeps its level.
    EXPECT_EQ(c[54 + 3 * (240 * 640 + 320)], 22);
    EXPECT_EQ(screenshot_count, 2);
    EXPECT_EQ(focus_shot_count, 1);
}

TEST_F(Capture, FilesOfAnEarlierRunAreKept)
{
    write_text("zor00000.bmp", "earlier run");
    write_text("zor00002.bmp", "earlier focus shot");
    const uint8_t grey[3] = {90, 90, 90};
    show_frame(grey, 1.0);
    take_screenshot();
    take_screenshot();
    take_focus_shot();
    EXPECT_EQ(read_file("zor00000.bmp").size(), 11u);
    EXPECT_EQ(read_file("zor00002.bmp").size(), 18u);
    EXPECT_EQ(read_file("zor00001.bmp").size(), 54u + 921600u);
    EXPECT_EQ(read_file("zor00003.bmp").size(), 54u + 921600u);
    EXPECT_EQ(read_file("zor00004.bmp").size(), 54u + 921600u);
    EXPECT_EQ(screenshot_count, 2);
    EXPECT_EQ(focus_shot_count, 1);
}

TEST_F(Capture, UnwritableDirectorySkipsTheCommand)
{
    // A directory that no longer exists takes no new file, whoever runs the test.
    ASSERT_EQ(rmdir(temp_dir.c_str()), 0);
    const uint8_t grey[3] = {90, 90, 90};
    show_frame(grey, 1.0);
    focus_shot_count = 3;
    testing::internal::CaptureStderr();
    take_screenshot();
    take_focus_shot();
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err, "ZIRN: cannot write zor00000.bmp\nZIRN: cannot write zor00003.bmp\n");
    EXPECT_EQ(screenshot_count, 0);
    EXPECT_EQ(focus_shot_count, 3);
    ASSERT_EQ(mkdir(temp_dir.c_str(), 0700), 0);
}

TEST_F(Capture, FileCutShortIsRemovedAndTheCommandSkipped)
{
    // A size limit stops the file after its first 4096 bytes, as a full disc would.
    const uint8_t grey[3] = {90, 90, 90};
    show_frame(grey, 1.0);
    rlimit saved{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
    void (*saved_handler)(int) = signal(SIGXFSZ, SIG_IGN);
    rlimit small = saved;
    small.rlim_cur = 4096;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    testing::internal::CaptureStderr();
    take_screenshot();
    take_focus_shot();
    const std::string err = testing::internal::GetCapturedStderr();
    setrlimit(RLIMIT_FSIZE, &saved);
    signal(SIGXFSZ, saved_handler);
    EXPECT_EQ(err, "ZIRN: cannot write zor00000.bmp\nZIRN: cannot write zor00000.bmp\n");
    EXPECT_NE(access("zor00000.bmp", F_OK), 0);
    EXPECT_EQ(screenshot_count, 0);
    EXPECT_EQ(focus_shot_count, 0);
    // With room again the next command takes the number that was left free.
    take_screenshot();
    EXPECT_EQ(read_file("zor00000.bmp").size(), 54u + 921600u);
    EXPECT_EQ(screenshot_count, 1);
}

// Depth-of-field shots of small frames: the blur's work grows with the area.
class FocusShot : public Capture {
protected:
    int width() const override { return 48; }
    int height() const override { return 36; }
};

struct GreyCase {
    double depth;
    uint8_t level;
    int margin;  // border pixels that gather spill from outside the picture
};

TEST_F(FocusShot, UniformFrameKeepsItsLevel)
{
    // Sharp (radius 1) and the far plane's radius 5.8: reach 6 at the border.
    const GreyCase cases[] = {{0.9507, 128, 0}, {0.9507, 255, 0}, {0.9507, 1, 0}, {1.0, 128, 6},
                              {1.0, 255, 6},    {1.0, 7, 6},      {0.0, 200, 10}};
    for (const GreyCase& c : cases) {
        SCOPED_TRACE(testing::Message() << "depth " << c.depth << " level " << (int)c.level);
        const uint8_t grey[3] = {c.level, c.level, c.level};
        show_frame(grey, c.depth);
        const int before = focus_shot_count;
        take_focus_shot();
        ASSERT_EQ(focus_shot_count, before + 1);
        char name[32];
        snprintf(name, sizeof name, "zor%05i.bmp", before);
        const std::vector<uint8_t> b = read_file(name);
        ASSERT_EQ(b.size(), 54u + 48u * 36u * 3u);
        int wrong = 0;
        for (int y = c.margin; y < 36 - c.margin; y++)
            for (int x = c.margin; x < 48 - c.margin; x++)
                for (int j = 0; j < 3; j++) wrong += b[54 + (size_t)(y * 48 + x) * 3 + j] != c.level;
        EXPECT_EQ(wrong, 0);
    }
}

TEST_F(FocusShot, FarBackgroundSpillsOntoTheBorder)
{
    // At the far plane each pixel spreads over radius 5.8; what would leave
    // the picture piles onto its outermost pixels.
    const uint8_t grey[3] = {100, 100, 100};
    show_frame(grey, 1.0);
    take_focus_shot();
    const std::vector<uint8_t> b = read_file("zor00000.bmp");
    ASSERT_EQ(b.size(), 54u + 48u * 36u * 3u);
    EXPECT_GT(b[54 + (size_t)(18 * 48 + 0) * 3], 100);
    EXPECT_LT(b[54 + (size_t)(18 * 48 + 1) * 3], 100);
}

// A bright pixel in each corner of a dark frame at depth 0 (radius 9).
struct CornerCase {
    const char* name;
    int x, y;
};

TEST(FocusBlur, CornerLightSpreadsAlongItsEdgesOnly)
{
    const int w = 32;
    const int h = 24;
    const CornerCase corners[] = {
        {"bottom left", 0, 0}, {"bottom right", w - 1, 0}, {"top left", 0, h - 1}, {"top right", w - 1, h - 1}};
    for (const CornerCase& c : corners) {
        SCOPED_TRACE(c.name);
        std::vector<uint8_t> rgb((size_t)w * h * 3, 0);
        std::vector<float> depth((size_t)w * h, 0.0f);
        std::vector<uint8_t> bgr((size_t)w * h * 3, 0);
        for (int j = 0; j < 3; j++) rgb[(size_t)(c.y * w + c.x) * 3 + j] = 255;
        focus_blur(rgb.data(), depth.data(), w, h, bgr.data());
        auto at = [&](int x, int y) { return bgr[(size_t)(y * w + x) * 3]; };
        const int other_x = c.x == 0 ? w - 1 : 0;
        const int other_y = c.y == 0 ? h - 1 : 0;
        EXPECT_GT(at(c.x, c.y), 0);
        for (int k = 1; k <= 8; k++) {
            EXPECT_GT(at(c.x == 0 ? k : w - 1 - k, c.y), 0) << "along the row, " << k;
            EXPECT_GT(at(c.x, c.y == 0 ? k : h - 1 - k), 0) << "along the column, " << k;
        }
        int far_light = 0;
        for (int y = 0; y < h; y++) far_light += at(other_x, y);
        for (int x = 0; x < w; x++) far_light += at(x, other_y);
        EXPECT_EQ(far_light, 0);
        int beyond_reach = 0;
        for (int y = 0; y < h; y++)
            for (int x = 0; x < w; x++)
                if (abs(x - c.x) > 10 || abs(y - c.y) > 10) beyond_reach += at(x, y);
        EXPECT_EQ(beyond_reach, 0);
    }
}

// The window depth at which (1 - d)^0.4 is p.
float depth_of_p(double p)
{
    return (float)(1.0 - std::pow(p, 2.5));
}

struct ReachCase {
    const char* name;
    float depth;
    int reach;  // the farthest pixel along a row or column that gets light
};

TEST(FocusBlur, OnePixelsLightReachesAsFarAsItsDepthSays)
{
    // Radius 1 + 8 x clamp_unit(2 |p - 0.3|): light reaches every offset
    // nearer than the radius.
    const ReachCase cases[] = {
        {"in focus, radius 1", depth_of_p(0.3), 0},
        {"a little nearer, radius 3.5", depth_of_p(0.45625), 3},
        {"a little farther, radius 3.5", depth_of_p(0.14375), 3},
        {"the far plane, radius 5.8", 1.0f, 5},
        {"nearer than 0.4276, radius 9", 0.3f, 8},
        {"the near plane, radius 9", 0.0f, 8},
    };
    const int side = 25;
    const int centre = 12;
    for (const ReachCase& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<uint8_t> rgb((size_t)side * side * 3, 0);
        std::vector<float> depth((size_t)side * side, c.depth);
        std::vector<uint8_t> bgr((size_t)side * side * 3, 0);
        for (int j = 0; j < 3; j++) rgb[(size_t)(centre * side + centre) * 3 + j] = 255;
        focus_blur(rgb.data(), depth.data(), side, side, bgr.data());
        auto at = [&](int x, int y) { return (int)bgr[(size_t)(y * side + x) * 3]; };
        for (int k = 0; k <= centre; k++) {
            const bool lit = k <= c.reach;
            EXPECT_EQ(at(centre + k, centre) > 0, lit) << "right " << k;
            EXPECT_EQ(at(centre - k, centre) > 0, lit) << "left " << k;
            EXPECT_EQ(at(centre, centre + k) > 0, lit) << "up " << k;
            EXPECT_EQ(at(centre, centre - k) > 0, lit) << "down " << k;
        }
        // All of the light is kept, whatever the radius: the levels add up to
        // the source's 255, give or take the rounding of each pixel.
        int total = 0;
        int lit_pixels = 0;
        for (size_t i = 0; i < bgr.size(); i += 3) {
            total += bgr[i];
            lit_pixels += bgr[i] > 0;
        }
        EXPECT_NEAR(total, 255, lit_pixels / 2 + 1);
    }
}

// The splat as plainly as it can be written: every pixel, channel, row and
// column offset in turn, each addition truncated, divided by the sum of the
// disc's weights, the total rounded to a level.
std::vector<uint8_t> plain_focus_blur(const std::vector<uint8_t>& rgb, const std::vector<float>& depth, int w, int h)
{
    std::vector<uint32_t> acc((size_t)w * h * 3, 0);
    for (int y = 0; y < h; y++) {
        for (int x = 0; x < w; x++) {
            const size_t i = (size_t)(y * w + x);
            const float p = (float)std::pow((double)(1.0f - depth[i]), 0.4);
            const float radius = 1.0f + 8.0f * clamp_unit((float)(2.0 * std::fabs((double)p - 0.3)));
            const int r = (int)radius;
            auto weight = [&](int dx, int dy) {
                return clamp_unit((float)((double)radius - std::sqrt((double)(dx * dx + dy * dy))));
            };
            double sum = 0.0;
            for (int dy = -(r + 1); dy <= r + 1; dy++)
                for (int dx = -(r + 1); dx <= r + 1; dx++) sum += weight(dx, dy);
            for (int j = 0; j < 3; j++) {
                for (int dy = -(r + 1); dy <= r + 1; dy++) {
                    for (int dx = -(r + 1); dx <= r + 1; dx++) {
                        const int tx = std::min(std::max(x + dx, 0), w - 1);
                        const int ty = std::min(std::max(y + dy, 0), h - 1);
                        uint32_t& a = acc[(size_t)(ty * w + tx) * 3 + j];
                        a = (uint32_t)((double)a + rgb[i * 3 + j] * 65536.0 * weight(dx, dy) / sum);
                    }
                }
            }
        }
    }
    std::vector<uint8_t> bgr((size_t)w * h * 3, 0);
    for (size_t i = 0; i < (size_t)w * h; i++)
        for (int j = 0; j < 3; j++) bgr[i * 3 + (2 - j)] = (uint8_t)clamp_byte((int)((acc[i * 3 + j] + 32768u) >> 16));
    return bgr;
}

TEST(FocusBlur, MatchesThePlainSplatExactly)
{
    // Random colours (some black) and depths over the whole range, with runs
    // of equal depth as in a real frame, in sizes wider and narrower than the
    // largest disc.
    const int sizes[][2] = {{40, 30}, {7, 5}, {1, 1}, {23, 2}};
    uint32_t seed = 12345;
    auto next = [&]() {
        seed = seed * 1103515245u + 12345u;
        return (seed >> 8) & 0xFFFF;
    };
    for (const auto& size : sizes) {
        const int w = size[0];
        const int h = size[1];
        SCOPED_TRACE(testing::Message() << w << " x " << h);
        std::vector<uint8_t> rgb((size_t)w * h * 3, 0);
        std::vector<float> depth((size_t)w * h, 1.0f);
        float run_depth = 1.0f;
        for (size_t i = 0; i < depth.size(); i++) {
            if (next() % 4 == 0) run_depth = next() % 5 == 0 ? 1.0f : (float)(next() % 10001) / 10000.0f;
            depth[i] = run_depth;
            const bool black = next() % 3 == 0;
            for (int j = 0; j < 3; j++) rgb[i * 3 + j] = black ? 0 : (uint8_t)(next() % 256);
        }
        std::vector<uint8_t> bgr((size_t)w * h * 3, 0);
        focus_blur(rgb.data(), depth.data(), w, h, bgr.data());
        const std::vector<uint8_t> expected = plain_focus_blur(rgb, depth, w, h);
        int different = 0;
        for (size_t i = 0; i < bgr.size(); i++) different += bgr[i] != expected[i];
        EXPECT_EQ(different, 0);
    }
}

TEST(FocusBlur, SharpDepthKeepsAnEdgeSharp)
{
    // Left half black, right half white, all at the sharp depth.
    const int w = 16;
    const int h = 4;
    std::vector<uint8_t> rgb((size_t)w * h * 3, 0);
    std::vector<float> depth((size_t)w * h, 0.9507f);
    std::vector<uint8_t> bgr((size_t)w * h * 3, 0);
    for (int y = 0; y < h; y++)
        for (int x = w / 2; x < w; x++)
            for (int j = 0; j < 3; j++) rgb[(size_t)(y * w + x) * 3 + j] = 255;
    focus_blur(rgb.data(), depth.data(), w, h, bgr.data());
    for (int y = 0; y < h; y++) {
        EXPECT_EQ(bgr[(size_t)(y * w + w / 2 - 1) * 3], 0);
        EXPECT_EQ(bgr[(size_t)(y * w + w / 2) * 3], 255);
    }
    // The same edge in the far background is blurred across it.
    std::fill(depth.begin(), depth.end(), 1.0f);
    focus_blur(rgb.data(), depth.data(), w, h, bgr.data());
    EXPECT_GT(bgr[(size_t)(w / 2 - 1) * 3], 0);
    EXPECT_LT(bgr[(size_t)(w / 2) * 3], 255);
}

}  // namespace
