// Window, GL context, message queue, clock and message box: our stand-in for
// the desktop interfaces the show was written against, built on SDL2.
#pragma once

#include <SDL2/SDL.h>  // SDL_Window, SDL_GLContext
#include <cstdint>

// Message codes the window procedure sees (values of the desktop API the show
// was written for, so key tables keep their numbers).
enum : uint32_t {
    WM_DESTROY = 0x0002,
    WM_CLOSE = 0x0010,
    WM_QUIT = 0x0012,
    WM_KEYDOWN = 0x0100,
    WM_KEYUP = 0x0101,
    WM_CHAR = 0x0102,
    WM_SYSKEYDOWN = 0x0104,
    WM_SYSKEYUP = 0x0105,
};

// Virtual-key codes carried by WM_KEYDOWN. Letters carry their upper-case
// ASCII code, digits their ASCII code.
enum : uint32_t {
    VK_BACK = 0x08,
    VK_TAB = 0x09,
    VK_RETURN = 0x0D,
    VK_ESCAPE = 0x1B,
    VK_SPACE = 0x20,
    VK_PRIOR = 0x21,
    VK_NEXT = 0x22,
    VK_END = 0x23,
    VK_HOME = 0x24,
    VK_LEFT = 0x25,
    VK_UP = 0x26,
    VK_RIGHT = 0x27,
    VK_DOWN = 0x28,
    VK_INSERT = 0x2D,
    VK_DELETE = 0x2E,
    VK_NUMPAD0 = 0x60,
    VK_NUMPAD6 = 0x66,
    VK_NUMPAD9 = 0x69,
    VK_F1 = 0x70,
    VK_F4 = 0x73,
};

// One queued window message.
struct Message {
    uint32_t message = 0;
    uintptr_t wparam = 0;
    intptr_t lparam = 0;
};

// The window procedure: every dispatched message goes through it.
using WindowProc = intptr_t (*)(SDL_Window* window, uint32_t message, uintptr_t wparam, intptr_t lparam);

// Window state, written only by open_window and close_window.
extern SDL_Window* main_window;
extern SDL_GLContext gl_context;
extern int depth_bits;          // depth bits of the render target actually obtained
extern uint32_t frame_buffer;   // GL framebuffer object the show renders into (0 before open)
extern int frame_width;         // size of that render target in pixels
extern int frame_height;

// Milliseconds open_window waits before drawing anything (1000 for the show;
// tests and offline rendering set 0 before opening). Written by callers of open_window.
extern int window_settle_ms;

// Opens the one window with a compatibility GL context current on the calling
// thread and a width x height render target bound for drawing and reading.
// Returns null on any failure, leaving what was made for close_window.
SDL_Window* open_window(bool fullscreen, int width, int height, int color_bits, int depth_request,
                        const char* title, int x, int y, WindowProc proc);
// Presents the render target (scaled with black bars in fullscreen) and binds it again.
void swap_buffers();
// Undoes open_window; safe on a partly opened window and when nothing is open.
void close_window();
// True when a display is there to open a window on, or SDL_VIDEODRIVER was set on purpose.
bool display_available();

// Message queue, one message per call. Returns false when the queue is empty.
// WM_QUIT is delivered only after every other pending message.
bool peek_message(Message& message);
// Passes a message to the window procedure given to open_window.
intptr_t dispatch_message(const Message& message);
void post_message(uint32_t message, uintptr_t wparam, intptr_t lparam);
void post_quit_message(int exit_code);
// Default handling: WM_CLOSE destroys the window (WM_DESTROY reaches the
// procedure), Alt+F4 (WM_SYSKEYDOWN with VK_F4) closes it.
intptr_t def_window_proc(SDL_Window* window, uint32_t message, uintptr_t wparam, intptr_t lparam);
// Virtual-key code of an SDL key, 0 when the show has no code for it.
uint32_t virtual_key_from_sdl(SDL_Keycode key);

// High-resolution clock and sleep.
uint64_t performance_counter();
uint64_t performance_frequency();
void sleep_ms(int milliseconds);

// Modal error box with the error icon; skipped where there is no screen to show it on.
void show_error_box(const char* caption, const char* text);
