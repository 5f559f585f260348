// The start-up asset set-up: the ramp texture and every picture texture.
#include "assets/assets.h"

#include <GL/gl.h>

#include <cstdio>

// Written only by start_up.
Texture* tex_noise[4] = {nullptr, nullptr, nullptr, nullptr};
// Written only by set_up_assets.
Texture* tex_metal = nullptr;
Texture* tex_grid = nullptr;
Texture* tex_background[6] = {nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
Texture* tex_logo[2] = {nullptr, nullptr};
// Written only by make_ramp_texture.
uint32_t ramp_texture = 0;

// The order decides which missing picture is reported: each texture loads
// when its turn comes and later ones are never tried.
void make_ramp_texture()
{
    if (ramp_texture == 0) glGenTextures(1, &ramp_texture);
}

// The object lists are built just before (build_objects), so the ramp texture
// takes the first name after the noise textures, as it always has.
void set_up_assets()
{
    make_ramp_texture();
    tex_metal = load_texture("data/metal.jpg", nullptr, make_vector(1, 1, 1), 0);
    tex_grid = load_texture("data/grid.jpg", nullptr, make_vector(1, 1, 1), 0);
    // tex_background[k] shows bgnd(k + 1).
    for (int k = 0; k < 6; k++) {
        char file[32];
        snprintf(file, sizeof file, "data/bgnd%d.jpg", k + 1);
        tex_background[k] = load_texture(file, nullptr, make_vector(1, 1, 1), TEX_CLAMP);
    }
    // Each alpha picture is read before its logo.
    tex_logo[0] = load_texture("data/logo1.jpg", "data/alpha1.jpg", make_vector(1, 1, 1), TEX_CLAMP);
    tex_logo[1] = load_texture("data/logo2.jpg", "data/alpha2.jpg", make_vector(1, 1, 1), TEX_CLAMP);
}
