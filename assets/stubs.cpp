// Placeholder textures until picture loading lands.
#include "assets/assets.h"
#include "render/render.h"
#include <GL/gl.h>

// Stands in for picture loading: load_texture ignores its file names and passes scale and flags to
// make_noise_texture, which allocates a GL texture without supplying texels. set_up_assets stores
// the results in the pointers below, so a GL context must be current by then.
Texture* tex_noise[4] = {nullptr, nullptr, nullptr, nullptr};
Texture* tex_metal = nullptr;
Texture* tex_grid = nullptr;
Texture* tex_background[6] = {nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
Texture* tex_logo[2] = {nullptr, nullptr};

Vector make_vector(float x, float y, float z) { Vector v; v.x = x; v.y = y; v.z = z; return v; }
// The mode argument is ignored, and the record's scale and flags are not applied.
void bind_texture(const Texture& t, int) { glDisable(GL_TEXTURE_1D); glEnable(GL_TEXTURE_2D); glBindTexture(GL_TEXTURE_2D, t.name); }
uint8_t* decode_jpeg(const char*, int& w, int& h) { w = h = 0; return nullptr; }
Texture* make_noise_texture(int w, int h, int, int, Vector scale, int flags)
{
    Texture* t = new Texture();
    glGenTextures(1, &t->name);
    t->scale = scale; t->width = w; t->height = h; t->flags = (uint32_t)flags;
    glBindTexture(GL_TEXTURE_2D, t->name);
    // Null data reserves w x h storage but leaves its contents undefined.
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, w, h, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
    draw_loading_screen();
    return t;
}
// Width and height are recorded as 4 whatever the picture; 0 and 255 go to unnamed, unused
// parameters.
Texture* load_texture(const char*, const char*, Vector scale, int flags) { return make_noise_texture(4, 4, 0, 255, scale, flags); }
void set_up_assets()
{
    // On the first call, the pointers assigned below are still null while this runs.
    build_objects();
    tex_metal = load_texture("data/metal.jpg", nullptr, make_vector(1, 1, 1), 0);
    tex_grid = load_texture("data/grid.jpg", nullptr, make_vector(1, 1, 1), 0);
    for (int i = 0; i < 6; i++) tex_background[i] = load_texture("", nullptr, make_vector(1, 1, 1), TEX_CLAMP);
    for (int i = 0; i < 2; i++) tex_logo[i] = load_texture("", "", make_vector(1, 1, 1), TEX_CLAMP);
}
void stripe_ramp_red(float, float, int) {}
void stripe_ramp_blue(float, float, int) {}
void band_ramp_blue(float, float) {}
int ramp_curve(int v, float) { return v; }
