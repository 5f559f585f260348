// The outline font: 256 display lists, the glyphs of codes 0 to 254 made by
// the platform from a heavy Arial face.
#include "render/render.h"

#include <GL/gl.h>

// Written only by create_font.
uint32_t font_list_base = 0;
GlyphMetrics glyph_metrics[256];

void create_font()
{
    font_list_base = glGenLists(256);
    for (GlyphMetrics& m : glyph_metrics) m = GlyphMetrics();
    build_outline_glyphs(font_list_base, glyph_metrics);
}
