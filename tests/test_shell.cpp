// The program's spine: command line, GL error names, the main loop's quit
// rules, and the program run end to end.
#include "app/app.h"
#include "platform/platform.h"
#include "tests/gl_context.h"
#include "tests/process.h"

#include <gtest/gtest.h>
#include <GL/gl.h>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#if defined(__GLIBC__)
#include <malloc.h>  // mallinfo2
#include <unistd.h>  // access
#endif

namespace {

// ---- command line ----

struct ArgsCase {
    // The arguments after the program name, which parse() puts in front.
    std::vector<const char*> args;
    // The expected return value of the parser. When it isn't 0 the fields below are never
    // compared, so refused rows just fill them with 0 and false.
    int status;
    int width;
    int height;
    bool fullscreen;
    bool loop;
    bool no_dialog;
};

// Runs the real parser on a braced list of arguments. The Options object is passed through without
// being reset, so the caller decides whether it starts from the defaults or carries on from an
// earlier parse.
int parse(std::vector<const char*> args, Options& o)
{
    std::vector<char*> argv;
    // The parser is handed an argv shaped like the one main gets, so slot 0 must hold a program
    // name and the options start at index 1.
    argv.push_back(const_cast<char*>("zirn"));
    // The cast only satisfies the char* signature. The pointers lead to string literals, so the
    // parser must not write through them.
    for (const char* a : args) argv.push_back(const_cast<char*>(a));
    return parse_command_line((int)argv.size(), argv.data(), o);
}

TEST(CommandLine, SettingsTable)
{
    // Each row gives the arguments, the status, then width, height, fullscreen, loop and
    // no_dialog. The rows with a later contrary option fix that the last one wins: --windowed
    // followed by --fullscreen leaves fullscreen true. The size 1920x1440 appears twice because it
    // is refused for the show but taken once --render is there.
    const ArgsCase cases[] = {
        {{}, 0, 640, 480, true, false, false},
        {{"--mode", "800x600"}, 0, 800, 600, true, false, false},
        {{"--mode", "1024x768", "--windowed", "--loop"}, 0, 1024, 768, false, true, false},
        {{"--windowed", "--fullscreen"}, 0, 640, 480, true, false, false},
        {{"--no-dialog", "--windowed"}, 0, 640, 480, false, false, true},
        {{"--mode", "1920x1440"}, 2, 0, 0, false, false, false},
        {{"--mode", "1920x1440", "--render", "out"}, 0, 1920, 1440, true, false, false},
        {{"--mode", "640"}, 2, 0, 0, false, false, false},
        // The dialog's modes by their height; the screen's own pixels as 0 x 0.
        {{"--mode", "480"}, 0, 640, 480, true, false, false},
        {{"--mode", "768", "--windowed"}, 0, 1024, 768, false, false, false},
        {{"--mode", "native"}, 0, 0, 0, true, false, false},
        {{"--mode", "500"}, 2, 0, 0, false, false, false},
        {{"--mode", "native", "--render", "out"}, 2, 0, 0, false, false, false},
        {{"--mode"}, 2, 0, 0, false, false, false},
        {{"--bogus"}, 2, 0, 0, false, false, false},
        {{"--seed", "-1"}, 2, 0, 0, false, false, false},
        {{"--seed", "12abc"}, 2, 0, 0, false, false, false},
        {{"--fps", "0"}, 2, 0, 0, false, false, false},
        // Terms that would overflow a long render's frame times, and pattern
        // times past any track (once past the int64_t frame index).
        {{"--fps", "9223372036854775807/9223372036854775806"}, 2, 0, 0, false, false, false},
        {{"--fps", "1000001/1000001"}, 2, 0, 0, false, false, false},
        {{"--fps", "1e300"}, 2, 0, 0, false, false, false},
        {{"--render", "out", "--from", "1e300"}, 2, 0, 0, false, false, false},
        {{"--render", "out", "--to", "100001"}, 2, 0, 0, false, false, false},
        {{"--render", "out", "--fps", "1000000/1000000", "--to", "100000"}, 0, 640, 480, true, false, false},
        {{"--from", "3", "--to", "2"}, 2, 0, 0, false, false, false},
        {{"--frames", "0"}, 2, 0, 0, false, false, false},
        {{"--frames"}, 2, 0, 0, false, false, false},
        {{"--frames", "5", "--no-dialog"}, 0, 640, 480, true, false, true},
        {{"--render", "out", "--overwrite"}, 0, 640, 480, true, false, false},
        {{"--render", "out", "--bpm", "120.5", "--from", ".5", "--to", "3."}, 0, 640, 480, true, false, false},
        // FFV1 keeps any size; H.264 only even ones.
        {{"--render", "o.mkv", "--mode", "17x17", "--codec", "ffv1"}, 0, 17, 17, true, false, false},
        {{"--render", "out", "--mode", "641x481"}, 0, 641, 481, true, false, false},
        {{"--render", "o.mp4", "--mode", "642x482"}, 0, 642, 482, true, false, false},
    };
    for (const ArgsCase& c : cases) {
        // A fresh object for each row, so the expected values are the defaults plus what this
        // row's arguments change.
        Options o;
        // Only one stderr capture can be open at a time. It is closed right after the parse,
        // before an ASSERT can leave the function with the capture still running.
        testing::internal::CaptureStderr();
        const int status = parse(c.args, o);
        const std::string err = testing::internal::GetCapturedStderr();
        std::string label;
        for (const char* a : c.args) label += std::string(a) + " ";
        ASSERT_EQ(status, c.status) << label;
        // A refused command line has to print the usage. What it left in the Options is not looked
        // at.
        if (status != 0) {
            EXPECT_NE(err.find("usage:"), std::string::npos) << label;
            continue;
        }
        EXPECT_EQ(o.mode_width, c.width) << label;
        EXPECT_EQ(o.mode_height, c.height) << label;
        EXPECT_EQ(o.fullscreen, c.fullscreen) << label;
        EXPECT_EQ(o.loop, c.loop) << label;
        EXPECT_EQ(o.no_dialog, c.no_dialog) << label;
    }
}

// Values a hostile but fair user gives, each refused with its own line
// (and the usage): never taken for something else, never starting the show.
TEST(CommandLine, BadValuesAreRefusedWithTheirMessage)
{
    struct Refusal {
        std::vector<const char*> args;
        const char* message;
    };
    // The messages are complete lines with their line end, because the comparison below is for
    // equality and not for a part of the text.
    const Refusal cases[] = {
        {{"--render", ""}, "zirn: --render needs a folder or a video file\n"},
        {{"--render", "", "--mode", "1920x1440"}, "zirn: --render needs a folder or a video file\n"},
        {{"--mode", "1920x1440", "--render", ""}, "zirn: --render needs a folder or a video file\n"},
        {{"--track", ""}, "zirn: --track needs a file\n"},
        {{"--analyse", ""}, "zirn: --analyse needs a file\n"},
        // A decimal number only: no hexadecimal, exponents or blanks.
        {{"--bpm", "0x78"}, "zirn: bad tempo: 0x78\n"},
        {{"--bpm", "1.2e2"}, "zirn: bad tempo: 1.2e2\n"},
        {{"--bpm", " 120"}, "zirn: bad tempo:  120\n"},
        {{"--fps", "0x3C"}, "zirn: bad frame rate: 0x3C\n"},
        {{"--render", "out", "--from", "0x1"}, "zirn: bad pattern time: 0x1\n"},
        {{"--overwrite"}, "zirn: --overwrite is for --render and --join\n"},
        // The show's modes; a render has no screen whose pixels it could take.
        {{"--mode", "1920x1440"}, "zirn: bad mode (640x480, 800x600, 1024x768 or native): 1920x1440\n"},
        {{"--render", "out", "--mode", "native"}, "zirn: bad mode (--render takes WxH): native\n"},
        // Control bytes of a value reach the terminal escaped.
        {{"--bogus\x1b]2;owned\x07"}, "zirn: unknown option: --bogus\\x1b]2;owned\\x07\n"},
        {{"--render", "out", "--to", "1\r2"}, "zirn: bad pattern time: 1\\x0d2\n"},
        // H.264 takes even sizes only: refused before anything is drawn.
        {{"--render", "o.mp4", "--mode", "641x481"},
         "zirn: an H.264 video needs an even width and height (--codec ffv1 into a .mkv file keeps any size): "
         "641x481\n"},
        {{"--render", "o.mkv", "--mode", "17x17", "--codec", "h264"},
         "zirn: an H.264 video needs an even width and height (--codec ffv1 into a .mkv file keeps any size): "
         "17x17\n"},
        {{"--render", "o.mp4", "--codec", "ffv1"}, "zirn: --codec ffv1 needs a .mkv file: o.mp4\n"},
        // Options that would do nothing in the mode given.
        {{"--render", "frames", "--codec", "h264"}, "zirn: --codec is for --render into a video file (.mp4 or .mkv)\n"},
        {{"--codec", "ffv1"}, "zirn: --codec is for --render into a video file (.mp4 or .mkv)\n"},
        {{"--analyse", "x.mp3", "--seed", "1"},
         "zirn: --seed is for the show and --render (a join takes the parts' own)\n"},
        {{"--join", "o.mkv", "p.mkv", "--seed", "0"},
         "zirn: --seed is for the show and --render (a join takes the parts' own)\n"},
        {{"--join", "o.mkv", "p.mkv", "--fps", "30"},
         "zirn: --fps is for --render and --analyse (a join takes the parts' own)\n"},
        {{"--fps", "30"}, "zirn: --fps is for --render and --analyse (a join takes the parts' own)\n"},
        {{"--from", "1"}, "zirn: --from and --to are for --render\n"},
        {{"--analyse", "x.mp3", "--to", "1"}, "zirn: --from and --to are for --render\n"},
        {{"--join", "o.mkv", "p.mkv", "--live"}, "zirn: --live is not for --join\n"},
        {{"--render", "out", "--frames", "3"},
         "zirn: --frames is for the show and --analyse --live (--to ends a render)\n"},
        {{"--join", "o.mkv", "p.mkv", "--bpm", "120"},
         "zirn: --bpm is for a track of one's own (--track or --analyse FILE)\n"},
    };
    for (const Refusal& c : cases) {
        Options o;
        testing::internal::CaptureStderr();
        const int status = parse(c.args, o);
        const std::string err = testing::internal::GetCapturedStderr();
        std::string label;
        // The quotes make an empty value or a leading blank visible in a failure, as in '--render'
        // ''.
        for (const char* a : c.args) label += std::string("'") + a + "' ";
        EXPECT_EQ(status, 2) << label;
        // Everything printed before the usage has to equal the message, so a second complaint in
        // front of it fails the row. With an empty --render and the mode 1920x1440, only the
        // --render line may appear, in either order of the options.
        EXPECT_EQ(err.substr(0, err.find("usage:")), c.message) << label;
    }
}

TEST(CommandLine, SeedAndFrameRates)
{
    // One object serves all four parses, so each --fps must replace both terms left by the one
    // before.
    Options o;
    // 4294967295 is 2^32 - 1, the largest seed that fits 32 bits. It must arrive without wrapping
    // or being taken as negative.
    ASSERT_EQ(parse({"--seed", "4294967295"}, o), 0);
    EXPECT_TRUE(o.seed_given);
    EXPECT_EQ(o.seed, 4294967295u);
    // A fraction is kept term by term, as given.
    ASSERT_EQ(parse({"--render", "out", "--fps", "60000/1001"}, o), 0);
    EXPECT_EQ(o.fps_num, 60000);
    EXPECT_EQ(o.fps_den, 1001);
    ASSERT_EQ(parse({"--analyse", "x.mp3", "--fps", "29.97"}, o), 0);
    // A decimal rate becomes a fraction that is not reduced: 29.97 is expected as 29970/1000, not
    // as 2997/100.
    EXPECT_EQ(o.fps_num, 29970);
    EXPECT_EQ(o.fps_den, 1000);
    ASSERT_EQ(parse({"--render", "out", "--fps", "30"}, o), 0);
    EXPECT_EQ(o.fps_num, 30);
    // A whole rate has to set the denominator too. Without that, the 1000 from the 29.97 parse
    // would remain and 30 would mean 30/1000.
    EXPECT_EQ(o.fps_den, 1);
}

// ---- memory ----

#if defined(__GLIBC__) && !defined(__SANITIZE_ADDRESS__)
// Kept where the compiler cannot see it, so the blocks are really allocated.
void* volatile kept_block;

// A depth-of-field shot frees several MB; afterwards a frame-sized buffer must
// still get a mapping of its own, which goes back to the system when freed,
// instead of coming from a heap that keeps its high-water mark.
TEST(Allocator, FreedLargeBlocksLeaveFrameBuffersMapped)
{
    // Must come before the large block is freed. By default glibc raises its mapping threshold to
    // the size of a freed mapped block, so after the 8 MB free a smaller buffer would come from
    // the heap.
    settle_allocator();
    kept_block = malloc((size_t)8 << 20);
    free(kept_block);
    // hblks is the number of blocks that have a mapping of their own. The count is taken after the
    // 8 MB block is gone, so that block plays no part in the difference.
    const size_t mapped_before = mallinfo2().hblks;
    // 640 * 480 * 3 is 921600 bytes: above glibc's usual starting threshold of 128 KB, but below
    // the 8 MB just freed, which is the range where a raised threshold would show.
    kept_block = malloc((size_t)640 * 480 * 3);
    EXPECT_EQ(mallinfo2().hblks, mapped_before + 1);
    free(kept_block);
    EXPECT_EQ(mallinfo2().hblks, mapped_before);
}
#endif

// ---- GL errors ----

TEST(GlErrors, NamesOfEveryCode)
{
    // The named codes run from 0x0500 to 0x0505. The entry 0x0506 tests the first value past that
    // run, and 0x1234 one far from it.
    const std::pair<uint32_t, const char*> names[] = {
        {0x0000, "GL_NO_ERROR"},          {0x0500, "GL_INVALID_ENUM"},   {0x0501, "GL_INVALID_VALUE"},
        {0x0502, "GL_INVALID_OPERATION"}, {0x0503, "GL_STACK_OVERFLOW"}, {0x0504, "GL_STACK_UNDERFLOW"},
        {0x0505, "GL_OUT_OF_MEMORY"},     {0x0506, "UNKNOWN GL_ERROR"},  {0x1234, "UNKNOWN GL_ERROR"},
    };
    for (const auto& n : names) EXPECT_STREQ(gl_error_text(n.first), n.second) << n.first;
}

// With no error pending the check returns and the program goes on; an error
// made after it is still there for the next frame's check.
void check_clean_then_broken()
{
    open_test_context();
    // Each glGetError call takes one pending error away, so the loop clears what opening the
    // context may have left. Otherwise the first check could end the process before "went on" is
    // printed.
    while (glGetError() != GL_NO_ERROR) {
    }
    check_gl_error();
    fprintf(stderr, "went on\n");
    // 0xFFFF is no GL capability, so this call only records GL_INVALID_ENUM and returns. The check
    // after it has to find the error.
    glEnable(0xFFFF);
    check_gl_error();
    // Reached only if the second check returned. Both the extra text and the exit code 5 then make
    // the death test fail.
    fprintf(stderr, "missed\n");
    exit(5);
}

TEST(GlErrorsDeathTest, NoErrorGoesOnAndTheNextErrorIsCaught)
{
    // The threadsafe style starts the test program anew for the child instead of only forking it,
    // which matters when a GL driver or SDL may already have started threads in this process.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The anchors at both ends demand exactly these two lines on stderr, in this order. The
    // expected exit code really is 0, even though the program ends on an error.
    EXPECT_EXIT(check_clean_then_broken(), ::testing::ExitedWithCode(0), "^went on\nZIRN: GL_INVALID_ENUM\n$");
}

TEST(GlErrorsDeathTest, PendingErrorEndsWithItsNameAndExitCodeZero)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // Each case pairs a call that leaves one GL error pending with the line expected for it. The
    // lambdas capture nothing, so they convert to plain function pointers.
    const std::pair<void (*)(), const char*> cases[] = {
        {[] { glEnable(0xFFFF); }, "ZIRN: GL_INVALID_ENUM"},
        {[] {
             // The modelview stack starts with a single matrix, and popping the last one is an
             // underflow.
             glMatrixMode(GL_MODELVIEW);
             glPopMatrix();
         },
         "ZIRN: GL_STACK_UNDERFLOW"},
        {[] { glLineWidth(-1.0f); }, "ZIRN: GL_INVALID_VALUE"},
    };
    for (const auto& c : cases) {
        // The block runs in the child process, so the context it opens and the error it leaves
        // never reach this process or the next case. The pattern has no anchors here, so other
        // stderr output around the line is allowed.
        EXPECT_EXIT(
            {
                open_test_context();
                c.first();
                check_gl_error();
            },
            ::testing::ExitedWithCode(0), c.second);
    }
}

