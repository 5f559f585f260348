// Screenshots and depth-of-field shots: the BMP file, the frame it holds, the
// no-replace numbering, the blur's brightness and edges, an unwritable directory.
#include "capture/capture.h"
#include "app/app.h"
#include "platform/platform.h"
#include "render/render.h"  // clamp_byte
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

// The one read-back: rows unpadded even where a row is not a multiple of four
// bytes, bottom row first, in either order or four bytes a pixel, and the
// caller's pixel-store state (here a padding of 8 and a row length) left as it
// was.
TEST(ReadFrame, WholeFrameInBothOrdersLeavesThePixelStoreAsFound)
{
    open_test_context(5, 3);
    const uint8_t grey[3] = {10, 20, 30};
    const uint8_t odd[3] = {200, 100, 50};
    show_frame(grey, 1.0, 4, 0, odd);
    glPixelStorei(GL_PACK_ALIGNMENT, 8);
    glPixelStorei(GL_PACK_ROW_LENGTH, 7);
    // One guard byte past the end shows nothing is written beyond the frame.
    for (const bool bgr : {false, true}) {
        SCOPED_TRACE(bgr ? "bgr" : "rgb");
        std::vector<uint8_t> rows(5 * 3 * 3 + 1, 0xEE);
        read_frame(rows.data(), bgr);
        for (int p = 0; p < 15; p++) {
            const uint8_t* want = p == 4 ? odd : grey;
            for (int c = 0; c < 3; c++) ASSERT_EQ(rows[(size_t)p * 3 + c], want[bgr ? 2 - c : c]) << "pixel " << p;
        }
        EXPECT_EQ(rows.back(), 0xEE);
    }
    {
        SCOPED_TRACE("rgba");
        std::vector<uint8_t> pixels(5 * 3 * 4 + 1, 0xEE);
        read_frame_rgba(pixels.data());
        for (int p = 0; p < 15; p++) {
            const uint8_t* want = p == 4 ? odd : grey;
            for (int c = 0; c < 3; c++) ASSERT_EQ(pixels[(size_t)p * 4 + c], want[c]) << "pixel " << p;
        }
        EXPECT_EQ(pixels.back(), 0xEE);
    }
    GLint alignment = 0, row_length = 0;
    glGetIntegerv(GL_PACK_ALIGNMENT, &alignment);
    glGetIntegerv(GL_PACK_ROW_LENGTH, &row_length);
    EXPECT_EQ(alignment, 8);
    EXPECT_EQ(row_length, 7);
    glPixelStorei(GL_PACK_ALIGNMENT, 4);
    glPixelStorei(GL_PACK_ROW_LENGTH, 0);
    close_test_context();
}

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
        {2, 4, 54u + 921600u}, {6, 2, 0},    {8, 2, 0},  {10, 4, 54}, {14, 4, 40},
        {18, 4, 640},          {22, 4, 480}, {26, 2, 1}, {28, 2, 24}, {30, 4, 0},
        {34, 4, 921600},       {38, 4, 0},   {42, 4, 0}, {46, 4, 0},  {50, 4, 0},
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
    // With the system's reason.
    EXPECT_EQ(err, "ZIRN: cannot write zor00000.bmp: No such file or directory\n"
                   "ZIRN: cannot write zor00003.bmp: No such file or directory\n");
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
    EXPECT_EQ(err,
              "ZIRN: cannot write zor00000.bmp: File too large\nZIRN: cannot write zor00000.bmp: File too large\n");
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

}  // namespace
