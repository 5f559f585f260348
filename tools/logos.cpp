// The opening and closing logos with their alpha pictures: the title set in
// Liberation Sans Bold (found through fontconfig, drawn by FreeType), given
// chrome, bevel and glow for additive display on black.
#include "tools/data_tool.h"

#include <fontconfig/fontconfig.h>
#include <ft2build.h>
#include FT_FREETYPE_H

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace {

// The shading loops below run over WIDTH and HEIGHT, not over the size of what they are given, so
// each logo picture and alpha mask passed to them must have exactly this size.
constexpr int WIDTH = 512;
constexpr int HEIGHT = 256;

// Coverage 0..1 per pixel.
struct Mask {
    int width = 0;
    int height = 0;
    std::vector<float> value;
};

Mask make_mask(int width, int height)
{
    Mask m;
    m.width = width;
    m.height = height;
    m.value.assign(size_t(width) * size_t(height), 0.0f);
    return m;
}

// Writable access without a bounds check; callers keep x and y inside the mask. Reads that may
// step over an edge go through get instead.
float& at(Mask& m, int x, int y)
{
    return m.value[size_t(y) * size_t(m.width) + size_t(x)];
}

// Coordinates outside the mask read the nearest edge pixel, so x = -3 gives column 0. The blur and
// the slope in shade_title depend on this at the borders. The mask must hold at least one pixel.
float get(const Mask& m, int x, int y)
{
    x = std::clamp(x, 0, m.width - 1);
    y = std::clamp(y, 0, m.height - 1);
    return m.value[size_t(y) * size_t(m.width) + size_t(x)];
}

// Fontconfig answers with the closest font it has even when the wanted one is missing, so the
// family name of the match is compared before its file is accepted. An empty path means that no
// acceptable font was found.
std::string find_font(const char* pattern)
{
    std::string path;
    if (!FcInit()) return path;
    FcPattern* want = FcNameParse(reinterpret_cast<const FcChar8*>(pattern));
    FcConfigSubstitute(nullptr, want, FcMatchPattern);
    FcDefaultSubstitute(want);
    FcResult result = FcResultNoMatch;
    FcPattern* found = FcFontMatch(nullptr, want, &result);
    FcChar8* file = nullptr;
    FcChar8* family = nullptr;
    if (found != nullptr && FcPatternGetString(found, FC_FILE, 0, &file) == FcResultMatch &&
        FcPatternGetString(found, FC_FAMILY, 0, &family) == FcResultMatch &&
        std::string(reinterpret_cast<char*>(family)) == "Liberation Sans") {
        // The string belongs to the pattern, so it is copied here before the pattern is destroyed.
        path = reinterpret_cast<char*>(file);
    }
    if (found != nullptr) FcPatternDestroy(found);
    FcPatternDestroy(want);
    return path;
}

// One line of text, cut to its ink: pixel_size em height, extra spacing
// between letters in pixels.
Mask render_line(FT_Face face, const char* text, int pixel_size, int spacing)
{
    FT_Set_Pixel_Sizes(face, 0, FT_UInt(pixel_size));
    // Roomy working canvas, trimmed at the end: four letters at size 180 get 4 * 180 + 64 = 784
    // columns and 360 rows. The baseline at row 270 leaves 90 rows for descenders.
    int canvas_w = pixel_size * int(std::char_traits<char>::length(text)) + 64;
    int canvas_h = pixel_size * 2;
    int baseline = pixel_size * 3 / 2;
    Mask canvas = make_mask(canvas_w, canvas_h);
    int pen = 32 * 64;  // 26.6 fixed point
    FT_UInt previous = 0;
    for (const char* c = text; *c != '\0'; ++c) {
        FT_UInt glyph = FT_Get_Char_Index(face, FT_ULong(static_cast<unsigned char>(*c)));
        // Index 0 stands for a character the font lacks, so kerning is applied only between two
        // real glyphs.
        if (previous != 0 && glyph != 0) {
            FT_Vector kern;
            FT_Get_Kerning(face, previous, glyph, FT_KERNING_DEFAULT, &kern);
            pen += int(kern.x);
        }
        if (FT_Load_Glyph(face, glyph, FT_LOAD_RENDER | FT_LOAD_NO_HINTING) == 0) {
            FT_GlyphSlot slot = face->glyph;
            const FT_Bitmap& bm = slot->bitmap;
            int x0 = pen / 64 + slot->bitmap_left;
            // bitmap_top counts upwards from the baseline while rows count downwards, hence the
            // subtraction.
            int y0 = baseline - slot->bitmap_top;
            for (int y = 0; y < int(bm.rows); ++y)
                for (int x = 0; x < int(bm.width); ++x) {
                    int cx = x0 + x, cy = y0 + y;
                    if (cx < 0 || cy < 0 || cx >= canvas_w || cy >= canvas_h) continue;
                    // Rows of the glyph bitmap are pitch bytes apart, which can differ from its
                    // width.
                    float v = float(bm.buffer[y * bm.pitch + x]) / 255.0f;
                    // Taking the larger value keeps a neighbour's ink where the boxes of two
                    // glyphs overlap.
                    at(canvas, cx, cy) = std::max(at(canvas, cx, cy), v);
                }
            pen += int(slot->advance.x) + spacing * 64;
        }
        previous = glyph;
    }
    // Cut to the inked box.
    int left = canvas_w, right = -1, top = canvas_h, bottom = -1;
    for (int y = 0; y < canvas_h; ++y)
        for (int x = 0; x < canvas_w; ++x)
            if (get(canvas, x, y) > 0.0f) {
                left = std::min(left, x);
                right = std::max(right, x);
                top = std::min(top, y);
                bottom = std::max(bottom, y);
            }
    // Text without any ink, such as an empty string, yields a single empty pixel, so callers still
    // get a mask that get can read.
    if (right < 0) return make_mask(1, 1);
    Mask ink = make_mask(right - left + 1, bottom - top + 1);
    for (int y = 0; y < ink.height; ++y)
        for (int x = 0; x < ink.width; ++x) at(ink, x, y) = get(canvas, left + x, top + y);
    return ink;
}

// Copies 'ink' into 'target', centred horizontally, its top at row 'top'.
// Returns the column of its left edge.
int place(Mask& target, const Mask& ink, int top)
{
    // Ink of width 400 starts at column 56 of 512. Ink wider than the target gives a negative
    // column, and the test in the loop then cuts off both sides.
    int left = (target.width - ink.width) / 2;
    for (int y = 0; y < ink.height; ++y)
        for (int x = 0; x < ink.width; ++x) {
            int tx = left + x, ty = top + y;
            if (tx >= 0 && ty >= 0 && tx < target.width && ty < target.height)
                at(target, tx, ty) = std::max(at(target, tx, ty), get(ink, x, y));
        }
    return left;
}

// Separable Gaussian blur, edges clamped.
Mask blur(const Mask& src, float sigma)
{
    // Three sigmas hold nearly all of the bell curve: sigma 2.2 gives radius 7 and 15 weights.
    int radius = int(std::ceil(sigma * 3.0f));
    std::vector<float> kernel(size_t(2 * radius + 1));
    float total = 0.0f;
    for (int i = -radius; i <= radius; ++i) {
        kernel[size_t(i + radius)] = std::exp(-float(i * i) / (2.0f * sigma * sigma));
        total += kernel[size_t(i + radius)];
    }
    // Weights that sum to 1 keep evenly covered areas at their value, so blurred masks stay within
    // 0..1.
    for (float& k : kernel) k /= total;
    Mask across = make_mask(src.width, src.height), out = make_mask(src.width, src.height);
    for (int y = 0; y < src.height; ++y)
        for (int x = 0; x < src.width; ++x) {
            float s = 0.0f;
            for (int i = -radius; i <= radius; ++i) s += kernel[size_t(i + radius)] * get(src, x + i, y);
            at(across, x, y) = s;
        }
    for (int y = 0; y < src.height; ++y)
        for (int x = 0; x < src.width; ++x) {
            float s = 0.0f;
            for (int i = -radius; i <= radius; ++i) s += kernel[size_t(i + radius)] * get(across, x, y + i);
            at(out, x, y) = s;
        }
    return out;
}

struct Style {
    float top_colour[3];      // chrome above its horizon
    float horizon_colour[3];  // just below the horizon line
    float bottom_colour[3];
    float glow_colour[3];
};

// Chrome letters: a sky gradient above a sharp horizon halfway down the
// letters, a coloured reflection below; bevelled by a light from the upper
// left; wrapped in a coloured glow. Adds into 'logo' and 'alpha'.
void shade_title(const Mask& letters, int top, int bottom, const Style& style, Picture& logo, Mask& alpha)
{
    // The narrowest blur turns the flat letter mask into a height map with sloping edges for the
    // bevel. The two wider ones supply the tight and the far part of the glow.
    Mask height = blur(letters, 2.2f);
    Mask near_glow = blur(letters, 3.5f);
    Mask far_glow = blur(letters, 12.0f);
    const float light[3] = {-0.45f, -0.65f, 0.62f};
    for (int y = 0; y < HEIGHT; ++y)
        for (int x = 0; x < WIDTH; ++x) {
            float m = get(letters, x, y);
            // t runs from 0 at the top of the letters to 1 at the bottom, with the horizon at 0.5.
            // The max avoids a division by zero for a title without height.
            float t = std::clamp(float(y - top) / float(std::max(1, bottom - top)), 0.0f, 1.0f);
            float fill[3];
            for (int c = 0; c < 3; ++c) {
                // The upper half goes only 35% of the way to the horizon colour, and the lower
                // half starts at the full colour; that jump makes the sharp edge. In the opening
                // logo red falls to about 0.79 just above the horizon, then drops to 0.55.
                if (t < 0.5f)
                    fill[c] =
                        style.top_colour[c] + (style.horizon_colour[c] - style.top_colour[c]) * 0.35f * (t / 0.5f);
                else
                    fill[c] = style.horizon_colour[c] +
                              (style.bottom_colour[c] - style.horizon_colour[c]) * ((t - 0.5f) / 0.5f);
            }
            // A thin white line exactly on the horizon.
            float horizon = std::exp(-std::pow((t - 0.5f) * float(bottom - top) / 1.2f, 2.0f));
            float gx = get(height, x + 1, y) - get(height, x - 1, y);
            float gy = get(height, x, y + 1) - get(height, x, y - 1);
            // The normal leans away from rising height. At an upper left edge gx and gy are
            // positive, so n points left and up, towards the light, and the edge brightens; lower
            // right edges darken.
            float n[3] = {-gx * 3.0f, -gy * 3.0f, 1.0f};
            float len = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
            float lambert = (n[0] * light[0] + n[1] * light[1] + n[2] * light[2]) / len;
            float shade = 0.55f + 0.6f * lambert;
            // The max matters because an even power would turn a negative lambert into a highlight
            // on the side facing away. Flat letter faces have lambert near 0.62 and get almost no
            // highlight, so it shows on the bevels.
            float specular = std::pow(std::max(0.0f, lambert), 24.0f) * 0.8f;
            float glow = 0.55f * get(far_glow, x, y) + 0.35f * get(near_glow, x, y);
            float* out = pixel_at(logo, x, y);
            for (int c = 0; c < 3; ++c) {
                float letter = (fill[c] * shade + specular + 0.8f * horizon) * m;
                // The factor 1 - m keeps the glow behind the letters, and partly covered edge
                // pixels mix the two. Sums may pass 1 here; soft_limit brings them back later.
                out[c] += letter + glow * style.glow_colour[c] * (1.0f - m);
            }
            at(alpha, x, y) = std::max(at(alpha, x, y), std::min(1.0f, m + 1.4f * glow));
        }
}

// A horizontal streak of light at row y, fading out towards the sides.
void add_streak(Picture& logo, Mask& alpha, int y_centre, float half_length, const float colour[3])
{
    for (int y = 0; y < HEIGHT; ++y)
        for (int x = 0; x < WIDTH; ++x) {
            float dy = float(y - y_centre), dx = float(x - WIDTH / 2) / half_length;
            float v = std::exp(-dy * dy / (2.0f * 0.9f * 0.9f)) * std::exp(-dx * dx * 2.5f);
            v += 0.25f * std::exp(-dy * dy / (2.0f * 5.0f * 5.0f)) * std::exp(-dx * dx * 4.0f);
            float* out = pixel_at(logo, x, y);
            for (int c = 0; c < 3; ++c) out[c] += v * colour[c];
            at(alpha, x, y) = std::max(at(alpha, x, y), std::min(1.0f, v * 1.2f));
        }
}

// Four-pointed sparkle at (cx, cy).
void add_sparkle(Picture& logo, Mask& alpha, float cx, float cy, float size)
{
    for (int y = 0; y < HEIGHT; ++y)
        for (int x = 0; x < WIDTH; ++x) {
            float dx = float(x) - cx, dy = float(y) - cy;
            // Two crossed arms plus a round core, adding up to 3.2 at the centre. An arm falls to
            // 37% after size pixels along its length, but to about half only one pixel to its
            // side.
            float v = std::exp(-std::fabs(dx) / size) * std::exp(-dy * dy / 1.5f) +
                      std::exp(-std::fabs(dy) / size) * std::exp(-dx * dx / 1.5f) +
                      1.2f * std::exp(-(dx * dx + dy * dy) / 6.0f);
            float* out = pixel_at(logo, x, y);
            out[0] += v * 0.9f;
            out[1] += v * 0.95f;
            out[2] += v;
            at(alpha, x, y) = std::max(at(alpha, x, y), std::min(1.0f, v));
        }
}

Picture mask_to_picture(const Mask& m)
{
    Picture p = make_picture(m.width, m.height);
    for (size_t i = 0; i < m.value.size(); ++i)
        p.rgb[i * 3] = p.rgb[i * 3 + 1] = p.rgb[i * 3 + 2] = std::clamp(m.value[i], 0.0f, 1.0f);
    return p;
}

// The additive logo's light, softly limited to 0..1.
void soft_limit(Picture& p)
{
    // The curve keeps 0 at 0, so black stays black for additive display. It maps 1 to about 0.73
    // and 3.2 to about 0.98, so overlapping lights keep gradations that a hard clamp would
    // flatten. Run it once, after all light has been added.
    for (float& v : p.rgb) v = 1.0f - std::exp(-1.3f * std::max(0.0f, v));
}

}  // namespace

