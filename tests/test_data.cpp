// The committed show data in data/: the thirteen files are there and decode,
// the pictures have the sizes and format the show loads, the track has the
// length and format it is scripted for, and the show's analysis counts its kicks.
#include "audio/audio.h"
#include "platform/platform.h"

#include <gtest/gtest.h>
#include <jpeglib.h>
#include <mpg123.h>

#include <csetjmp>
#include <cstdio>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace {

std::string data_path(const std::string& name)
{
    return std::string(ZIRN_SOURCE_DIR) + "/data/" + name;
}

// ---- pictures ----

struct Decoded {
    bool ok = false;
    int width = 0;
    int height = 0;
    int components = 0;
    bool progressive = false;
    std::vector<unsigned char> pixels;  // width x height x components, top row first
};

struct ErrorManager {
    jpeg_error_mgr base;
    jmp_buf escape;
};

void leave_on_error(j_common_ptr info)
{
    longjmp(reinterpret_cast<ErrorManager*>(info->err)->escape, 1);
}

// Decodes the whole file with libjpeg; ok only if every row came out.
Decoded decode_jpeg(const std::string& path)
{
    Decoded d;
    FILE* file = fopen(path.c_str(), "rb");
    if (!file) return d;
    jpeg_decompress_struct info = {};
    ErrorManager errors = {};
    info.err = jpeg_std_error(&errors.base);
    errors.base.error_exit = leave_on_error;
    if (setjmp(errors.escape)) {
        jpeg_destroy_decompress(&info);
        fclose(file);
        d.ok = false;
        return d;
    }
    jpeg_create_decompress(&info);
    jpeg_stdio_src(&info, file);
    jpeg_read_header(&info, TRUE);
    d.progressive = info.progressive_mode != 0;
    d.components = info.num_components;
    jpeg_start_decompress(&info);
    d.width = (int)info.output_width;
    d.height = (int)info.output_height;
    const int row_size = d.width * info.output_components;
    d.pixels.assign((size_t)row_size * (size_t)d.height, 0);
    while (info.output_scanline < info.output_height) {
        JSAMPROW row = d.pixels.data() + (size_t)info.output_scanline * (size_t)row_size;
        jpeg_read_scanlines(&info, &row, 1);
    }
    jpeg_finish_decompress(&info);
    jpeg_destroy_decompress(&info);
    fclose(file);
    d.ok = true;
    return d;
}

bool power_of_two(int n)
{
    return n > 0 && (n & (n - 1)) == 0;
}

struct PictureCase {
    const char* name;
    int width;
    int height;
};

const PictureCase pictures[] = {
    {"metal.jpg", 256, 256}, {"grid.jpg", 256, 256},   {"bgnd1.jpg", 512, 512}, {"bgnd2.jpg", 512, 512},
    {"bgnd3.jpg", 512, 512}, {"bgnd4.jpg", 512, 512},  {"bgnd5.jpg", 512, 512}, {"bgnd6.jpg", 512, 512},
    {"logo1.jpg", 512, 256}, {"alpha1.jpg", 512, 256}, {"logo2.jpg", 512, 256}, {"alpha2.jpg", 512, 256},
};

TEST(Data, EveryPictureDecodesAsBaselineRgbOfItsSize)
{
    for (const PictureCase& c : pictures) {
        SCOPED_TRACE(c.name);
        const Decoded d = decode_jpeg(data_path(c.name));
        ASSERT_TRUE(d.ok);
        EXPECT_EQ(d.width, c.width);
        EXPECT_EQ(d.height, c.height);
        EXPECT_TRUE(power_of_two(d.width));
        EXPECT_TRUE(power_of_two(d.height));
        EXPECT_EQ(d.components, 3);
        EXPECT_FALSE(d.progressive);
        // Not blank: some texel is lit.
        unsigned char brightest = 0;
        for (unsigned char v : d.pixels) brightest = std::max(brightest, v);
        EXPECT_GT(brightest, 128);
    }
}

// The logos are shown additively on black through their alpha pictures: the
// alpha picture is white where the logo shows and black elsewhere (a soft
// glow between), the logo black where its alpha is and never bright where
// its alpha is dim.
TEST(Data, EachAlphaPictureMasksItsLogo)
{
    const char* pairs[2][2] = {{"logo1.jpg", "alpha1.jpg"}, {"logo2.jpg", "alpha2.jpg"}};
    for (const auto& pair : pairs) {
        SCOPED_TRACE(pair[0]);
        const Decoded logo = decode_jpeg(data_path(pair[0]));
        const Decoded alpha = decode_jpeg(data_path(pair[1]));
        ASSERT_TRUE(logo.ok && alpha.ok);
        ASSERT_EQ(alpha.width, logo.width);
        ASSERT_EQ(alpha.height, logo.height);
        const size_t texels = (size_t)logo.width * (size_t)logo.height;
        size_t opaque = 0, clear = 0, lit_where_clear = 0, bright_where_dim = 0;
        for (size_t i = 0; i < texels; i++) {
            const int a = (alpha.pixels[3 * i] + alpha.pixels[3 * i + 1] + alpha.pixels[3 * i + 2]) / 3;
            const int l = std::max({logo.pixels[3 * i], logo.pixels[3 * i + 1], logo.pixels[3 * i + 2]});
            if (a > 224) opaque++;
            if (a < 16) {
                clear++;
                if (l > 48) lit_where_clear++;
            }
            if (a < 128 && l > 160) bright_where_dim++;
        }
        EXPECT_GT(opaque, texels / 50);
        EXPECT_GT(clear, texels / 3);
        EXPECT_LT(lit_where_clear, texels / 200);
        EXPECT_LT(bright_where_dim, texels / 200);
    }
}

