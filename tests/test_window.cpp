// The show's window: the cursor, the depth buffer as obtained, the pause
// before drawing, closing a partly opened window, and the fullscreen picture
// filling virtual screens of other shapes.
#include "app/app.h"
#include "platform/platform.h"
#include "tests/process.h"

#include <gtest/gtest.h>
#include <GL/gl.h>
#include <GL/glext.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <dlfcn.h>
#include <cstdlib>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

// The pause as the program starts with it, before any test sets it.
const int settle_at_start = window_settle_ms;

intptr_t plain_window_proc(SDL_Window* w, uint32_t m, uintptr_t wp, intptr_t lp)
{
    return def_window_proc(w, m, wp, lp);
}

SDL_Window* open_plain(bool full, int width, int height, int depth_request)
{
    return open_window(full, width, height, 32, depth_request, "ZIRN", 0, 0, plain_window_proc);
}

TEST(Window, CursorHiddenInFullscreenShownWindowedAndAfterClosing)
{
    window_settle_ms = 0;
    const struct {
        bool fullscreen;
        int shown;
    } cases[] = {{true, SDL_DISABLE}, {false, SDL_ENABLE}, {true, SDL_DISABLE}};
    for (const auto& c : cases) {
        ASSERT_NE(open_plain(c.fullscreen, 320, 240, 32), nullptr) << SDL_GetError();
        EXPECT_EQ(SDL_ShowCursor(SDL_QUERY), c.shown) << "fullscreen " << c.fullscreen;
        close_window();
        EXPECT_EQ(SDL_ShowCursor(SDL_QUERY), SDL_ENABLE) << "after closing, fullscreen " << c.fullscreen;
    }
}

// The screen stays on while the show runs for hours, even where SDL was told
// to let the screensaver be (SDL_VIDEO_ALLOW_SCREENSAVER=1), and the
// screensaver is let be again once the window is closed.
TEST(Window, TheScreenStaysOnWhileTheWindowIsOpen)
{
    window_settle_ms = 0;
    SDL_SetHint(SDL_HINT_VIDEO_ALLOW_SCREENSAVER, "1");
    for (bool fullscreen : {false, true}) {
        ASSERT_NE(open_plain(fullscreen, 320, 240, 32), nullptr) << SDL_GetError();
        EXPECT_FALSE(SDL_IsScreenSaverEnabled()) << "fullscreen " << fullscreen;
        close_window();
        EXPECT_TRUE(SDL_IsScreenSaverEnabled()) << "after closing, fullscreen " << fullscreen;
    }
    SDL_SetHint(SDL_HINT_VIDEO_ALLOW_SCREENSAVER, nullptr);
}

// depth_bits is what the render target really has, whatever was asked for:
// 32 falls back to 24 and then 16 where the driver has no 32.
TEST(Window, DepthBitsAsObtained)
{
    window_settle_ms = 0;
    const struct {
        int request;
        int at_least;
        int at_most;
    } cases[] = {{32, 24, 32}, {24, 24, 24}, {16, 16, 16}};
    for (const auto& c : cases) {
        ASSERT_NE(open_plain(false, 64, 48, c.request), nullptr) << SDL_GetError();
        GLint bound = 0;
        glGetIntegerv(GL_DEPTH_BITS, &bound);
        EXPECT_EQ(depth_bits, bound) << "request " << c.request;
        EXPECT_GE(depth_bits, c.at_least) << "request " << c.request;
        EXPECT_LE(depth_bits, c.at_most) << "request " << c.request;
        // The window's own buffers: no alpha asked for, 8 bits a colour here.
        EXPECT_EQ(window_bits.red + window_bits.green + window_bits.blue, 24);
        close_window();
        EXPECT_EQ(window_bits.red, 0);
    }
}

TEST(Window, WaitsOneSecondBeforeAnythingIsDrawn)
{
    EXPECT_EQ(settle_at_start, 1000);
    window_settle_ms = settle_at_start;
    const auto start = std::chrono::steady_clock::now();
    ASSERT_NE(open_plain(false, 64, 48, 32), nullptr);
    const auto waited = std::chrono::steady_clock::now() - start;
    window_settle_ms = 0;
    close_window();
    EXPECT_GE(std::chrono::duration_cast<std::chrono::milliseconds>(waited).count(), 1000);
}

// A window larger than the GL allows fails part way through opening;
// close_window releases what was made and the next open starts clean.
TEST(Window, ClosingAPartlyOpenedWindow)
{
    window_settle_ms = 0;
    ASSERT_NE(open_plain(false, 64, 48, 32), nullptr);
    GLint largest = 0;
    glGetIntegerv(GL_MAX_RENDERBUFFER_SIZE, &largest);
    close_window();
    ASSERT_GT(largest, 0);
    EXPECT_EQ(open_plain(false, largest + 1, 16, 32), nullptr);
    close_window();
    EXPECT_EQ(main_window, nullptr);
    EXPECT_EQ(gl_context, nullptr);
    EXPECT_EQ(frame_buffer, 0u);
    EXPECT_EQ(SDL_WasInit(SDL_INIT_VIDEO), 0u);
    close_window();  // nothing open: nothing to do
    ASSERT_NE(open_plain(false, 64, 48, 32), nullptr);
    EXPECT_EQ(frame_width, 64);
    EXPECT_EQ(glGetError(), (GLenum)GL_NO_ERROR);
    close_window();
}

// ---- fullscreen on a wide virtual screen ----

