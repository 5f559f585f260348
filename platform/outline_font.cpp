// Outline glyphs on Linux: a heavy sans-serif face found through fontconfig,
// its glyph outlines read with FreeType, flattened, tessellated by GLU and
// extruded into one display list per character code, in em units (the em
// square is 1 unit).
#include "platform/platform.h"

#include <GL/gl.h>
#include <GL/glu.h>
#ifndef __EMSCRIPTEN__
#include <fontconfig/fontconfig.h>
#endif
#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_OUTLINE_H

#include <array>
#include <cmath>
#include <deque>
#include <utility>
#include <vector>

// Depth of the extrusion behind the front face, in em units.
static const double EXTRUSION = 0.2;
// Largest gap, in em units, between a curve and the chords that stand for it:
// about a tenth of a pixel for the loading caption at 640 x 480.
static const double FLATNESS = 0.002;
// Chords per curve at most, so a broken outline cannot ask for millions.
static const int MAX_CHORDS = 64;

struct Point2 {
    double x = 0.0;
    double y = 0.0;
};

// One glyph outline flattened to closed polygons in em units; the start point
// of a contour is not repeated at its end.
struct FlatOutline {
    std::vector<std::vector<Point2>> contours;
    double scale = 1.0;  // em units per font unit
    Point2 pen;          // end of the last segment, em units
};

static Point2 to_em(const FlatOutline& outline, const FT_Vector* v)
{
    Point2 p;
    p.x = (double)v->x * outline.scale;
    p.y = (double)v->y * outline.scale;
    return p;
}

static void add_point(FlatOutline& outline, const Point2& p)
{
    std::vector<Point2>& contour = outline.contours.back();
    // Zero-length edges would give side walls without a normal.
    if (contour.empty() || contour.back().x != p.x || contour.back().y != p.y) contour.push_back(p);
    outline.pen = p;
}

// Chords needed so that a curve with the given second difference (em units)
// stays within FLATNESS of them; factor is 1/4 for conics, 3/4 for cubics.
static int chord_count(double second_difference, double factor)
{
    const double n = std::ceil(std::sqrt(second_difference * factor / FLATNESS));
    if (!(n >= 1.0)) return 1;
    return n > MAX_CHORDS ? MAX_CHORDS : (int)n;
}

static int on_move_to(const FT_Vector* to, void* user)
{
    FlatOutline& outline = *(FlatOutline*)user;
    outline.contours.emplace_back();
    add_point(outline, to_em(outline, to));
    return 0;
}

static int on_line_to(const FT_Vector* to, void* user)
{
    FlatOutline& outline = *(FlatOutline*)user;
    add_point(outline, to_em(outline, to));
    return 0;
}

static int on_conic_to(const FT_Vector* control, const FT_Vector* to, void* user)
{
    FlatOutline& outline = *(FlatOutline*)user;
    const Point2 p0 = outline.pen;
    const Point2 p1 = to_em(outline, control);
    const Point2 p2 = to_em(outline, to);
    const double dd = std::hypot(p0.x - 2.0 * p1.x + p2.x, p0.y - 2.0 * p1.y + p2.y);
    const int n = chord_count(dd, 0.25);
    for (int i = 1; i <= n; i++) {
        const double t = (double)i / n;
        const double u = 1.0 - t;
        Point2 p;
        p.x = u * u * p0.x + 2.0 * u * t * p1.x + t * t * p2.x;
        p.y = u * u * p0.y + 2.0 * u * t * p1.y + t * t * p2.y;
        add_point(outline, p);
    }
    return 0;
}

