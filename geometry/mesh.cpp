// The shell mesh generator: boxes of cells painted into a ShellGrid and the
// boundary faces between filled and empty cells, sent as GL triangles.
#include "geometry/geometry.h"

#include <GL/gl.h>
#include <cassert>
#include <cmath>

static const int GRID_COLUMNS = 32;
static const int GRID_ROWS = 32;
static const int GRID_LAYERS = 8;

// Grey levels the metal pass multiplies its picture by: tops, side walls, undersides.
static const float GREY_TOP = 1.0f;
static const float GREY_WALL = 0.66f;
static const float GREY_UNDERSIDE = 0.33f;

// Corner offsets (column, row, layer) from the scanned cell (k, j, i), P1..P4 per face kind.
static const int FACE_CORNERS[3][4][3] = {
    {{0, 0, 1}, {1, 0, 1}, {1, 1, 1}, {0, 1, 1}},  // 1: towards the next layer
    {{1, 0, 0}, {1, 1, 0}, {1, 1, 1}, {1, 0, 1}},  // 2: towards the next column
    {{0, 1, 0}, {1, 1, 0}, {1, 1, 1}, {0, 1, 1}},  // 3: towards the next row
};

// The two triangle orders of a face as corner indices: (P1, P3, P2), (P1, P4, P3)
// and (P1, P2, P3), (P1, P3, P4). Which one is used keeps the triangles
// counter-clockwise seen from the empty side, for back-face culling.
static const int TRIANGLES_A[6] = {0, 2, 1, 0, 3, 2};
static const int TRIANGLES_B[6] = {0, 1, 2, 0, 2, 3};

static void swap_ints(int& a, int& b)
{
    const int t = a;
    a = b;
    b = t;
}

void fill_box(ShellGrid& grid, int column0, int row0, int layer0, int column1, int row1, int layer1, int value)
{
    if (column0 > column1) swap_ints(column0, column1);
    if (row0 > row1) swap_ints(row0, row1);
    if (layer0 > layer1) swap_ints(layer0, layer1);
    if (column0 < 0) column0 = 0;
    if (row0 < 0) row0 = 0;
    if (layer0 < 0) layer0 = 0;
    if (column1 > GRID_COLUMNS) column1 = GRID_COLUMNS;
    if (row1 > GRID_ROWS) row1 = GRID_ROWS;
    if (layer1 > GRID_LAYERS) layer1 = GRID_LAYERS;
    if (column0 == column1 || row0 == row1 || layer0 == layer1) return;
    // A box entirely outside the grid ends up inverted here and fills nothing.
    for (int layer = layer0; layer < layer1; layer++)
        for (int row = row0; row < row1; row++)
            for (int column = column0; column < column1; column++) grid.cells[layer][row][column] = value;
}

Vector shell_face_normal(int outward, int kind, float column, float row)
{
    assert(kind >= 1 && kind <= 3);
    const double theta = column * (M_PI / 16.0);
    const double phi = row * (M_PI / 32.0);
    Vector n;
    if (kind == 1) {
        n.x = (float)(std::sin(theta) * std::sin(phi));
        n.y = (float)std::cos(phi);
        n.z = (float)(std::cos(theta) * std::sin(phi));
    } else if (kind == 2) {
        n.x = (float)std::sin(theta + M_PI / 2.0);
        n.y = 0.0f;
        n.z = (float)std::cos(theta + M_PI / 2.0);
    } else {
        n.x = (float)(std::sin(theta) * std::sin(phi + M_PI / 2.0));
        n.y = (float)std::cos(phi + M_PI / 2.0);
        n.z = (float)(std::cos(theta) * std::sin(phi + M_PI / 2.0));
    }
    normalize(n);
    if (outward == 0) {
        n.x = -n.x;
        n.y = -n.y;
        n.z = -n.z;
    }
    return n;
}

