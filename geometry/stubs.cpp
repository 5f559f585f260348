// Placeholder objects until the geometry lands.
#include "geometry/geometry.h"
#include <GL/gl.h>

// Gives the geometry functions bodies that draw nothing and return default vectors, so callers
// link and run without meshes. Real results come just from dot, the two clamps and build_objects,
// which makes a texture name.
uint32_t ramp_texture = 0;
float dot(const Vector& a, const Vector& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
void normalize(Vector&) {}
void face_normal(const Vector&, const Vector&, const Vector&, Vector& out) { out = Vector(); }
// A NaN fails both comparisons and comes back unchanged.
float clamp_to(float v, float limit) { return v > limit ? limit : v < 0 ? 0 : v; }
Vector sphere_point_32(float, float, float) { return Vector(); }
Vector sphere_point_16(float, float, float) { return Vector(); }
Vector ring_point_8(float, float, float) { return Vector(); }
Vector ring_point_5(float, float, float) { return Vector(); }
void fill_box(ShellGrid&, int, int, int, int, int, int, int) {}
Vector shell_face_normal(int, int, float, float) { return Vector(); }
void build_shell_mesh(const ShellGrid&, int, int, int) {}
void draw_shaded_object(uint32_t, float, int, int, float, float) {}
void apply_orientation(int) {}
void draw_plated_sphere(float, int, int) {}
void draw_ribbed_sphere_a(float, int, int) {}
void draw_ribbed_sphere_b(float, int, int) {}
void draw_belted_sphere(float, int, int) {}
void draw_music_sphere(float) {}
void draw_random_spheres(float, int) {}
// The limit itself is allowed: with limit 4, 5 gives 4 and -3 gives 0.
int clamp_count(int v, int limit) { return v < 0 ? 0 : v < limit ? v : limit; }
// Needs a current GL context; this reserves a name but uploads no image.
void build_objects() { glGenTextures(1, &ramp_texture); }
