// Internals shared by the files of the textures and assets subsystem.
#pragma once

#include <cstdint>

// decode_jpeg with a limit on the sides: a picture with a side above
// max_side ends the program through fatal_error before its pixels are
// allocated. Returns width x height x 3 bytes (RGB, top row first) from new[].
uint8_t* decode_picture(const char* file, int max_side, int& width, int& height);
