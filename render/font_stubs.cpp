// Placeholder font and loading screen until the outline font lands.
#include "render/render.h"
#include "platform/window.h"
#include <GL/gl.h>

uint32_t font_list_base = 0;
GlyphMetrics glyph_metrics[256];
float loading_phase = 0.0f;
void create_font() {}
void draw_text(const char*) {}
bool colour_depth_ok(int r, int g, int b) { return r + g + b >= 24; }
void draw_loading_screen() { glClearColor(0, 0, 0, 0); glClear(GL_COLOR_BUFFER_BIT); swap_buffers(); loading_phase += 0.1f; }
