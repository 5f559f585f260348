// The main loop's frame path caught at the calls themselves: each call the
// loop and the show step make across the program's libraries goes through a
// recorder (the linker's --wrap, see tests/CMakeLists.txt) that notes its name
// and arguments and calls the real function. A frame reads the clock, runs
// the analysis, warps the time (eighths of a pattern in, patterns out), lets
// the director draw, puts the overlay on top, then the info overlay with the
// milliseconds read before the pattern time, then swaps and only then checks
// for GL errors; waiting messages are all handled before a frame is drawn.
#include "app/app.h"
#include "audio/audio.h"
#include "platform/platform.h"
#include "scenes/scenes.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace {

struct Call {
    std::string name;
    double a = 0.0;  // the first argument or the result, as noted below
    double b = 0.0;
};

std::vector<Call> calls;
bool recording = false;

void note(const char* name, double a = 0.0, double b = 0.0)
{
    if (recording) calls.push_back(Call{name, a, b});
}

}  // namespace

// The recorders. Each has the real function's mangled name after __wrap_; the
// linker sends every call between object files here and __real_ reaches the
// function itself.
extern "C" {
float __real__Z10music_timev();
int __real__Z13music_time_msv();
void __real__Z13analyse_musicv();
float __real__Z9warp_timef(float);
void __real__Z12direct_frameffR13DirectorFrame(float, float, DirectorFrame&);
void __real__Z19draw_director_frameRK13DirectorFrame(const DirectorFrame&);
void __real__Z18draw_overlay_layerf(float);
void __real__Z17draw_info_overlayfi(float, int);
void __real__Z12swap_buffersv();
void __real__Z14check_gl_errorv();
intptr_t __real__Z16dispatch_messageRK7Message(const Message&);

float __wrap__Z10music_timev()
{
    const float t = __real__Z10music_timev();
    note("music_time", t);  // a: the result
    return t;
}
int __wrap__Z13music_time_msv()
{
    const int ms = __real__Z13music_time_msv();
    note("music_time_ms", ms);  // a: the result
    return ms;
}
void __wrap__Z13analyse_musicv()
{
    note("analyse_music");
    __real__Z13analyse_musicv();
}
float __wrap__Z9warp_timef(float t)
{
    const float w = __real__Z9warp_timef(t);
    note("warp_time", t, w);  // a: the argument, b: the result
    return w;
}
void __wrap__Z12direct_frameffR13DirectorFrame(float warped_time, float pattern_time, DirectorFrame& frame)
{
    note("direct_frame", warped_time, pattern_time);
    __real__Z12direct_frameffR13DirectorFrame(warped_time, pattern_time, frame);
}
void __wrap__Z19draw_director_frameRK13DirectorFrame(const DirectorFrame& frame)
{
    note("draw_director_frame");
    __real__Z19draw_director_frameRK13DirectorFrame(frame);
}
void __wrap__Z18draw_overlay_layerf(float t)
{
    note("draw_overlay_layer", t);
    __real__Z18draw_overlay_layerf(t);
}
void __wrap__Z17draw_info_overlayfi(float t, int ms)
{
    note("draw_info_overlay", t, ms);
    __real__Z17draw_info_overlayfi(t, ms);
}
void __wrap__Z12swap_buffersv()
{
    note("swap_buffers");
    __real__Z12swap_buffersv();
}
void __wrap__Z14check_gl_errorv()
{
    note("check_gl_error");
    __real__Z14check_gl_errorv();
}
intptr_t __wrap__Z16dispatch_messageRK7Message(const Message& message)
{
    note("dispatch_message", message.message, (double)message.wparam);
    return __real__Z16dispatch_messageRK7Message(message);
}
}