// ---- the main loop ----

class MainLoop : public ::testing::Test {
protected:
    // Gives each test a new window, an empty message queue and a frame count of 0. It doesn't
    // touch quit_requested, so the tests have to set and clear that flag themselves.
    void SetUp() override
    {
        close_test_context();
        // The last argument 0 keeps a video driver already chosen in the environment; offscreen is
        // only the fallback.
        setenv("SDL_VIDEODRIVER", "offscreen", 0);
        window_settle_ms = 0;
        // A fatal failure in SetUp makes googletest skip the test body, so no loop runs without a
        // window.
        ASSERT_NE(open_window(false, 640, 480, 32, 32, "ZIRN", 0, 0, window_proc), nullptr);
        // Opening the window may queue messages of its own. They are taken out here so that each
        // test's loop meets only what the test posts.
        Message drain;
        while (peek_message(drain)) {
        }
        frames_drawn = 0;
    }
    void TearDown() override { close_window(); }
};

TEST_F(MainLoop, QuitRaisedBeforeTheLoopDrawsNoFrame)
{
    // The flag is raised with nothing posted, so the loop must look at it before its first frame.
    // It is cleared again at the end because it is global and would stop the loop of a later test.
    quit_requested.store(1);
    run_main_loop();
    EXPECT_EQ(frames_drawn, 0);
    quit_requested.store(0);
}

