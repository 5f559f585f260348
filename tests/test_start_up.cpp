// Start-up: the settings dialog's Run rules and initial state, and the order
// of start_up (noise textures before seeding). The dialog itself on a virtual
// display is in test_dialog_display.cpp.
#include "app/app.h"
#include "assets/assets.h"
#include "platform/platform.h"
#include "render/render.h"

#include <GL/gl.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>
#include <vector>

// ---------------------------------------------------------------------------
// Run rules and the dialog's initial state, as tables.

struct RunCase {
    DialogButtons buttons;
    int width_before, height_before;
    bool fullscreen, loop;
    int width, height;
};

static DialogButtons buttons(bool m640, bool m800, bool m1024, bool full, bool loop)
{
    DialogButtons b;
    b.mode_640x480 = m640;
    b.mode_800x600 = m800;
    b.mode_1024x768 = m1024;
    b.fullscreen = full;
    b.loop = loop;
    return b;
}

TEST(RunRules, RadioAndCheckStatesGiveTheSettings)
{
    const RunCase cases[] = {
        // One radio button each, check boxes in every combination.
        {buttons(true, false, false, true, false), 640, 480, true, false, 640, 480},
        {buttons(true, false, false, false, false), 800, 600, false, false, 640, 480},
        {buttons(false, true, false, true, true), 640, 480, true, true, 800, 600},
        {buttons(false, true, false, false, true), 1024, 768, false, true, 800, 600},
        {buttons(false, false, true, true, false), 640, 480, true, false, 1024, 768},
        {buttons(false, false, true, false, true), 640, 480, false, true, 1024, 768},
        // None checked: the size stays as it was, whatever it was.
        {buttons(false, false, false, true, false), 640, 480, true, false, 640, 480},
        {buttons(false, false, false, false, true), 800, 600, false, true, 800, 600},
        {buttons(false, false, false, true, true), 1920, 1440, true, true, 1920, 1440},
        // Several checked: the last in the order 640x480, 800x600, 1024x768 wins.
        {buttons(true, true, false, true, false), 1024, 768, true, false, 800, 600},
        {buttons(true, false, true, true, false), 800, 600, true, false, 1024, 768},
        {buttons(false, true, true, false, false), 640, 480, false, false, 1024, 768},
        {buttons(true, true, true, false, true), 640, 480, false, true, 1024, 768},
    };
    int row = 0;
    for (const RunCase& c : cases) {
        // Start from the opposite check states, so each is really written.
        bool full = !c.fullscreen;
        bool loop = !c.loop;
        int width = c.width_before;
        int height = c.height_before;
        apply_run_rules(c.buttons, full, loop, width, height);
        EXPECT_EQ(full, c.fullscreen) << "row " << row;
        EXPECT_EQ(loop, c.loop) << "row " << row;
        EXPECT_EQ(width, c.width) << "row " << row;
        EXPECT_EQ(height, c.height) << "row " << row;
        row++;
    }
}

TEST(RunRules, InitialStateFollowsTheSettings)
{
    struct Case {
        bool full, loop;
        int width, height;
        bool m640, m800, m1024;
    } cases[] = {
        {true, false, 640, 480, true, false, false},  // the defaults
        {false, true, 800, 600, false, true, false},     {true, true, 1024, 768, false, false, true},
        {false, false, 1920, 1440, false, false, false},  // a size of the command line only
        {true, false, 640, 600, false, false, false},     // sides of different modes
        {true, false, 800, 768, false, false, false},
    };
    for (const Case& c : cases) {
        const DialogButtons b = initial_dialog_buttons(c.full, c.loop, c.width, c.height);
        EXPECT_EQ(b.fullscreen, c.full) << c.width << "x" << c.height;
        EXPECT_EQ(b.loop, c.loop) << c.width << "x" << c.height;
        EXPECT_EQ(b.mode_640x480, c.m640) << c.width << "x" << c.height;
        EXPECT_EQ(b.mode_800x600, c.m800) << c.width << "x" << c.height;
        EXPECT_EQ(b.mode_1024x768, c.m1024) << c.width << "x" << c.height;
        // Run without touching anything gives back the settings the dialog opened with.
        bool full = !c.full;
        bool loop = !c.loop;
        int width = c.width;
        int height = c.height;
        apply_run_rules(b, full, loop, width, height);
        EXPECT_EQ(full, c.full);
        EXPECT_EQ(loop, c.loop);
        EXPECT_EQ(width, c.width);
        EXPECT_EQ(height, c.height);
    }
}

// ---------------------------------------------------------------------------
// start_up in this process: no dialog, SDL's offscreen driver.

// The RGBA texels of a texture as the GL holds them.
static std::vector<uint8_t> texels_of(const Texture& texture)
{
    std::vector<uint8_t> texels((size_t)texture.width * texture.height * 4, 0);
    glBindTexture(GL_TEXTURE_2D, texture.name);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_UNSIGNED_BYTE, texels.data());
    return texels;
}

