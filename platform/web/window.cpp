// The one window of the show in the browser: the page's canvas with a WebGL 2
// context, the offscreen render target the show draws into (exactly the
// chosen size), its presentation at the canvas's size with the picture's
// shape kept, the keys as window messages, the clock and the error box.
#include "platform/platform.h"
#include "platform/web/gl_local.h"

#include <emscripten.h>
#include <emscripten/html5.h>

#include <cerrno>
#include <cstring>
#include <deque>
#include <sys/stat.h>  // mkdir, stat

WindowHandle main_window = nullptr;
GlContextHandle gl_context = 0;
int depth_bits = 0;
uint32_t frame_buffer = 0;
uint32_t frame_texture = 0;
int frame_width = 0;
int frame_height = 0;
int window_settle_ms = 1000;
BufferBits window_bits;

// The page's canvas as the show's window handle (one exists).
struct WebCanvas {
    const char* selector = "#canvas";
};

// Everything below is written only by this file.
static WebCanvas canvas;
static WindowProc window_procedure = nullptr;
static bool window_destroyed = false;
static std::deque<Message> message_queue;
static bool quit_posted = false;
static uint32_t depth_buffer = 0;

bool display_available()
{
    return true;
}

// Window messages from the page's key events. The browser's key codes are the
// desktop's virtual-key codes (letters upper case, Escape 0x1B, Page Up 0x21,
// F4 0x73 ...); typed characters arrive as WM_CHAR.
static EM_BOOL on_key(int type, const EmscriptenKeyboardEvent* event, void*)
{
    const uint32_t key = event->keyCode;
    if (type == EMSCRIPTEN_EVENT_KEYPRESS) {
        if (event->charCode) message_queue.push_back(Message{WM_CHAR, event->charCode, 0});
        return EM_TRUE;
    }
    const bool down = type == EMSCRIPTEN_EVENT_KEYDOWN;
    const bool system = event->altKey || key == VK_F10 || key == VK_MENU;
    const uint32_t kind = down ? (system ? WM_SYSKEYDOWN : WM_KEYDOWN) : (system ? WM_SYSKEYUP : WM_KEYUP);
    message_queue.push_back(Message{kind, key, 0});
    // The browser keeps the keys that type text (so their characters come)
    // and those the show does not use; the show's own keys stay the show's.
    const bool own = key == VK_ESCAPE || key == VK_PRIOR || key == VK_NEXT || key == VK_HOME || key == VK_LEFT ||
                     key == VK_RIGHT || key == VK_F4;
    return own ? EM_TRUE : EM_FALSE;
}

static bool create_render_target(int width, int height)
{
    // A texture of the GL layer's own, so the show can write whole frames into it by its name.
    glGenTextures(1, &frame_texture);
    glBindTexture(GL_TEXTURE_2D, frame_texture);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, width, height, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    glBindTexture(GL_TEXTURE_2D, 0);
    const GLuint colour = gl_texture(frame_texture)->webgl;
    emscripten_glGenRenderbuffers(1, &depth_buffer);
    emscripten_glBindRenderbuffer(WEBGL_RENDERBUFFER, depth_buffer);
    emscripten_glRenderbufferStorage(WEBGL_RENDERBUFFER, WEBGL_DEPTH_COMPONENT24, width, height);
    emscripten_glGenFramebuffers(1, &frame_buffer);
    emscripten_glBindFramebuffer(WEBGL_FRAMEBUFFER, frame_buffer);
    emscripten_glFramebufferTexture2D(WEBGL_FRAMEBUFFER, WEBGL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, colour, 0);
    emscripten_glFramebufferRenderbuffer(WEBGL_FRAMEBUFFER, WEBGL_DEPTH_ATTACHMENT, WEBGL_RENDERBUFFER, depth_buffer);
    if (emscripten_glCheckFramebufferStatus(WEBGL_FRAMEBUFFER) != WEBGL_FRAMEBUFFER_COMPLETE) return false;
    frame_width = width;
    frame_height = height;
    depth_bits = 24;
    return true;
}

