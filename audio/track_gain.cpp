// The pre-pass over a decoded track, loudness half: the spectrum gain that
// puts the track's typical band-0 beat peak where our own track's lies, so
// that its kicks cross the beat thresholds as ours do whatever the mastering.
#include "audio/audio.h"
#include "audio/audio_local.h"
#include "platform/platform.h"

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cmath>
#include <vector>

namespace {

// The show's spectrum: 1024 mixed samples (the channels' sum, or their
// difference when they play in opposite phase) ending at the audible frame, no
// window, magnitudes scaled by 2/1024 and the gain, each bin clamped to 1;
// band 0 is the sum of bins 0 to 15.
const int FFT_SIZE = 1024;
const int BAND0_BINS = 16;
// The gain is fitted on the frames the show sees at 60 frames per second.
const double FIT_FPS = 60.0;
// Our track (data/test1.mp3) at SPECTRUM_GAIN 30: the median of its band-0
// peaks per beat, over the beats whose unclamped band-0 peak is at least
// half the 90th percentile (the 240 beats with a kick): 12.25, with the
// median low point between them at 2.3. The high threshold 7 and the low 5
// lie well between.
const float REFERENCE_PEAK = 12.25f;
// Band 0's beat thresholds (the analysis' own, as it starts).
const float BEAT_HIGH = 7.0f;
const float BEAT_LOW = 5.0f;
// From the gain that matches the peaks, the search for the gain at which the
// analysis counts one band-0 beat per strong beat goes this far down and up
// in steps of 2 %: the tail of a long kick can waver across both thresholds,
// and a sustained bass can keep the band from re-arming.
const int STEPS_DOWN = 35;  // to 0.5 x
const int STEPS_UP = 35;    // to 2 x
const double STEP = 1.02;
const double STRONG_BEAT_SHARE = 0.5;
const double STRONG_BEAT_QUANTILE = 0.9;
// Limits of the fitted gain: silence and near-silence get the loudest.
const float LOWEST_GAIN = 1.0f;
const float HIGHEST_GAIN = 3000.0f;

// Band-0 magnitudes at gain 1 of the show's spectrum at one frame time.
struct Band0 {
    float bin[BAND0_BINS];
};

float band0_total(const Band0& m, float gain)
{
    // As the sound library forms it: each bin scaled, clamped, then summed in order.
    float total = 0.0f;
    for (int k = 0; k < BAND0_BINS; k++) total += std::min(1.0f, m.bin[k] * gain);
    return total;
}

float band0_raw(const Band0& m)
{
    float total = 0.0f;
    for (int k = 0; k < BAND0_BINS; k++) total += m.bin[k];
    return total;
}

std::vector<Band0> band0_frames(const int16_t* stereo, int64_t frames)
{
    std::vector<Band0> out;
    RealFft* config = real_fft_new(FFT_SIZE);
    std::vector<float> input(FFT_SIZE);
    std::vector<FftBin> output(FFT_SIZE / 2 + 1);
    const double track_ms = (double)frames * 1000.0 / SOUND_MIX_RATE;
    // As the sound library's spectrum of the same track: channels in opposite
    // phase are taken as their difference.
    const bool difference = channels_in_opposite_phase(stereo, frames);
    for (int64_t f = 0;; f++) {
        const double ms = (double)f * 1000.0 / FIT_FPS;
        if (ms > track_ms) break;
        const int64_t end = (int64_t)(ms * SOUND_MIX_RATE / 1000.0);
        for (int i = 0; i < FFT_SIZE; i++) {
            const int64_t at = end - FFT_SIZE + i;
            float v = 0.0f;
            if (at >= 0 && at < frames) {
                const float l = (float)stereo[2 * at], r = (float)stereo[2 * at + 1];
                v = (difference ? l - r : l + r) * (0.5f / 32768.0f);
            }
            input[(size_t)i] = v;
        }
        real_fft_run(config, input.data(), output.data());
        Band0 m;
        for (int k = 0; k < BAND0_BINS; k++)
            m.bin[k] =
                std::sqrt(output[(size_t)k].r * output[(size_t)k].r + output[(size_t)k].i * output[(size_t)k].i) *
                (2.0f / FFT_SIZE);
        out.push_back(m);
    }
    real_fft_free(config);
    return out;
}

float median(std::vector<float> v)
{
    if (v.empty()) return 0.0f;
    std::nth_element(v.begin(), v.begin() + (long)(v.size() / 2), v.end());
    return v[v.size() / 2];
}

// The frames of each beat of the grid, the strong beats only.
struct BeatSpans {
    std::vector<std::pair<size_t, size_t>> spans;  // first frame, one past the last
};

BeatSpans strong_beats(const std::vector<Band0>& m, float tempo, double downbeat_ms)
{
    BeatSpans all;
    const double period_ms = 60000.0 / tempo;
    const double frame_ms = 1000.0 / FIT_FPS;
    double first = std::fmod(downbeat_ms, period_ms);
    for (double at = first; (at + period_ms) / frame_ms < (double)m.size(); at += period_ms) {
        const size_t a = (size_t)std::ceil(at / frame_ms);
        const size_t b = std::min(m.size(), (size_t)std::ceil((at + period_ms) / frame_ms));
        if (b > a) all.spans.push_back({a, b});
    }
    std::vector<float> raw;
    for (const auto& s : all.spans) {
        float peak = 0.0f;
        for (size_t i = s.first; i < s.second; i++) peak = std::max(peak, band0_raw(m[i]));
        raw.push_back(peak);
    }
    BeatSpans strong;
    if (raw.empty()) return strong;
    std::vector<float> sorted = raw;
    std::sort(sorted.begin(), sorted.end());
    const float high = sorted[(size_t)((double)(sorted.size() - 1) * STRONG_BEAT_QUANTILE)];
    for (size_t i = 0; i < raw.size(); i++)
        if (raw[i] >= STRONG_BEAT_SHARE * high && raw[i] > 0.0f) strong.spans.push_back(all.spans[i]);
    return strong;
}

// Typical band-0 peak and trough of the strong beats at a gain.
void typical_beat(const std::vector<Band0>& m, const BeatSpans& beats, float gain, float* peak, float* trough)
{
    std::vector<float> peaks, troughs;
    for (const auto& s : beats.spans) {
        float hi = 0.0f, lo = 1e9f;
        for (size_t i = s.first; i < s.second; i++) {
            const float t = band0_total(m[i], gain);
            hi = std::max(hi, t);
            lo = std::min(lo, t);
        }
        peaks.push_back(hi);
        troughs.push_back(lo);
    }
    *peak = median(peaks);
    *trough = median(troughs);
}

// The gain at which value(gain) reaches target, for a value that grows with
// the gain: bisection on the logarithm of the gain.
// Band-0 beats the analysis counts at a gain, on every step-th frame.
int simulated_beats(const std::vector<Band0>& m, float gain, size_t step)
{
    int count = 0;
    bool latch = true;
    // The first call counts nothing, as in the show.
    for (size_t i = step; i < m.size(); i += step) {
        const float total = band0_total(m[i], gain);
        if (total > BEAT_HIGH && !latch) {
            latch = true;
            count++;
        }
        if (total < BEAT_LOW && latch) latch = false;
    }
    return count;
}

template <typename Value> float gain_for(Value value, float target)
{
    double lo = std::log(LOWEST_GAIN), hi = std::log(HIGHEST_GAIN);
    if (value((float)std::exp(hi)) < target) return HIGHEST_GAIN;
    if (value((float)std::exp(lo)) >= target) return LOWEST_GAIN;
    for (int i = 0; i < 40; i++) {
        const double mid = 0.5 * (lo + hi);
        if (value((float)std::exp(mid)) < target)
            lo = mid;
        else
            hi = mid;
    }
    return (float)std::exp(0.5 * (lo + hi));
}

}  // namespace

