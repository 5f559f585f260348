// Microseconds per frame for the object work: redesigning and recompiling the
// music sphere, and drawing each object once, on the offscreen Mesa context at
// 640 x 480; and microseconds per ramp generation, step by step.
#include "geometry/geometry.h"
#include "assets/assets.h"
#include "audio/audio.h"
#include "bench/sampler.h"
#include "scenes/scenes.h"  // draw_belted_sphere
#include "tests/gl_context.h"

#include <GL/gl.h>
#include <GL/glu.h>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

// The steady clock does not jump when the system time is set, so differences are true durations.
// GL calls may only be queued, so callers run glFinish before reading this, or the figure misses
// unfinished work.
static double micros_since(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count();
}

// A 256 x 256 stand-in for the metal picture: soft bands, so the sphere map has work to do.
static Texture* make_metal_stand_in()
{
    // Filling with 255 also sets alpha: the loop below writes only the first three bytes of each
    // texel.
    std::vector<unsigned char> texels(256 * 256 * 4, 255);
    for (int y = 0; y < 256; y++)
        for (int x = 0; x < 256; x++) {
            unsigned char* t = &texels[(y * 256 + x) * 4];
            // The mask wraps the sum into a byte and so makes the bands: x = 100, y = 0 gives 300
            // & 255 = 44.
            t[0] = (unsigned char)((x * 3 + y) & 255);
            t[1] = (unsigned char)((x + y * 2) & 255);
            t[2] = (unsigned char)(200 - (y & 127));
        }
    Texture* tex = new Texture();
    glGenTextures(1, &tex->name);
    glBindTexture(GL_TEXTURE_2D, tex->name);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, 256, 256, 0, GL_RGBA, GL_UNSIGNED_BYTE, texels.data());
    tex->scale = make_vector(1, 1, 1);
    tex->width = 256;
    tex->height = 256;
    return tex;
}

// Runs before every frame, timed or not, so each draw starts from the same matrices, depth test
// and cleared buffers, whatever the one before left behind.
static void set_camera()
{
    glViewport(0, 0, 640, 480);
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    gluPerspective(60.0, 640.0 / 480.0, 1.0, 500.0);
    // Modelview stays the current matrix on return, so transforms in the draw calls apply on top
    // of the camera.
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
    gluLookAt(0, 8, 30, 0, 0, 0, 0, 1, 0);
    glClearColor(0, 0, 0, 1);
    glEnable(GL_DEPTH_TEST);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
}

// The analysis moving from frame to frame, so every redesign differs.
static void vary_analysis(int frame)
{
    for (int b = 0; b < 4; b++) {
        // Stays within 0 to 16 and changes on every frame, since 17 divides none of the factors 3
        // to 6. Frame 20 with b = 0 gives 60 % 17 = 9.
        band_total[b] = (float)((frame * (b + 3)) % 17);
        // Integer division: band 0 steps up every 2 frames, band 3 every 5.
        beat_count[b] = frame / (b + 2);
    }
}

// One row of a results table: the printed label and the work to time. run gets 0 for the untimed
// warm-up, then 1 upwards.
struct Measure {
    const char* what;
    void (*run)(int frame);
};

// The frame around every measure (camera, clear, finish), to subtract from the others.
static void empty_frame(int) {}

static void redesign_music(int frame)
{
    vary_analysis(frame);
    design_music_sphere(music_grid);
}

static void recompile_music(int frame)
{
    vary_analysis(frame);
    design_music_sphere(music_grid);
    // Needs music_list to hold a valid name already, which is why main draws the music sphere once
    // before any measure. GL_COMPILE records the new contents in place of the old without drawing
    // them.
    glNewList(music_list, GL_COMPILE);
    build_shell_mesh(music_grid, 32, 8, 5);
    glEndList();
}

static void music_metal(int frame)
{
    vary_analysis(frame);
    draw_music_sphere(1.0f);
}

static void music_glow(int frame)
{
    vary_analysis(frame);
    draw_music_sphere(0.75f);
}

static void plated_metal(int)
{
    draw_plated_sphere(1.0f, 1, 2);
}
static void plated_both(int)
{
    draw_plated_sphere(0.75f, 1, 2);
}
static void plated_glow(int)
{
    draw_plated_sphere(0.25f, 1, 2);
}
static void ribbed_a(int frame)
{
    draw_ribbed_sphere_a(frame * 0.01f, 1, 5);
}
static void ribbed_b(int frame)
{
    // The minus applies to frame, so the argument runs down from 0 to -0.4 at frame 40.
    draw_ribbed_sphere_b(-frame * 0.01f, 1, 4);
}
static void belted(int frame)
{
    draw_belted_sphere(frame * 0.01f, 1, 5);
}
static void random_first_half(int frame)
{
    // The modulo keeps the argument below 2.5, where the second-half measure begins: frame 40
    // gives 2.40, frame 50 would return to 2.0.
    draw_random_spheres(2.0f + (frame % 50) * 0.01f, 1);
}
static void random_second_half(int frame)
{
    draw_random_spheres(2.5f + (frame % 50) * 0.01f, 1);
}

