// The one window of the show on Win32 and WGL: window class and window, pixel
// format, GL context, offscreen render target, presentation, the message
// queue, the clock and the error box.
#include "platform/platform.h"
#include "platform/render_target.h"
#include "platform/win32/win32_local.h"

#include <windows.h>

#include <GL/gl.h>
#include <cerrno>
#include <direct.h>  // _mkdir

WindowHandle main_window = nullptr;
GlContextHandle gl_context = nullptr;
int depth_bits = 0;
BufferBits window_bits;  // written only by open_window
uint32_t frame_buffer = 0;
uint32_t frame_texture = 0;
int frame_width = 0;
int frame_height = 0;
int window_settle_ms = 1000;

HDC window_dc = nullptr;

// Everything below is written only by this file.
static WNDCLASSA window_class;
static bool class_registered = false;
static WindowProc window_procedure = nullptr;
static bool cursor_hidden = false;
static bool window_hidden = false;  // set by use_hidden_window
static bool window_fullscreen = false;
// The fullscreen picture's height as asked (the width follows the screen's
// aspect); 0: the screen's own pixels.
static int fullscreen_picture_height = 0;
// Where the window was before it went fullscreen, for F11's way back.
static WINDOWPLACEMENT windowed_placement = {};
static bool windowed_placement_known = false;
// The client area's size the picture last followed. A window's client area
// can come out other than asked (a desktop smaller than the window); the
// picture keeps the size asked for until the client area changes.
static int followed_w = 0, followed_h = 0;
// A window that can be resized and maximised; fullscreen a bare popup.
static const DWORD WINDOWED_STYLE = WS_OVERLAPPEDWINDOW;
// The message peek_message took, kept whole (its window and time) for dispatch_message.
static MSG taken_message;

// Every message of the show's window reaches the shared window procedure,
// which hands what it does not handle to def_window_proc. Messages sent while
// the window is being made arrive before the procedure is known.
static LRESULT CALLBACK class_window_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam)
{
    if (message == WM_DESTROY && window == main_window) main_window = nullptr;
    // The screen stays on while the show runs: no screensaver, no monitor power-down.
    const WPARAM command = wparam & 0xFFF0;
    if (message == WM_SYSCOMMAND && (command == SC_SCREENSAVE || command == SC_MONITORPOWER)) return 0;
    if (window_procedure) return (LRESULT)window_procedure(window, message, wparam, lparam);
    return DefWindowProcA(window, message, wparam, lparam);
}

bool display_available()
{
    return true;  // a Windows session always has a desktop
}

// The whole monitor the window is on (the primary one before there is a window).
static RECT monitor_rect(HWND window)
{
    HMONITOR monitor = window ? MonitorFromWindow(window, MONITOR_DEFAULTTOPRIMARY)
                              : MonitorFromPoint(POINT{0, 0}, MONITOR_DEFAULTTOPRIMARY);
    MONITORINFO info = {};
    info.cbSize = sizeof info;
    if (monitor && GetMonitorInfoA(monitor, &info)) return info.rcMonitor;
    return RECT{0, 0, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)};
}

// The client area's size in pixels; left as it is when there is none.
static void client_size(int& width, int& height)
{
    RECT client = {};
    if (main_window && GetClientRect(main_window, &client)) {
        width = client.right - client.left;
        height = client.bottom - client.top;
    }
}

// The pixel format: double-buffered RGBA, 24 bits of colour, depth as asked
// and then 24 and 16 bits; no alpha, stencil or accumulation buffers.
static bool set_pixel_format(int color_bits, int depth_request)
{
    const int depth_tries[3] = {depth_request, 24, 16};
    for (int i = 0; i < 3; i++) {
        PIXELFORMATDESCRIPTOR wanted = {};
        wanted.nSize = sizeof wanted;
        wanted.nVersion = 1;
        wanted.dwFlags = PFD_DRAW_TO_WINDOW | PFD_SUPPORT_OPENGL | PFD_DOUBLEBUFFER;
        wanted.iPixelType = PFD_TYPE_RGBA;
        wanted.cColorBits = (BYTE)(color_bits >= 24 ? 24 : color_bits);
        wanted.cDepthBits = (BYTE)depth_tries[i];
        wanted.iLayerType = PFD_MAIN_PLANE;
        const int format = ChoosePixelFormat(window_dc, &wanted);
        if (format == 0) continue;
        PIXELFORMATDESCRIPTOR got = {};
        DescribePixelFormat(window_dc, format, sizeof got, &got);
        // A format without the depth asked for is tried again with less.
        if (got.cDepthBits < depth_tries[i] && i < 2) continue;
        return SetPixelFormat(window_dc, format, &wanted) != FALSE;
    }
    return false;
}