namespace {

class FramePath : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        if (access(track_file, R_OK) != 0) return;
        command_line = Options();
        command_line.mode_width = 64;
        command_line.mode_height = 48;
        command_line.fullscreen = false;
        command_line.no_dialog = true;
        command_line.seed_given = true;
        command_line.seed = 3;
        window_settle_ms = 0;
        start_up();
        start_show(command_line, true);
        started = true;
    }
    static void TearDownTestSuite()
    {
        if (!started) return;
        stop_music();
        close_window();
        started = false;
    }
    void SetUp() override
    {
        if (!started) GTEST_SKIP() << "no " << track_file << " in the working folder";
        Message drain;
        while (peek_message(drain)) {
        }
        info_overlay_on = 0;
    }
    void TearDown() override
    {
        recording = false;
        info_overlay_on = 0;
        quit_requested.store(0);
    }
    // One pass of the live loop that ends after a single frame.
    static void run_one_frame_at(double pattern_time)
    {
        set_music_clock_ms(pattern_time * pattern_seconds() * 1000.0);
        command_line.frame_limit = 1;
        frames_drawn = 0;
        quit_requested.store(0);
        calls.clear();
        recording = true;
        run_main_loop();
        recording = false;
        command_line.frame_limit = 0;
    }
    static std::vector<std::string> names()
    {
        std::vector<std::string> n;
        for (const Call& c : calls) n.push_back(c.name);
        return n;
    }
    static bool started;
};
bool FramePath::started = false;

const std::vector<std::string> FRAME = {"music_time",          "analyse_music",      "warp_time",    "direct_frame",
                                        "draw_director_frame", "draw_overlay_layer", "swap_buffers", "check_gl_error"};

// The opening logo, the first scenes, the middle of the show, the closing logo.
const double TIMES[] = {0.5, 2.5, 10.25, 20.5};

TEST_F(FramePath, OneFrameCallsInOrderWithTheClocksTime)
{
    for (double p : TIMES) {
        SCOPED_TRACE(p);
        run_one_frame_at(p);
        ASSERT_EQ(names(), FRAME);
        const double t = calls[0].a;
        EXPECT_NEAR(t, p, 1e-4);
        // The pacing curve takes eighths of a pattern and its result is scaled back.
        EXPECT_FLOAT_EQ(calls[2].a, (float)(t * 8.0));
        EXPECT_FLOAT_EQ(calls[3].a, (float)(calls[2].b * 0.125));
        EXPECT_FLOAT_EQ(calls[3].b, (float)t);
        EXPECT_FLOAT_EQ(calls[5].a, (float)t);
        EXPECT_EQ(frames_drawn, 1);
    }
}

TEST_F(FramePath, InfoOverlayReadsMillisecondsThenPatternTimeAfterTheScene)
{
    info_overlay_on = 1;
    const double p = 3.3;
    run_one_frame_at(p);
    const std::vector<std::string> expected = {"music_time",    "analyse_music",       "warp_time",
                                               "direct_frame",  "draw_director_frame", "draw_overlay_layer",
                                               "music_time_ms", "music_time",          "draw_info_overlay",
                                               "swap_buffers",  "check_gl_error"};
    ASSERT_EQ(names(), expected);
    // The overlay is given the second readings: pattern time first, milliseconds second.
    EXPECT_EQ(calls[8].a, calls[7].a);
    EXPECT_EQ(calls[8].b, calls[6].a);
    EXPECT_NEAR(calls[6].a, p * pattern_seconds() * 1000.0, 1.0);
}

TEST_F(FramePath, WaitingMessagesAreHandledOneAPassBeforeAnyFrame)
{
    // Harmless keys: the arrows turn the yaw the overlay shows.
    const uint32_t keys[][2] = {{WM_KEYDOWN, VK_LEFT}, {WM_KEYUP, VK_LEFT}, {WM_KEYDOWN, VK_RIGHT}};
    for (const auto& k : keys) post_message(k[0], k[1], 0);
    run_one_frame_at(4.0);
    std::vector<std::string> expected = {"dispatch_message", "dispatch_message", "dispatch_message"};
    expected.insert(expected.end(), FRAME.begin(), FRAME.end());
    ASSERT_EQ(names(), expected);
    for (int i = 0; i < 3; i++) {
        EXPECT_EQ(calls[i].a, keys[i][0]);
        EXPECT_EQ(calls[i].b, keys[i][1]);
    }
}

}  // namespace