TEST_F(MainLoop, CloseAndEscapeEndTheLoopWithoutAFrame)
{
    // Each pair is a message and its first parameter; for WM_KEYDOWN that is the virtual key.
    const uint32_t endings[2][2] = {{WM_CLOSE, 0}, {WM_KEYDOWN, VK_ESCAPE}};
    for (const auto& e : endings) {
        // Without this reset the flag raised by WM_CLOSE would still be set in the second round,
        // and the loop could end without Escape having done anything.
        quit_requested.store(0);
        frames_drawn = 0;
        post_message(e[0], e[1], 0);
        run_main_loop();
        EXPECT_EQ(frames_drawn, 0) << e[0];
        // Shows that the message itself raised the flag, which was 0 when the loop started.
        EXPECT_NE(quit_requested.load(), 0);
    }
    quit_requested.store(0);
}

TEST_F(MainLoop, AltF4ClosesLikeTheCloseBox)
{
    quit_requested.store(0);
    // F4 with Alt held arrives as WM_SYSKEYDOWN, the kind key_message_kind gives for Alt, and not
    // as WM_KEYDOWN.
    post_message(WM_SYSKEYDOWN, VK_F4, 0);
    run_main_loop();
    EXPECT_EQ(frames_drawn, 0);
    quit_requested.store(0);
}

