// The spine: start-up order, the message loop that doubles as the render
// loop, the frame driver and the shutdown order.
#include "app/app.h"
#include "assets/assets.h"
#include "audio/audio.h"
#include "geometry/geometry.h"
#include "overlay/overlay.h"
#include "platform/platform.h"
#include "render/render.h"
#include "scenes/scenes.h"

#include <GL/gl.h>
#include <csignal>

bool fullscreen = true;
bool loop_music = false;
int64_t frames_drawn = 0;

// The show's track and tempo.
static const char* const TRACK_FILE = "data/test1.mp3";
static const float TRACK_TEMPO = 150.0f;

const char* set_up_track(const Options& o, float* tempo)
{
    if (o.track_file.empty() && !(o.bpm > 0.0)) {
        *tempo = TRACK_TEMPO;
        return TRACK_FILE;
    }
    const char* file = o.track_file.empty() ? TRACK_FILE : o.track_file.c_str();
    prepare_track(file, (float)o.bpm);
    *tempo = show_track.tempo;
    return file;
}

void run_frame()
{
    // The music's pattern time, and the script's time at it (the same for our
    // own track; another track's length stretches the script's middle).
    const float p = music_time();
    analyse_music();
    const float t = script_time(p);
    // The pacing curve works in two-beat steps: eighths of a pattern.
    const float w = warp_time(t * 8.0f) * 0.125f;
    run_director(w, t);
    draw_overlay_layer(t);
}

void run_main_loop()
{
    Message message;
    while (quit_requested.load() == 0) {
        if (peek_message(message)) {
            if (message.message == WM_QUIT) quit_requested.fetch_add(1);
            dispatch_message(message);
        } else {
            run_frame();
            if (info_overlay_on) {
                // Read after the scene was drawn: the overlay runs slightly ahead of the frame.
                const int ms = music_time_ms();
                const float t = music_time();
                draw_info_overlay(t, ms);
            }
            swap_buffers();
            frames_drawn++;
            check_gl_error();
            if (command_line.frame_limit > 0 && frames_drawn >= command_line.frame_limit) quit_requested.fetch_add(1);
        }
    }
}

// Ctrl+C and a polite kill end the show through the quit flag: the loop
// finishes its pass and shuts down in order, exit code 0.
static void on_quit_signal(int)
{
    quit_requested.fetch_add(1);
}

void install_quit_signals()
{
#ifdef _WIN32
    // Ctrl+C in the console arrives as SIGINT on another thread.
    signal(SIGINT, on_quit_signal);
    signal(SIGTERM, on_quit_signal);
#else
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    struct sigaction action {};
    action.sa_handler = on_quit_signal;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
#endif
}

int run_show()
{
    start_up();
    build_objects();
    set_up_assets();
    float tempo = TRACK_TEMPO;
    const char* track = set_up_track(command_line, &tempo);
    start_music(track, tempo, loop_music);
    run_main_loop();
    stop_music();
    close_window();
    return 0;
}
