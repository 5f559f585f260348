// The shell mesh generator: box painting, face normals, which faces appear,
// their winding, colours and texture coordinates, and the GL they turn into.
#include "geometry/geometry.h"
#include "tests/gl_context.h"

#include <gtest/gtest.h>
#include <GL/gl.h>
#include <cmath>
#include <cstring>
#include <vector>

namespace {

// Tolerance for computed lengths, unit normals and pole positions. Colours, texture coordinates
// and corners that can be recomputed from the same inputs are mostly compared exactly instead.
const float EPS = 1e-5f;

ShellGrid grid_storage;  // 32 KB: too big for the test stack under ASan

// Hands out the one shared grid after zeroing it, so a second call wipes whatever an earlier
// reference still points at. A test must finish with one pattern, or have copied its faces out,
// before asking for the next.
ShellGrid& empty_grid()
{
    std::memset(&grid_storage, 0, sizeof grid_storage);
    return grid_storage;
}

int filled_cells(const ShellGrid& g)
{
    int n = 0;
    for (int l = 0; l < 8; l++)
        for (int r = 0; r < 32; r++)
            for (int c = 0; c < 32; c++) n += g.cells[l][r][c] != 0;
    return n;
}

// Collects the faces in the order find_shell_faces reports them, which several tests below rely on
// when they index the result. The lambda captures nothing, so the vector it appends to travels
// through the void pointer passed as the last argument.
std::vector<ShellFace> faces_of(const ShellGrid& g, int columns, int rows, int layers)
{
    std::vector<ShellFace> faces;
    find_shell_faces(
        g, columns, rows, layers,
        [](const ShellFace& f, void* out) { static_cast<std::vector<ShellFace>*>(out)->push_back(f); }, &faces);
    return faces;
}

float length(const Vector& v)
{
    return std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z);
}

// ---- fill_box ----

struct BoxCase {
    // Label printed on failure, since the cases share a single assertion.
    const char* what;
    // The two corners as given to fill_box: column, row, layer of one, then of the other. They may
    // be swapped or lie off the grid.
    int c0, r0, l0, c1, r1, l1;
    // The box that must end up filled, as half-open ranges; empty when any is empty.
    int ec0, er0, el0, ec1, er1, el1;
};

// Pins down how fill_box treats its corners: swapped ones are put in order per direction, then the
// range is clipped to 32 x 32 x 8, with the upper end excluded. Rows 7 to 3 therefore fill rows 3
// to 6, and columns -4 to 40 fill 0 to 31.
TEST(FillBox, Table)
{
    const BoxCase cases[] = {
        {"plain", 2, 3, 1, 5, 7, 3, 2, 3, 1, 5, 7, 3},
        {"reversed corners", 5, 7, 3, 2, 3, 1, 2, 3, 1, 5, 7, 3},
        {"reversed in one direction only", 2, 7, 1, 5, 3, 3, 2, 3, 1, 5, 7, 3},
        {"past the grid", -4, -2, -1, 40, 33, 12, 0, 0, 0, 32, 32, 8},
        {"negative column start clipped", -1, 0, 3, 2, 1, 4, 0, 0, 3, 2, 1, 4},
        {"zero width in columns", 4, 0, 0, 4, 32, 8, 0, 0, 0, 0, 0, 0},
        {"zero height in rows", 0, 9, 0, 32, 9, 8, 0, 0, 0, 0, 0, 0},
        {"zero depth in layers", 0, 0, 5, 32, 32, 5, 0, 0, 0, 0, 0, 0},
        {"entirely beyond the columns", 33, 0, 0, 40, 32, 8, 0, 0, 0, 0, 0, 0},
        {"entirely below the layers", 0, 0, -5, 32, 32, -1, 0, 0, 0, 0, 0, 0},
    };
    for (const BoxCase& b : cases) {
        ShellGrid& g = empty_grid();
        fill_box(g, b.c0, b.r0, b.l0, b.c1, b.r1, b.l1, 1);
        int expected = 0;
        for (int l = 0; l < 8; l++)
            for (int r = 0; r < 32; r++)
                for (int c = 0; c < 32; c++) {
                    // Half-open in the three directions, so an expected box of zeros contains no
                    // cell, cell 0,0,0 included. The plain case gives 3 x 4 x 2 = 24 cells.
                    const bool inside = c >= b.ec0 && c < b.ec1 && r >= b.er0 && r < b.er1 && l >= b.el0 && l < b.el1;
                    expected += inside;
                    ASSERT_EQ(g.cells[l][r][c], inside ? 1 : 0) << b.what << " at " << l << "," << r << "," << c;
                }
        EXPECT_EQ(filled_cells(g), expected) << b.what;
    }
}

