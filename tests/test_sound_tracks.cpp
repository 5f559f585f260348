// Our sound library on tracks made here: decoding at every rate and channel
// count, the mix of the two channels, the spectrum of what is audible, and a
// playing channel's clock through pauses and seeks on SDL's dummy driver.
#include "audio/audio.h"
#include "platform/platform.h"
#include "tests/test_sound_fixtures.h"

#include <gtest/gtest.h>
#include <chrono>
#include <cmath>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

// Interleaved stereo built from one function of the frame index per channel.
template <typename Left, typename Right>
std::vector<int16_t> stereo_pcm(double seconds, Left left, Right right, int rate = 44100)
{
    const int64_t frames = (int64_t)(seconds * rate);
    std::vector<int16_t> pcm((size_t)frames * 2, 0);
    for (int64_t i = 0; i < frames; i++) {
        pcm[2 * i] = (int16_t)std::lround(left(i) * 32767.0);
        pcm[2 * i + 1] = (int16_t)std::lround(right(i) * 32767.0);
    }
    return pcm;
}

// The frequency at the centre of spectrum bin k: a whole number of cycles in
// the 1024 samples, so with no window all of it lands in bin k.
double bin_centre_hz(int k)
{
    return k * 44100.0 / 1024.0;
}

std::vector<float> spectrum_at(double ms)
{
    set_music_clock_ms(ms);
    const float* s = FSOUND_DSP_GetSpectrum();
    return std::vector<float>(s, s + 512);
}

int loudest_bin(const std::vector<float>& s)
{
    int loudest = 0;
    for (int k = 1; k < 512; k++)
        if (s[(size_t)k] > s[(size_t)loudest]) loudest = k;
    return loudest;
}

// Quiet enough that no bin reaches the clamp at any gain the show may use.
const double TONE_PEAK = 0.004;

struct ToneCase {
    int bin;
};

TEST(Spectrum, ToneAtABinCentrePeaksInThatBinAtItsLevel)
{
    // The mix is the average of both channels, scaled by 2/1024 and the gain:
    // a tone of peak a in both reads a x SPECTRUM_GAIN; with a window it would
    // read about half and spill into the neighbouring bins.
    const ToneCase cases[] = {{3}, {12}, {40}, {100}, {300}};
    for (const ToneCase& c : cases) {
        SCOPED_TRACE(testing::Message() << "bin " << c.bin);
        const double w = 2.0 * M_PI * bin_centre_hz(c.bin) / 44100.0;
        const auto tone = [&](int64_t i) { return TONE_PEAK * std::sin(w * (double)i); };
        const std::string track = encode_mp3(stereo_pcm(1.0, tone, tone), "bin" + std::to_string(c.bin) + ".mp3");
        ASSERT_FALSE(track.empty());
        start_music_offline(track.c_str(), 150.0f);
        for (double ms : {300.0, 612.5}) {
            const std::vector<float> s = spectrum_at(ms);
            EXPECT_EQ(loudest_bin(s), c.bin) << ms;
            EXPECT_NEAR(s[(size_t)c.bin], TONE_PEAK * SPECTRUM_GAIN, 0.1 * TONE_PEAK * SPECTRUM_GAIN) << ms;
            EXPECT_LT(s[(size_t)c.bin - 1], 0.1f * s[(size_t)c.bin]) << ms;
            EXPECT_LT(s[(size_t)c.bin + 1], 0.1f * s[(size_t)c.bin]) << ms;
        }
        stop_music();
    }
}

TEST(Spectrum, SilenceGivesAllZero)
{
    const auto zero = [](int64_t) { return 0.0; };
    const std::string track = encode_mp3(stereo_pcm(1.0, zero, zero), "silence.mp3");
    ASSERT_FALSE(track.empty());
    start_music_offline(track.c_str(), 150.0f);
    for (double ms : {0.0, 10.0, 500.0, 1000.0}) {
        const std::vector<float> s = spectrum_at(ms);
        for (int k = 0; k < 512; k++) ASSERT_EQ(s[(size_t)k], 0.0f) << ms << " ms, bin " << k;
    }
    // Zero totals from the start: level 0 rather than 0 x infinity.
    for (int b = 0; b < 4; b++) {
        EXPECT_EQ(band_total[b], 0.0f) << b;
        EXPECT_EQ(band_level[b], 0.0f) << b;
    }
    stop_music();
}