WindowHandle open_window(bool fullscreen, int width, int height, int color_bits, int depth_request, const char* title,
                         int x, int y, WindowProc proc)
{
    HINSTANCE instance = GetModuleHandleA(nullptr);
    if (!class_registered) {
        window_class = WNDCLASSA();
        window_class.style = CS_OWNDC;
        window_class.lpfnWndProc = class_window_proc;
        window_class.hInstance = instance;
        // The program's own icon is for the file; the window shows the system's.
        window_class.hIcon = LoadIconA(nullptr, IDI_WINLOGO);
        window_class.hCursor = LoadCursorA(nullptr, IDC_ARROW);
        window_class.hbrBackground = (HBRUSH)GetStockObject(BLACK_BRUSH);
        window_class.lpszClassName = "ZIRN";
        if (!RegisterClassA(&window_class)) return nullptr;
        class_registered = true;
    }
    window_procedure = proc;
    window_fullscreen = fullscreen;
    fullscreen_picture_height = height;
    windowed_placement_known = false;
    // The window's pixels are the screen's on a scaled desktop too, rather
    // than points the desktop would stretch.
    SetProcessDPIAware();

    // Fullscreen keeps the desktop's mode: a borderless window over the whole
    // monitor, the picture drawn at its aspect. Windowed, the client area is
    // the mode's size (a size of 0: maximised), and the window can be resized
    // and maximised; the picture follows its client area.
    DWORD style = WINDOWED_STYLE;
    int left = x;
    int top = y;
    int outer_w = width;
    int outer_h = height;
    const RECT monitor = monitor_rect(nullptr);
    if (fullscreen) {
        style = WS_POPUP;
        left = monitor.left;
        top = monitor.top;
        outer_w = monitor.right - monitor.left;
        outer_h = monitor.bottom - monitor.top;
    } else {
        RECT frame = {0, 0, width > 0 ? width : 640, height > 0 ? height : 480};
        AdjustWindowRectEx(&frame, style, FALSE, 0);
        outer_w = frame.right - frame.left;
        outer_h = frame.bottom - frame.top;
    }
    main_window =
        CreateWindowExA(0, "ZIRN", title, style, left, top, outer_w, outer_h, nullptr, nullptr, instance, nullptr);
    if (!main_window) return nullptr;

    if (!window_hidden) {
        // The display and the system kept awake until close_window.
        SetThreadExecutionState(ES_CONTINUOUS | ES_DISPLAY_REQUIRED | ES_SYSTEM_REQUIRED);
        if (fullscreen) ShowCursor(FALSE);
        cursor_hidden = fullscreen;
        ShowWindow(main_window, !fullscreen && (width <= 0 || height <= 0) ? SW_SHOWMAXIMIZED : SW_SHOWNORMAL);
        UpdateWindow(main_window);
        SetForegroundWindow(main_window);
        SetFocus(main_window);
    }

    window_dc = GetDC(main_window);
    if (!window_dc) return nullptr;
    if (!set_pixel_format(color_bits, depth_request)) return nullptr;
    gl_context = wglCreateContext(window_dc);
    if (!gl_context) return nullptr;
    if (!wglMakeCurrent(window_dc, gl_context)) return nullptr;
    // The pixel format's own buffers, before the render target takes over.
    glGetIntegerv(GL_RED_BITS, &window_bits.red);
    glGetIntegerv(GL_GREEN_BITS, &window_bits.green);
    glGetIntegerv(GL_BLUE_BITS, &window_bits.blue);
    glGetIntegerv(GL_ALPHA_BITS, &window_bits.alpha);
    glGetIntegerv(GL_DEPTH_BITS, &window_bits.depth);
    glGetIntegerv(GL_STENCIL_BITS, &window_bits.stencil);
    if (!load_render_target_functions()) return nullptr;
    // Windowed, exactly the size asked for (offline rendering, the tests), until
    // the window is resized; maximised or fullscreen, the client area's.
    followed_w = width;
    followed_h = height;
    client_size(followed_w, followed_h);
    int drawable_w = width, drawable_h = height;
    if (fullscreen || width <= 0 || height <= 0) {
        drawable_w = followed_w;
        drawable_h = followed_h;
    }
    if (!create_window_render_target(drawable_w, drawable_h, fullscreen ? height : -1, depth_request)) return nullptr;

    if (window_settle_ms > 0) Sleep((DWORD)window_settle_ms);
    return main_window;
}

void swap_buffers()
{
    if (!gl_context || !window_dc) return;
    int drawable_w = frame_width;
    int drawable_h = frame_height;
    client_size(drawable_w, drawable_h);
    present_render_target(drawable_w, drawable_h);
    SwapBuffers(window_dc);
    bind_render_target();
    // The next frame is drawn at the client area's size when that changed.
    if (drawable_w == followed_w && drawable_h == followed_h) return;
    followed_w = drawable_w;
    followed_h = drawable_h;
    if (!follow_drawable(drawable_w, drawable_h, window_fullscreen ? fullscreen_picture_height : -1))
        fatal_error("Init failed!");
}

