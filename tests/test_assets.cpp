// The start-up asset set-up: which picture lands in which texture, the order
// the files are read in (seen through which message wins when several are
// missing), and the show itself stopping on a missing or broken picture.
#include "assets/assets.h"
#include "geometry/geometry.h"  // build_objects, plated_list
#include "render/render.h"      // loading_phase
#include "tests/gl_context.h"
#include "tests/process.h"
#include "tests/test_textures_jpeg.h"

#include <gtest/gtest.h>
#include <GL/gl.h>
#include <cstdio>
#include <unistd.h>  // chdir

namespace {

using fixtures::Picture;

// Every picture of the show with its own size, so each texture tells which
// file it came from.
struct AssetFile {
    const char* file;
    int width;
    int height;
};
const AssetFile ASSET_FILES[] = {
    {"data/metal.jpg", 16, 8},  {"data/grid.jpg", 8, 16},  {"data/bgnd1.jpg", 4, 4},   {"data/bgnd2.jpg", 4, 8},
    {"data/bgnd3.jpg", 8, 4},   {"data/bgnd4.jpg", 2, 2},  {"data/bgnd5.jpg", 2, 4},   {"data/bgnd6.jpg", 4, 2},
    {"data/alpha1.jpg", 32, 8}, {"data/logo1.jpg", 32, 8}, {"data/alpha2.jpg", 8, 32}, {"data/logo2.jpg", 8, 32},
};

void write_all_pictures()
{
    for (const AssetFile& f : ASSET_FILES)
        fixtures::write_jpeg(f.file, {f.width, f.height, JCS_RGB, false, {50, 90, 130}});
}

// Death-test children print, on their way out, which textures were made.
void print_made_textures()
{
    std::string made = "made:";
    // The object lists and the ramp name come first of all.
    if (ramp_texture != 0 && plated_list != 0 && random_lists[31] != 0) made += " objects";
    if (tex_metal) made += " metal";
    if (tex_grid) made += " grid";
    for (int k = 0; k < 6; k++)
        if (tex_background[k]) made += " bgnd" + std::to_string(k + 1);
    for (int k = 0; k < 2; k++)
        if (tex_logo[k]) made += " logo" + std::to_string(k + 1);
    fprintf(stderr, "%s.\n", made.c_str());
}

class AssetsTest : public testing::Test {
protected:
    void SetUp() override
    {
        GTEST_FLAG_SET(death_test_style, "threadsafe");
        open_test_context(64, 64);
        ASSERT_EQ(chdir(fixtures::make_scratch().c_str()), 0);
        write_all_pictures();
    }
    void TearDown() override
    {
        ASSERT_EQ(chdir(ZIRN_SOURCE_DIR), 0);
        fixtures::remove_current_scratch();
    }
};

TEST_F(AssetsTest, EveryPictureLandsInItsTexture)
{
    const float phase = loading_phase;
    set_up_assets();
    EXPECT_NEAR(loading_phase - phase, 1.0f, 1e-3f) << "ten loading screens, one per texture";
    struct Made {
        const Texture* texture;
        const char* file;
        uint32_t flags;
    } const made[] = {
        {tex_metal, "data/metal.jpg", 0},
        {tex_grid, "data/grid.jpg", 0},
        {tex_background[0], "data/bgnd1.jpg", TEX_CLAMP},
        {tex_background[1], "data/bgnd2.jpg", TEX_CLAMP},
        {tex_background[2], "data/bgnd3.jpg", TEX_CLAMP},
        {tex_background[3], "data/bgnd4.jpg", TEX_CLAMP},
        {tex_background[4], "data/bgnd5.jpg", TEX_CLAMP},
        {tex_background[5], "data/bgnd6.jpg", TEX_CLAMP},
        {tex_logo[0], "data/logo1.jpg", TEX_CLAMP},
        {tex_logo[1], "data/logo2.jpg", TEX_CLAMP},
    };
    for (const Made& m : made) {
        SCOPED_TRACE(m.file);
        ASSERT_NE(m.texture, nullptr);
        int width = 0;
        int height = 0;
        for (const AssetFile& f : ASSET_FILES)
            if (std::string(f.file) == m.file) width = f.width, height = f.height;
        EXPECT_EQ(m.texture->width, width);
        EXPECT_EQ(m.texture->height, height);
        EXPECT_EQ(m.texture->flags, m.flags);
        EXPECT_EQ(m.texture->scale.x, 1.0f);
        EXPECT_EQ(m.texture->scale.y, 1.0f);
        EXPECT_EQ(m.texture->scale.z, 1.0f);
        EXPECT_TRUE(glIsTexture(m.texture->name));
    }
    EXPECT_NE(tex_logo[0]->name, tex_logo[1]->name);
    EXPECT_EQ(glGetError(), (GLenum)GL_NO_ERROR);
}

// The first missing file in reading order is the one named; what was made
// before it shows how far the set-up got. A broken file that comes later is
// never opened.
TEST_F(AssetsTest, MissingPicturesAreNamedInReadingOrder)
{
    struct Case {
        std::vector<const char*> missing;
        std::vector<const char*> broken;
        const char* expected;
    } const cases[] = {
        // The objects are built before the first picture is opened.
        {{"data/metal.jpg", "data/logo2.jpg"}, {}, "data/metal.jpg not found\nmade: objects\\.\n"},
        {{"data/bgnd6.jpg", "data/bgnd4.jpg", "data/alpha2.jpg"},
         {"data/bgnd5.jpg"},
         "data/bgnd4.jpg not found\nmade: objects metal grid bgnd1 bgnd2 bgnd3\\.\n"},
        // Each alpha picture is read before its logo.
        {{"data/logo1.jpg", "data/alpha1.jpg"},
         {},
         "data/alpha1.jpg not found\nmade: objects metal grid bgnd1 bgnd2 bgnd3 bgnd4 bgnd5 bgnd6\\.\n"},
        {{"data/alpha2.jpg"},
         {"data/logo2.jpg"},
         "data/alpha2.jpg not found\nmade: objects metal grid bgnd1 bgnd2 bgnd3 bgnd4 bgnd5 bgnd6 logo1\\.\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.expected);
        for (const char* f : c.missing) remove(f);
        for (const char* f : c.broken) fixtures::write_bytes(f, "not a picture");
        EXPECT_EXIT(
            {
                atexit(print_made_textures);
                build_objects();
                set_up_assets();
            },
            testing::ExitedWithCode(0), std::string("ZIRN: ") + c.expected);
        write_all_pictures();
    }
}

// The show itself in a folder of fixture pictures: greyscale and CMYK
// pictures load, a truncated one ends it with libjpeg's text and exit code 0.
TEST_F(AssetsTest, ShowStopsOnABrokenPictureWithItsMessage)
{
    fixtures::write_jpeg("data/alpha1.jpg", {32, 8, JCS_GRAYSCALE, false, {128}});
    fixtures::write_jpeg("data/logo1.jpg", {32, 8, JCS_CMYK, false, {255, 128, 0, 255}});
    fixtures::write_jpeg("data/logo2.jpg", {8, 32, JCS_RGB, true, {1, 2, 3}});
    fixtures::truncate_file("data/logo2.jpg", 300);
    ProcessOptions options;
    options.working_dir = fixtures::current_scratch();
    options.set_env = {"SDL_VIDEODRIVER=offscreen", "SDL_AUDIODRIVER=dummy"};
    options.timeout_s = 60.0;
    const ProcessResult result = run_process(ZIRN_BINARY, {"--no-dialog", "--windowed"}, options);
    EXPECT_EQ(result.signal, 0);
    EXPECT_EQ(result.exit_code, 0);
    EXPECT_NE(result.err.find("ZIRN: data/logo2.jpg: Premature end of JPEG file\n"), std::string::npos) << result.err;
}

}  // namespace
