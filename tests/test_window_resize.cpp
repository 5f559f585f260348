// The live window resized mid-show on the real Mesa context: the render
// target, the frame size and everything sized by the frame (the glow's grids
// and textures, the flat layers' reach, the frame read back, the
// depth-of-field shot) follow the window at the next swap, with no GL error,
// and every frame drawn after a resize is the frame of a show started at the
// new size, byte for byte. The window goes from 640 x 480 to 1000 x 500 in the
// opening logo and on to 450 x 800 in the scene groups, as a user drags it.
#include "app/app.h"
#include "capture/capture.h"
#include "platform/platform.h"
#include "render/render.h"

#include <gtest/gtest.h>
#include <SDL.h>
#include <GL/gl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

namespace {

struct Size {
    int width;
    int height;
};
const Size START = {640, 480};
const Size WIDE = {1000, 500};
const Size TALL = {450, 800};
// Where the window is resized, in patterns: the opening logo, then well inside
// the scene groups.
const double WIDE_FROM = 1.5;
const double TALL_FROM = 9.0;
const double SHOW_TO = 20.7;
// Frames compared: every this many frame steps (3 s at 30 frames per second:
// every kind of frame of the show), and the first frame after each resize.
const int64_t EVERY = 90;

// What a render saw: a hash of each frame drawn (and of its depth-of-field
// shot where one was taken) by frame step, and the size it was drawn at.
struct Seen {
    uint64_t hash = 0;
    uint64_t focus_hash = 0;
    int width = 0;
    int height = 0;
};
using Frames = std::map<int64_t, Seen>;

struct RenderRun {
    bool resizes = false;  // resized as the live window is, at WIDE_FROM and TALL_FROM
    double from = 0.0;     // frames compared from this pattern on
    int resized = 0;       // resize points passed
    bool take_next = false;
    bool focus_next = false;
    Frames frames;
};

uint64_t fnv1a(const void* data, size_t bytes, uint64_t h = 1469598103934665603ull)
{
    const uint8_t* p = (const uint8_t*)data;
    for (size_t i = 0; i < bytes; i++) h = (h ^ p[i]) * 1099511628211ull;
    return h;
}

// No GL error since the last look; one is named on standard error.
bool no_gl_error(int64_t index)
{
    const GLenum code = glGetError();
    if (code != GL_NO_ERROR) fprintf(stderr, "GL error 0x%04x at frame %lld\n", code, (long long)index);
    return code == GL_NO_ERROR;
}

bool wants(void* user, int64_t index, const DirectorFrame& f)
{
    RenderRun& r = *(RenderRun*)user;
    // The frame of each resize: the resized render draws it (still at the old
    // size, as the live show does) and resizes after it; the others only note
    // that the frame after it is compared.
    if ((r.resized == 0 && f.pattern_time >= WIDE_FROM) || (r.resized == 1 && f.pattern_time >= TALL_FROM)) {
        r.resized++;
        r.take_next = true;
        return r.resizes;
    }
    if (f.pattern_time < r.from) {
        r.take_next = false;
        return false;
    }
    r.focus_next = r.take_next;
    if (!r.take_next && index % EVERY != 0) return false;
    r.take_next = false;
    r.frames[index] = Seen();
    return true;
}

bool take(void* user, int64_t index)
{
    RenderRun& r = *(RenderRun*)user;
    auto it = r.frames.find(index);
    if (it == r.frames.end()) {
        // The frame of a resize: the window takes its new size, and the swap
        // makes the next frame follow it.
        const Size s = r.resized == 1 ? WIDE : TALL;
        SDL_SetWindowSize(main_window, s.width, s.height);
        swap_buffers();
        return no_gl_error(index);
    }
    Seen& seen = it->second;
    const int w = screen_width;
    const int h = screen_height;
    seen.width = w;
    seen.height = h;
    std::vector<uint8_t> rgba((size_t)w * h * 4);
    read_frame_rgba(rgba.data());
    seen.hash = fnv1a(rgba.data(), rgba.size());
    if (r.focus_next) {
        // The depth-of-field shot of the frame, as the "f" key takes it.
        std::vector<uint8_t> rgb((size_t)w * h * 3);
        std::vector<float> depth((size_t)w * h);
        std::vector<uint8_t> bgr((size_t)w * h * 3);
        read_frame(rgb.data(), false);
        read_frame_pixels(FRAME_DEPTH, w, h, depth.data());
        focus_blur(rgb.data(), depth.data(), w, h, bgr.data());
        seen.focus_hash = fnv1a(bgr.data(), bgr.size());
    }
    return no_gl_error(index);
}

// The show rendered from `from` to `to` patterns in a child process of its
// own (a program starts the show once); its frames come back through a file.
Frames render_run(Size size, bool resizes, double from, double to)
{
    const std::string path = testing::TempDir() + "zirn_resize_" + std::to_string(getpid()) + "_" +
                             std::to_string(size.width) + "x" + std::to_string(size.height) +
                             (resizes ? "_resized" : "");
    fflush(stdout);
    fflush(stderr);
    const pid_t child = fork();
    if (child == 0) {
        RenderRun r;
        r.resizes = resizes;
        r.from = from;
        Options o;
        o.mode_width = size.width;
        o.mode_height = size.height;
        o.fps_num = 30;
        o.seed = 1;
        o.seed_given = true;
        o.to_pattern = to;
        FrameSink sink;
        sink.wants = wants;
        sink.take = take;
        sink.user = &r;
        bool ok = render_frames(o, sink) == 0;
        FILE* f = fopen(path.c_str(), "wb");
        ok = ok && f;
        for (const auto& e : r.frames)
            ok = ok && fprintf(f, "%lld %d %d %llu %llu\n", (long long)e.first, e.second.width, e.second.height,
                               (unsigned long long)e.second.hash, (unsigned long long)e.second.focus_hash) > 0;
        if (f) ok = fclose(f) == 0 && ok;
        _exit(ok ? 0 : 1);
    }
    int status = -1;
    EXPECT_GT(child, 0);
    if (child > 0) waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
        << size.width << "x" << size.height << (resizes ? " resized" : "") << ": the render failed";
    Frames frames;
    FILE* f = fopen(path.c_str(), "rb");
    if (f) {
        long long index = 0;
        unsigned long long hash = 0, focus = 0;
        Seen s;
        while (fscanf(f, "%lld %d %d %llu %llu", &index, &s.width, &s.height, &hash, &focus) == 5) {
            s.hash = hash;
            s.focus_hash = focus;
            frames[index] = s;
        }
        fclose(f);
    }
    unlink(path.c_str());
    return frames;
}

TEST(WindowResize, FramesAfterAResizeAreTheFramesOfAShowStartedAtTheNewSize)
{
    const Frames resized = render_run(START, true, WIDE_FROM, SHOW_TO);
    const Frames wide = render_run(WIDE, false, WIDE_FROM, TALL_FROM);
    const Frames tall = render_run(TALL, false, TALL_FROM, SHOW_TO);
    ASSERT_FALSE(resized.empty());
    int compared[2] = {0, 0}, same[2] = {0, 0}, focus_compared = 0, focus_same = 0;
    for (const auto& e : resized) {
        const bool after_tall = e.second.width == TALL.width && e.second.height == TALL.height;
        const Frames& fresh = after_tall ? tall : wide;
        const Size size = after_tall ? TALL : WIDE;
        EXPECT_EQ(e.second.width, size.width) << "frame " << e.first;
        EXPECT_EQ(e.second.height, size.height) << "frame " << e.first;
        const auto it = fresh.find(e.first);
        if (it == fresh.end()) {
            ADD_FAILURE() << "frame " << e.first << " not drawn by the show started at " << size.width << "x"
                          << size.height;
            continue;
        }
        compared[after_tall]++;
        same[after_tall] += it->second.hash == e.second.hash;
        EXPECT_EQ(it->second.hash, e.second.hash) << "frame " << e.first << " at " << size.width << "x" << size.height;
        if (e.second.focus_hash == 0) continue;
        focus_compared++;
        focus_same += it->second.focus_hash == e.second.focus_hash;
        EXPECT_EQ(it->second.focus_hash, e.second.focus_hash) << "depth-of-field shot of frame " << e.first;
    }
    printf("after the resize to %dx%d: %d of %d frames the same; to %dx%d: %d of %d; depth-of-field shots %d of %d\n",
           WIDE.width, WIDE.height, same[0], compared[0], TALL.width, TALL.height, same[1], compared[1], focus_same,
           focus_compared);
    // Each size saw frames, the first after its resize with its shot among them.
    EXPECT_GT(compared[0], 3);
    EXPECT_GT(compared[1], 3);
    EXPECT_EQ(focus_compared, 2);
}

}  // namespace