void set_window_fullscreen(bool on)
{
    if (!main_window || on == window_fullscreen) return;
    if (on) {
        windowed_placement.length = sizeof windowed_placement;
        windowed_placement_known = GetWindowPlacement(main_window, &windowed_placement) != FALSE;
        const RECT monitor = monitor_rect(main_window);
        SetWindowLongA(main_window, GWL_STYLE, (LONG)(WS_POPUP | WS_VISIBLE));
        SetWindowPos(main_window, HWND_TOP, monitor.left, monitor.top, monitor.right - monitor.left,
                     monitor.bottom - monitor.top, SWP_FRAMECHANGED | SWP_SHOWWINDOW);
    } else {
        SetWindowLongA(main_window, GWL_STYLE, (LONG)(WINDOWED_STYLE | WS_VISIBLE));
        if (windowed_placement_known) {
            SetWindowPlacement(main_window, &windowed_placement);
        } else {
            // Opened fullscreen: a window of the mode's size in the middle of the monitor.
            const int h = fullscreen_picture_height > 0 ? fullscreen_picture_height : 480;
            RECT frame = {0, 0, h * 4 / 3, h};
            AdjustWindowRectEx(&frame, WINDOWED_STYLE, FALSE, 0);
            const RECT monitor = monitor_rect(main_window);
            const int w = frame.right - frame.left, outer_h = frame.bottom - frame.top;
            SetWindowPos(main_window, HWND_TOP, (monitor.left + monitor.right - w) / 2,
                         (monitor.top + monitor.bottom - outer_h) / 2, w, outer_h, 0);
        }
        SetWindowPos(main_window, nullptr, 0, 0, 0, 0,
                     SWP_FRAMECHANGED | SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | SWP_SHOWWINDOW);
    }
    window_fullscreen = on;
    if (!window_hidden && on != cursor_hidden) {
        ShowCursor(on ? FALSE : TRUE);
        cursor_hidden = on;
    }
    client_size(followed_w, followed_h);
    if (!follow_drawable(followed_w, followed_h, on ? fullscreen_picture_height : -1)) fatal_error("Init failed!");
}

void close_window()
{
    if (gl_context) {
        delete_render_target();
        wglMakeCurrent(nullptr, nullptr);
        wglDeleteContext(gl_context);
        gl_context = nullptr;
    }
    if (window_dc) {
        ReleaseDC(main_window, window_dc);
        window_dc = nullptr;
    }
    if (main_window) {
        // The procedure hears WM_DESTROY and posts the quit message, which
        // nobody reads any more.
        HWND window = main_window;
        DestroyWindow(window);
        main_window = nullptr;
    }
    if (cursor_hidden) ShowCursor(TRUE);
    cursor_hidden = false;
    SetThreadExecutionState(ES_CONTINUOUS);
    window_procedure = nullptr;
    window_bits = BufferBits();
}

// TranslateMessage runs here, so WM_CHAR for a key follows its WM_KEYDOWN in
// the queue as on any Windows program.
bool peek_message(Message& message)
{
    if (!PeekMessageA(&taken_message, nullptr, 0, 0, PM_REMOVE)) return false;
    TranslateMessage(&taken_message);
    message.message = taken_message.message;
    message.wparam = taken_message.wParam;
    message.lparam = taken_message.lParam;
    return true;
}

intptr_t dispatch_message(const Message& message)
{
    if (taken_message.message != message.message || taken_message.wParam != message.wparam ||
        taken_message.lParam != message.lparam) {
        // Not the message just taken: deliver it to the window as it stands.
        taken_message = MSG();
        taken_message.hwnd = main_window;
        taken_message.message = message.message;
        taken_message.wParam = message.wparam;
        taken_message.lParam = message.lparam;
    }
    return (intptr_t)DispatchMessageA(&taken_message);
}

void post_message(uint32_t message, uintptr_t wparam, intptr_t lparam)
{
    if (main_window)
        PostMessageA(main_window, message, wparam, lparam);
    else
        PostThreadMessageA(GetCurrentThreadId(), message, wparam, lparam);
}

void post_quit_message(int exit_code)
{
    PostQuitMessage(exit_code);
}

intptr_t def_window_proc(WindowHandle window, uint32_t message, uintptr_t wparam, intptr_t lparam)
{
    if (!window) return 0;
    return (intptr_t)DefWindowProcA(window, message, wparam, lparam);
}

uint64_t performance_counter()
{
    LARGE_INTEGER count;
    QueryPerformanceCounter(&count);
    return (uint64_t)count.QuadPart;
}

uint64_t performance_frequency()
{
    LARGE_INTEGER frequency;
    QueryPerformanceFrequency(&frequency);
    return (uint64_t)frequency.QuadPart;
}

void sleep_ms(int milliseconds)
{
    Sleep(milliseconds > 0 ? (DWORD)milliseconds : 0);
}

void show_error_box(const char* caption, const char* text)
{
    if (window_hidden) return;
    MessageBoxA(nullptr, text, caption, MB_OK | MB_ICONERROR | MB_SETFOREGROUND);
}

void use_hidden_window()
{
    window_hidden = true;
}

bool make_folder(const char* path)
{
    // _mkdir rather than CreateDirectoryA: the C library's errno carries the reason.
    if (_mkdir(path) == 0) return true;
    if (errno != EEXIST) return false;
    const DWORD attributes = GetFileAttributesA(path);
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return true;
    errno = ENOTDIR;
    return false;
}
