// The one window of the show on SDL2: GL context, offscreen render target,
// presentation, message queue, clock and error box.
#include "platform/platform.h"
#include "platform/render_target.h"

#include <GL/gl.h>  // the window's own buffer bits
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cerrno>
#include <deque>
#include <sys/stat.h>  // mkdir, stat

WindowHandle main_window = nullptr;
GlContextHandle gl_context = nullptr;
int depth_bits = 0;
uint32_t frame_buffer = 0;
uint32_t frame_texture = 0;
int frame_width = 0;
int frame_height = 0;
int window_settle_ms = 1000;
BufferBits window_bits;

// Everything below is written only by this file.
static WindowProc window_procedure = nullptr;
static bool video_started = false;
static bool window_destroyed = false;
static bool window_fullscreen = false;
// The fullscreen picture's height as asked (the width follows the screen's
// aspect); 0: the screen's own pixels.
static int fullscreen_picture_height = 0;
// Where the window was before it went fullscreen, for F11's way back.
static SDL_Rect windowed_place = {SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, 640, 480};
static std::deque<Message> message_queue;
static bool quit_posted = false;
// Modifiers as the last key event left them (SDL_Keymod bits); typed text
// that follows a key event was typed with these held.
static uint16_t key_modifiers = 0;
// Whether each keypad key (1..9, 0, point) went down typing its digit, so its
// key-up names the same key.
static bool keypad_typed_digit[11] = {false};

bool display_available()
{
    const char* driver = getenv("SDL_VIDEODRIVER");
    if (driver && driver[0]) return true;
    const char* x11 = getenv("DISPLAY");
    const char* wayland = getenv("WAYLAND_DISPLAY");
    return (x11 && x11[0]) || (wayland && wayland[0]);
}

// Whether SDL's video driver puts windows on a screen: the offscreen and dummy
// drivers count only when SDL_VIDEODRIVER asked for them (tests, benchmarks).
static bool shows_on_screen(const char* driver)
{
    if (!driver) return false;
    const char* asked = getenv("SDL_VIDEODRIVER");
    if (asked && asked[0]) return true;
    return strcmp(driver, "offscreen") != 0 && strcmp(driver, "dummy") != 0;
}

// Bits of one channel's mask.
static int mask_bits(uint32_t mask)
{
    int bits = 0;
    for (; mask; mask &= mask - 1) bits++;
    return bits;
}

// The colour depth the desktop gave the window: its default framebuffer (still
// bound), shown at no more than the desktop's own depth. An X server with the
// Composite extension gives a window 8 bits a colour on a 16-bit screen too,
// and shows it there in the screen's 5/6/5.
static void read_window_bits()
{
    GLint bits[6] = {0, 0, 0, 0, 0, 0};
    const GLenum names[6] = {GL_RED_BITS, GL_GREEN_BITS, GL_BLUE_BITS, GL_ALPHA_BITS, GL_DEPTH_BITS, GL_STENCIL_BITS};
    for (int i = 0; i < 6; i++) glGetIntegerv(names[i], &bits[i]);
    window_bits.red = bits[0];
    window_bits.green = bits[1];
    window_bits.blue = bits[2];
    window_bits.alpha = bits[3];
    window_bits.depth = bits[4];
    window_bits.stencil = bits[5];

    SDL_DisplayMode desktop;
    const int display = SDL_GetWindowDisplayIndex(main_window);
    int bpp = 0;
    uint32_t red = 0, green = 0, blue = 0, alpha = 0;
    if (display < 0 || SDL_GetDesktopDisplayMode(display, &desktop) != 0) return;
    if (!SDL_PixelFormatEnumToMasks(desktop.format, &bpp, &red, &green, &blue, &alpha) || !red || !green || !blue)
        return;
    window_bits.red = std::min(window_bits.red, mask_bits(red));
    window_bits.green = std::min(window_bits.green, mask_bits(green));
    window_bits.blue = std::min(window_bits.blue, mask_bits(blue));
}

// The render target follows the window's drawable (see follow_drawable).
static bool follow_window()
{
    int drawable_w = 0, drawable_h = 0;
    SDL_GL_GetDrawableSize(main_window, &drawable_w, &drawable_h);
    return follow_drawable(drawable_w, drawable_h, window_fullscreen ? fullscreen_picture_height : -1);
}