static int on_cubic_to(const FT_Vector* control1, const FT_Vector* control2, const FT_Vector* to, void* user)
{
    FlatOutline& outline = *(FlatOutline*)user;
    const Point2 p0 = outline.pen;
    const Point2 p1 = to_em(outline, control1);
    const Point2 p2 = to_em(outline, control2);
    const Point2 p3 = to_em(outline, to);
    const double d1 = std::hypot(p0.x - 2.0 * p1.x + p2.x, p0.y - 2.0 * p1.y + p2.y);
    const double d2 = std::hypot(p1.x - 2.0 * p2.x + p3.x, p1.y - 2.0 * p2.y + p3.y);
    const int n = chord_count(d1 > d2 ? d1 : d2, 0.75);
    for (int i = 1; i <= n; i++) {
        const double t = (double)i / n;
        const double u = 1.0 - t;
        Point2 p;
        p.x = u * u * u * p0.x + 3.0 * u * u * t * p1.x + 3.0 * u * t * t * p2.x + t * t * t * p3.x;
        p.y = u * u * u * p0.y + 3.0 * u * u * t * p1.y + 3.0 * u * t * t * p2.y + t * t * t * p3.y;
        add_point(outline, p);
    }
    return 0;
}

// Drops the closing point FreeType repeats and contours too thin to fill.
static void tidy_contours(FlatOutline& outline)
{
    std::vector<std::vector<Point2>> kept;
    for (std::vector<Point2>& contour : outline.contours) {
        if (contour.size() > 1 && contour.front().x == contour.back().x && contour.front().y == contour.back().y)
            contour.pop_back();
        if (contour.size() >= 3) kept.push_back(contour);
    }
    outline.contours.swap(kept);
}

// What the GLU tessellator hands back: independent triangles, three points each.
struct Tessellation {
    std::vector<Point2> triangles;
    std::deque<std::array<double, 3>> vertices;  // stable addresses for GLU, input and combined
};

static void GLAPIENTRY on_tess_begin(GLenum, void*) {}
static void GLAPIENTRY on_tess_end(void*) {}
// Asking for edge flags makes GLU deliver plain triangles, no fans or strips.
static void GLAPIENTRY on_tess_edge_flag(GLboolean, void*) {}
// Broken outlines only lose their polygons; the font has no failure path.
static void GLAPIENTRY on_tess_error(GLenum, void*) {}

static void GLAPIENTRY on_tess_vertex(void* vertex, void* data)
{
    const double* v = (const double*)vertex;
    Point2 p;
    p.x = v[0];
    p.y = v[1];
    ((Tessellation*)data)->triangles.push_back(p);
}

static void GLAPIENTRY on_tess_combine(GLdouble coords[3], void* [4], GLfloat[4], void** out, void* data)
{
    Tessellation& tess = *(Tessellation*)data;
    tess.vertices.push_back({coords[0], coords[1], coords[2]});
    *out = tess.vertices.back().data();
}

// Fills the outline by the non-zero rule (overlapping contours of composite
// glyphs stay solid) into triangles turning counter-clockwise seen from +z.
static std::vector<Point2> tessellate(GLUtesselator* tesselator, const FlatOutline& outline)
{
    Tessellation tess;
    gluTessBeginPolygon(tesselator, &tess);
    for (const std::vector<Point2>& contour : outline.contours) {
        gluTessBeginContour(tesselator);
        for (const Point2& p : contour) {
            tess.vertices.push_back({p.x, p.y, 0.0});
            double* v = tess.vertices.back().data();
            gluTessVertex(tesselator, v, v);
        }
        gluTessEndContour(tesselator);
    }
    gluTessEndPolygon(tesselator);

    std::vector<Point2>& t = tess.triangles;
    t.resize(t.size() - t.size() % 3);
    for (size_t i = 0; i + 2 < t.size(); i += 3) {
        const double area =
            (t[i + 1].x - t[i].x) * (t[i + 2].y - t[i].y) - (t[i + 2].x - t[i].x) * (t[i + 1].y - t[i].y);
        if (area < 0.0) std::swap(t[i + 1], t[i + 2]);
    }
    return std::move(tess.triangles);
}