TEST_F(MainLoop, QueuedMessagesComeBeforeQuitAndBeforeFrames)
{
    // Three harmless keys, then a close: every message takes a pass, quit comes last.
    quit_requested.store(0);
    post_message(WM_KEYDOWN, VK_UP, 0);
    post_message(WM_KEYDOWN, VK_DOWN, 0);
    post_message(WM_KEYUP, VK_DOWN, 0);
    post_message(WM_CLOSE, 0, 0);
    // A frame drawn between any two of the four messages would make the count differ from 0.
    run_main_loop();
    EXPECT_EQ(frames_drawn, 0);
    quit_requested.store(0);
}

TEST(KeyCodes, SdlKeysMapToVirtualKeys)
{
    // The codes are Windows virtual-key numbers. Letters turn from SDL's lower case into upper
    // case, so SDLK_s gives 0x53, which is 'S'. A code of 0 means the key has no mapping, as with
    // Caps Lock.
    const struct {
        SDL_Keycode key;
        // Changes the result for keypad keys: SDLK_KP_6 gives 0x66 with digits on and 0x27, the
        // same as the right arrow, with digits off. The ordinary Page Up key gives 0x21 either
        // way.
        bool keypad_digits;
        uint32_t code;
    } keys[] = {
        {SDLK_ESCAPE, false, 0x1B},
        {SDLK_PAGEUP, false, 0x21},
        {SDLK_PAGEDOWN, false, 0x22},
        {SDLK_HOME, false, 0x24},
        {SDLK_LEFT, false, 0x25},
        {SDLK_RIGHT, false, 0x27},
        {SDLK_F4, false, 0x73},
        {SDLK_i, false, 0x49},
        {SDLK_s, true, 0x53},
        {SDLK_f, false, 0x46},
        {SDLK_5, false, 0x35},
        {SDLK_F1, false, 0x70},
        {SDLK_CAPSLOCK, false, 0},
        {SDLK_LALT, false, 0x12},
        {SDLK_PAGEUP, true, 0x21},
        // The keypad with NumLock on, then off.
        {SDLK_KP_6, true, 0x66},
        {SDLK_KP_9, true, 0x69},
        {SDLK_KP_0, true, 0x60},
        {SDLK_KP_PERIOD, true, 0x6E},
        {SDLK_KP_9, false, 0x21},
        {SDLK_KP_3, false, 0x22},
        {SDLK_KP_7, false, 0x24},
        {SDLK_KP_1, false, 0x23},
        {SDLK_KP_4, false, 0x25},
        {SDLK_KP_6, false, 0x27},
        {SDLK_KP_8, false, 0x26},
        {SDLK_KP_2, false, 0x28},
        {SDLK_KP_5, false, 0x0C},
        {SDLK_KP_0, false, 0x2D},
        {SDLK_KP_PERIOD, false, 0x2E},
    };
    for (const auto& k : keys)
        EXPECT_EQ(virtual_key_from_sdl(k.key, k.keypad_digits), k.code) << k.key << " digits " << k.keypad_digits;
}

