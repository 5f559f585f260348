// Environment of every test program: SDL's offscreen video and dummy audio
// drivers, so the tests need no display or sound card, and no leak report
// from the sanitizer (Mesa and SDL keep allocations for the process).
// Compiled into each test program (a static library could drop it), set
// before main so that programs the tests start inherit it too. Values a
// person set by hand are kept.
#include <cstdlib>

extern "C" const char* __asan_default_options()
{
    return "detect_leaks=0";
}

static bool set_test_environment()
{
    setenv("SDL_VIDEODRIVER", "offscreen", 0);
    setenv("SDL_AUDIODRIVER", "dummy", 0);
    setenv("ASAN_OPTIONS", "detect_leaks=0", 0);
    return true;
}

// Written once, before main.
static const bool test_environment_set = set_test_environment();
