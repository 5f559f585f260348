// Placeholder info overlay until it lands.
#include "render/render.h"

int last_overlay_ms = 0;
void draw_info_overlay(float, int ms) { last_overlay_ms = ms; }
void format_info_lines(InfoLines& lines, float, int, int, int, int, int, int, int, int, int, int, int) { lines = InfoLines(); }