TEST(FillBox, WritesTheGivenValueAndClears)
{
    ShellGrid& g = empty_grid();
    fill_box(g, 0, 0, 0, 32, 32, 8, 7);
    // The last cell of the grid: it is reached only if the bounds 32, 32 and 8 are taken as
    // exclusive ends and not cut one short.
    EXPECT_EQ(g.cells[7][31][31], 7);
    fill_box(g, 0, 0, 0, 32, 32, 8, 0);
    EXPECT_EQ(filled_cells(g), 0);
}

// ---- shell_face_normal ----

struct FaceNormalCase {
    // In these tests kind 1 is a top or underside, kind 2 a wall between neighbouring columns and
    // kind 3 a wall between neighbouring rows; outward 0 flips the normal.
    int outward, kind;
    float column, row;
    float x, y, z;
};

// The cases fix the axes: at row 16, column 0 looks along +z and column 8, a quarter turn on,
// along +x, while row 0 is the +y pole. Kind 2 points towards the next column and kind 3 towards
// the next row, hence -y at row 16. Outward 7 must act like 1, so any non-zero value has to count
// as outward.
TEST(ShellFaceNormal, Table)
{
    const FaceNormalCase cases[] = {
        {1, 1, 0, 16, 0, 0, 1}, {0, 1, 0, 16, 0, 0, -1}, {1, 2, 0, 16, 1, 0, 0}, {1, 3, 0, 16, 0, -1, 0},
        {0, 3, 0, 16, 0, 1, 0}, {1, 1, 0, 0, 0, 1, 0},   {1, 1, 8, 16, 1, 0, 0}, {1, 2, 8, 3, 0, 0, -1},
        {7, 2, 8, 3, 0, 0, -1}, {1, 3, 8, 0, 1, 0, 0},   {0, 2, 16, 5, 1, 0, 0},
    };
    for (const FaceNormalCase& c : cases) {
        const Vector n = shell_face_normal(c.outward, c.kind, c.column, c.row);
        EXPECT_NEAR(n.x, c.x, EPS) << c.outward << " " << c.kind << " " << c.column << " " << c.row;
        EXPECT_NEAR(n.y, c.y, EPS) << c.outward << " " << c.kind << " " << c.column << " " << c.row;
        EXPECT_NEAR(n.z, c.z, EPS) << c.outward << " " << c.kind << " " << c.column << " " << c.row;
    }
}

// ---- which faces ----

TEST(ShellFaces, EmptyAndFullGridsEmitNothing)
{
    ShellGrid& g = empty_grid();
    EXPECT_TRUE(faces_of(g, 32, 32, 8).empty());
    // The full grid has no face even at its outer surface, because the last layer is only read as
    // the neighbour of the one beneath and is not scanned itself.
    fill_box(g, 0, 0, 0, 32, 32, 8, 1);
    EXPECT_TRUE(faces_of(g, 32, 32, 8).empty());
    // Any non-zero value counts as filled.
    g.cells[3][4][5] = -2;
    EXPECT_TRUE(faces_of(g, 32, 32, 8).empty());
}

