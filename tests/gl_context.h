// A real Mesa GL context for tests, on SDL's offscreen driver: no display needed
// (on Windows a WGL window, under Wine on a virtual display).
#pragma once

// Opens the show's window and render target at width x height once per test
// program (later calls with another size reopen it). Sets screen_width and screen_height.
void open_test_context(int width = 640, int height = 480);
// Closes it (the next open_test_context opens a fresh one).
void close_test_context();

// A 1D texture of red on and replacing the colour, as a ramp layer leaves the
// GL: for tests that such leftovers do not change a drawing. Returns the
// texture, which take_red_ramp_off turns off and deletes.
unsigned leave_red_ramp_on();
void take_red_ramp_off(unsigned ramp);