TEST(KeyCodes, AltAndF10MakeSystemKeys)
{
    // The arguments are the virtual key, SDL's modifier mask and whether the key went down. Either
    // Alt key makes a system message, while Ctrl alone does not, even with F4.
    EXPECT_EQ(key_message_kind('S', 0, true), (uint32_t)WM_KEYDOWN);
    EXPECT_EQ(key_message_kind('S', KMOD_LALT, true), (uint32_t)WM_SYSKEYDOWN);
    EXPECT_EQ(key_message_kind('S', KMOD_RALT, false), (uint32_t)WM_SYSKEYUP);
    EXPECT_EQ(key_message_kind(VK_F4, KMOD_LCTRL, true), (uint32_t)WM_KEYDOWN);
    // F10 is a system key by itself, with no modifier held.
    EXPECT_EQ(key_message_kind(VK_F10, 0, true), (uint32_t)WM_SYSKEYDOWN);
    EXPECT_EQ(key_message_kind('S', KMOD_LCTRL, false), (uint32_t)WM_KEYUP);
    // When Alt itself is released the mask may no longer contain it, so the key code alone has to
    // make this a system message.
    EXPECT_EQ(key_message_kind(VK_MENU, 0, false), (uint32_t)WM_SYSKEYUP);
}

// ---- the program ----