// One face in emission order. Layer, row and column name the scanned cell, which is the filled one
// when outward is 1 and its empty neighbour when outward is 0.
struct ExpectedFace {
    const char* what;
    int kind, outward, layer, row, column;
    float grey;
};

// One filled cell at layer 1, row 16, column 0: top, bottom and four walls,
// two of them found from the neighbouring cell (one across the column wrap).
TEST(ShellFaces, SingleCellGivesSixOutwardFaces)
{
    ShellGrid& g = empty_grid();
    g.cells[1][16][0] = 1;
    const std::vector<ShellFace> faces = faces_of(g, 32, 32, 8);
    // The order is part of the check: layers run outermost, then rows, then columns. That is why
    // the wall seen from column 31 comes last, after the faces found at column 0 of the same row.
    // Tops are white, walls 0.66 and undersides 0.33.
    const ExpectedFace expected[] = {
        {"bottom, from the layer below", 1, 0, 0, 16, 0, 0.33f},
        {"row wall, from the row above", 3, 0, 1, 15, 0, 0.66f},
        {"top", 1, 1, 1, 16, 0, 1.0f},
        {"column wall towards column 1", 2, 1, 1, 16, 0, 0.66f},
        {"row wall towards row 17", 3, 1, 1, 16, 0, 0.66f},
        {"column wall, from column 31 across the wrap", 2, 0, 1, 16, 31, 0.66f},
    };
    ASSERT_EQ(faces.size(), 6u);
    // Middle of the filled cell: half a step into column 0, row 16 and layer 1. The direction from
    // here to a corner serves as the reference for which way is out.
    const Vector centre = sphere_point_32(0.5f, 16.5f, 1.5f);
    for (size_t n = 0; n < 6; n++) {
        const ShellFace& f = faces[n];
        const ExpectedFace& e = expected[n];
        EXPECT_EQ(f.kind, e.kind) << e.what;
        EXPECT_EQ(f.outward, e.outward) << e.what;
        EXPECT_EQ(f.layer, e.layer) << e.what;
        EXPECT_EQ(f.row, e.row) << e.what;
        EXPECT_EQ(f.column, e.column) << e.what;
        EXPECT_EQ(f.colour[0], e.grey) << e.what;
        EXPECT_EQ(f.colour[1], e.grey) << e.what;
        EXPECT_EQ(f.colour[2], e.grey) << e.what;
        EXPECT_EQ(f.colour[3], 1.0f) << e.what;
        for (int p = 0; p < 4; p++) {
            // Every corner normal points away from the filled cell.
            Vector away;
            away.x = f.position[p].x - centre.x;
            away.y = f.position[p].y - centre.y;
            away.z = f.position[p].z - centre.z;
            EXPECT_GT(dot(f.normal[p], away), 0.0f) << e.what << " corner " << p;
            EXPECT_NEAR(length(f.normal[p]), 1.0f, EPS) << e.what;
        }
    }
    // Top at radius 4.5, bottom at 4.25.
    for (int p = 0; p < 4; p++) {
        // Indices 2 and 0 are the top and the bottom in the expected order above. The top lies at
        // grid height 2 and the bottom at height 1, so one layer is 0.25 thick here.
        EXPECT_NEAR(length(faces[2].position[p]), 4.5f, EPS);
        EXPECT_NEAR(length(faces[0].position[p]), 4.25f, EPS);
    }
}

struct TexCase {
    int kind;
    // Expected (s, t) of P1..P4 for the cell at layer 1, row 16, column 0.
    float st[4][2];
};

