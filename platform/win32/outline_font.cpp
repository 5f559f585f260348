// Outline glyphs on Windows: the system's own conversion of a TrueType face
// into extruded polygon display lists.
#include "platform/platform.h"
#include "platform/win32/win32_local.h"

#include <windows.h>

void build_outline_glyphs(uint32_t list_base, GlyphMetrics* metrics)
{
    HDC dc = window_dc;
    if (!dc) return;
    // Height -12 asks for a 12-pixel character height; the outlines come back
    // in em units whatever it is. The font stays selected into the window's
    // device context for the rest of the run.
    HFONT font = CreateFontA(-12, 0, 0, 0, FW_HEAVY, FALSE, FALSE, FALSE, ANSI_CHARSET, OUT_TT_PRECIS,
                             CLIP_DEFAULT_PRECIS, ANTIALIASED_QUALITY, 0, "Arial");
    SelectObject(dc, font);
    static GLYPHMETRICSFLOAT found[256];  // written only here, for the one call below
    ZeroMemory(found, sizeof found);
    // Deviation 0 takes the face's own precision; extrusion 0.2 em towards -z.
    if (!wglUseFontOutlinesA(dc, 0, OUTLINE_GLYPH_COUNT, list_base, 0.0f, 0.2f, WGL_FONT_POLYGONS, found)) return;
    for (int code = 0; code < OUTLINE_GLYPH_COUNT; code++) {
        metrics[code].gmfBlackBoxX = found[code].gmfBlackBoxX;
        metrics[code].gmfBlackBoxY = found[code].gmfBlackBoxY;
        metrics[code].gmfptGlyphOriginX = found[code].gmfptGlyphOrigin.x;
        metrics[code].gmfptGlyphOriginY = found[code].gmfptGlyphOrigin.y;
        metrics[code].gmfCellIncX = found[code].gmfCellIncX;
        metrics[code].gmfCellIncY = found[code].gmfCellIncY;
    }
}