// Front face at z = 0 facing +z, back face at z = -EXTRUSION facing -z, and a
// wall along every contour edge whose normal points away from the filled side.
// One triangle batch per glyph: the GL's select and feedback modes of some
// drivers see only the first primitive of a display list.
static void emit_glyph(const std::vector<Point2>& triangles, const FlatOutline& outline, bool fill_on_right)
{
    glBegin(GL_TRIANGLES);
    glNormal3f(0.0f, 0.0f, 1.0f);
    for (const Point2& p : triangles) glVertex3d(p.x, p.y, 0.0);
    glNormal3f(0.0f, 0.0f, -1.0f);
    for (size_t i = triangles.size(); i > 0; i--) glVertex3d(triangles[i - 1].x, triangles[i - 1].y, -EXTRUSION);
    for (const std::vector<Point2>& contour : outline.contours) {
        for (size_t i = 0; i < contour.size(); i++) {
            // The edge runs a -> b; walls turn counter-clockwise seen from outside.
            Point2 a = contour[i];
            Point2 b = contour[(i + 1) % contour.size()];
            if (!fill_on_right) std::swap(a, b);
            const double dx = b.x - a.x;
            const double dy = b.y - a.y;
            const double length = std::hypot(dx, dy);
            if (length <= 0.0) continue;
            glNormal3d(-dy / length, dx / length, 0.0);
            glVertex3d(a.x, a.y, 0.0);
            glVertex3d(b.x, b.y, 0.0);
            glVertex3d(b.x, b.y, -EXTRUSION);
            glVertex3d(a.x, a.y, 0.0);
            glVertex3d(b.x, b.y, -EXTRUSION);
            glVertex3d(a.x, a.y, -EXTRUSION);
        }
    }
    glEnd();
}

// Opens the best scalable face fontconfig offers for a family and weight;
// null when there is none FreeType can read as outlines.
#ifdef __EMSCRIPTEN__
// The browser has no font search: the web build puts the face fontconfig
// finds for the show on Debian (Liberation Sans Bold, Arial's metric twin)
// at this path beside the data.
static const char* const WEB_FACE_FILE = "/fonts/face.ttf";
enum { FC_WEIGHT_BOLD = 200, FC_WEIGHT_BLACK = 210 };
#endif

static FT_Face open_face(FT_Library library, const char* family, int weight)
{
    FT_Face face = nullptr;
#ifdef __EMSCRIPTEN__
    (void)family;
    (void)weight;
    if (FT_New_Face(library, WEB_FACE_FILE, 0, &face) != 0) face = nullptr;
#else
    FcPattern* pattern = FcPatternCreate();
    FcPatternAddString(pattern, FC_FAMILY, (const FcChar8*)family);
    FcPatternAddInteger(pattern, FC_WEIGHT, weight);
    FcPatternAddInteger(pattern, FC_SLANT, FC_SLANT_ROMAN);
    FcPatternAddBool(pattern, FC_SCALABLE, FcTrue);
    FcConfigSubstitute(nullptr, pattern, FcMatchPattern);
    FcDefaultSubstitute(pattern);
    FcResult result = FcResultNoMatch;
    FcPattern* match = FcFontMatch(nullptr, pattern, &result);
    FcPatternDestroy(pattern);
    if (!match) return nullptr;

    FcChar8* file = nullptr;
    int index = 0;
    if (FcPatternGetString(match, FC_FILE, 0, &file) == FcResultMatch) {
        FcPatternGetInteger(match, FC_INDEX, 0, &index);
        if (FT_New_Face(library, (const char*)file, index, &face) != 0) face = nullptr;
    }
    FcPatternDestroy(match);
#endif
    if (face && (!FT_IS_SCALABLE(face) || face->units_per_EM == 0)) {
        FT_Done_Face(face);
        face = nullptr;
    }
    if (face) FT_Select_Charmap(face, FT_ENCODING_UNICODE);
    return face;
}