// The whole of the display the window is on, in the desktop's coordinates.
static SDL_Rect display_bounds(int display)
{
    SDL_Rect bounds = {0, 0, 640, 480};
    if (display < 0 || SDL_GetDisplayBounds(display, &bounds) != 0) SDL_GetDisplayBounds(0, &bounds);
    return bounds;
}

WindowHandle open_window(bool fullscreen, int width, int height, int color_bits, int depth_request, const char* title,
                         int x, int y, WindowProc proc)
{
    // SDL would fall back to its invisible offscreen driver; a show nobody can
    // see is a failure unless that driver was asked for.
    if (!display_available()) return nullptr;
    if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) return nullptr;
    video_started = true;
    // When DISPLAY names a server that cannot be reached (one that is going
    // away, say), SDL falls back to a driver that shows nothing.
    if (!shows_on_screen(SDL_GetCurrentVideoDriver())) return nullptr;
    window_procedure = proc;
    window_destroyed = false;
    window_fullscreen = fullscreen;
    fullscreen_picture_height = height;
    message_queue.clear();
    quit_posted = false;
    key_modifiers = 0;

    SDL_GL_ResetAttributes();
    SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
    SDL_GL_SetAttribute(SDL_GL_STENCIL_SIZE, 0);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_COMPATIBILITY);

    // Fullscreen keeps the desktop's mode: a borderless window made the size
    // of the whole display, so that it covers it with no window manager too
    // (one that is there makes it fullscreen as well), the picture drawn at
    // the display's aspect. Windowed, the window can be resized and
    // maximised; a size of 0 (the screen's own pixels) opens it maximised.
    // Either way the picture is drawn at the drawable's pixels, which on a
    // scaled desktop are more than its points.
    const SDL_Rect screen = display_bounds(0);
    uint32_t flags = SDL_WINDOW_OPENGL | SDL_WINDOW_SHOWN | SDL_WINDOW_ALLOW_HIGHDPI;
    int left = x, top = y, outer_w = width, outer_h = height;
    windowed_place = {SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, width > 0 ? width : 640,
                      height > 0 ? height : 480};
    if (fullscreen) {
        flags |= SDL_WINDOW_FULLSCREEN_DESKTOP | SDL_WINDOW_BORDERLESS;
        left = screen.x;
        top = screen.y;
        outer_w = screen.w;
        outer_h = screen.h;
    } else {
        flags |= SDL_WINDOW_RESIZABLE;
        if (width <= 0 || height <= 0) {
            flags |= SDL_WINDOW_MAXIMIZED;
            outer_w = screen.w;
            outer_h = screen.h;
        }
    }
    // Colour: 8 bits a channel for 24 or 32 colour bits where the desktop has
    // them, else the closest it has (a 16-bit desktop gives 5/6/5), which the
    // loading screen then finds too shallow. Depth: the request, then 24, then 16.
    const int channel_tries[2] = {color_bits >= 24 ? 8 : 5, 1};
    const int depth_tries[3] = {depth_request, 24, 16};
    for (int c = 0; c < 2 && !main_window; c++) {
        SDL_GL_SetAttribute(SDL_GL_RED_SIZE, channel_tries[c]);
        SDL_GL_SetAttribute(SDL_GL_GREEN_SIZE, channel_tries[c]);
        SDL_GL_SetAttribute(SDL_GL_BLUE_SIZE, channel_tries[c]);
        for (int i = 0; i < 3 && !main_window; i++) {
            SDL_GL_SetAttribute(SDL_GL_DEPTH_SIZE, depth_tries[i]);
            main_window = SDL_CreateWindow(title, left, top, outer_w, outer_h, flags);
        }
    }
    if (!main_window) return nullptr;
    SDL_ShowCursor(fullscreen ? SDL_DISABLE : SDL_ENABLE);
    // The screen stays on while the show runs for hours (the screensaver and
    // display sleep held off, also where SDL_VIDEO_ALLOW_SCREENSAVER asks
    // otherwise); close_window lets them be again.
    SDL_DisableScreenSaver();

    for (int i = 0; i < 3 && !gl_context; i++) {
        SDL_GL_SetAttribute(SDL_GL_DEPTH_SIZE, depth_tries[i]);
        gl_context = SDL_GL_CreateContext(main_window);
    }
    if (!gl_context) return nullptr;
    if (SDL_GL_MakeCurrent(main_window, gl_context) != 0) return nullptr;
    read_window_bits();
    int drawable_w = 0, drawable_h = 0;
    SDL_GL_GetDrawableSize(main_window, &drawable_w, &drawable_h);
    if (!create_window_render_target(drawable_w, drawable_h, fullscreen ? height : -1, depth_request)) return nullptr;
    SDL_StartTextInput();

    if (window_settle_ms > 0) SDL_Delay((uint32_t)window_settle_ms);
    return main_window;
}

