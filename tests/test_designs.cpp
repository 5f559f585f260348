// The object designs, without GL: the fixed plated shell, the random picks
// and their order, the music sphere's reading of the analysis and the random
// spheres' zoom.
#include "geometry/geometry.h"
#include "audio/audio.h"

#include <gtest/gtest.h>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <vector>

namespace {

const float EPS = 1e-5f;
const int P[6] = {1, 2, 4, 8, 16, 32};

// The model's random source: one value 0..32767 per pick (the C library's
// generator reduced to its low 15 bits), in the order the picks are listed.
// With the generator's full range the "mod 3" picks would come out otherwise.
int draw()
{
    return rand() % 32768;
}

std::unique_ptr<ShellGrid> new_grid()
{
    return std::unique_ptr<ShellGrid>(new ShellGrid());
}

bool same(const ShellGrid& a, const ShellGrid& b)
{
    return std::memcmp(&a, &b, sizeof a) == 0;
}

int filled_cells(const ShellGrid& g)
{
    int n = 0;
    for (int l = 0; l < 8; l++)
        for (int r = 0; r < 32; r++)
            for (int c = 0; c < 32; c++) n += g.cells[l][r][c] != 0;
    return n;
}

void reset_analysis()
{
    for (int b = 0; b < 4; b++) {
        band_total[b] = 0.0f;
        beat_count[b] = 0;
    }
}

struct CountCase {
    int value, limit, expected;
};

TEST(ClampCount, Table)
{
    const CountCase cases[] = {{-3, 4, 0}, {7, 4, 4}, {2, 4, 2}, {4, 4, 4}, {0, 4, 0}, {-1, 0, 0}, {5, -2, -2}};
    for (const CountCase& c : cases) EXPECT_EQ(clamp_count(c.value, c.limit), c.expected) << c.value << " " << c.limit;
}

TEST(PlatedSphere, EightPlatesOnAClosedShell)
{
    auto g = new_grid();
    fill_box(*g, 0, 0, 0, 32, 32, 8, 1);
    design_plated_sphere(*g);
    // Layer 1 whole, plus 4 plates of 6 columns over 14 northern and 15 southern rows.
    EXPECT_EQ(filled_cells(*g), 1024 + 4 * 6 * (14 + 15));
    for (int c = 0; c < 32; c++) {
        const bool plate_column = (c - 1) % 8 < 6 && c >= 1;
        for (int r = 0; r < 32; r++) {
            const bool plate_row = (r >= 1 && r <= 14) || r >= 17;
            EXPECT_EQ(g->cells[1][r][c], 1) << r << "," << c;
            EXPECT_EQ(g->cells[2][r][c], plate_column && plate_row ? 1 : 0) << r << "," << c;
            EXPECT_EQ(g->cells[0][r][c] + g->cells[3][r][c], 0) << r << "," << c;
        }
    }
}

// ---- random picks ----

// Each design draws exactly its own number of picks from rand.
TEST(RandomDesigns, DrawTheirPicksAndNoMore)
{
    struct PickCase {
        const char* what;
        void (*design)(ShellGrid&);
        int picks;
    };
    const PickCase cases[] = {
        {"ribbed", design_ribbed_sphere, 4},
        {"belted", design_belted_sphere, 4},
        {"random cap", design_random_sphere, 17},
        {"plated", design_plated_sphere, 0},
    };
    auto g = new_grid();
    for (const PickCase& c : cases) {
        srand(77);
        for (int n = 0; n < c.picks; n++) draw();
        const int next = draw();
        srand(77);
        c.design(*g);
        EXPECT_EQ(draw(), next) << c.what;
    }
}

// The random cap takes its seventeen picks in the listed order.
TEST(RandomDesigns, RandomCapPickOrder)
{
    for (unsigned seed : {1u, 2u, 12345u}) {
        srand(seed);
        int r[17];
        for (int& v : r) v = draw();
        CapDesign d;
        d.count1 = P[2 + r[0] % 2];
        d.end1 = 3 + r[1] % 4;
        d.notch_end = 2 + r[2] % 4;
        d.count2 = P[2 + r[3] % 3];
        d.end2 = 4 + r[4] % 3;
        d.cut_count = P[2 + r[5] % 4];
        d.cut_end = 3 + r[6] % 4;
        d.count3 = P[2 + r[7] % 2];
        d.end3 = 4 + r[8] % 2;
        d.notch_start = r[9] % 4;
        d.cut_start = r[10] % 2;
        d.base_end = 3 + r[11] % 3;
        d.base_start = r[12] % 3;
        d.groove_layer1 = r[13] % 3;
        d.groove_row1 = 4 + r[14] % 2;
        d.groove_layer0 = r[15] % 2;
        d.groove_row0 = 3 + r[16] % 2;
        auto expected = new_grid();
        design_cap(*expected, d);
        auto got = new_grid();
        fill_box(*got, 0, 0, 0, 32, 32, 8, 1);
        srand(seed);
        design_random_sphere(*got);
        EXPECT_TRUE(same(*got, *expected)) << seed;
        // A cap around the +y pole: nothing below row 6.
        for (int l = 0; l < 8; l++)
            for (int r2 = 7; r2 < 32; r2++)
                for (int c = 0; c < 32; c++) ASSERT_EQ(got->cells[l][r2][c], 0);
    }
}

TEST(RandomDesigns, RibbedCageShape)
{
    auto g = new_grid();
    for (unsigned seed = 1; seed <= 20; seed++) {
        srand(seed);
        const int dashes_a = 2 + draw() % 2;
        draw();
        const int bars = 2 << (draw() % 4);
        const int pins = 2 << (draw() % 4);
        srand(seed);
        design_ribbed_sphere(*g);
        for (int c = 0; c < 32; c++) {
            // Polar caps in layers 2..4; no base shell, nothing outside layers 2..4.
            for (int l = 2; l < 5; l++) {
                EXPECT_EQ(g->cells[l][0][c] + g->cells[l][1][c] + g->cells[l][30][c] + g->cells[l][31][c], 4);
            }
            for (int r = 0; r < 32; r++) {
                EXPECT_EQ(g->cells[0][r][c] + g->cells[1][r][c] + g->cells[5][r][c], 0);
            }
        }
        for (int c : {1, 9, 17, 25}) {
            // The dashed rib of column c starts at row 0 and the second dash at 32 / dashes_a.
            EXPECT_EQ(g->cells[3][32 / dashes_a][c], 1) << seed;
            // A bar over columns c - 2 .. c (cut at column 0 for the first meridian).
            EXPECT_EQ(g->cells[3][32 / bars][c], 1) << seed;
            EXPECT_EQ(g->cells[3][32 / bars][c - 1], 1) << seed;
            if (c > 1) {
                EXPECT_EQ(g->cells[3][32 / bars][c - 2], 1) << seed;
            }
            // A pin in column c - 1 reaching down to layer 2.
            EXPECT_EQ(g->cells[2][32 / pins][c - 1], 1) << seed;
        }
        // The first meridian's bars are clipped at column 0, not wrapped to column 31.
        for (int r = 2; r < 30; r++) EXPECT_EQ(g->cells[3][r][31], 0) << seed << " row " << r;
    }
}

TEST(RandomDesigns, BeltedShape)
{
    auto g = new_grid();
    for (unsigned seed = 1; seed <= 20; seed++) {
        srand(seed);
        design_belted_sphere(*g);
        EXPECT_EQ(g->cells[1][15][0], 1) << seed;
        EXPECT_EQ(g->cells[3][17][0], 1) << seed;
        EXPECT_EQ(g->cells[2][16][0], 1) << seed;
        EXPECT_EQ(g->cells[4][16][0], 1) << seed;
        EXPECT_EQ(g->cells[3][14][0], 1) << seed;
        for (int l = 0; l < 8; l++)
            for (int r = 0; r < 32; r++)
                for (int c = 0; c < 32; c++) {
                    if (r >= 14 && r <= 18 && l >= 1 && l <= 4) continue;
                    ASSERT_EQ(g->cells[l][r][c], 0) << seed << ": " << l << "," << r << "," << c;
                }
    }
}

// True when some m in 0..count-1 has m * (32 / count) <= value < that + length.
bool in_repeats(int value, int count, int length)
{
    for (int m = 0; m < count; m++)
        if (value >= m * (32 / count) && value < m * (32 / count) + length) return true;
    return false;
}

// Every cell of the ribbed and belted designs, from the picks of the seed,
// checked against the shapes they describe cell by cell.
TEST(RandomDesigns, RibbedAndBeltedCellsFromTheirPicks)
{
    const int W[4] = {2, 4, 8, 16};
    auto g = new_grid();
    for (unsigned seed = 1; seed <= 30; seed++) {
        SCOPED_TRACE(seed);
        srand(seed);
        const int dashes_a = 2 + draw() % 2;
        const int dashes_b = 1 + draw() % 3;
        const int bars = W[draw() % 4];
        const int pins = W[draw() % 4];
        srand(seed);
        design_ribbed_sphere(*g);
        for (int l = 0; l < 8; l++)
            for (int r = 0; r < 32; r++)
                for (int c = 0; c < 32; c++) {
                    bool filled = (r <= 1 || r >= 30) && l >= 2 && l <= 4;
                    for (int meridian : {1, 9, 17, 25}) {
                        if (l == 3 && c == meridian - 1 && in_repeats(r, dashes_b, 16 / dashes_b)) filled = true;
                        if (l == 3 && c == meridian && in_repeats(r, dashes_a, 16 / dashes_a)) filled = true;
                        if (l == 3 && c >= meridian - 2 && c <= meridian && in_repeats(r, bars, 1)) filled = true;
                        if (l >= 2 && l <= 4 && c == meridian - 1 && in_repeats(r, pins, 1)) filled = true;
                    }
                    ASSERT_EQ(g->cells[l][r][c], filled ? 1 : 0) << "ribbed " << l << "," << r << "," << c;
                }

        srand(seed);
        const int belt_a = 2 + draw() % 2;
        const int belt_b = 1 + draw() % 3;
        const int ribs = W[draw() % 4];
        const int belt_pins = W[draw() % 4];
        srand(seed);
        design_belted_sphere(*g);
        for (int l = 0; l < 8; l++)
            for (int r = 0; r < 32; r++)
                for (int c = 0; c < 32; c++) {
                    const bool belt_layers = l >= 1 && l <= 3;
                    // The second belt is spaced by its own count but as long as the first one's segments.
                    const bool filled = (r == 15 && belt_layers && in_repeats(c, belt_a, 16 / belt_a)) ||
                                        (r == 17 && belt_layers && in_repeats(c, belt_b, 16 / belt_a)) ||
                                        (r >= 14 && r <= 18 && l == 3 && in_repeats(c, ribs, 1)) ||
                                        (r == 16 && l >= 2 && l <= 4 && in_repeats(c, belt_pins, 1));
                    ASSERT_EQ(g->cells[l][r][c], filled ? 1 : 0) << "belted " << l << "," << r << "," << c;
                }
    }
}

// ---- music sphere ----

// With all analysis values 0: per group of eight columns, the cells left are
// the base in columns 2..7, nothing in column 1, and a small step in column 0.
TEST(MusicSphere, SilentDesign)
{
    reset_analysis();
    auto g = new_grid();
    fill_box(*g, 0, 0, 0, 32, 32, 8, 1);
    design_music_sphere(*g);
    for (int l = 0; l < 8; l++)
        for (int r = 0; r < 32; r++)
            for (int c = 0; c < 32; c++) {
                const int o = c % 8;
                bool filled = false;
                if (o >= 2) filled = l == 1 && r <= 2;
                if (o == 0) filled = (l == 1 && (r == 2 || r == 3)) || (r == 3 && (l == 2 || l == 3));
                ASSERT_EQ(g->cells[l][r][c], filled ? 1 : 0) << l << "," << r << "," << c;
            }
}

struct MusicCase {
    const char* what;
    float totals[4];
    int beats[3];
    CapDesign expected;
};

CapDesign cap(int base_start, int base_end, int count1, int end1, int notch_start, int notch_end, int groove_row0,
              int groove_layer0, int groove_row1, int groove_layer1, int count2, int end2, int cut_count, int cut_start,
              int cut_end, int count3, int end3)
{
    CapDesign d;
    d.base_start = base_start;
    d.base_end = base_end;
    d.count1 = count1;
    d.end1 = end1;
    d.notch_start = notch_start;
    d.notch_end = notch_end;
    d.groove_row0 = groove_row0;
    d.groove_layer0 = groove_layer0;
    d.groove_row1 = groove_row1;
    d.groove_layer1 = groove_layer1;
    d.count2 = count2;
    d.end2 = end2;
    d.cut_count = cut_count;
    d.cut_start = cut_start;
    d.cut_end = cut_end;
    d.count3 = count3;
    d.end3 = end3;
    return d;
}

TEST(MusicSphere, DesignFollowsTheAnalysis)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const MusicCase cases[] = {
        {"silence", {0, 0, 0, 0}, {0, 0, 0}, cap(0, 3, 4, 3, 0, 2, 3, 0, 4, 0, 4, 4, 4, 0, 3, 4, 4)},
        {"loud bass", {100, 0, 0, 0}, {0, 0, 0}, cap(0, 3, 4, 7, 0, 2, 3, 0, 4, 0, 4, 5, 4, 0, 7, 4, 4)},
        {"a third of three is one",
         {3, 5, 4, 9},
         {5, 3, 7},
         cap(1, 4, 16, 4, 1, 4, 4, 1, 5, 1, 16, 5, 16, 1, 4, 16, 4)},
        {"just below the steps",
         {2.99f, 7, 2.9f, 20},
         {3, 1, 1},
         cap(1, 6, 8, 3, 3, 6, 4, 1, 5, 1, 32, 4, 1, 1, 3, 8, 5)},
        {"huge, NaN and negative totals",
         {1e30f, nan, -5, 16},
         {2, 0, 2},
         cap(2, 5, 4, 7, 2, 6, 3, 0, 6, 2, 4, 5, 1, 0, 7, 4, 4)},
    };
    auto got = new_grid();
    auto expected = new_grid();
    for (const MusicCase& c : cases) {
        for (int b = 0; b < 4; b++) band_total[b] = c.totals[b];
        for (int b = 0; b < 3; b++) beat_count[b] = c.beats[b];
        design_music_sphere(*got);
        std::memset(expected.get(), 0, sizeof(ShellGrid));
        design_cap(*expected, c.expected);
        EXPECT_TRUE(same(*got, *expected)) << c.what;
    }
    reset_analysis();
}

