// Our sound library's Windows backend under Wine: MP3 headers as far as the
// Audio Compression Manager needs them, decoding of the show's track against
// the Linux decoder's output, and playback on waveOut (ALSA's null device):
// the clock, seeks, pauses, the end notification and a missing device.
//
// Environment (set by scripts/test-windows.sh):
//   ZIRN_DATA_DIR                  folder holding test1.mp3 (default "data")
//   ZIRN_SOUND_REFERENCE           raw 16-bit stereo PCM of test1.mp3 from the Linux decoder
//   ZIRN_SOUND_FIXTURES            folder of format_RATE_CHANNELS.mp3: one second of
//                                  1 kHz at 0.02, the second channel (if any) at 0.004
//   ZIRN_EXPECT_NO_SOUND_DEVICE    set when the run has no audio driver on purpose
#include "platform/platform_local.h"
#include "platform/win32/sound_win32.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

std::vector<unsigned char> read_bytes(const std::string& path)
{
    std::vector<unsigned char> bytes;
    FILE* file = fopen(path.c_str(), "rb");
    if (!file) return bytes;
    unsigned char chunk[65536];
    size_t got = 0;
    while ((got = fread(chunk, 1, sizeof chunk, file)) > 0) bytes.insert(bytes.end(), chunk, chunk + got);
    fclose(file);
    return bytes;
}

const std::vector<unsigned char>& track()
{
    static const std::vector<unsigned char> bytes = [] {
        const char* dir = getenv("ZIRN_DATA_DIR");
        return read_bytes(std::string(dir ? dir : "data") + "/test1.mp3");
    }();
    return bytes;
}

double seconds_now()
{
    return (double)sound_ticks() / (double)sound_ticks_per_second();
}

// The track cut after its first audio frames: the Info frame and its LAME tag
// still describe the whole 140 s track.
std::vector<unsigned char> cut_track(int frames)
{
    const std::vector<unsigned char>& t = track();
    Mp3Audio audio;
    if (!find_mp3_audio(t.data(), t.size(), audio)) return {};
    size_t end = audio.offset;
    for (int i = 0; i < frames; i++) {
        Mp3Frame f;
        if (!parse_mp3_frame(t.data() + end, t.size() - end, f)) return {};
        end += (size_t)f.length;
    }
    return std::vector<unsigned char>(t.begin(), t.begin() + (std::ptrdiff_t)end);
}

// ---- Headers ----

TEST(Mp3Headers, TheShowsTrackStartsWithAnInfoFrame)
{
    ASSERT_FALSE(track().empty()) << "data/test1.mp3 missing";
    Mp3Audio audio;
    ASSERT_TRUE(find_mp3_audio(track().data(), track().size(), audio));
    EXPECT_TRUE(audio.first.mpeg1);
    EXPECT_EQ(audio.first.rate, 44100);
    EXPECT_EQ(audio.first.channels, 2);
    EXPECT_EQ(audio.first.bitrate_kbps, 192);
    EXPECT_TRUE(audio.had_info_frame);
    EXPECT_GT(audio.encoder_delay, 0);
    EXPECT_GT(audio.offset, 0u);
}