// The music sphere's redesign and the ramp steps timed over many calls with no
// frame around them; the ramp runs several times per frame (once per ramp
// surface and per additive instance).
static uint8_t ramp_pattern[RAMP_TEXELS];
static uint8_t ramp_blurred[RAMP_TEXELS];
// Four bytes for each ramp texel.
static uint8_t row_texels[4 * RAMP_TEXELS];

static void ramp_wave_stripes(int n)
{
    stripe_pattern(5.0f + n * 0.01f, 0.4f, ramp_pattern);
}
static void ramp_wave_bands(int n)
{
    band_pattern(0.3f + n * 0.001f, 1.6f, ramp_pattern);
}
static void ramp_blur(int)
{
    blur_ramp(ramp_pattern, ramp_blurred);
}
static void ramp_combine_colour(int)
{
    combine_ramp(ramp_pattern, ramp_blurred);
    colour_ramp(ramp_pattern, 2.0f, 0.8f, 0.5f, row_texels);
}
static void ramp_row(int n)
{
    fill_stripe_row(5.0f + n * 0.01f, 0.4f, 0.5f, 2.0f, 2.0f, row_texels);
}
static void ramp_red(int n)
{
    // The last argument alternates between 0 and 1 from call to call.
    stripe_ramp_red(5.0f + n * 0.01f, 0.4f, n % 2);
}
static void ramp_bands(int n)
{
    band_ramp_blue(0.3f + n * 0.001f, 1.6f);
}

static void measure_calls()
{
    // The order of the ramp rows matters because they share buffers: the blur reads the pattern
    // left by the last band call, and the combine step reads that pattern and the blur's result.
    const Measure measures[] = {
        {"music sphere: redesign only, no frame", redesign_music},
        {"music sphere: redesign + recompile, no frame", recompile_music},
        {"ramp: wave + stripe threshold (3072 sines)", ramp_wave_stripes},
        {"ramp: wave + band levels (3072 sines)", ramp_wave_bands},
        {"ramp: five-pass blur", ramp_blur},
        {"ramp: combine + colour curves", ramp_combine_colour},
        {"ramp: whole row without GL (stripe_ramp_red)", ramp_row},
        {"ramp: stripe_ramp_red with upload and state", ramp_red},
        {"ramp: band_ramp_blue with upload and state", ramp_bands},
    };
    const int calls = 2000;
    ramp_wave_bands(0);  // a pattern with glow for the blur and colour steps
    for (const Measure& m : measures) {
        m.run(0);
        // Waits for the warm-up's GL work, which would otherwise be charged to the timed calls.
        glFinish();
        const auto start = std::chrono::steady_clock::now();
        for (int n = 1; n <= calls; n++) m.run(n);
        glFinish();
        printf("%-56s %9.1f us per call\n", m.what, micros_since(start) / calls);
    }
}

int main()
{
    open_test_context(640, 480);
    // Set before the objects are built and drawn, so the metal texture exists by then.
    tex_metal = make_metal_stand_in();

    // A fixed seed makes whatever draws on rand() repeat from run to run.
    srand(1);
    auto start = std::chrono::steady_clock::now();
    build_objects();
    glFinish();
    printf("build_objects (36 lists): %.0f us\n", micros_since(start));
    draw_music_sphere(1.0f);  // gives the music sphere its list name

    const Measure measures[] = {
        {"empty frame (camera, clear, finish): subtract", empty_frame},
        {"music sphere: redesign only", redesign_music},
        {"music sphere: redesign + recompile (32 x 8 x 4 cells)", recompile_music},
        {"music sphere: full call, metal (6 instances)", music_metal},
        {"music sphere: full call, metal + glow", music_glow},
        {"plated sphere, metal", plated_metal},
        {"plated sphere, metal + glow", plated_both},
        {"plated sphere, glow alone", plated_glow},
        {"ribbed sphere a", ribbed_a},
        {"ribbed sphere b", ribbed_b},
        {"belted sphere (3 copies + ripples)", belted},
        {"random spheres, first half (one fading in)", random_first_half},
        {"random spheres, second half (metal only)", random_second_half},
    };
    const int frames = 40;
    for (const Measure& m : measures) {
        set_camera();
        m.run(0);  // warm-up: first use of each texture and list
        glFinish();
        // Started before the clock is read, and stopped after the time is taken, so neither cost
        // enters the frame time.
        sampler_start(1000);
        start = std::chrono::steady_clock::now();
        for (int f = 1; f <= frames; f++) {
            set_camera();
            m.run(f);
            // Finishing inside the loop makes every frame pay for its own drawing, as the empty
            // frame does too.
            glFinish();
        }
        const double per_frame = micros_since(start) / frames;
        const SampleShares shares = sampler_stop();
        // With no samples the divisor becomes 1, which avoids a division by zero.
        const double total = shares.total > 0 ? (double)shares.total : 1.0;
        printf("%-56s %9.0f us per frame  (own %3.0f%%, driver %3.0f%%)\n", m.what, per_frame,
               100.0 * shares.own / total, 100.0 * shares.driver / total);
    }
    measure_calls();
    // GL keeps an error flag until it is read, so an error from much earlier can still turn the
    // exit status to 1, after all figures are printed.
    return glGetError() == GL_NO_ERROR ? 0 : 1;
}