WindowHandle open_window(bool, int width, int height, int, int, const char*, int, int, WindowProc proc)
{
    EmscriptenWebGLContextAttributes attributes;
    emscripten_webgl_init_context_attributes(&attributes);
    attributes.majorVersion = 2;
    attributes.minorVersion = 0;
    attributes.alpha = EM_FALSE;
    attributes.depth = EM_FALSE;  // the render target has its own
    attributes.stencil = EM_FALSE;
    attributes.antialias = EM_FALSE;
    // The canvas keeps the last frame shown (a still stays on the page).
    attributes.preserveDrawingBuffer = EM_TRUE;
    const EMSCRIPTEN_WEBGL_CONTEXT_HANDLE context = emscripten_webgl_create_context(canvas.selector, &attributes);
    if (context <= 0 || emscripten_webgl_make_context_current(context) != EMSCRIPTEN_RESULT_SUCCESS) return nullptr;
    gl_context = (GlContextHandle)context;
    if (!create_render_target(width, height)) return nullptr;
    // The page's canvas has 8 bits a colour and no alpha, as a desktop window has.
    window_bits = BufferBits();
    window_bits.red = window_bits.green = window_bits.blue = 8;
    window_procedure = proc;
    window_destroyed = false;
    main_window = &canvas;
    emscripten_set_keydown_callback(EMSCRIPTEN_EVENT_TARGET_DOCUMENT, nullptr, EM_TRUE, on_key);
    emscripten_set_keyup_callback(EMSCRIPTEN_EVENT_TARGET_DOCUMENT, nullptr, EM_TRUE, on_key);
    emscripten_set_keypress_callback(EMSCRIPTEN_EVENT_TARGET_DOCUMENT, nullptr, EM_TRUE, on_key);
    // OpenGL's first viewport and scissor box are the window's.
    glViewport(0, 0, width, height);
    glScissor(0, 0, width, height);
    glEnable(GL_DITHER);
    return main_window;
}

void swap_buffers()
{
    gl_flush_batch();
    int w = 0;
    int h = 0;
    emscripten_get_canvas_element_size(canvas.selector, &w, &h);
    // The largest picture of the frame's shape that fits, centred between black bars.
    int shown_w = w;
    int shown_h = (int)((int64_t)w * frame_height / frame_width);
    if (shown_h > h) {
        shown_h = h;
        shown_w = (int)((int64_t)h * frame_width / frame_height);
    }
    const int x = (w - shown_w) / 2;
    const int y = (h - shown_h) / 2;
    emscripten_glBindFramebuffer(WEBGL_DRAW_FRAMEBUFFER, 0);
    emscripten_glBindFramebuffer(WEBGL_READ_FRAMEBUFFER, frame_buffer);
    const bool scissor = gl.s.scissor;
    if (scissor) emscripten_glDisable(GL_SCISSOR_TEST);
    emscripten_glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    emscripten_glClearColor(0.0f, 0.0f, 0.0f, 1.0f);
    if (shown_w != w || shown_h != h) emscripten_glClear(GL_COLOR_BUFFER_BIT);
    const bool same = shown_w == frame_width && shown_h == frame_height;
    emscripten_glBlitFramebuffer(0, 0, frame_width, frame_height, x, y, x + shown_w, y + shown_h, GL_COLOR_BUFFER_BIT,
                                 same ? GL_NEAREST : GL_LINEAR);
    // The show's own state again.
    if (scissor) emscripten_glEnable(GL_SCISSOR_TEST);
    const bool* m = gl.s.colour_mask;
    emscripten_glColorMask(m[0], m[1], m[2], m[3]);
    const float* c = gl.s.clear_colour;
    emscripten_glClearColor(c[0], c[1], c[2], c[3]);
    emscripten_glBindFramebuffer(WEBGL_FRAMEBUFFER, frame_buffer);
}

void close_window()
{
    if (!main_window) return;
    // The context stays, so the canvas keeps the last frame shown.
    if (frame_buffer) emscripten_glDeleteFramebuffers(1, &frame_buffer);
    if (depth_buffer) emscripten_glDeleteRenderbuffers(1, &depth_buffer);
    if (frame_texture) glDeleteTextures(1, &frame_texture);
    frame_buffer = 0;
    depth_buffer = 0;
    frame_texture = 0;
    emscripten_set_keydown_callback(EMSCRIPTEN_EVENT_TARGET_DOCUMENT, nullptr, EM_TRUE, nullptr);
    emscripten_set_keyup_callback(EMSCRIPTEN_EVENT_TARGET_DOCUMENT, nullptr, EM_TRUE, nullptr);
    emscripten_set_keypress_callback(EMSCRIPTEN_EVENT_TARGET_DOCUMENT, nullptr, EM_TRUE, nullptr);
    main_window = nullptr;
}

bool peek_message(Message& message)
{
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
        window_destroyed = true;
        if (window_procedure) window_procedure(window, WM_DESTROY, 0, 0);
    }
    return 0;
}

// The page's clock in microseconds (performance.now()).
uint64_t performance_counter()
{
    return (uint64_t)(emscripten_get_now() * 1000.0);
}

uint64_t performance_frequency()
{
    return 1000000;
}

// The page cannot wait without stopping everything: waiting is the browser's.
void sleep_ms(int) {}

EM_JS(void, show_page_error, (const char* caption, const char* text), {
    if (typeof zirnShowError == 'function') zirnShowError(UTF8ToString(caption), UTF8ToString(text));
});

void show_error_box(const char* caption, const char* text)
{
    show_page_error(caption, text);
}

void use_hidden_window()
{
    // The canvas is the page's either way.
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