TEST(Spectrum, LeftAndRightAreAveraged)
{
    // In one channel alone a tone reads half. The same tone in opposite phase
    // in the two channels, which cancels in the mix, is heard as the
    // channels' difference; where the mix is only 19 dB under the difference
    // (the right channel 0.8 of the left, inverted: a wide mix) the mix stays.
    const double w = 2.0 * M_PI * bin_centre_hz(40) / 44100.0;
    const auto tone = [&](int64_t i) { return 2.0 * TONE_PEAK * std::sin(w * (double)i); };
    const auto inverse = [&](int64_t i) { return -tone(i); };
    const auto wide = [&](int64_t i) { return -0.8 * tone(i); };
    const auto zero = [](int64_t) { return 0.0; };
    const struct {
        const char* name;
        std::vector<int16_t> pcm;
        double level;  // in units of TONE_PEAK x SPECTRUM_GAIN
        double tolerance;
    } cases[] = {
        {"both", stereo_pcm(1.0, tone, tone), 2.0, 0.2},
        {"left only", stereo_pcm(1.0, tone, zero), 1.0, 0.1},
        {"right only", stereo_pcm(1.0, zero, tone), 1.0, 0.1},
        {"opposite phase", stereo_pcm(1.0, tone, inverse), 2.0, 0.2},
        {"wide", stereo_pcm(1.0, tone, wide), 0.2, 0.1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string track = encode_mp3(c.pcm, std::string("mix_") + (c.name[0] == 'o' ? "o" : c.name) + ".mp3");
        ASSERT_FALSE(track.empty());
        start_music_offline(track.c_str(), 150.0f);
        const std::vector<float> s = spectrum_at(500.0);
        EXPECT_NEAR(s[40], c.level * TONE_PEAK * SPECTRUM_GAIN, c.tolerance * TONE_PEAK * SPECTRUM_GAIN);
        stop_music();
    }
}

TEST(Spectrum, WindowEndsAtThePlayPosition)
{
    // Silence, then from exactly 1.000 s a tone. The spectrum covers the 1024
    // samples (23.2 ms) before the position: nothing while they all precede
    // the tone, about half when half of them hold it, all once they all do.
    // Without gapless decoding the encoder's delay would move the tone later.
    const double w = 2.0 * M_PI * bin_centre_hz(40) / 44100.0;
    const auto onset = [&](int64_t i) { return i >= 44100 ? TONE_PEAK * std::sin(w * (double)i) : 0.0; };
    const std::string track = encode_mp3(stereo_pcm(2.0, onset, onset), "onset.mp3");
    ASSERT_FALSE(track.empty());
    start_music_offline(track.c_str(), 150.0f);
    const double full = TONE_PEAK * SPECTRUM_GAIN;
    const struct {
        double ms;
        double low;
        double high;  // bin 40 between low x full and high x full
    } cases[] = {
        {940.0, 0.0, 0.05},
        {1000.0 + 512000.0 / 44100.0, 0.35, 0.65},
        {1000.0 + 1024000.0 / 44100.0 + 5.0, 0.9, 1.1},
        {1500.0, 0.9, 1.1},
    };
    for (const auto& c : cases) {
        const std::vector<float> s = spectrum_at(c.ms);
        EXPECT_GE(s[40], c.low * full) << c.ms;
        EXPECT_LE(s[40], c.high * full) << c.ms;
    }
    stop_music();
}

// Mono tracks and other sampling rates play in stereo at the mixing rate.
struct FormatCase {
    int rate;
    int channels;
};

TEST(Decoding, EveryRateAndChannelCountPlaysInStereoAtTheMixingRate)
{
    const FormatCase cases[] = {{44100, 1}, {48000, 2}, {32000, 1}, {22050, 2}};
    for (const FormatCase& c : cases) {
        SCOPED_TRACE(testing::Message() << c.rate << " Hz, " << c.channels << " channels");
        // One second of a 1 kHz tone, the second channel (if any) a fifth of its level.
        const double w = 2.0 * M_PI * 1000.0 / c.rate;
        std::vector<int16_t> pcm;
        for (int i = 0; i < c.rate; i++) {
            const double v = 0.02 * std::sin(w * i);
            pcm.push_back((int16_t)std::lround(v * 32767.0));
            if (c.channels == 2) pcm.push_back((int16_t)std::lround(v * 0.2 * 32767.0));
        }
        const std::string track = encode_mp3(
            pcm, "format" + std::to_string(c.rate) + "_" + std::to_string(c.channels) + ".mp3", c.rate, c.channels);
        ASSERT_FALSE(track.empty());
        start_music_offline(track.c_str(), 150.0f);
        // Gapless at any rate: one second, give or take a resampling step.
        EXPECT_NEAR(music_length_ms(), 1000.0, 2.0);
        // 1 kHz lies in bin 1000 x 1024 / 44100 = 23.2 whatever the file's rate.
        EXPECT_EQ(loudest_bin(spectrum_at(500.0)), 23);
        FSOUND_STREAM* stream = FSOUND_Stream_OpenFile(track.c_str(), FSOUND_NORMAL, 0);
        ASSERT_NE(stream, nullptr);
        const int16_t* samples = sound_stream_samples(stream);
        const int64_t middle = sound_stream_length_frames(stream) / 2;
        double left = 0.0, right = 0.0;
        for (int64_t i = middle; i < middle + 4410; i++) {
            left += std::fabs((double)samples[2 * i]);
            right += std::fabs((double)samples[2 * i + 1]);
        }
        // Mono is the same in both channels; stereo keeps each its own.
        EXPECT_NEAR(right / left, c.channels == 1 ? 1.0 : 0.2, 0.03);
        FSOUND_Stream_Close(stream);
        stop_music();
    }
}

// A float WAV (any program may write one) holding NaN, infinities and
// samples far beyond full scale: decoded once into finite samples clipped to
// full scale, which the analysis and a video's audio both take.
TEST(Decoding, FloatSamplesOutOfRangeAreMadeFiniteAndClipped)
{
    const float values[] = {NAN, INFINITY, -INFINITY, 1e30f, -1e30f, 5.0f, -5.0f, 0.5f, -0.25f, 0.0f};
    const size_t n = sizeof values / sizeof values[0];
    // Stereo, 44100 Hz: each value held for 100 frames in both channels.
    std::vector<float> data;
    for (size_t v = 0; v < n; v++)
        for (int i = 0; i < 200; i++) data.push_back(values[v]);
    std::vector<char> bytes;
    auto add = [&](const void* p, size_t k) { bytes.insert(bytes.end(), (const char*)p, (const char*)p + k); };
    auto u32 = [&](uint32_t v) { add(&v, 4); };
    auto u16 = [&](uint16_t v) { add(&v, 2); };
    const uint32_t size = (uint32_t)(data.size() * 4);
    add("RIFF", 4);
    u32(36 + size);
    add("WAVEfmt ", 8);
    u32(16);
    u16(3);  // IEEE float
    u16(2);
    u32(44100);
    u32(44100 * 8);
    u16(8);
    u16(32);
    add("data", 4);
    u32(size);
    add(data.data(), size);
    const std::string track = write_fixture(bytes, "out_of_range.wav");
    ASSERT_TRUE(FSOUND_Init(44100, 32, FSOUND_INIT_ACCURATEVULEVELS));
    FSOUND_STREAM* stream = FSOUND_Stream_OpenFile(track.c_str(), FSOUND_NORMAL, 0);
    ASSERT_NE(stream, nullptr) << FSOUND_GetError();
    ASSERT_EQ(sound_stream_length_frames(stream), (int64_t)(n * 100));
    const int16_t* samples = sound_stream_samples(stream);
    const int expected[] = {0, 32767, -32768, 32767, -32768, 32767, -32768, 16384, -8192, 0};
    for (size_t v = 0; v < n; v++) {
        SCOPED_TRACE(testing::Message() << "value " << values[v]);
        // The middle of the value's frames, away from any edge.
        for (size_t i = v * 100 + 40; i < v * 100 + 60; i++) {
            EXPECT_NEAR(samples[2 * i], expected[v], 1);
            EXPECT_NEAR(samples[2 * i + 1], expected[v], 1);
        }
    }
    FSOUND_Stream_Close(stream);
    FSOUND_Close();
}

// The frame count in a track's header is a claim, not a size to trust: the
// track decodes to the audio that is there whatever it says.
TEST(Decoding, HeaderFrameCountIsOnlyAClaim)
{
    const std::string honest = encode_mp3(sine_pcm(440.0, 0.5, 0.3), "honest.mp3");
    ASSERT_FALSE(honest.empty());
    const std::vector<char> bytes = read_file_bytes(honest);
    const int64_t frames = stated_frame_count(bytes);
    ASSERT_GT(frames, 0) << "the encoder wrote no Info header";
    FSOUND_STREAM* reference =
        FSOUND_Stream_OpenFile(bytes.data(), FSOUND_NORMAL | FSOUND_LOADMEMORY, (int)bytes.size());
    ASSERT_NE(reference, nullptr);
    const int64_t length = sound_stream_length_frames(reference);
    EXPECT_NEAR((double)length, 0.5 * 44100, 2.0);

    // 16.7 million MPEG frames are 5 days of audio, 77 GB decoded.
    const uint32_t claims[] = {0xFFFFFFu, 0x00FFFFFFu * 16u, (uint32_t)frames * 2u, (uint32_t)frames + 1u};
    for (uint32_t claim : claims) {
        SCOPED_TRACE(testing::Message() << "claims " << claim << " frames, holds " << frames);
        std::vector<char> liar = bytes;
        ASSERT_TRUE(claim_frame_count(liar, claim));
        FSOUND_STREAM* stream =
            FSOUND_Stream_OpenFile(liar.data(), FSOUND_NORMAL | FSOUND_LOADMEMORY, (int)liar.size());
        ASSERT_NE(stream, nullptr) << FSOUND_GetError();
        // Without a true length the encoder's padding at the end stays: at
        // most two MPEG frames more than the honest track.
        const int64_t got = sound_stream_length_frames(stream);
        EXPECT_GE(got, length);
        EXPECT_LE(got, length + 2 * 1152);
        // The same audio, sample for sample.
        EXPECT_EQ(memcmp(sound_stream_samples(stream), sound_stream_samples(reference), (size_t)length * 4), 0);
        FSOUND_Stream_Close(stream);
    }
    FSOUND_Stream_Close(reference);
}

TEST(Decoding, TrackLongerThanTheLimitIsRefused)
{
    const std::string track = encode_mp3(sine_pcm(440.0, 1.0, 0.3), "one_second.mp3");
    ASSERT_FALSE(track.empty());
    struct LimitCase {
        int64_t limit_frames;
        bool plays;
    };
    // One second decodes to 44100 frames, give or take a resampling step.
    const LimitCase cases[] = {{44100 / 2, false}, {44100 - 100, false}, {44100 + 100, true}, {0, true}};
    for (const LimitCase& c : cases) {
        SCOPED_TRACE(testing::Message() << "limit " << c.limit_frames << " frames");
        sound_set_max_track_frames(c.limit_frames);
        FSOUND_STREAM* stream = FSOUND_Stream_OpenFile(track.c_str(), FSOUND_NORMAL, 0);
        EXPECT_EQ(stream != nullptr, c.plays);
        if (!c.plays) {
            EXPECT_EQ(FSOUND_GetError(), (int)SOUND_ERR_TOO_LONG);
        }
        if (stream) FSOUND_Stream_Close(stream);
    }
    sound_set_max_track_frames(0);
    // One hour at the mixing rate, as stated.
    EXPECT_EQ(SOUND_MAX_TRACK_FRAMES, 3600LL * 44100);
}

// Reads the stream time until it passes the given value or two seconds go by.
int time_after(FSOUND_STREAM* stream, int ms)
{
    int now = FSOUND_Stream_GetTime(stream);
    for (int i = 0; i < 200 && now <= ms; i++) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        now = FSOUND_Stream_GetTime(stream);
    }
    return now;
}

