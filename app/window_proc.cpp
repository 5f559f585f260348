// The window procedure: quitting while the show runs. (Keys come later.)
#include "app/app.h"
#include "platform/window.h"

#include <cmath>

int info_overlay_on = 0;
float xpos = 0.0f, ypos = 0.0f, zpos = 0.0f, xrot = 0.0f, yrot = 0.0f;

float integer_part(float x)
{
    const double v = x;
    return (float)(v - fmod(v, 1.0));
}

intptr_t window_proc(SDL_Window* window, uint32_t message, uintptr_t wparam, intptr_t lparam)
{
    if (message == WM_DESTROY) post_quit_message(0);
    if (message == WM_KEYDOWN && wparam == VK_ESCAPE) quit_requested.fetch_add(1);
    return def_window_proc(window, message, wparam, lparam);
}
