// The live loop and the offline renderer run the same show step: the frame the
// live loop draws for a music time is the frame the render writes for it,
// byte for byte, with the same seed. The live side is driven here through
// start_up, start_show and run_frame on the offline clock, set to each frame
// time the render visits, since the frames depend on every step before them
// (the analysis history and the director's random draws).
#include "app/app.h"
#include "audio/audio.h"
#include "capture/capture.h"
#include "platform/platform.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <map>
#include <vector>

namespace {

const int WIDTH = 64;
const int HEIGHT = 48;
const int64_t FPS = 10;
// The opening logo (pattern 0.3125) and a scene with the glow (pattern 2.34375).
const int64_t CHECKED[] = {20, 150};
const int64_t LAST = 150;

using Frames = std::map<int64_t, std::vector<uint8_t>>;

std::vector<uint8_t> frame_pixels()
{
    std::vector<uint8_t> bgr((size_t)WIDTH * HEIGHT * 3);
    read_frame(bgr.data(), true);
    return bgr;
}

Options show_options()
{
    Options o;
    o.mode_width = WIDTH;
    o.mode_height = HEIGHT;
    o.fullscreen = false;
    o.no_dialog = true;
    o.seed_given = true;
    o.seed = 7;
    o.fps_num = FPS;
    o.fps_den = 1;
    // Half a step past the last frame, so its rounding cannot drop it.
    o.to_pattern = ((double)LAST + 0.5) / (double)FPS / pattern_seconds();
    return o;
}

bool is_checked(int64_t index)
{
    for (int64_t c : CHECKED)
        if (c == index) return true;
    return false;
}

bool wants_checked(void*, int64_t index, const DirectorFrame&)
{
    return is_checked(index);
}

bool take_checked(void* user, int64_t index)
{
    (*(Frames*)user)[index] = frame_pixels();
    return true;
}

TEST(ShowStep, LiveFrameEqualsOfflineFrameOfTheSameTime)
{
    if (access(track_file, R_OK) != 0) GTEST_SKIP() << "no " << track_file << " in the working folder";
    Frames offline;
    FrameSink sink;
    sink.wants = wants_checked;
    sink.take = take_checked;
    sink.user = &offline;
    ASSERT_EQ(render_frames(show_options(), sink), 0);
    ASSERT_EQ(offline.size(), 2u);

    command_line = show_options();
    window_settle_ms = 0;
    start_up();
    start_show(command_line, true);
    Frames live;
    for (int64_t i = 0; i <= LAST; i++) {
        set_music_clock_ms(frame_time_ms(i, FPS, 1));
        run_frame();
        if (is_checked(i)) live[i] = frame_pixels();
        swap_buffers();
    }
    stop_music();
    close_window();

    for (int64_t c : CHECKED) {
        SCOPED_TRACE(c);
        ASSERT_EQ(live[c].size(), offline[c].size());
        EXPECT_TRUE(live[c] == offline[c]) << "the live frame differs from the offline frame";
        // A frame of one flat colour would pass the comparison without showing anything.
        bool varied = false;
        for (size_t k = 3; k < live[c].size() && !varied; k++) varied = live[c][k] != live[c][k % 3];
        EXPECT_TRUE(varied);
    }
}

}  // namespace
