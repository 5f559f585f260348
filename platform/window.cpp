// The one window of the show on SDL2: GL context, offscreen render target,
// presentation, message queue, clock and error box.
#include "platform/platform.h"
#include "platform/render_target.h"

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
int frame_width = 0;
int frame_height = 0;
int window_settle_ms = 1000;

// Everything below is written only by this file.
static WindowProc window_procedure = nullptr;
static bool video_started = false;
static bool window_destroyed = false;
static bool window_fullscreen = false;
static std::deque<Message> message_queue;
static bool quit_posted = false;

bool display_available()
{
    const char* driver = getenv("SDL_VIDEODRIVER");
    if (driver && driver[0]) return true;
    const char* x11 = getenv("DISPLAY");
    const char* wayland = getenv("WAYLAND_DISPLAY");
    return (x11 && x11[0]) || (wayland && wayland[0]);
}

WindowHandle open_window(bool fullscreen, int width, int height, int color_bits, int depth_request,
                        const char* title, int x, int y, WindowProc proc)
{
    // SDL would fall back to its invisible offscreen driver; a show nobody can
    // see is a failure unless that driver was asked for.
    if (!display_available()) return nullptr;
    if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) return nullptr;
    video_started = true;
    window_procedure = proc;
    window_destroyed = false;
    window_fullscreen = fullscreen;
    message_queue.clear();
    quit_posted = false;

    const int channel_bits = color_bits >= 24 ? 8 : 5;
    SDL_GL_ResetAttributes();
    SDL_GL_SetAttribute(SDL_GL_RED_SIZE, channel_bits);
    SDL_GL_SetAttribute(SDL_GL_GREEN_SIZE, channel_bits);
    SDL_GL_SetAttribute(SDL_GL_BLUE_SIZE, channel_bits);
    SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
    SDL_GL_SetAttribute(SDL_GL_STENCIL_SIZE, 0);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_COMPATIBILITY);

    // Fullscreen keeps the desktop's mode: a borderless window over the whole
    // desktop, the show scaled into it by swap_buffers.
    uint32_t flags = SDL_WINDOW_OPENGL | SDL_WINDOW_SHOWN;
    if (fullscreen) flags |= SDL_WINDOW_FULLSCREEN_DESKTOP | SDL_WINDOW_BORDERLESS;
    const int depth_tries[3] = {depth_request, 24, 16};
    for (int i = 0; i < 3 && !main_window; i++) {
        SDL_GL_SetAttribute(SDL_GL_DEPTH_SIZE, depth_tries[i]);
        main_window = SDL_CreateWindow(title, fullscreen ? 0 : x, fullscreen ? 0 : y, width, height, flags);
    }
    if (!main_window) return nullptr;
    SDL_ShowCursor(fullscreen ? SDL_DISABLE : SDL_ENABLE);

    for (int i = 0; i < 3 && !gl_context; i++) {
        SDL_GL_SetAttribute(SDL_GL_DEPTH_SIZE, depth_tries[i]);
        gl_context = SDL_GL_CreateContext(main_window);
    }
    if (!gl_context) return nullptr;
    if (SDL_GL_MakeCurrent(main_window, gl_context) != 0) return nullptr;
    if (!create_render_target(width, height, depth_request)) return nullptr;
    SDL_StartTextInput();

    if (window_settle_ms > 0) SDL_Delay((uint32_t)window_settle_ms);
    return main_window;
}

// The render target goes to the window's drawable, scaled with black bars.
void swap_buffers()
{
    if (!main_window || !gl_context) return;
    int drawable_w = 0;
    int drawable_h = 0;
    SDL_GL_GetDrawableSize(main_window, &drawable_w, &drawable_h);
    present_render_target(drawable_w, drawable_h);
    SDL_GL_SwapWindow(main_window);
    bind_render_target();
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
        SDL_ShowCursor(SDL_ENABLE);
        SDL_StopTextInput();
        SDL_QuitSubSystem(SDL_INIT_VIDEO);
        video_started = false;
    }
    window_procedure = nullptr;
    frame_width = 0;
    frame_height = 0;
}

uint32_t virtual_key_from_sdl(SDL_Keycode key)
{
    if (key >= SDLK_a && key <= SDLK_z) return (uint32_t)('A' + (key - SDLK_a));
    if (key >= SDLK_0 && key <= SDLK_9) return (uint32_t)key;
    if (key >= SDLK_F1 && key <= SDLK_F12) return VK_F1 + (uint32_t)(key - SDLK_F1);
    if (key >= SDLK_KP_1 && key <= SDLK_KP_9) return VK_NUMPAD0 + 1 + (uint32_t)(key - SDLK_KP_1);
    switch (key) {
    case SDLK_KP_0: return VK_NUMPAD0;
    case SDLK_BACKSPACE: return VK_BACK;
    case SDLK_TAB: return VK_TAB;
    case SDLK_RETURN: return VK_RETURN;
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
    default: return 0;
    }
}

// Characters of typed text, one message per character. Codes above 0xFF have
// no 8-bit character and are dropped.
static void queue_text(const char* utf8)
{
    const unsigned char* s = (const unsigned char*)utf8;
    while (*s) {
        uint32_t code = *s++;
        int more = 0;
        if (code >= 0xF0) { code &= 0x07; more = 3; }
        else if (code >= 0xE0) { code &= 0x0F; more = 2; }
        else if (code >= 0xC0) { code &= 0x1F; more = 1; }
        for (; more > 0 && (*s & 0xC0) == 0x80; more--) code = (code << 6) | (*s++ & 0x3F);
        if (code <= 0xFF) message_queue.push_back(Message{WM_CHAR, code, 1});
    }
}

static void pump_events()
{
    SDL_Event event;
    while (video_started && SDL_PollEvent(&event)) {
        switch (event.type) {
        case SDL_KEYDOWN:
        case SDL_KEYUP: {
            const uint32_t key = virtual_key_from_sdl(event.key.keysym.sym);
            if (!key) break;
            const bool alt = (event.key.keysym.mod & KMOD_ALT) != 0;
            const bool down = event.type == SDL_KEYDOWN;
            const uint32_t kind = alt ? (down ? WM_SYSKEYDOWN : WM_SYSKEYUP) : (down ? WM_KEYDOWN : WM_KEYUP);
            // lParam bit 30: the key was already down (auto-repeat).
            const intptr_t lparam = 1 | (event.key.repeat ? (intptr_t)1 << 30 : 0);
            message_queue.push_back(Message{kind, key, lparam});
            break;
        }
        case SDL_TEXTINPUT:
            queue_text(event.text.text);
            break;
        case SDL_WINDOWEVENT:
            if (event.window.event == SDL_WINDOWEVENT_CLOSE) message_queue.push_back(Message{WM_CLOSE, 0, 0});
            break;
        case SDL_QUIT:
            // Ctrl+C in the terminal and the session closing us: close like the close box.
            message_queue.push_back(Message{WM_CLOSE, 0, 0});
            break;
        default:
            break;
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
    return errno == EEXIST && stat(path, &info) == 0 && S_ISDIR(info.st_mode);
}
