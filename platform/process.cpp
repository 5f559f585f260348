// Process-wide services: the one way the program fails (a message, the
// window closed, exit code 0 in the show, 1 in the tools), the quit counter
// and the frame size.
#include "platform/platform.h"

#include <GL/gl.h>  // glGetError and the error codes
#include <cstdio>
#include <cstdlib>
#if defined(__GLIBC__)
#include <malloc.h>  // mallopt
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

void fatal_error(const char* text)
{
    // Standard error always has the text, for people who started us from a
    // terminal or where no box can be shown.
    fprintf(stderr, "ZIRN: %s\n", text);
    fflush(stderr);
    if (fatal_exit.box) show_error_box("ZIRN", text);
    // Taken off first: a failure inside the cleanup must not run it again.
    void (*cleanup)(void*) = fatal_exit.cleanup;
    fatal_exit.cleanup = nullptr;
    if (cleanup) cleanup(fatal_exit.user);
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