// ---- random spheres ----

struct PlacementCase {
    float time;
    int objects[4];
    float scales[4];
    float phases[4];
};

TEST(RandomSpheres, Placement)
{
    const PlacementCase cases[] = {
        {2.25f, {2, 3, 4, 5}, {1.5f, 2.5f, 3.5f, 4.5f}, {1, 1, 1, 0.5f}},
        {2.75f, {2, 3, 4, 5}, {1, 2, 3, 4}, {1, 1, 1, 1}},
        {0.25f, {0, 1, 2, 3}, {1.5f, 2.5f, 3.5f, 4.5f}, {0.5f, 0.5f, 0.5f, 0.5f}},
        {31.5f, {31, 0, 1, 2}, {1.5f, 2.5f, 3.5f, 4.5f}, {1, 1, 1, 1}},
        {33.0f, {1, 2, 3, 4}, {1.5f, 2.5f, 3.5f, 4.5f}, {1, 1, 1, 0}},
        {0.0f, {0, 1, 2, 3}, {1.5f, 2.5f, 3.5f, 4.5f}, {0, 0, 0, 0}},
        {-1.25f, {31, 0, 1, 2}, {1.5f, 2.5f, 3.5f, 4.5f}, {-2.5f, -2.5f, -2.5f, -2.5f}},
        {1e10f, {0, 1, 2, 3}, {1.5f, 2.5f, 3.5f, 4.5f}, {1, 1, 1, 0}},
    };
    for (const PlacementCase& c : cases) {
        ShellPlacement p[4];
        place_random_spheres(c.time, p);
        for (int i = 0; i < 4; i++) {
            EXPECT_EQ(p[i].object, c.objects[i]) << c.time << " shell " << i;
            EXPECT_NEAR(p[i].scale, c.scales[i], EPS) << c.time << " shell " << i;
            EXPECT_NEAR(p[i].phase, c.phases[i], EPS) << c.time << " shell " << i;
            // Even objects in the axis arrangement, odd ones on the diagonals.
            const bool odd = c.objects[i] % 2 != 0;
            EXPECT_EQ(p[i].first, odd ? 6 : 0) << c.time << " shell " << i;
            EXPECT_EQ(p[i].end, odd ? 14 : 6) << c.time << " shell " << i;
        }
    }
    ShellPlacement p[4];
    place_random_spheres(std::numeric_limits<float>::quiet_NaN(), p);
    for (const ShellPlacement& s : p) {
        EXPECT_GE(s.object, 0);
        EXPECT_LT(s.object, 32);
    }
}

