// Start-up: the settings, the dialog, the window, the noise textures, the
// random seed, the font and the first loading screen.
#include "app/app.h"
#include "platform/platform.h"

#include <cstdlib>

void start_up()
{
    // The dialog starts from the defaults as the command line changed them.
    fullscreen = command_line.fullscreen;
    screen_width = command_line.mode_width;
    screen_height = command_line.mode_height;
    loop_music = command_line.loop;

    if (!command_line.no_dialog) {
        const int result = settings_dialog();
        if (result == 0) exit(0);
    }

    if (!open_window(fullscreen, screen_width, screen_height, 32, 32, "ZIRN", 0, 0, window_proc))
        fatal_error("Init failed!");

    start_show_graphics(command_line.seed_given ? command_line.seed : (uint32_t)performance_counter());
}