// Coordinates are column / 32 and row / 32, so row 16 gives 0.5 exactly. A wall stands on the far
// edge of its cell but keeps the cell's own value: the column wall has its corners at column 1 and
// still uses s = 0, not 1/32, and the row wall at row 17 keeps t = 0.5.
TEST(ShellFaces, TextureCoordinatesKeepTheCellsOwnColumnOrRowOnWalls)
{
    ShellGrid& g = empty_grid();
    g.cells[1][16][0] = 1;
    const TexCase cases[] = {
        {1, {{0, 0.5f}, {1 / 32.0f, 0.5f}, {1 / 32.0f, 17 / 32.0f}, {0, 17 / 32.0f}}},
        {2, {{0, 0.5f}, {0, 17 / 32.0f}, {0, 17 / 32.0f}, {0, 0.5f}}},
        {3, {{0, 0.5f}, {1 / 32.0f, 0.5f}, {1 / 32.0f, 0.5f}, {0, 0.5f}}},
    };
    const std::vector<ShellFace> faces = faces_of(g, 32, 32, 8);
    for (const TexCase& c : cases) {
        bool found = false;
        for (const ShellFace& f : faces) {
            // Leaves the three faces found at the filled cell itself; the other three are reported
            // under layer 0, row 15 and column 31.
            if (f.kind != c.kind || f.layer != 1 || f.row != 16 || f.column != 0) continue;
            found = true;
            for (int p = 0; p < 4; p++) {
                EXPECT_EQ(f.texcoord[p][0], c.st[p][0]) << "kind " << c.kind << " P" << p + 1;
                EXPECT_EQ(f.texcoord[p][1], c.st[p][1]) << "kind " << c.kind << " P" << p + 1;
            }
        }
        EXPECT_TRUE(found) << c.kind;
    }
}

struct ScanCase {
    const char* what;
    int layer, row, column;  // the one filled cell
    // Limits passed to the scan. Columns and rows below their limit are scanned, but layers stop
    // one short: a limit of 8 scans layers 0 to 6 and only reads layer 7.
    int columns, rows, layers;
    // The faces expected, as (kind, outward, scanned layer, row, column).
    std::vector<std::vector<int>> faces;
};

// A face is reported by the scanned cell on its lower side, which looks one step on in layer, row
// and column. A filled cell just past a limit can thus still yield the face its scanned neighbour
// sees, while its own faces are lost. With 4 columns, a cell in column 4 gives only the wall found
// from column 3.
TEST(ShellFaces, ScanLimits)
{
    const ScanCase cases[] = {
        {"last scanned layer: bottom only", 7, 10, 4, 32, 32, 8, {{1, 0, 6, 10, 4}}},
        {"last scanned layer of five", 4, 2, 9, 32, 8, 5, {{1, 0, 3, 2, 9}}},
        {"rows = 8 reads row 8 without scanning it", 1, 8, 3, 32, 8, 5, {{3, 0, 1, 7, 3}}},
        {"beyond the scanned layers: nothing", 6, 2, 2, 32, 8, 5, {}},
        {"columns = 4 misses the wall found from column 31",
         2,
         3,
         0,
         4,
         32,
         8,
         {{1, 0, 1, 3, 0}, {3, 0, 2, 2, 0}, {1, 1, 2, 3, 0}, {2, 1, 2, 3, 0}, {3, 1, 2, 3, 0}}},
        {"columns = 4 reads column 4 without scanning it", 2, 3, 4, 4, 32, 8, {{2, 0, 2, 3, 3}}},
    };
    for (const ScanCase& c : cases) {
        ShellGrid& g = empty_grid();
        g.cells[c.layer][c.row][c.column] = 1;
        const std::vector<ShellFace> faces = faces_of(g, c.columns, c.rows, c.layers);
        // Stops the test on a wrong count, since the loop below indexes the expected list by the
        // position of the found face.
        ASSERT_EQ(faces.size(), c.faces.size()) << c.what;
        for (size_t n = 0; n < faces.size(); n++) {
            const std::vector<int>& e = c.faces[n];
            const ShellFace& f = faces[n];
            EXPECT_EQ(f.kind, e[0]) << c.what << " face " << n;
            EXPECT_EQ(f.outward, e[1]) << c.what << " face " << n;
            EXPECT_EQ(f.layer, e[2]) << c.what << " face " << n;
            EXPECT_EQ(f.row, e[3]) << c.what << " face " << n;
            EXPECT_EQ(f.column, e[4]) << c.what << " face " << n;
        }
    }
}

