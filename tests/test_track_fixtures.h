// Tracks made for the tempo and loudness tests: kicks on every beat with
// closed hats on the off-beats at a given tempo and mastering level, and a
// pad with no beat at all. Stereo 16-bit PCM at 44100 Hz, the same on both
// channels, the same samples on every run.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

struct BeatTrack {
    double bpm;
    double seconds;
    double peak_db;     // the mix's peak, dBFS
    double first_kick;  // seconds of silence before the first kick
};

// Scales a mono mix so that its peak sits at peak_db and makes stereo PCM of it.
inline std::vector<int16_t> master_pcm(const std::vector<double>& mix, double peak_db)
{
    double loudest = 1e-12;
    for (double v : mix) loudest = std::max(loudest, std::fabs(v));
    const double scale = std::pow(10.0, peak_db / 20.0) / loudest;
    std::vector<int16_t> pcm(mix.size() * 2);
    for (size_t i = 0; i < mix.size(); i++)
        pcm[2 * i] = pcm[2 * i + 1] = (int16_t)std::lround(std::max(-1.0, std::min(1.0, mix[i] * scale)) * 32767.0);
    return pcm;
}

// Kicks (a 150 to 50 Hz sweep decaying over about 80 ms) on every beat and
// bright noise hats 12 dB below them on every off-beat. kick_ms receives the
// start of every kick in milliseconds.
inline std::vector<int16_t> beat_track_pcm(const BeatTrack& t, std::vector<double>* kick_ms = nullptr)
{
    const int rate = 44100;
    const size_t frames = (size_t)(t.seconds * rate);
    std::vector<double> mix(frames, 0.0);
    std::vector<double> kick((size_t)rate / 4), hat((size_t)rate / 10);
    double phase = 0.0;
    for (size_t i = 0; i < kick.size(); i++) {
        const double s = (double)i / rate;
        phase += 2.0 * M_PI * (50.0 + 100.0 * std::exp(-s / 0.03)) / rate;
        kick[i] = std::sin(phase) * std::exp(-s / 0.08);
    }
    // Noise from a fixed generator, its first difference taken twice: energy
    // above about 8 kHz, nothing in the bass.
    uint32_t state = 12345u;
    double a = 0.0, b = 0.0;
    for (size_t i = 0; i < hat.size(); i++) {
        state = state * 1664525u + 1013904223u;
        const double noise = (double)(state >> 8) / 8388608.0 - 1.0;
        const double d1 = noise - a;
        const double d2 = d1 - b;
        a = noise;
        b = d1;
        hat[i] = 0.25 * 0.25 * d2 * std::exp(-(double)i / rate / 0.025);
    }
    const double beat = 60.0 / t.bpm;
    if (kick_ms) kick_ms->clear();
    for (int n = 0;; n++) {
        const double at = t.first_kick + n * beat;
        if (at >= t.seconds) break;
        const size_t k = (size_t)std::llround(at * rate);
        const size_t h = (size_t)std::llround((at + 0.5 * beat) * rate);
        if (kick_ms) kick_ms->push_back(1000.0 * (double)k / rate);
        for (size_t i = 0; i < kick.size() && k + i < frames; i++) mix[k + i] += kick[i];
        for (size_t i = 0; i < hat.size() && h + i < frames; i++) mix[h + i] += hat[i];
    }
    return master_pcm(mix, t.peak_db);
}

// A pad: a held A minor chord of slightly detuned sines that turns into
// C major and back over slow crossfades, with a slow swell. No onsets.
inline std::vector<int16_t> pad_pcm(double seconds, double peak_db)
{
    const int rate = 44100;
    const size_t frames = (size_t)(seconds * rate);
    std::vector<double> mix(frames, 0.0);
    const double a_minor[] = {110.0, 220.0, 261.63, 329.63};
    const double c_major[] = {130.81, 196.0, 261.63, 329.63};
    for (size_t i = 0; i < frames; i++) {
        const double s = (double)i / rate;
        // 0 to 1 and back every 11 s, smoothly.
        const double blend = 0.5 - 0.5 * std::cos(2.0 * M_PI * s / 11.0);
        double v = 0.0;
        for (int n = 0; n < 4; n++) {
            v += (1.0 - blend) * (std::sin(2.0 * M_PI * a_minor[n] * s) + std::sin(2.0 * M_PI * a_minor[n] * 1.003 * s));
            v += blend * (std::sin(2.0 * M_PI * c_major[n] * s) + std::sin(2.0 * M_PI * c_major[n] * 1.003 * s));
        }
        const double swell = 0.75 + 0.25 * std::sin(2.0 * M_PI * s / 7.0);
        const double fade_in = std::min(1.0, s / 2.0);
        mix[i] = v * swell * fade_in;
    }
    return master_pcm(mix, peak_db);
}