// ---- the track ----

// 22 patterns of 16 beats at 150 beats per minute.
const double TRACK_MS = 22 * 6400.0;

TEST(Data, TrackIsStereoAt44100HzOfAbout22Patterns)
{
    const std::string path = data_path("test1.mp3");
    mpg123_init();
    int error = 0;
    mpg123_handle* decoder = mpg123_new(nullptr, &error);
    ASSERT_NE(decoder, nullptr);
    ASSERT_EQ(mpg123_open(decoder, path.c_str()), MPG123_OK);
    long rate = 0;
    int channels = 0, encoding = 0;
    ASSERT_EQ(mpg123_getformat(decoder, &rate, &channels, &encoding), MPG123_OK);
    EXPECT_EQ(rate, 44100);
    EXPECT_EQ(channels, 2);
    mpg123_close(decoder);
    mpg123_delete(decoder);

    // Through the show's sound library: the whole track decodes, gapless.
    FSOUND_SetOutput(SOUND_OUTPUT_MANUAL);
    ASSERT_TRUE(FSOUND_Init(44100, 32, 0));
    FSOUND_STREAM* stream = FSOUND_Stream_OpenFile(path.c_str(), FSOUND_NORMAL, 0);
    ASSERT_NE(stream, nullptr);
    EXPECT_NEAR(sound_stream_length_ms(stream), TRACK_MS, 100.0);
    // Loud but never clipped: peak between -6 and -1 dBFS.
    const int16_t* samples = sound_stream_samples(stream);
    int peak = 0;
    for (int64_t i = 0; i < 2 * sound_stream_length_frames(stream); i++)
        peak = std::max(peak, std::abs((int)samples[i]));
    EXPECT_LE(peak, 29204);  // -1 dBFS of 32767
    EXPECT_GE(peak, 16423);  // -6 dBFS
    FSOUND_Stream_Close(stream);
    FSOUND_Close();

    // About 192 kbps at a constant rate.
    struct stat info = {};
    ASSERT_EQ(stat(path.c_str(), &info), 0);
    const double kbps = (double)info.st_size * 8.0 / TRACK_MS;
    EXPECT_NEAR(kbps, 192.0, 8.0);
}

// A kick on every beat of patterns 2 to 19 except the breakdowns 6, 11 and 16.
const int MAIN_KICKS = 15 * 16;

bool kick_pattern(int pattern)
{
    return pattern >= 2 && pattern < 20 && pattern != 6 && pattern != 11 && pattern != 16;
}

struct FpsCase {
    int fps;
    double tolerance;  // of the band-0 beat count against the kicks
};

// The show's analysis, frame by frame as the show runs it, over the main part.
TEST(Data, BandZeroCountsTheTrackKicks)
{
    const FpsCase cases[] = {{60, 0.10}, {30, 0.15}};
    for (const FpsCase& c : cases) {
        SCOPED_TRACE(testing::Message() << c.fps << " fps");
        reset_analysis();
        start_music_offline(data_path("test1.mp3").c_str(), 150.0f);
        int beats[4] = {0, 0, 0, 0};
        int previous[4] = {0, 0, 0, 0};
        // Band 0's highest total in the first 100 ms of each beat of the main part.
        std::vector<float> beat_peak(20 * 16, 0.0f);
        const double length = music_length_ms();
        for (int64_t frame = 0;; frame++) {
            const double ms = (double)frame * 1000.0 / c.fps;
            if (ms > length) break;
            set_music_clock_ms(ms);
            analyse_music();
            const double beat = ms / 400.0;
            const bool main_part = ms >= 2 * 6400.0 && ms < 20 * 6400.0;
            for (int b = 0; b < 4; b++) {
                if (main_part) beats[b] += beat_count[b] - previous[b];
                previous[b] = beat_count[b];
            }
            if (main_part && beat - (double)(int64_t)beat < 0.25)
                beat_peak[(size_t)beat] = std::max(beat_peak[(size_t)beat], band_total[0]);
        }
        stop_music();
        EXPECT_NEAR(beats[0], MAIN_KICKS, c.tolerance * MAIN_KICKS);
        // Snare and hats count in the upper bands.
        EXPECT_GT(beats[1], 0);
        EXPECT_GT(beats[2], 0);
        EXPECT_GT(beats[3], 0);
        // Every kick passes band 0's beat threshold, which also lights the
        // music sphere's stripes ((0.1 x total)^5 >= 0.05 from 5.5 up).
        for (int pattern = 2; pattern < 20; pattern++) {
            if (!kick_pattern(pattern)) continue;
            for (int b = 0; b < 16; b++)
                EXPECT_GT(beat_peak[(size_t)(pattern * 16 + b)], beat_high_threshold[0])
                    << "pattern " << pattern << ", beat " << b;
        }
    }
    reset_analysis();
}

}  // namespace