// Reads the stream time about every millisecond until it moves from where
// it stands (at most two seconds) and returns the first new reading. It must
// not go back, nor leap ahead by a buffer: its first step is no longer than
// the time between the two readings, give or take 2 ms.
int first_move(FSOUND_STREAM* stream, int from)
{
    auto last_read = std::chrono::steady_clock::now();
    int last = FSOUND_Stream_GetTime(stream);
    EXPECT_GE(last, from);
    for (int i = 0; i < 2000 && last == from; i++) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        const auto now = std::chrono::steady_clock::now();
        const int reading = FSOUND_Stream_GetTime(stream);
        if (reading != last) {
            const double gap_ms = std::chrono::duration<double, std::milli>(now - last_read).count();
            EXPECT_GE(reading, last);
            EXPECT_LE(reading - last, gap_ms + 2.0);
        }
        last = reading;
        last_read = now;
    }
    return last;
}

TEST(PlayingChannel, ClockHoldsWhilePausedAndGoesOnFromThereAndFromSeeks)
{
    const auto zero = [](int64_t) { return 0.0; };
    const std::string track = encode_mp3(stereo_pcm(3.0, zero, zero), "pause.mp3");
    ASSERT_FALSE(track.empty());
    // The output type outlives FSOUND_Close: the fixed-step runs above left theirs.
    ASSERT_TRUE(FSOUND_SetOutput(FSOUND_OUTPUT_DSOUND));
    ASSERT_TRUE(FSOUND_Init(44100, 32, FSOUND_INIT_ACCURATEVULEVELS));
    FSOUND_STREAM* stream = FSOUND_Stream_OpenFile(track.c_str(), FSOUND_NORMAL, 0);
    ASSERT_NE(stream, nullptr);
    const int channel = FSOUND_Stream_PlayEx(FSOUND_FREE, stream, nullptr, 1);
    ASSERT_GE(channel, 0);
    // Started paused: the position stays at the start.
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    EXPECT_EQ(FSOUND_Stream_GetTime(stream), 0);
    ASSERT_TRUE(FSOUND_SetPaused(channel, 0));
    const int playing = time_after(stream, 100);
    EXPECT_GT(playing, 100);
    ASSERT_TRUE(FSOUND_SetPaused(channel, 1));
    // What was handed to the device before the pause is still heard (two
    // device buffers, 46 ms, at most); then the clock rests.
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    const int held = FSOUND_Stream_GetTime(stream);
    EXPECT_GE(held, playing);
    for (int i = 0; i < 3; i++) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        EXPECT_EQ(FSOUND_Stream_GetTime(stream), held) << i;
    }
    // Playing again it goes on from where it rested.
    ASSERT_TRUE(FSOUND_SetPaused(channel, 0));
    EXPECT_GT(first_move(stream, held), held);
    // A seek shows at once and moves on from there in the same way.
    for (int target : {2000, 500}) {
        ASSERT_TRUE(FSOUND_Stream_SetTime(stream, target));
        EXPECT_EQ(FSOUND_Stream_GetTime(stream), target);
        EXPECT_GT(first_move(stream, target), target);
    }
    FSOUND_Stream_Close(stream);
    FSOUND_Close();
}

}  // namespace
