// The window procedure: the show's keyboard commands, F11 between fullscreen
// and windowed, and the quit on close.
#include "app/app.h"
#include "audio/audio.h"
#include "capture/capture.h"
#include "platform/platform.h"
#include "render/render.h"  // yrot

#include <cmath>

// Written only by window_proc.
int info_overlay_on = 0;

// Written only by tests, which point them elsewhere to watch the seeks.
float (*key_music_time)() = music_time;
int (*key_seek_music)(float pattern_time) = seek_music;

float integer_part(float x)
{
    const double v = x;
    return (float)(v - fmod(v, 1.0));
}

// Seeks by whole patterns (16 beats) from the integer part of the current time.
static void seek_patterns(int step)
{
    const int n = (int)integer_part(key_music_time());
    key_seek_music((float)(n + step));
}

// The character commands. The byte counts as signed, so codes from 0x80 up
// never match; WM_KEYDOWN brings its virtual-key code here too, which is how
// F4 (0x73), keypad 9 (0x69) and keypad 6 (0x66) act as "s", "i" and "f".
static void run_character_command(uintptr_t wparam)
{
    int code = (int)(wparam & 0xFF);
    if (code >= 0x80) code -= 0x100;
    switch (code) {
    case 0x66: take_focus_shot(); break;
    case 0x69: info_overlay_on = 1 - info_overlay_on; break;
    case 0x73: take_screenshot(); break;
    default: break;
    }
}

intptr_t window_proc(WindowHandle window, uint32_t message, uintptr_t wparam, intptr_t lparam)
{
    if (message == WM_DESTROY) {
        post_quit_message(0);
    } else if (message == WM_KEYDOWN) {
        // Auto-repeat arrives as further key-downs, so a held Page Down keeps paging.
        switch (wparam) {
        case VK_ESCAPE:
            // On a live input the first Escape starts the closing, the second ends at once.
            if (music_live && !live_closing())
                begin_live_closing();
            else
                quit_requested.fetch_add(1);
            break;
        case VK_PRIOR: seek_patterns(-1); break;
        case VK_NEXT: seek_patterns(1); break;
        case VK_HOME: key_seek_music(0.0f); break;
        case VK_LEFT: yrot = yrot + 1.0f; break;
        case VK_RIGHT: yrot = yrot - 1.0f; break;
        case VK_F11:
            // Not while held: one switch per press.
            if (!(lparam & ((intptr_t)1 << 30))) {
                fullscreen = !fullscreen;
                set_window_fullscreen(fullscreen);
            }
            break;
        default: break;
        }
        run_character_command(wparam);
    } else if (message == WM_CHAR) {
        run_character_command(wparam);
    }
    return def_window_proc(window, message, wparam, lparam);
}
