// Frame capture: screenshots and depth-of-field shots written as 24-bit BMP files.
#pragma once

#include <cstdint>

// Written only by take_screenshot and take_focus_shot.
extern int screenshot_count;
extern int focus_shot_count;

void take_screenshot();
void take_focus_shot();
int clamp_byte(int v);

// Writes a 24-bit BMP of width x height pixels from tightly packed rows of
// width x 3 bytes, bottom row first, each pixel blue, green, red (the file pads
// rows to 4 bytes where the width needs it). With exclusive set an existing
// file is never replaced. Returns false when the file cannot be created or written.
bool write_bmp(const char* path, int width, int height, const uint8_t* bgr_rows, bool exclusive);