// Both logos follow the same order: render the title, place it, shade it, add streak and sparkle,
// then limit the colours and convert the alpha. On a font failure neither logo is touched. One
// face serves both, as render_line sets its size on each call.
bool draw_logos(Logo* opening, Logo* closing)
{
    std::string font_file = find_font("Liberation Sans:style=Bold");
    FT_Library library = nullptr;
    FT_Face face = nullptr;
    // The tests run in order, so an empty path never starts FreeType and library stays null. If
    // only opening the face fails, the library is released below.
    if (font_file.empty() || FT_Init_FreeType(&library) != 0 ||
        FT_New_Face(library, font_file.c_str(), 0, &face) != 0) {
        std::fprintf(stderr, "zirn_data: Liberation Sans Bold not found (install fonts-liberation)\n");
        if (library != nullptr) FT_Done_FreeType(library);
        return false;
    }

    // Opening: the title alone, cool chrome in a blue glow.
    {
        Style style = {{0.92f, 0.97f, 1.0f}, {0.55f, 0.3f, 0.95f}, {0.2f, 0.55f, 1.0f}, {0.25f, 0.4f, 1.0f}};
        Mask letters = make_mask(WIDTH, HEIGHT);
        Mask title = render_line(face, "ZIRN", 180, 14);
        // Sits 8 rows above centre to leave room for the streak. A title 130 rows high starts at
        // row 55 and ends at 185, which puts the streak at row 201.
        int top = (HEIGHT - title.height) / 2 - 8;
        int left = place(letters, title, top);
        opening->colour = make_picture(WIDTH, HEIGHT);
        Mask alpha = make_mask(WIDTH, HEIGHT);
        shade_title(letters, top, top + title.height, style, opening->colour, alpha);
        const float streak[3] = {0.35f, 0.75f, 1.0f};
        add_streak(opening->colour, alpha, top + title.height + 16, 230.0f, streak);
        // Uses the column returned by place to put the sparkle on the title's upper right corner;
        // the closing logo has it at the lower left.
        add_sparkle(opening->colour, alpha, float(left + title.width - 6), float(top + 4), 9.0f);
        soft_limit(opening->colour);
        opening->alpha = mask_to_picture(alpha);
    }
    // Closing: a smaller title in warm chrome and the farewell line under it.
    {
        Style style = {{1.0f, 0.97f, 0.85f}, {1.0f, 0.45f, 0.2f}, {0.95f, 0.2f, 0.45f}, {1.0f, 0.45f, 0.15f}};
        Mask letters = make_mask(WIDTH, HEIGHT);
        Mask title = render_line(face, "ZIRN", 136, 10);
        int top = 34;
        int left = place(letters, title, top);
        closing->colour = make_picture(WIDTH, HEIGHT);
        Mask alpha = make_mask(WIDTH, HEIGHT);
        shade_title(letters, top, top + title.height, style, closing->colour, alpha);
        const float streak[3] = {1.0f, 0.6f, 0.3f};
        int streak_y = top + title.height + 14;
        add_streak(closing->colour, alpha, streak_y, 220.0f, streak);
        add_sparkle(closing->colour, alpha, float(left + 4), float(top + title.height - 6), 8.0f);

        // The farewell gets a mask of its own because it is coloured flat, without chrome or
        // bevel, and has a narrower glow than the title.
        Mask line = make_mask(WIDTH, HEIGHT);
        Mask farewell = render_line(face, "thanks for watching", 30, 2);
        // The line follows the title's height: a title 100 rows high ends at row 134, the streak
        // lies at 148 and the text starts at 164.
        place(line, farewell, streak_y + 16);
        Mask line_glow = blur(line, 4.0f);
        for (int y = 0; y < HEIGHT; ++y)
            for (int x = 0; x < WIDTH; ++x) {
                float m = get(line, x, y), g = get(line_glow, x, y);
                float* out = pixel_at(closing->colour, x, y);
                // The text weights are nearly equal and give a warm white, while the glow weights
                // drop steeply from red to blue and give an orange halo.
                out[0] += 0.95f * m + 0.5f * g;
                out[1] += 0.88f * m + 0.3f * g;
                out[2] += 0.75f * m + 0.12f * g;
                at(alpha, x, y) = std::max(at(alpha, x, y), std::min(1.0f, m + 1.2f * g));
            }
        soft_limit(closing->colour);
        closing->alpha = mask_to_picture(alpha);
    }
    // The face goes first, because FT_Done_FreeType also discards the faces still open in the
    // library and would leave this handle dangling.
    FT_Done_Face(face);
    FT_Done_FreeType(library);
    return true;
}