// Reads one glyph's outline in em units and its metrics; false when the face
// has no glyph for the code or it is not an outline.
static bool load_glyph(FT_Face face, int code, FlatOutline& outline, GlyphMetrics& metrics)
{
    // Latin-1 codes are their own Unicode code points.
    const FT_UInt index = FT_Get_Char_Index(face, (FT_ULong)code);
    if (index == 0) return false;
    if (FT_Load_Glyph(face, index, FT_LOAD_NO_SCALE | FT_LOAD_NO_HINTING | FT_LOAD_NO_BITMAP) != 0) return false;
    if (face->glyph->format != FT_GLYPH_FORMAT_OUTLINE) return false;

    outline.scale = 1.0 / face->units_per_EM;
    FT_Outline_Funcs funcs = {};
    funcs.move_to = on_move_to;
    funcs.line_to = on_line_to;
    funcs.conic_to = on_conic_to;
    funcs.cubic_to = on_cubic_to;
    if (FT_Outline_Decompose(&face->glyph->outline, &funcs, &outline) != 0) outline.contours.clear();
    tidy_contours(outline);

    FT_BBox box = {};
    FT_Outline_Get_CBox(&face->glyph->outline, &box);
    metrics = GlyphMetrics();
    if (!outline.contours.empty()) {
        metrics.gmfBlackBoxX = (float)((box.xMax - box.xMin) * outline.scale);
        metrics.gmfBlackBoxY = (float)((box.yMax - box.yMin) * outline.scale);
        metrics.gmfptGlyphOriginX = (float)(box.xMin * outline.scale);
        metrics.gmfptGlyphOriginY = (float)(box.yMax * outline.scale);
    }
    // With FT_LOAD_NO_SCALE the advance is in font units.
    metrics.gmfCellIncX = (float)(face->glyph->advance.x * outline.scale);
    return true;
}

void build_outline_glyphs(uint32_t list_base, GlyphMetrics* metrics_out)
{

    FT_Library library = nullptr;
    if (FT_Init_FreeType(&library) != 0) library = nullptr;
    FT_Face face = nullptr;
    if (library) {
        // "Arial" at weight 900 finds a metric twin of the heavy face where
        // one is installed; any bold sans-serif face will do otherwise.
        face = open_face(library, "Arial", FC_WEIGHT_BLACK);
        if (!face) face = open_face(library, "sans-serif", FC_WEIGHT_BOLD);
    }

    GLUtesselator* tesselator = gluNewTess();
    gluTessCallback(tesselator, GLU_TESS_BEGIN_DATA, (_GLUfuncptr)on_tess_begin);
    gluTessCallback(tesselator, GLU_TESS_END_DATA, (_GLUfuncptr)on_tess_end);
    gluTessCallback(tesselator, GLU_TESS_VERTEX_DATA, (_GLUfuncptr)on_tess_vertex);
    gluTessCallback(tesselator, GLU_TESS_COMBINE_DATA, (_GLUfuncptr)on_tess_combine);
    gluTessCallback(tesselator, GLU_TESS_EDGE_FLAG_DATA, (_GLUfuncptr)on_tess_edge_flag);
    gluTessCallback(tesselator, GLU_TESS_ERROR_DATA, (_GLUfuncptr)on_tess_error);
    gluTessProperty(tesselator, GLU_TESS_WINDING_RULE, GLU_TESS_WINDING_NONZERO);
    gluTessNormal(tesselator, 0.0, 0.0, 1.0);

    for (int code = 0; code < OUTLINE_GLYPH_COUNT; code++) {
        FlatOutline outline;
        GlyphMetrics metrics;
        const bool present = face && load_glyph(face, code, outline, metrics);
        glNewList(list_base + (uint32_t)code, GL_COMPILE);
        if (present) {
            metrics_out[code] = metrics;
            const bool fill_on_right = FT_Outline_Get_Orientation(&face->glyph->outline) == FT_ORIENTATION_TRUETYPE;
            if (!outline.contours.empty()) emit_glyph(tessellate(tesselator, outline), outline, fill_on_right);
            glTranslatef(metrics.gmfCellIncX, 0.0f, 0.0f);
        }
        glEndList();
    }

    gluDeleteTess(tesselator);
    if (face) FT_Done_Face(face);
    if (library) FT_Done_FreeType(library);
}