// Fills in the face between cell (layer, row, column), whose value is cell, and
// its neighbour of the given kind, which is filled when cell is empty.
static void make_face(ShellFace& face, int kind, int cell, int layer, int row, int column)
{
    const bool filled = cell != 0;
    face.kind = kind;
    face.outward = filled ? 1 : 0;
    face.layer = layer;
    face.row = row;
    face.column = column;
    float grey = GREY_WALL;
    if (kind == 1) grey = filled ? GREY_TOP : GREY_UNDERSIDE;
    face.colour[0] = grey;
    face.colour[1] = grey;
    face.colour[2] = grey;
    face.colour[3] = 1.0f;
    for (int p = 0; p < 4; p++) {
        const int corner_column = column + FACE_CORNERS[kind - 1][p][0];
        const int corner_row = row + FACE_CORNERS[kind - 1][p][1];
        const int corner_layer = layer + FACE_CORNERS[kind - 1][p][2];
        face.position[p] = sphere_point_32((float)corner_column, (float)corner_row, (float)corner_layer);
        face.normal[p] = shell_face_normal(face.outward, kind, (float)corner_column, (float)corner_row);
        // Walls keep the cell's own column (kind 2) or row (kind 3) for the whole
        // face, so the ramp stripes do not jump across a wall.
        const int s = kind == 2 ? column : corner_column;
        const int t = kind == 3 ? row : corner_row;
        face.texcoord[p][0] = (float)s / 32.0f;
        face.texcoord[p][1] = (float)t / 32.0f;
    }
    const bool order_a = kind == 3 ? !filled : filled;
    const int* order = order_a ? TRIANGLES_A : TRIANGLES_B;
    for (int n = 0; n < 6; n++) face.triangle[n] = order[n];
}

void find_shell_faces(const ShellGrid& grid, int columns, int rows, int layers, ShellFaceVisitor visit, void* context)
{
    assert(columns >= 0 && columns <= GRID_COLUMNS);
    assert(rows >= 0 && rows <= GRID_ROWS);
    assert(layers >= 0 && layers <= GRID_LAYERS);
    ShellFace face;
    for (int i = 0; i + 1 < layers; i++) {
        for (int j = 0; j < rows; j++) {
            for (int k = 0; k < columns; k++) {
                const int v = grid.cells[i][j][k];
                // Forward neighbours; columns and rows wrap whatever part is scanned.
                const int neighbours[3] = {
                    grid.cells[i + 1][j][k],
                    grid.cells[i][j][(k + 1) % GRID_COLUMNS],
                    grid.cells[i][(j + 1) % GRID_ROWS][k],
                };
                for (int kind = 1; kind <= 3; kind++) {
                    if ((v != 0) == (neighbours[kind - 1] != 0)) continue;
                    make_face(face, kind, v, i, j, k);
                    visit(face, context);
                }
            }
        }
    }
}

static void emit_face(const ShellFace& face, void*)
{
    // The face's colour is set with its vertices: inside the one begin/end
    // pair of the mesh, it reaches every vertex as a separate call would.
    glColor4f(face.colour[0], face.colour[1], face.colour[2], face.colour[3]);
    for (int triangle = 0; triangle < 2; triangle++) {
        for (int n = 0; n < 3; n++) {
            const int p = face.triangle[triangle * 3 + n];
            glTexCoord2f(face.texcoord[p][0], face.texcoord[p][1]);
            glNormal3f(face.normal[p].x, face.normal[p].y, face.normal[p].z);
            glVertex3f(face.position[p].x, face.position[p].y, face.position[p].z);
        }
    }
}

void build_shell_mesh(const ShellGrid& grid, int columns, int rows, int layers)
{
    // One begin/end pair for every triangle of the mesh: the same triangles in
    // the same order as a pair per triangle, but a display list replays it as
    // one draw instead of thousands, each with its own setup in the driver.
    glBegin(GL_TRIANGLES);
    find_shell_faces(grid, columns, rows, layers, emit_face, nullptr);
    glEnd();
}