// What one start_up left behind.
struct StartUpResult {
    std::vector<std::vector<uint8_t>> noise;  // texels of tex_noise[0..3]
    int sides[4] = {0, 0, 0, 0};
    uint32_t flags[4] = {0, 0, 0, 0};
    int next_rand = -1;       // the first rand() after start_up returned
    float phase_step = 0.0f;  // loading_phase gained during start_up
};

// start_up from the given random state (srand(1) is the state of a fresh
// process) with --seed given; closes the window afterwards.
static StartUpResult start_up_from(unsigned random_state, uint32_t seed)
{
    StartUpResult r;
    command_line = Options();
    command_line.fullscreen = false;
    command_line.no_dialog = true;
    command_line.seed_given = true;
    command_line.seed = seed;
    window_settle_ms = 0;
    const float phase = loading_phase;
    srand(random_state);
    start_up();
    r.next_rand = rand();
    r.phase_step = loading_phase - phase;
    for (int i = 0; i < 4; i++) {
        r.noise.push_back(texels_of(*tex_noise[i]));
        r.sides[i] = tex_noise[i]->width == tex_noise[i]->height ? tex_noise[i]->width : -1;
        r.flags[i] = tex_noise[i]->flags;
    }
    close_window();
    return r;
}

TEST(StartUp, FourNoiseTexturesBeforeSeedingSameOnEveryRun)
{
    const StartUpResult a = start_up_from(1, 1234);
    const StartUpResult b = start_up_from(1, 98765);

    // The four textures, largest first, clamped.
    const int sides[4] = {32, 16, 8, 4};
    for (int i = 0; i < 4; i++) {
        EXPECT_EQ(a.sides[i], sides[i]) << i;
        EXPECT_EQ(a.flags[i] & TEX_CLAMP, (uint32_t)TEX_CLAMP) << i;
    }
    // Their texels come from the random source (0..32767) as a fresh process
    // has it, drawn in texture order: grey levels 0 to 254, opaque.
    srand(1);
    for (int i = 0; i < 4; i++) {
        ASSERT_EQ(a.noise[i].size(), (size_t)sides[i] * sides[i] * 4) << i;
        int wrong = 0;
        for (size_t t = 0; t < a.noise[i].size() / 4; t++) {
            const int v = rand() % 32768 % 255;
            const uint8_t* p = &a.noise[i][t * 4];
            wrong += p[0] != v || p[1] != v || p[2] != v || p[3] != 255;
        }
        EXPECT_EQ(wrong, 0) << "texture " << i;
    }
    // Another seed changes nothing in them.
    for (int i = 0; i < 4; i++) EXPECT_EQ(a.noise[i], b.noise[i]) << i;

    // Seeding comes after them and nothing draws from the source before start_up returns.
    srand(1234);
    EXPECT_EQ(a.next_rand, rand());
    srand(98765);
    EXPECT_EQ(b.next_rand, rand());
    EXPECT_NE(a.next_rand, b.next_rand);

    // Four loading screens while the noise is made, then the first visible one.
    EXPECT_NEAR(a.phase_step, 0.5f, 1e-4f);
    EXPECT_NEAR(b.phase_step, 0.5f, 1e-4f);
}

TEST(StartUp, SettingsComeFromTheCommandLineWithoutDialog)
{
    command_line = Options();
    command_line.fullscreen = false;
    command_line.loop = true;
    command_line.mode_width = 800;
    command_line.mode_height = 600;
    command_line.no_dialog = true;
    window_settle_ms = 0;
    start_up();
    EXPECT_FALSE(fullscreen);
    EXPECT_TRUE(loop_music);
    EXPECT_EQ(screen_width, 800);
    EXPECT_EQ(screen_height, 600);
    EXPECT_EQ(frame_width, 800);
    EXPECT_EQ(frame_height, 600);
    ASSERT_NE(main_window, nullptr);
    EXPECT_EQ(SDL_GetWindowFlags(main_window) & SDL_WINDOW_FULLSCREEN_DESKTOP, 0u);
    EXPECT_NE(font_list_base, 0u);
    close_window();
}

// A dialog that cannot be shown (no display for GTK) leaves the settings as they stand.
static void start_up_without_display()
{
    unsetenv("DISPLAY");
    unsetenv("WAYLAND_DISPLAY");
    setenv("GDK_BACKEND", "x11", 1);
    command_line = Options();
    command_line.fullscreen = false;
    command_line.mode_width = 1024;
    command_line.mode_height = 768;
    window_settle_ms = 0;
    start_up();
    fprintf(stderr, "window %dx%d fullscreen %d loop %d\n", frame_width, frame_height, (int)fullscreen,
            (int)loop_music);
    exit(6);
}

TEST(StartUpDeathTest, DialogThatCannotBeShownKeepsTheSettings)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(start_up_without_display(), ::testing::ExitedWithCode(6), "window 1024x768 fullscreen 0 loop 0\n");
}
