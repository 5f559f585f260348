// The spine: start-up order, the message loop that doubles as the render
// loop and the shutdown order.
#include "app/app.h"
#include "audio/audio.h"  // stop_music
#include "platform/platform.h"

#include <csignal>
#include <cstdio>
#include <string>
#include <vector>

bool fullscreen = true;
bool loop_music = false;
int64_t frames_drawn = 0;

void run_main_loop()
{
    Message message;
    while (quit_requested.load() == 0) {
        if (peek_message(message)) {
            if (message.message == WM_QUIT) quit_requested.fetch_add(1);
            dispatch_message(message);
        } else {
            run_frame();
            swap_buffers();
            frames_drawn++;
            log_frame();
            check_gl_error();
            if (command_line.frame_limit > 0 && frames_drawn >= command_line.frame_limit) quit_requested.fetch_add(1);
        }
    }
}

// Ctrl+C, a polite kill and a closed terminal or session end the show
// through the quit flag: the loop finishes its pass and shuts down in order,
// exit code 0 (a render ends as interrupted). While the error box is up
// nothing reads the flag, and the process ends at once instead.
static void on_quit_signal(int)
{
    end_if_error_box_up();
    quit_requested.fetch_add(1);
}

void install_quit_signals()
{
#if defined(_WIN32) || defined(__EMSCRIPTEN__)
    // Ctrl+C in the console arrives as SIGINT on another thread (the browser sends none).
    signal(SIGINT, on_quit_signal);
    signal(SIGTERM, on_quit_signal);
#else
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    struct sigaction action {};
    action.sa_handler = on_quit_signal;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGHUP, &action, nullptr);
#endif
}

int run_show()
{
    start_up();
    if (!start_show(command_line, false)) {
        close_window();
        return 2;
    }
    run_main_loop();
    close_frame_log();
    if (music_live)
        stop_live();
    else
        stop_music();
    close_window();
    return 0;
}

int list_live_input_sources()
{
    std::vector<LiveSource> sources;
    std::string why;
    if (!list_live_sources(sources, why)) {
        fprintf(stderr, "zirn: %s\n", why.c_str());
        return 1;
    }
    // The name first, as --live takes it; the default output's monitor marked.
    printf("%-48s %s\n", LIVE_DEFAULT_SOURCE, "what the default output plays (the default)");
    for (const LiveSource& s : sources)
        printf("%-48s %s%s\n", printable_text(s.name).c_str(), printable_text(s.description).c_str(),
               s.is_default ? " (the default output's monitor)"
               : s.monitor  ? " (an output's monitor)"
                            : "");
    return fflush(stdout) == 0 ? 0 : 1;
}
