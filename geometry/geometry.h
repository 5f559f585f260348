// Geometry and objects: vectors and point generators, the shell mesh
// generator, two-pass shaded drawing and the object designs.
#pragma once

#include <cstdint>

struct Vector {
    float x = 0.0f;
    float y = 0.0f;
    float z = 0.0f;
    float w = 0.0f;
};

float dot(const Vector& a, const Vector& b);
void normalize(Vector& v);
void face_normal(const Vector& p, const Vector& q, const Vector& r, Vector& out);
float clamp_to(float value, float limit);
Vector sphere_point_32(float column, float row, float layer);
Vector sphere_point_16(float column, float row, float layer);
Vector ring_point_8(float step, float y, float radius_step);
Vector ring_point_5(float step, float y, float radius_step);

// 8 layers x 32 rows x 32 columns; 0 empty, anything else filled.
struct ShellGrid {
    int32_t cells[8][32][32];
};

void fill_box(ShellGrid& grid, int column0, int row0, int layer0, int column1, int row1, int layer1,
              int value);
Vector shell_face_normal(int outward, int kind, float column, float row);
void build_shell_mesh(const ShellGrid& grid, int columns, int rows, int layers);

void draw_shaded_object(uint32_t list, float phase, int first, int end, float scale, float lift);
void apply_orientation(int preset);

// Object operations: mode 0 builds, 1 draws, anything else does nothing.
void draw_plated_sphere(float phase, int mode, int scale);
void draw_ribbed_sphere_a(float turn, int mode, int scale);
void draw_ribbed_sphere_b(float turn, int mode, int scale);
void draw_belted_sphere(float time, int mode, int scale);
void draw_music_sphere(float phase);
void draw_random_spheres(float time, int mode);
int clamp_count(int value, int limit);
void build_objects();

// The 1D ramp texture name, generated only by build_objects.
extern uint32_t ramp_texture;
