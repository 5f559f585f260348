// Process-wide services: the one way the program fails (a message, the
// window closed, exit code 0 in the show, 1 in the tools), the quit counter
// and the frame size.
#include "platform/platform.h"

#include <GL/gl.h>  // glGetError and the error codes
#include <csignal>  // sig_atomic_t
#include <cstdio>
#include <cstdlib>  // _Exit, safe in a signal handler
#if defined(__GLIBC__)
#include <malloc.h>  // mallopt
#endif
#ifdef _WIN32
#include <windows.h>  // GlobalMemoryStatusEx
#else
#include <sys/resource.h>  // getrlimit
#include <sys/sysinfo.h>
#endif

// The writers are listed where these are declared, in platform.h.
std::atomic<int32_t> quit_requested{0};
int screen_width = 640;
int screen_height = 480;
FatalExitRules fatal_exit;

void settle_allocator()
{
#if defined(__GLIBC__)
    // Fixing the mapping threshold also fixes the trim threshold (free memory
    // at a heap's top kept for reuse), which would otherwise stay at 128 KB:
    // the renderer's threads then gave back and refaulted their frame-sized
    // working memory every frame (a render ran 1.7 x slower, three times the
    // page faults). 8 MB per heap is kept instead, a bound that does not grow.
    mallopt(M_MMAP_THRESHOLD, 256 * 1024);
    mallopt(M_TRIM_THRESHOLD, 8 * 1024 * 1024);
#endif
}

void seed_random(uint32_t seed)
{
    srand(seed);
}

int random_15()
{
    // This C library's rand() runs up to 2^31 - 1; the low 15 bits are the
    // 0..32767 the designs' "mod 3" picks are made from.
    return rand() % 32768;
}

// Written only by fatal_error: 1 while its box is up, and the status the
// process ends with then. Read by the quit signals' handler.
static volatile sig_atomic_t error_box_up = 0;
static volatile sig_atomic_t error_box_status = 0;

void end_if_error_box_up()
{
    // The box waits for its answer inside the window system's own loop: a
    // quit request would never be read, so a quit signal ends the process here.
    if (error_box_up) _Exit(error_box_status);
}

std::string printable_text(const std::string& text)
{
    static const char HEX[] = "0123456789abcdef";
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        const unsigned char b = (unsigned char)c;
        if (b < 0x20 || b == 0x7f) {
            out += "\\x";
            out += HEX[b >> 4];
            out += HEX[b & 15];
        } else {
            out += c;
        }
    }
    return out;
}

void fatal_error(const char* text)
{
    // Texts can carry file names, which can hold any byte but the separator.
    const std::string shown = printable_text(text ? text : "");
    // Standard error always has the text, for people who started us from a
    // terminal or where no box can be shown.
    fprintf(stderr, "ZIRN: %s\n", shown.c_str());
    fflush(stderr);
    // Taken off first: a failure inside the cleanup must not run it again.
    // Run before the box, so that a quit signal while it is up leaves the
    // files as answering it would.
    void (*cleanup)(void*) = fatal_exit.cleanup;
    fatal_exit.cleanup = nullptr;
    if (cleanup) cleanup(fatal_exit.user);
    if (fatal_exit.box) {
        error_box_status = fatal_exit.status;
        error_box_up = 1;
        show_error_box("ZIRN", shown.c_str());
        error_box_up = 0;
    }
    close_window();
    exit(fatal_exit.status);
}

const char* gl_error_text(uint32_t code)
{
    switch (code) {
    case GL_NO_ERROR: return "GL_NO_ERROR";
    case GL_INVALID_ENUM: return "GL_INVALID_ENUM";
    case GL_INVALID_VALUE: return "GL_INVALID_VALUE";
    case GL_INVALID_OPERATION: return "GL_INVALID_OPERATION";
    case GL_STACK_OVERFLOW: return "GL_STACK_OVERFLOW";
    case GL_STACK_UNDERFLOW: return "GL_STACK_UNDERFLOW";
    case GL_OUT_OF_MEMORY: return "GL_OUT_OF_MEMORY";
    default: return "UNKNOWN GL_ERROR";
    }
}

void check_gl_error()
{
    // Only one error flag is looked at per frame.
    const GLenum code = glGetError();
    if (code == GL_NO_ERROR) return;
    fatal_error(gl_error_text(code));
}

uint64_t memory_limit_bytes()
{
#ifdef _WIN32
    MEMORYSTATUSEX status = {};
    status.dwLength = sizeof status;
    if (!GlobalMemoryStatusEx(&status)) return 0;
    // The commit limit: memory and the page file together.
    return status.ullTotalPageFile < status.ullTotalVirtual ? status.ullTotalPageFile : status.ullTotalVirtual;
#else
    struct sysinfo info = {};
    if (sysinfo(&info) != 0) return 0;
    uint64_t limit = ((uint64_t)info.totalram + (uint64_t)info.totalswap) * (uint64_t)info.mem_unit;
    struct rlimit space = {};
    if (getrlimit(RLIMIT_AS, &space) == 0 && space.rlim_cur != RLIM_INFINITY && (uint64_t)space.rlim_cur < limit)
        limit = (uint64_t)space.rlim_cur;
    return limit;
#endif
}
