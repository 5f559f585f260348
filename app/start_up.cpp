// Start-up: the settings, the dialog, the window, the noise textures, the
// random seed, the font and the first loading screen.
#include "app/app.h"
#include "assets/assets.h"
#include "platform/platform.h"
#include "render/render.h"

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

    // Made before seeding, so these texels are the same on every run.
    const int sides[4] = {32, 16, 8, 4};
    for (int i = 0; i < 4; i++)
        tex_noise[i] = make_noise_texture(sides[i], sides[i], 0, 255, make_vector(1, 1, 1), TEX_CLAMP);

    srand(command_line.seed_given ? command_line.seed : (uint32_t)performance_counter());

    create_font();
    draw_loading_screen();
}