// The screen as the X server holds it, through libX11 (opened at run time so
// the tests need no link to it): 0xRRGGBB pixels, bottom row first.
std::vector<uint32_t> screen_pixels(int& width, int& height)
{
    std::vector<uint32_t> pixels;
    void* x11 = dlopen("libX11.so.6", RTLD_NOW);
    if (!x11) return pixels;
    using OpenDisplay = void* (*)(const char*);
    using CloseDisplay = int (*)(void*);
    using RootWindow = unsigned long (*)(void*);
    using DisplaySide = int (*)(void*, int);
    using GetImage = void* (*)(void*, unsigned long, int, int, unsigned, unsigned, unsigned long, int);
    using GetPixel = unsigned long (*)(void*, int, int);
    using DestroyImage = int (*)(void*);
    const auto open_display = (OpenDisplay)dlsym(x11, "XOpenDisplay");
    const auto close_display = (CloseDisplay)dlsym(x11, "XCloseDisplay");
    const auto root_window = (RootWindow)dlsym(x11, "XDefaultRootWindow");
    const auto display_width = (DisplaySide)dlsym(x11, "XDisplayWidth");
    const auto display_height = (DisplaySide)dlsym(x11, "XDisplayHeight");
    const auto get_image = (GetImage)dlsym(x11, "XGetImage");
    const auto get_pixel = (GetPixel)dlsym(x11, "XGetPixel");
    const auto destroy_image = (DestroyImage)dlsym(x11, "XDestroyImage");
    void* display = nullptr;
    if (open_display && close_display && root_window && display_width && display_height && get_image && get_pixel &&
        destroy_image)
        display = open_display(nullptr);
    if (display) {
        width = display_width(display, 0);
        height = display_height(display, 0);
        const int Z_PIXMAP = 2;
        void* image = get_image(display, root_window(display), 0, 0, (unsigned)width, (unsigned)height, ~0ul, Z_PIXMAP);
        if (image) {
            pixels.resize((size_t)width * height);
            for (int y = 0; y < height; y++)
                for (int x = 0; x < width; x++)
                    pixels[(size_t)(height - 1 - y) * width + x] = (uint32_t)get_pixel(image, x, y);
            destroy_image(image);
        }
        close_display(display);
    }
    dlclose(x11);
    return pixels;
}

// Not a test of its own: run inside the virtual display by the test below.
// Opens a 640 x 480 mode fullscreen, shows a white frame and prints the frame
// size and where the white lies on the screen's middle row and middle column.
TEST(WideScreenChild, ShowsAWhiteFrameFullscreen)
{
    if (!getenv("ZIRN_WIDE_CHILD")) GTEST_SKIP() << "run only inside a virtual display";
    window_settle_ms = 0;
    // The X server has no window manager: nobody but the program makes the
    // window the screen's size.
    ASSERT_NE(open_plain(true, 640, 480, 32), nullptr) << SDL_GetError();
    int width = 0, height = 0;
    std::vector<uint32_t> pixels;
    auto lit = [&](int x, int y) { return (pixels[(size_t)y * width + x] & 0xFF) > 128; };
    for (int attempt = 0; attempt < 30; attempt++) {
        // The server may take a moment to show the window.
        Message message;
        while (peek_message(message)) {
        }
        glClearColor(1, 1, 1, 1);
        glClear(GL_COLOR_BUFFER_BIT);
        swap_buffers();
        glFinish();
        SDL_Delay(100);
        pixels = screen_pixels(width, height);
        ASSERT_FALSE(pixels.empty()) << "no picture of the screen";
        if (lit(width / 2, height / 2) && lit(0, height / 2) && lit(width - 1, 0)) break;
    }
    int left = -1, right = -1, bottom = -1, top = -1;
    for (int x = 0; x < width; x++)
        if (lit(x, height / 2)) {
            if (left < 0) left = x;
            right = x;
        }
    for (int y = 0; y < height; y++)
        if (lit(width / 2, y)) {
            if (bottom < 0) bottom = y;
            top = y;
        }
    printf("screen %dx%d white x %d..%d y %d..%d frame %dx%d size %dx%d\n", width, height, left, right, bottom, top,
           frame_width, frame_height, screen_width, screen_height);
    close_window();
}

// Fullscreen fills a screen of any shape, with no window manager to make the
// window its size: the picture 480 pixels high for the 640 x 480 mode, as
// wide as the screen's aspect asks, scaled to the whole screen with no bars.
TEST(Window, FullscreenFillsTheScreenAtItsOwnAspect)
{
    if (find_program("xvfb-run").empty()) GTEST_SKIP() << "needs xvfb-run";
    char self[4096] = {0};
    ASSERT_GT(readlink("/proc/self/exe", self, sizeof self - 1), 0);
    struct ScreenCase {
        const char* screen;
        const char* expected;
    };
    const ScreenCase cases[] = {
        {"1280x720", "screen 1280x720 white x 0..1279 y 0..719 frame 853x480 size 853x480\n"},
        {"1280x1024", "screen 1280x1024 white x 0..1279 y 0..1023 frame 600x480 size 600x480\n"},
    };
    for (const ScreenCase& c : cases) {
        ProcessOptions options;
        options.timeout_s = 60.0;
        options.unset_env = {"DISPLAY", "WAYLAND_DISPLAY"};
        options.set_env = {"SDL_VIDEODRIVER=x11", "ZIRN_WIDE_CHILD=1"};
        const ProcessResult run =
            run_process(find_program("xvfb-run"),
                        {"-a", "-n", std::to_string(x_server_number()), "-s",
                         std::string("-screen 0 ") + c.screen + "x24", self, "--gtest_filter=WideScreenChild.*"},
                        options);
        EXPECT_NE(run.out.find(c.expected), std::string::npos) << run.out << run.err;
    }
}

}  // namespace