void set_window_fullscreen(bool on)
{
    if (!main_window || on == window_fullscreen) return;
    if (on) {
        // Made the display's size first, where it is, as for a window opened
        // fullscreen: no window manager needed.
        SDL_GetWindowPosition(main_window, &windowed_place.x, &windowed_place.y);
        SDL_GetWindowSize(main_window, &windowed_place.w, &windowed_place.h);
        const SDL_Rect screen = display_bounds(SDL_GetWindowDisplayIndex(main_window));
        SDL_SetWindowBordered(main_window, SDL_FALSE);
        SDL_SetWindowPosition(main_window, screen.x, screen.y);
        SDL_SetWindowSize(main_window, screen.w, screen.h);
        SDL_SetWindowFullscreen(main_window, SDL_WINDOW_FULLSCREEN_DESKTOP);
    } else {
        SDL_SetWindowFullscreen(main_window, 0);
        SDL_SetWindowBordered(main_window, SDL_TRUE);
        SDL_SetWindowResizable(main_window, SDL_TRUE);
        SDL_SetWindowSize(main_window, windowed_place.w, windowed_place.h);
        SDL_SetWindowPosition(main_window, windowed_place.x, windowed_place.y);
    }
    window_fullscreen = on;
    SDL_ShowCursor(on ? SDL_DISABLE : SDL_ENABLE);
    // The next frame is drawn at the new size.
    if (!follow_window()) fatal_error("Init failed!");
}

// The render target goes to the window's drawable, scaled to fill it; the
// next frame is drawn at the drawable's size when that changed.
void swap_buffers()
{
    if (!main_window || !gl_context) return;
    int drawable_w = 0;
    int drawable_h = 0;
    SDL_GL_GetDrawableSize(main_window, &drawable_w, &drawable_h);
    present_render_target(drawable_w, drawable_h);
    SDL_GL_SwapWindow(main_window);
    bind_render_target();
    if (!follow_window()) fatal_error("Init failed!");
}

void close_window()
{
    if (gl_context) {
        delete_render_target();
        SDL_GL_MakeCurrent(main_window, nullptr);
        SDL_GL_DeleteContext(gl_context);
        gl_context = nullptr;
    }
    if (main_window) {
        SDL_DestroyWindow(main_window);
        main_window = nullptr;
    }
    if (video_started) {
        SDL_EnableScreenSaver();
        SDL_ShowCursor(SDL_ENABLE);
        SDL_StopTextInput();
        SDL_QuitSubSystem(SDL_INIT_VIDEO);
        video_started = false;
    }
    window_procedure = nullptr;
    window_bits = BufferBits();
    frame_width = 0;
    frame_height = 0;
}

// The keypad's keys with NumLock off, 1 to 9 (index 0 unused): End, Down,
// Page Down, Left, Clear, Right, Home, Up, Page Up.
static const uint32_t KEYPAD_NAVIGATION[10] = {VK_INSERT, VK_END,   VK_DOWN, VK_NEXT, VK_LEFT,
                                               VK_CLEAR,  VK_RIGHT, VK_HOME, VK_UP,   VK_PRIOR};

