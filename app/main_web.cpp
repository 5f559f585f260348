// Program entry in the browser. The page passes the start panel's choices as
// the command line (--mode, --seed, --loop, --no-dialog); the show then runs
// one pass of the main loop for every picture the browser shows. With ?t=P in
// the page's address it draws the one frame at pattern time P instead, the
// director stepped from 0 as the offline renderer steps it, and stops.
#include "app/app.h"
#include "audio/audio.h"
#include "platform/platform.h"
#include "render/render.h"  // read_frame_rgba

#include <cstdio>
#include <cstdlib>
#include <vector>

// Written only by save_png and take_still: the frame's pixels and the number of the next PNG.
static std::vector<uint8_t> frame_rgba;
static int png_count = 0;

// "s" (and F4, which the show reads as "s") also offers the frame as a PNG:
// the BMP the show writes stays in the page's memory.
static bool saves_png(const Message& m)
{
    return (m.message == WM_CHAR && (m.wparam & 0xFF) == 's') || (m.message == WM_KEYDOWN && m.wparam == VK_F4);
}

static void save_png()
{
    frame_rgba.resize((size_t)screen_width * (size_t)screen_height * 4u);
    read_frame_rgba(frame_rgba.data());
    char name[32];
    snprintf(name, sizeof name, "zirn%05d.png", png_count++);
    page_save_png(frame_rgba.data(), screen_width, screen_height, name);
}

static void end_show()
{
    if (music_live)
        stop_live();
    else
        stop_music();
    close_window();
    stop_page_loop();
}

// One pass of the main loop for each picture: the waiting messages, then a frame.
static void page_step()
{
    Message message;
    while (quit_requested.load() == 0 && peek_message(message)) {
        if (message.message == WM_QUIT) quit_requested.fetch_add(1);
        if (saves_png(message)) save_png();
        dispatch_message(message);
    }
    if (quit_requested.load() != 0) {
        end_show();
        return;
    }
    run_frame();
    swap_buffers();
    frames_drawn++;
    check_gl_error();
    if (command_line.frame_limit > 0 && frames_drawn >= command_line.frame_limit) quit_requested.fetch_add(1);
}

// The still: shown on the canvas and kept by the page.
static bool take_still(void*, int64_t)
{
    frame_rgba.resize((size_t)screen_width * (size_t)screen_height * 4u);
    read_frame_rgba(frame_rgba.data());
    swap_buffers();
    page_still_ready(frame_rgba.data(), screen_width, screen_height);
    return true;
}

static int draw_still(double pattern_time)
{
    Options o = command_line;
    o.from_pattern = pattern_time;
    o.to_pattern = pattern_time;
    FrameSink sink;
    sink.take = take_still;
    return render_frames(o, sink);
}

int main(int argc, char** argv)
{
    const int status = parse_command_line(argc, argv, command_line);
    if (status != 0) return status;
    const std::string still = page_parameter("t");
    if (!still.empty()) return draw_still(atof(still.c_str()));
    start_up();
    start_show(command_line, false);
    run_page_loop(page_step);
    return 0;
}
