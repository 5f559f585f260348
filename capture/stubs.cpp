// Placeholder capture commands until screenshots land.
#include "capture/capture.h"

int screenshot_count = 0;
int focus_shot_count = 0;
void take_screenshot() {}
void take_focus_shot() {}
int clamp_byte(int v) { return v < 0 ? 0 : v > 255 ? 255 : v; }