// The neighbour of row 31 is row 0, across the wrap, so a filled cell in row 31 still gets a row
// wall there. Its corners sit at row 32, the south pole, where they collapse onto the y axis
// whatever their column.
TEST(ShellFaces, RowWrapAtTheSouthPoleHasZeroArea)
{
    ShellGrid& g = empty_grid();
    g.cells[2][31][5] = 1;
    int pole_faces = 0;
    for (const ShellFace& f : faces_of(g, 32, 32, 8)) {
        if (f.kind != 3 || f.row != 31) continue;
        pole_faces++;
        for (int p = 0; p < 4; p++) {
            EXPECT_NEAR(f.position[p].x, 0.0f, EPS);
            EXPECT_NEAR(f.position[p].z, 0.0f, EPS);
        }
    }
    EXPECT_EQ(pole_faces, 1);
}

// Every triangle runs counter-clockwise seen from the empty side, which is
// where its normals point: the metal pass culls back faces on this.
TEST(ShellFaces, TrianglesWindTowardsTheirNormals)
{
    ShellGrid& g = empty_grid();
    // A pattern with tops, undersides and walls of every kind and both sides.
    fill_box(g, 0, 0, 1, 32, 32, 2, 1);
    fill_box(g, 3, 5, 1, 9, 20, 4, 1);
    // Carves a hole through layers 1 and 2 but leaves layer 3 above it, which gives an underside
    // as well as inner walls.
    fill_box(g, 4, 6, 1, 6, 8, 3, 0);
    fill_box(g, 20, 10, 2, 23, 30, 6, 1);
    // Fills the last two columns over the whole height, so that walls also arise across the wrap
    // from column 31 to column 0.
    fill_box(g, 30, 0, 0, 32, 32, 8, 1);
    int checked = 0;
    bool kinds_seen[3][2] = {};
    for (const ShellFace& f : faces_of(g, 32, 32, 8)) {
        // Kinds start at 1, so they are shifted for the index; outward must be exactly 0 or 1
        // here.
        kinds_seen[f.kind - 1][f.outward] = true;
        for (int t = 0; t < 2; t++) {
            const Vector& a = f.position[f.triangle[t * 3]];
            const Vector& b = f.position[f.triangle[t * 3 + 1]];
            const Vector& c = f.position[f.triangle[t * 3 + 2]];
            Vector n;
            face_normal(a, b, c, n);
            if (length(n) < 0.5f) continue;  // zero-area triangles at the poles
            Vector mean;
            // Adds up the three corner normals without dividing, as only the sign of the dot
            // product matters.
            for (int k = 0; k < 3; k++) {
                const Vector& v = f.normal[f.triangle[t * 3 + k]];
                mean.x += v.x;
                mean.y += v.y;
                mean.z += v.z;
            }
            EXPECT_GT(dot(n, mean), 0.0f) << "kind " << f.kind << " outward " << f.outward << " at " << f.layer << ","
                                          << f.row << "," << f.column;
            checked++;
        }
    }
    // Zero-area triangles are skipped above, so without this count the test could pass with
    // nothing compared.
    EXPECT_GT(checked, 100);
    for (int k = 0; k < 3; k++)
        for (int o = 0; o < 2; o++) EXPECT_TRUE(kinds_seen[k][o]) << "kind " << k + 1 << " outward " << o;
}