uint32_t virtual_key_from_sdl(SDL_Keycode key, bool keypad_digits)
{
    if (key >= SDLK_KP_1 && key <= SDLK_KP_9) {
        const uint32_t digit = 1 + (uint32_t)(key - SDLK_KP_1);
        return keypad_digits ? VK_NUMPAD0 + digit : KEYPAD_NAVIGATION[digit];
    }
    if (key == SDLK_KP_0) return keypad_digits ? VK_NUMPAD0 : VK_INSERT;
    if (key == SDLK_KP_PERIOD) return keypad_digits ? VK_DECIMAL : VK_DELETE;
    if (key >= SDLK_a && key <= SDLK_z) return (uint32_t)('A' + (key - SDLK_a));
    if (key >= SDLK_0 && key <= SDLK_9) return (uint32_t)key;
    if (key >= SDLK_F1 && key <= SDLK_F12) return VK_F1 + (uint32_t)(key - SDLK_F1);
    switch (key) {
    case SDLK_BACKSPACE: return VK_BACK;
    case SDLK_TAB: return VK_TAB;
    case SDLK_RETURN: return VK_RETURN;
    case SDLK_KP_ENTER: return VK_RETURN;
    case SDLK_ESCAPE: return VK_ESCAPE;
    case SDLK_SPACE: return VK_SPACE;
    case SDLK_PAGEUP: return VK_PRIOR;
    case SDLK_PAGEDOWN: return VK_NEXT;
    case SDLK_END: return VK_END;
    case SDLK_HOME: return VK_HOME;
    case SDLK_LEFT: return VK_LEFT;
    case SDLK_UP: return VK_UP;
    case SDLK_RIGHT: return VK_RIGHT;
    case SDLK_DOWN: return VK_DOWN;
    case SDLK_INSERT: return VK_INSERT;
    case SDLK_DELETE: return VK_DELETE;
    case SDLK_LSHIFT:
    case SDLK_RSHIFT: return VK_SHIFT;
    case SDLK_LCTRL:
    case SDLK_RCTRL: return VK_CONTROL;
    case SDLK_LALT:
    case SDLK_RALT: return VK_MENU;
    default: return 0;
    }
}

uint32_t key_message_kind(uint32_t virtual_key, uint16_t modifiers, bool down)
{
    // Alt's own release is a system key too: Alt was down when it began.
    const bool system = (modifiers & KMOD_ALT) || virtual_key == VK_F10 || virtual_key == VK_MENU;
    if (system) return down ? WM_SYSKEYDOWN : WM_SYSKEYUP;
    return down ? WM_KEYDOWN : WM_KEYUP;
}

// Characters of typed text, one message per character: WM_CHAR, or
// WM_SYSCHAR when typed with Alt held. Codes above 0xFF have no 8-bit
// character and are dropped.
static void queue_text(const char* utf8)
{
    const uint32_t kind = (key_modifiers & KMOD_ALT) ? WM_SYSCHAR : WM_CHAR;
    const unsigned char* s = (const unsigned char*)utf8;
    while (*s) {
        uint32_t code = *s++;
        int more = 0;
        if (code >= 0xF0) {
            code &= 0x07;
            more = 3;
        } else if (code >= 0xE0) {
            code &= 0x0F;
            more = 2;
        } else if (code >= 0xC0) {
            code &= 0x1F;
            more = 1;
        }
        for (; more > 0 && (*s & 0xC0) == 0x80; more--) code = (code << 6) | (*s++ & 0x3F);
        if (code <= 0xFF) message_queue.push_back(Message{kind, code, 1});
    }
}

static bool is_keypad_key(SDL_Keycode key)
{
    return (key >= SDLK_KP_1 && key <= SDLK_KP_0) || key == SDLK_KP_PERIOD;
}

// typed: the desktop typed a character for this key-down (the next event is
// its text), which for a keypad key means NumLock is on.
static void queue_key(const SDL_KeyboardEvent& event, bool typed)
{
    key_modifiers = event.keysym.mod;
    const bool down = event.type == SDL_KEYDOWN;
    // A keypad key goes up as the key it went down as.
    bool keypad_digits = typed;
    if (is_keypad_key(event.keysym.sym)) {
        const size_t slot = event.keysym.sym == SDLK_KP_PERIOD ? 10 : (size_t)(event.keysym.sym - SDLK_KP_1);
        if (down)
            keypad_typed_digit[slot] = typed;
        else
            keypad_digits = keypad_typed_digit[slot];
    }
    const uint32_t key = virtual_key_from_sdl(event.keysym.sym, keypad_digits);
    if (!key) return;
    // lParam bit 30: the key was already down (auto-repeat).
    const intptr_t lparam = 1 | (event.repeat ? (intptr_t)1 << 30 : 0);
    message_queue.push_back(Message{key_message_kind(key, event.keysym.mod, down), key, lparam});
    // Ctrl with a letter types its control character (Ctrl+S is 0x13), which
    // SDL leaves out of its text; with Alt also held nothing is typed.
    const bool ctrl_only = (event.keysym.mod & KMOD_CTRL) && !(event.keysym.mod & KMOD_ALT);
    if (down && ctrl_only && key >= 'A' && key <= 'Z') message_queue.push_back(Message{WM_CHAR, key & 0x1F, lparam});
}