TEST(Program, HelpAndVersionExitZero)
{
    // Help that was asked for belongs on stdout with exit code 0, unlike the usage after a bad
    // option, which goes to stderr with exit code 2.
    ProcessResult help = run_process(ZIRN_BINARY, {"--help"});
    EXPECT_EQ(help.exit_code, 0);
    EXPECT_NE(help.out.find("usage: zirn"), std::string::npos);
    ProcessResult version = run_process(ZIRN_BINARY, {"--version"});
    EXPECT_EQ(version.exit_code, 0);
    EXPECT_NE(version.out.find("zirn "), std::string::npos);
}

TEST(Program, BadOptionExitsTwoWithMessage)
{
    ProcessResult r = run_process(ZIRN_BINARY, {"--frobnicate"});
    EXPECT_EQ(r.exit_code, 2);
    EXPECT_NE(r.err.find("unknown option: --frobnicate"), std::string::npos);
    EXPECT_NE(r.err.find("usage:"), std::string::npos);
}

// No display, or a DISPLAY naming an X server that cannot be reached (SDL
// would otherwise fall back to its offscreen driver and play a show nobody
// sees).
TEST(Program, NoDisplayEndsWithInitFailed)
{
    // The search looks for a display number without a socket in the X server's usual folder. If
    // X60000 is not there, the second round uses DISPLAY=:60000.
    int unused = 60000;
    while (unused < 65000 && access(("/tmp/.X11-unix/X" + std::to_string(unused)).c_str(), F_OK) == 0) unused++;
    // The first round leaves DISPLAY unset; the second names the unused display.
    for (const std::string& display : {std::string(), ":" + std::to_string(unused)}) {
        SCOPED_TRACE("DISPLAY=" + display);
        ProcessOptions options;
        // SDL_VIDEODRIVER goes too, since a driver set for the test run would open a window
        // without any display. WAYLAND_DISPLAY would offer another way to a real screen.
        options.unset_env = {"DISPLAY", "WAYLAND_DISPLAY", "SDL_VIDEODRIVER"};
        if (!display.empty()) options.set_env = {"DISPLAY=" + display, "SDL_AUDIODRIVER=dummy"};
        options.working_dir = ZIRN_SOURCE_DIR;
        options.timeout_s = 60.0;
        // Once straight into a windowed show and once with no options at all: both ways of
        // starting must end with the same message and exit code 0.
        for (const std::vector<std::string>& args :
             {std::vector<std::string>{"--no-dialog", "--windowed"}, std::vector<std::string>{}}) {
            ProcessResult r = run_process(ZIRN_BINARY, args, options);
            EXPECT_EQ(r.exit_code, 0) << r.err;
            EXPECT_NE(r.err.find("ZIRN: Init failed!"), std::string::npos) << r.err;
        }
    }
}