TEST(Mp3Headers, TagsJunkAndFalseSyncsAreSkipped)
{
    ASSERT_FALSE(track().empty());
    Mp3Audio whole;
    ASSERT_TRUE(find_mp3_audio(track().data(), track().size(), whole));
    const std::vector<unsigned char> frames(track().begin() + (std::ptrdiff_t)whole.offset, track().end());
    // An ID3v2 tag of 100 bytes whose body holds what looks like a frame header.
    std::vector<unsigned char> tagged = {'I', 'D', '3', 4, 0, 0, 0, 0, 0, 100};
    for (int i = 0; i < 100; i++) tagged.push_back(i % 10 == 0 ? 0xFF : i % 10 == 1 ? 0xFB : 0x90);
    tagged.insert(tagged.end(), frames.begin(), frames.end());
    // Junk with a lone sync word before the frames.
    std::vector<unsigned char> junk = {0x00, 0xFF, 0xFB, 0x90, 0x00, 0x12, 0x34};
    junk.insert(junk.end(), frames.begin(), frames.end());
    const std::vector<unsigned char> nothing(4096, 0x55);
    const struct {
        const char* name;
        std::vector<unsigned char> bytes;
        bool found;
        size_t offset;
        bool info;
    } cases[] = {
        {"frames only", frames, true, 0, false}, {"ID3v2 tag", tagged, true, 110, false},
        {"junk", junk, true, 7, false},          {"no frames", nothing, false, 0, false},
        {"empty", {}, false, 0, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Mp3Audio audio;
        ASSERT_EQ(find_mp3_audio(c.bytes.data(), c.bytes.size(), audio), c.found);
        if (!c.found) continue;
        EXPECT_EQ(audio.offset, c.offset);
        EXPECT_EQ(audio.had_info_frame, c.info);
        EXPECT_EQ(audio.first.rate, 44100);
    }
}

// ---- Decoding ----

TEST(AcmDecoding, TheShowsTrackMatchesTheLinuxDecoder)
{
    ASSERT_FALSE(track().empty());
    std::vector<int16_t> pcm;
    const double start = seconds_now();
    ASSERT_TRUE(decode_mpeg(track().data(), track().size(), pcm));
    const double took = seconds_now() - start;
    const int64_t frames = (int64_t)pcm.size() / 2;
    const double length_s = (double)frames / SOUND_MIX_RATE;
    printf("[ figures  ] decoded %.3f s of audio in %.3f s (%.0f x real time)\n", length_s, took, length_s / took);
    EXPECT_NEAR(length_s, 140.8, 0.03);

    const char* reference_path = getenv("ZIRN_SOUND_REFERENCE");
    if (!reference_path) GTEST_SKIP() << "ZIRN_SOUND_REFERENCE not set: no Linux decoder output to compare with";
    const std::vector<unsigned char> raw = read_bytes(reference_path);
    ASSERT_FALSE(raw.empty()) << reference_path;
    const int16_t* reference = reinterpret_cast<const int16_t*>(raw.data());
    const int64_t reference_frames = (int64_t)(raw.size() / 4);
    EXPECT_EQ(frames, reference_frames);
    const int64_t common = std::min(frames, reference_frames);

    // The whole track: RMS of the difference against the RMS of the music.
    double difference = 0.0;
    double music = 0.0;
    int64_t largest = 0;
    for (int64_t i = 0; i < common * 2; i++) {
        const double d = (double)pcm[(size_t)i] - (double)reference[i];
        difference += d * d;
        music += (double)reference[i] * reference[i];
        largest = std::max<int64_t>(largest, (int64_t)std::fabs(d));
    }
    const double rms_difference = std::sqrt(difference / (double)(common * 2));
    const double rms_music = std::sqrt(music / (double)(common * 2));
    printf("[ figures  ] PCM against Linux: RMS difference %.3f of RMS level %.1f (%.1f dB below), largest %lld\n",
           rms_difference, rms_music, 20.0 * std::log10(rms_music / std::fmax(rms_difference, 1e-9)),
           (long long)largest);
    EXPECT_LT(rms_difference, 0.001 * rms_music);

    // Each second's level within 0.05 dB, and no shift: one frame either way
    // would leave a far larger difference in a span with hats in it.
    double worst_db = 0.0;
    for (int64_t second = 0; second + 1 <= common / SOUND_MIX_RATE; second++) {
        double a = 0.0;
        double b = 0.0;
        for (int64_t i = second * SOUND_MIX_RATE * 2; i < (second + 1) * SOUND_MIX_RATE * 2; i++) {
            a += (double)pcm[(size_t)i] * pcm[(size_t)i];
            b += (double)reference[i] * reference[i];
        }
        if (a > 0.0 && b > 0.0) worst_db = std::fmax(worst_db, std::fabs(10.0 * std::log10(a / b)));
    }
    printf("[ figures  ] per-second level: largest difference %.4f dB\n", worst_db);
    EXPECT_LT(worst_db, 0.05);
    const int64_t span_start = 60 * SOUND_MIX_RATE;
    double best = 1e300;
    int best_shift = 99;
    for (int shift = -3; shift <= 3; shift++) {
        double sum = 0.0;
        for (int64_t i = span_start; i < span_start + SOUND_MIX_RATE; i++) {
            const double d = (double)pcm[(size_t)(2 * (i + shift))] - (double)reference[2 * i];
            sum += d * d;
        }
        if (sum < best) best = sum, best_shift = shift;
    }
    EXPECT_EQ(best_shift, 0);
}

TEST(AcmDecoding, ACutTrackDecodesWhatIsThereNotWhatItsHeaderSays)
{
    Mp3Audio audio;
    ASSERT_TRUE(find_mp3_audio(track().data(), track().size(), audio));
    for (int frames : {40, 115}) {
        SCOPED_TRACE(frames);
        const std::vector<unsigned char> cut = cut_track(frames);
        std::vector<int16_t> pcm;
        ASSERT_TRUE(decode_mpeg(cut.data(), cut.size(), pcm));
        const int64_t expected = (int64_t)frames * 1152 - audio.encoder_delay - audio.encoder_padding;
        EXPECT_NEAR((double)pcm.size() / 2, (double)expected, 1152.0);
    }
}

TEST(AcmDecoding, WhatIsNotMp3IsRefused)
{
    const std::vector<unsigned char> junk(10000, 0x42);
    const struct {
        const char* name;
        const unsigned char* data;
        int length;
    } cases[] = {{"junk", junk.data(), (int)junk.size()}, {"empty", junk.data(), 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FSOUND_STREAM* s = FSOUND_Stream_OpenFile(reinterpret_cast<const char*>(c.data), FSOUND_LOADMEMORY, c.length);
        EXPECT_EQ(s, nullptr);
        EXPECT_EQ(FSOUND_GetError(), FSOUND_ERR_FILE_FORMAT);
    }
}

// Mono tracks and other sampling rates play in stereo at the mixing rate, as on Linux.
TEST(AcmDecoding, EveryRateAndChannelCountPlaysInStereoAtTheMixingRate)
{
    const char* folder = getenv("ZIRN_SOUND_FIXTURES");
    if (!folder) GTEST_SKIP() << "ZIRN_SOUND_FIXTURES not set";
    const struct {
        int rate;
        int channels;
    } cases[] = {{44100, 1}, {48000, 2}, {32000, 1}, {22050, 2}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.rate << " Hz, " << c.channels << " channels");
        const std::vector<unsigned char> bytes = read_bytes(std::string(folder) + "/format_" + std::to_string(c.rate) +
                                                            "_" + std::to_string(c.channels) + ".mp3");
        ASSERT_FALSE(bytes.empty());
        FSOUND_STREAM* s =
            FSOUND_Stream_OpenFile(reinterpret_cast<const char*>(bytes.data()), FSOUND_LOADMEMORY, (int)bytes.size());
        ASSERT_NE(s, nullptr);
        // Gapless at any rate: one second, give or take a resampling step.
        EXPECT_NEAR(sound_stream_length_ms(s), 1000.0, 2.0);
        // 1 kHz lies in bin 1000 x 1024 / 44100 = 23.2 whatever the file's rate.
        std::vector<float> spectrum(SPECTRUM_BINS);
        stream_spectrum(s, 22050.0, spectrum.data());
        int loudest = 0;
        for (int k = 1; k < SPECTRUM_BINS; k++)
            if (spectrum[(size_t)k] > spectrum[(size_t)loudest]) loudest = k;
        EXPECT_EQ(loudest, 23);
        const int16_t* samples = sound_stream_samples(s);
        const int64_t middle = sound_stream_length_frames(s) / 2;
        double left = 0.0, right = 0.0;
        for (int64_t i = middle; i < middle + 4410; i++) {
            left += std::fabs((double)samples[2 * i]);
            right += std::fabs((double)samples[2 * i + 1]);
        }
        // 0.02 of full scale, mono the same in both channels, stereo each its own.
        EXPECT_NEAR(left / 4410.0, 0.02 * 32767.0 * 2.0 / 3.14159265, 0.1 * 0.02 * 32767.0);
        EXPECT_NEAR(right / left, c.channels == 1 ? 1.0 : 0.2, 0.03);
        FSOUND_Stream_Close(s);
    }
}

// ---- Playback ----

std::atomic<int> end_notifications{0};
std::atomic<double> end_seconds{0.0};

signed char count_end(FSOUND_STREAM*, void* data, int, int)
{
    if (!data) {
        end_notifications++;
        end_seconds = seconds_now();
    }
    return 1;
}

class WaveOutPlayback : public testing::Test {
protected:
    void SetUp() override
    {
        if (getenv("ZIRN_EXPECT_NO_SOUND_DEVICE")) GTEST_SKIP() << "this run has no sound device";
        ASSERT_TRUE(FSOUND_SetOutput(FSOUND_OUTPUT_DSOUND));
        ASSERT_TRUE(FSOUND_Init(44100, 32, FSOUND_INIT_ACCURATEVULEVELS)) << "error " << FSOUND_GetError();
    }
    void TearDown() override
    {
        if (stream) FSOUND_Stream_Close(stream);
        FSOUND_Close();
    }
    // Opens the track cut after the given frames and plays it (paused at first).
    int open(int frames, bool loop = false)
    {
        image = cut_track(frames);
        stream =
            FSOUND_Stream_OpenFile(reinterpret_cast<const char*>(image.data()),
                                   FSOUND_LOADMEMORY | (loop ? FSOUND_LOOP_NORMAL : FSOUND_NORMAL), (int)image.size());
        if (!stream) return -1;
        end_notifications = 0;
        FSOUND_Stream_SetEndCallback(stream, count_end, 0);
        return FSOUND_Stream_PlayEx(FSOUND_FREE, stream, nullptr, 1);
    }
    std::vector<unsigned char> image;
    FSOUND_STREAM* stream = nullptr;
};

// Readings every few ms over the given seconds: never backwards; returns how
// far the clock moved (ms).
int watch_clock(FSOUND_STREAM* stream, double seconds, double* wall)
{
    const int first = FSOUND_Stream_GetTime(stream);
    int last = first;
    const double start = seconds_now();
    while (seconds_now() - start < seconds) {
        Sleep(5);
        const int now = FSOUND_Stream_GetTime(stream);
        EXPECT_GE(now, last);
        last = now;
    }
    *wall = seconds_now() - start;
    return last - first;
}

// Waits until the clock reads more than ms; false if it has not within the
// given seconds (a busy machine may hold Wine's audio thread back a while).
bool clock_passes(FSOUND_STREAM* stream, int ms, double seconds)
{
    const double start = seconds_now();
    while (FSOUND_Stream_GetTime(stream) <= ms) {
        if (seconds_now() - start > seconds) return false;
        Sleep(5);
    }
    return true;
}

TEST_F(WaveOutPlayback, ClockFollowsTheDeviceAndJumpsOnSeek)
{
    const int channel = open(230);  // about 6 s
    ASSERT_EQ(channel, 0);
    EXPECT_EQ(FSOUND_Stream_GetTime(stream), 0);
    ASSERT_TRUE(FSOUND_SetPaused(channel, 0));
    // Give the first music buffers time to reach the device.
    Sleep(300);
    double wall = 0.0;
    const int moved = watch_clock(stream, 2.0, &wall);
    printf("[ figures  ] clock moved %d ms in %.1f ms of wall time (%+.2f %%)\n", moved, wall * 1000.0,
           (moved / (wall * 1000.0) - 1.0) * 100.0);
    // The clock follows what the device has played: about the wall time on an
    // idle machine (the figure above), less when Wine's audio thread is
    // starved on a busy one, never more.
    EXPECT_GT(moved, wall * 1000.0 * 0.5);
    EXPECT_LT(moved, wall * 1000.0 + 100.0);

    // A seek shows at once and the clock runs on from there, never faster
    // than real time.
    ASSERT_TRUE(FSOUND_Stream_SetTime(stream, 1000));
    const double seeked = seconds_now();
    EXPECT_EQ(FSOUND_Stream_GetTime(stream), 1000);
    EXPECT_TRUE(clock_passes(stream, 1100, 3.0));
    const int after = FSOUND_Stream_GetTime(stream);
    const double elapsed_ms = (seconds_now() - seeked) * 1000.0;
    printf("[ figures  ] %.0f ms after a seek to 1000 ms the clock reads %d ms\n", elapsed_ms, after);
    EXPECT_LE(after, 1000 + elapsed_ms + 50.0);

    // Paused, it holds still once the music already queued has been heard,
    // and runs on from there when playing again.
    ASSERT_TRUE(FSOUND_SetPaused(channel, 1));
    Sleep(300);
    const int held = FSOUND_Stream_GetTime(stream);
    Sleep(300);
    EXPECT_EQ(FSOUND_Stream_GetTime(stream), held);
    EXPECT_EQ(FSOUND_DSP_GetSpectrum()[10], 0.0f);
    ASSERT_TRUE(FSOUND_SetPaused(channel, 0));
    EXPECT_TRUE(clock_passes(stream, held + 200, 3.0));
}

TEST_F(WaveOutPlayback, SpectrumIsLiveWhilePlaying)
{
    const int channel = open(230);
    ASSERT_EQ(channel, 0);
    FSOUND_DSP_SetActive(FSOUND_DSP_GetFFTUnit(), 1);
    ASSERT_TRUE(FSOUND_SetPaused(channel, 0));
    Sleep(1500);
    float total = 0.0f;
    const float* s = FSOUND_DSP_GetSpectrum();
    for (int k = 0; k < 512; k++) total += s[k];
    EXPECT_GT(total, 0.1f);
}

TEST_F(WaveOutPlayback, EndNotificationComesOnceWhenTheTrackHasBeenHeard)
{
    const int channel = open(40);  // about 1.0 s
    ASSERT_EQ(channel, 0);
    const double length_ms = sound_stream_length_ms(stream);
    const double start = seconds_now();
    ASSERT_TRUE(FSOUND_SetPaused(channel, 0));
    while (end_notifications.load() == 0 && seconds_now() - start < 5.0) Sleep(5);
    ASSERT_EQ(end_notifications.load(), 1);
    const double after_ms = (end_seconds.load() - start) * 1000.0;
    printf("[ figures  ] track of %.1f ms: end notification after %.1f ms\n", length_ms, after_ms);
    EXPECT_GT(after_ms, length_ms);
    EXPECT_LT(after_ms, length_ms + 1000.0);
    EXPECT_EQ(FSOUND_Stream_GetTime(stream), (int)(length_ms));
    Sleep(300);
    EXPECT_EQ(end_notifications.load(), 1);
}

TEST_F(WaveOutPlayback, LoopingTrackWrapsWithoutEnding)
{
    const int channel = open(20, true);  // about 0.5 s
    ASSERT_EQ(channel, 0);
    const int length_ms = (int)sound_stream_length_ms(stream);
    ASSERT_TRUE(FSOUND_SetPaused(channel, 0));
    int wraps = 0;
    int previous = 0;
    for (int i = 0; i < 150; i++) {
        Sleep(10);
        const int ms = FSOUND_Stream_GetTime(stream);
        EXPECT_LE(ms, length_ms);
        if (ms < previous) wraps++;
        previous = ms;
    }
    EXPECT_GE(wraps, 1);
    EXPECT_EQ(end_notifications.load(), 0);
}

// ---- No device ----

TEST(NoSoundDevice, InitFailsWithTheOutputDeviceError)
{
    if (!getenv("ZIRN_EXPECT_NO_SOUND_DEVICE")) GTEST_SKIP() << "this run has a sound device";
    ASSERT_TRUE(FSOUND_SetOutput(FSOUND_OUTPUT_DSOUND));
    EXPECT_FALSE(FSOUND_Init(44100, 32, FSOUND_INIT_ACCURATEVULEVELS));
    EXPECT_EQ(FSOUND_GetError(), FSOUND_ERR_INIT);
    FSOUND_Close();
}

}  // namespace