static void pump_events()
{
    SDL_Event event;
    while (video_started && SDL_PollEvent(&event)) {
        switch (event.type) {
        case SDL_KEYDOWN:
        case SDL_KEYUP: {
            // The text of a key-down follows it at once in SDL's queue.
            SDL_Event next;
            const bool typed = event.type == SDL_KEYDOWN &&
                               SDL_PeepEvents(&next, 1, SDL_PEEKEVENT, SDL_FIRSTEVENT, SDL_LASTEVENT) == 1 &&
                               next.type == SDL_TEXTINPUT;
            queue_key(event.key, typed);
            break;
        }
        case SDL_TEXTINPUT: queue_text(event.text.text); break;
        case SDL_WINDOWEVENT:
            if (event.window.event == SDL_WINDOWEVENT_CLOSE) message_queue.push_back(Message{WM_CLOSE, 0, 0});
            break;
        case SDL_QUIT:
            // Ctrl+C in the terminal and the session closing us: close like the close box.
            message_queue.push_back(Message{WM_CLOSE, 0, 0});
            break;
        default: break;
        }
    }
}

bool peek_message(Message& message)
{
    pump_events();
    if (!message_queue.empty()) {
        message = message_queue.front();
        message_queue.pop_front();
        return true;
    }
    if (quit_posted) {
        quit_posted = false;
        message = Message{WM_QUIT, 0, 0};
        return true;
    }
    return false;
}

intptr_t dispatch_message(const Message& message)
{
    if (window_procedure) return window_procedure(main_window, message.message, message.wparam, message.lparam);
    return def_window_proc(main_window, message.message, message.wparam, message.lparam);
}

void post_message(uint32_t message, uintptr_t wparam, intptr_t lparam)
{
    message_queue.push_back(Message{message, wparam, lparam});
}

void post_quit_message(int)
{
    quit_posted = true;
}

intptr_t def_window_proc(WindowHandle window, uint32_t message, uintptr_t wparam, intptr_t)
{
    if (message == WM_SYSKEYDOWN && wparam == VK_F4) {
        post_message(WM_CLOSE, 0, 0);
    } else if (message == WM_CLOSE && !window_destroyed) {
        // The window goes away at once; the procedure hears of it as WM_DESTROY.
        window_destroyed = true;
        if (window) SDL_HideWindow(window);
        if (window_procedure) window_procedure(window, WM_DESTROY, 0, 0);
    }
    return 0;
}

uint64_t performance_counter()
{
    return SDL_GetPerformanceCounter();
}

uint64_t performance_frequency()
{
    return SDL_GetPerformanceFrequency();
}

void sleep_ms(int milliseconds)
{
    SDL_Delay(milliseconds > 0 ? (uint32_t)milliseconds : 0);
}

void show_error_box(const char* caption, const char* text)
{
    // With no screen (no display, or the offscreen driver of tests and
    // offline rendering) the box could only hang or fail: standard error has the text.
    if (!display_available()) return;
    const char* driver = video_started ? SDL_GetCurrentVideoDriver() : getenv("SDL_VIDEODRIVER");
    if (driver && (strcmp(driver, "offscreen") == 0 || strcmp(driver, "dummy") == 0)) return;
    SDL_ShowSimpleMessageBox(SDL_MESSAGEBOX_ERROR, caption, text, nullptr);
}

void use_hidden_window()
{
    // SDL's offscreen driver: a GL context with no window on any screen.
    setenv("SDL_VIDEODRIVER", "offscreen", 1);
}

bool make_folder(const char* path)
{
    struct stat info {};
    if (mkdir(path, 0777) == 0) return true;
    if (errno != EEXIST) return false;
    if (stat(path, &info) == 0 && S_ISDIR(info.st_mode)) return true;
    errno = ENOTDIR;
    return false;
}