// The corner order of the two triangles, as the face table lists it: it is
// what reaches the GL, so a different but equally wound order is a fault too.
TEST(ShellFaces, TriangleOrderFollowsTheTable)
{
    struct OrderCase {
        int kind, outward;
        int corners[6];  // P1..P4 as 1..4
    } const cases[] = {
        {1, 1, {1, 3, 2, 1, 4, 3}}, {1, 0, {1, 2, 3, 1, 3, 4}}, {2, 1, {1, 3, 2, 1, 4, 3}},
        {2, 0, {1, 2, 3, 1, 3, 4}}, {3, 1, {1, 2, 3, 1, 3, 4}}, {3, 0, {1, 3, 2, 1, 4, 3}},
    };
    // The single cell at layer 1, row 16, column 0 gives each kind from both sides.
    ShellGrid& g = empty_grid();
    g.cells[1][16][0] = 1;
    const std::vector<ShellFace> faces = faces_of(g, 32, 32, 8);
    for (const OrderCase& c : cases) {
        int found = 0;
        for (const ShellFace& f : faces) {
            if (f.kind != c.kind || f.outward != c.outward) continue;
            found++;
            // The face stores corner indices from 0 and the table counts from 1, hence the + 1.
            for (int n = 0; n < 6; n++)
                EXPECT_EQ(f.triangle[n] + 1, c.corners[n])
                    << "kind " << c.kind << " outward " << c.outward << " vertex " << n;
        }
        EXPECT_EQ(found, 1) << "kind " << c.kind << " outward " << c.outward;
    }
}

// The corners of each kind of face, as grid positions placed with sphere_point_32.
TEST(ShellFaces, CornersOfEachKind)
{
    struct CornerCase {
        int kind;
        int corners[4][3];  // (column, row, layer) of P1..P4 for the cell at layer 1, row 16, column 0
    } const cases[] = {
        {1, {{0, 16, 2}, {1, 16, 2}, {1, 17, 2}, {0, 17, 2}}},
        {2, {{1, 16, 1}, {1, 17, 1}, {1, 17, 2}, {1, 16, 2}}},
        {3, {{0, 17, 1}, {1, 17, 1}, {1, 17, 2}, {0, 17, 2}}},
    };
    ShellGrid& g = empty_grid();
    g.cells[1][16][0] = 1;
    for (const CornerCase& c : cases) {
        bool found = false;
        for (const ShellFace& f : faces_of(g, 32, 32, 8)) {
            // The outward faces lie on the cell's far edges: the top at height 2, the column wall
            // at column 1 and the row wall at row 17.
            if (f.kind != c.kind || f.outward != 1) continue;
            found = true;
            for (int p = 0; p < 4; p++) {
                const Vector e =
                    sphere_point_32((float)c.corners[p][0], (float)c.corners[p][1], (float)c.corners[p][2]);
                EXPECT_EQ(f.position[p].x, e.x) << "kind " << c.kind << " P" << p + 1;
                EXPECT_EQ(f.position[p].y, e.y) << "kind " << c.kind << " P" << p + 1;
                EXPECT_EQ(f.position[p].z, e.z) << "kind " << c.kind << " P" << p + 1;
                // The normal is evaluated per corner from that corner's own column and row, so it
                // varies across the face instead of being one flat normal.
                const Vector n = shell_face_normal(1, c.kind, (float)c.corners[p][0], (float)c.corners[p][1]);
                EXPECT_EQ(f.normal[p].x, n.x) << "kind " << c.kind << " P" << p + 1;
                EXPECT_EQ(f.normal[p].y, n.y) << "kind " << c.kind << " P" << p + 1;
                EXPECT_EQ(f.normal[p].z, n.z) << "kind " << c.kind << " P" << p + 1;
            }
        }
        EXPECT_TRUE(found) << c.kind;
    }
}

// ---- the GL it sends ----

class ShellMeshGl : public ::testing::Test {
protected:
    void SetUp() override { open_test_context(64, 64); }
    // Runs after the test body, so a GL error raised by any call in the test and not yet fetched
    // fails it here.
    void TearDown() override { EXPECT_EQ(glGetError(), (GLenum)GL_NO_ERROR); }
};