int boundary_faces(const ShellGrid& grid)
{
    int faces = 0;
    find_shell_faces(
        grid, 32, 32, 8, [](const ShellFace&, void* n) { ++*static_cast<int*>(n); }, &faces);
    return faces;
}

// The start-up's designs for a seed, in the order the start-up builds them
// (the plated sphere draws nothing): boundary faces of the belted sphere, the
// two ribbed spheres and the first two random spheres.
struct SeedCase {
    unsigned seed;
    int belted, ribbed_a, ribbed_b, random_0, random_1;
};

TEST(RandomDesigns, SeedsGiveTheirDesigns)
{
    const SeedCase cases[] = {
        {1, 476, 1028, 1500, 360, 384},
        {2, 510, 964, 1500, 560, 648},
        {3, 246, 908, 1076, 256, 512},
        // From the full-range generator the first ribbed sphere of seed 7 had 1132.
        {7, 568, 1140, 1306, 40, 176},
    };
    auto g = new_grid();
    for (const SeedCase& c : cases) {
        srand(c.seed);
        int got[5];
        design_belted_sphere(*g);
        got[0] = boundary_faces(*g);
        design_ribbed_sphere(*g);
        got[1] = boundary_faces(*g);
        design_ribbed_sphere(*g);
        got[2] = boundary_faces(*g);
        design_random_sphere(*g);
        got[3] = boundary_faces(*g);
        design_random_sphere(*g);
        got[4] = boundary_faces(*g);
        const int want[5] = {c.belted, c.ribbed_a, c.ribbed_b, c.random_0, c.random_1};
        for (int k = 0; k < 5; k++) EXPECT_EQ(got[k], want[k]) << "seed " << c.seed << " design " << k;
    }
}

}  // namespace
