// Placeholder layers, metal surfaces and scene groups until they land.
#include "scenes/scenes.h"

void draw_ramp_sphere(float, int) {}
void draw_ramp_terraces(float, int) {}
void draw_ramp_ripples(float, int) {}
void draw_ramp_tube(float, int) {}
void draw_ramp_discs(float, int) {}
void draw_metal_blob(float, int) {}
void draw_metal_column(float, int) {}
void draw_scene_group_0(float) {}
void draw_scene_group_1(float) {}
void draw_scene_group_2(float) {}
void draw_scene_group_3(float) {}
