// The settings dialog's rules: the state it opens in and what Run makes of
// the buttons. The dialog's window itself is the platform's.
#include "app/app.h"
#include "platform/platform.h"

DialogButtons initial_dialog_buttons(bool fullscreen_on, bool loop_on, int width, int height)
{
    DialogButtons buttons;
    buttons.mode_640x480 = width == 640 && height == 480;
    buttons.mode_800x600 = width == 800 && height == 600;
    buttons.mode_1024x768 = width == 1024 && height == 768;
    buttons.fullscreen = fullscreen_on;
    buttons.loop = loop_on;
    return buttons;
}

void apply_run_rules(const DialogButtons& buttons, bool& fullscreen_on, bool& loop_on, int& width, int& height)
{
    fullscreen_on = buttons.fullscreen;
    loop_on = buttons.loop;
    // Tested in this order, each checked one overwriting the size: the last
    // checked wins, and with none checked the size stays.
    if (buttons.mode_640x480) {
        width = 640;
        height = 480;
    }
    if (buttons.mode_800x600) {
        width = 800;
        height = 600;
    }
    if (buttons.mode_1024x768) {
        width = 1024;
        height = 768;
    }
}

int settings_dialog()
{
    DialogButtons buttons = initial_dialog_buttons(fullscreen, loop_music, screen_width, screen_height);
    const int result = run_settings_dialog(buttons);
    if (result == 1) apply_run_rules(buttons, fullscreen, loop_music, screen_width, screen_height);
    return result;
}
