// Internals shared by the object design files of the geometry subsystem.
#pragma once

#include "geometry/geometry.h"

// Value tables of the designs: widths and powers of two.
extern const int WIDTHS[4];
extern const int POWERS[6];

// fill_box of the whole grid with 0.
void clear_grid(ShellGrid& grid);
// A new display list holding the full 32 x 32 x 8 mesh of the grid.
uint32_t compile_shell(const ShellGrid& grid);