GainFindings fit_spectrum_gain(const int16_t* stereo, int64_t frames, float tempo, double downbeat_ms)
{
    GainFindings found;
    const std::vector<Band0> m = band0_frames(stereo, frames);
    const BeatSpans beats = strong_beats(m, tempo, downbeat_ms);
    if (beats.spans.empty()) return found;
    const auto peak_at = [&](float g) {
        float p = 0.0f, t = 0.0f;
        typical_beat(m, beats, g, &p, &t);
        return p;
    };
    const float matched = gain_for(peak_at, REFERENCE_PEAK);
    // At 60 and at 30 frames per second, against one beat per strong beat.
    const int wanted = (int)beats.spans.size();
    std::vector<int> misses;
    int fewest = INT_MAX;
    for (int i = -STEPS_DOWN; i <= STEPS_UP; i++) {
        const float g = matched * (float)std::pow(STEP, i);
        const int miss = std::abs(simulated_beats(m, g, 1) - wanted) + std::abs(simulated_beats(m, g, 2) - wanted);
        misses.push_back(miss);
        fewest = std::min(fewest, miss);
    }
    // The gain nearest to the matched one among those that miss about as few.
    const int allowed = fewest + std::max(1, wanted / 100);
    int chosen = 0;
    for (int i = -STEPS_DOWN; i <= STEPS_UP; i++)
        if (misses[(size_t)(i + STEPS_DOWN)] <= allowed &&
            (std::abs(i) < std::abs(chosen) || misses[(size_t)(chosen + STEPS_DOWN)] > allowed))
            chosen = i;
    const float gain = matched * (float)std::pow(STEP, chosen);
    found.strong_beats = wanted;
    found.beats_60 = simulated_beats(m, gain, 1);
    found.beats_30 = simulated_beats(m, gain, 2);
    found.gain = gain;
    typical_beat(m, beats, gain, &found.typical_peak, &found.typical_trough);
    return found;
}