TEST(Program, WindowedShowOnOffscreenDriverEndsCleanlyOnInterrupt)
{
    ProcessOptions options;
    options.set_env = {"SDL_VIDEODRIVER=offscreen", "SDL_AUDIODRIVER=dummy"};
    options.working_dir = ZIRN_SOURCE_DIR;
    // No --frames is given, so the interrupt after two seconds is what has to end this show.
    options.interrupt_after_s = 2.0;
    ProcessResult r = run_process(ZIRN_BINARY, {"--no-dialog", "--windowed", "--seed", "1"}, options);
    // Signal 0 together with exit code 0 means the program handled the interrupt and left by its
    // own exit, instead of being killed by it.
    EXPECT_EQ(r.signal, 0);
    EXPECT_EQ(r.exit_code, 0) << r.err;
}

// --frames ends the show by itself after that many frames, in order.
TEST(Program, FrameLimitEndsTheShow)
{
    ProcessOptions options;
    options.working_dir = ZIRN_SOURCE_DIR;
    options.timeout_s = 60.0;
    // No interrupt is set up here, so a clean exit within the time limit has to come from the
    // limit of three frames.
    ProcessResult r = run_process(ZIRN_BINARY, {"--no-dialog", "--windowed", "--seed", "1", "--frames", "3"}, options);
    EXPECT_EQ(r.signal, 0);
    EXPECT_EQ(r.exit_code, 0) << r.err;
}

}  // namespace
