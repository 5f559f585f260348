// Shared GL context of the tests: Mesa through SDL on Linux, through WGL under Wine.
#include "tests/gl_context.h"
#include "app/app.h"
#include "platform/platform.h"

#include <gtest/gtest.h>
#include <GL/gl.h>
#include <cstdint>
#include <cstdlib>
#include <string>

// Why the window did not open, in the backend's words.
static std::string open_failure()
{
#ifdef _WIN32
    return "GetLastError " + std::to_string(GetLastError());
#else
    return SDL_GetError();
#endif
}

static intptr_t test_window_proc(WindowHandle w, uint32_t m, uintptr_t wp, intptr_t lp)
{
    return def_window_proc(w, m, wp, lp);
}

void open_test_context(int width, int height)
{
    // A context of the same size is reused with whatever GL state earlier tests left in it, and
    // pending GL errors are not cleared on this path.
    if (main_window && frame_width == width && frame_height == height) return;
    if (main_window) close_window();
#ifndef _WIN32
    // The final 0 keeps a value already in the environment, and the call has to come before
    // open_window for SDL to see it.
    setenv("SDL_VIDEODRIVER", "offscreen", 0);
#endif
    window_settle_ms = 0;
    screen_width = width;
    screen_height = height;
    // A failed ASSERT returns from this function only, so the calling test goes on unless it
    // checks for the failure itself.
    ASSERT_NE(open_window(false, width, height, 32, 32, "ZIRN test", 0, 0, test_window_proc), nullptr)
        << open_failure();
    // Each glGetError call takes one recorded error, so looping until none is left keeps errors
    // from opening out of a test's own checks.
    while (glGetError() != GL_NO_ERROR) {
    }
}

void close_test_context()
{
    close_window();
}

unsigned leave_red_ramp_on()
{
    GLuint ramp = 0;
    glGenTextures(1, &ramp);
    glBindTexture(GL_TEXTURE_1D, ramp);
    const uint8_t red[4 * 4] = {255, 0, 0, 255, 255, 0, 0, 255, 255, 0, 0, 255, 255, 0, 0, 255};
    glTexImage1D(GL_TEXTURE_1D, 0, GL_RGBA, 4, 0, GL_RGBA, GL_UNSIGNED_BYTE, red);
    glEnable(GL_TEXTURE_1D);
    glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_REPLACE);
    return ramp;
}

void take_red_ramp_off(unsigned ramp)
{
    glDisable(GL_TEXTURE_1D);
    // GL_MODULATE is GL's initial environment mode; deleting the bound texture below also returns
    // the 1D binding to 0.
    glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_MODULATE);
    GLuint name = ramp;
    glDeleteTextures(1, &name);
}