// Feeds the mesh through GL feedback with a projection that maps the whole
// shell into view: every triangle comes back with its colour and texture coordinates.
TEST_F(ShellMeshGl, SendsTheFoundFacesAsTriangles)
{
    ShellGrid& g = empty_grid();
    g.cells[1][16][0] = 1;
    // A second cell beside the south pole brings in a row wall of zero area, whose two triangles
    // must be sent like the others.
    g.cells[5][31][7] = 1;
    const std::vector<ShellFace> faces = faces_of(g, 32, 32, 8);

    const GLuint list = glGenLists(1);
    // GL_COMPILE records the mesh without drawing it; its triangles first go through the pipeline
    // at glCallList, once feedback mode is on.
    glNewList(list, GL_COMPILE);
    build_shell_mesh(g, 32, 32, 8);
    glEndList();

    // Window coordinates are (object + 8) * 4 in x and y on the 64 x 64 viewport.
    glViewport(0, 0, 64, 64);
    glMatrixMode(GL_PROJECTION);
    glPushMatrix();
    glLoadIdentity();
    // The volume must hold the mesh with room to spare: clipping would drop triangles or change
    // their vertex count, and the fixed-size records read below would no longer line up.
    glOrtho(-8, 8, -8, 8, -8, 8);
    glMatrixMode(GL_MODELVIEW);
    glPushMatrix();
    glLoadIdentity();
    // Culled triangles never reach the feedback buffer, and generated texture coordinates would
    // replace those the mesh sends. The texture matrix is set to identity below for the same
    // reason.
    glDisable(GL_CULL_FACE);
    glDisable(GL_TEXTURE_GEN_S);
    glDisable(GL_TEXTURE_GEN_T);
    glMatrixMode(GL_TEXTURE);
    glPushMatrix();
    glLoadIdentity();
    glMatrixMode(GL_MODELVIEW);
    std::vector<GLfloat> buffer(20000);
    // The buffer has to be set before feedback mode is entered; GL refuses it afterwards.
    glFeedbackBuffer((GLsizei)buffer.size(), GL_3D_COLOR_TEXTURE, buffer.data());
    glRenderMode(GL_FEEDBACK);
    glCallList(list);
    // Leaving feedback mode returns the number of floats written, or a negative value if the
    // buffer was too small, which the size check below would catch.
    const GLint used = glRenderMode(GL_RENDER);
    glMatrixMode(GL_TEXTURE);
    glPopMatrix();
    glMatrixMode(GL_PROJECTION);
    glPopMatrix();
    glMatrixMode(GL_MODELVIEW);
    glPopMatrix();
    glDeleteLists(list, 1);

    // Each triangle: token, count, three vertices of x y z, r g b a, s t r q.
    const int TRIANGLE_FLOATS = 2 + 3 * 11;
    // Six faces from either cell make 12 faces, 24 triangles and 24 x 35 = 840 floats.
    ASSERT_EQ(used, (GLint)(faces.size() * 2 * TRIANGLE_FLOATS));
    int at = 0;
    for (const ShellFace& f : faces) {
        for (int t = 0; t < 2; t++) {
            ASSERT_EQ(buffer[at], (GLfloat)GL_POLYGON_TOKEN);
            ASSERT_EQ(buffer[at + 1], 3.0f);
            for (int k = 0; k < 3; k++) {
                // Skips the token and the count, then 11 floats per vertex: position from 0,
                // colour from 3, texture coordinates from 7.
                const float* v = &buffer[at + 2 + k * 11];
                // Feedback keeps the drawing order, so vertex k of triangle t must be the corner
                // that the face's own index list names.
                const int p = f.triangle[t * 3 + k];
                EXPECT_NEAR(v[0], (f.position[p].x + 8) * 4, 1e-3f);
                EXPECT_NEAR(v[1], (f.position[p].y + 8) * 4, 1e-3f);
                for (int c = 0; c < 4; c++) EXPECT_NEAR(v[3 + c], f.colour[c], 1e-6f);
                EXPECT_EQ(v[7], f.texcoord[p][0]);
                EXPECT_EQ(v[8], f.texcoord[p][1]);
            }
            at += TRIANGLE_FLOATS;
        }
    }
}

}  // namespace
