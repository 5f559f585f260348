// Tracks made for the tempo and loudness tests: kicks on every beat with
// closed hats on the off-beats at a given tempo and mastering level, and a
// pad with no beat at all. Stereo 16-bit PCM at 44100 Hz, the same on both
// channels, the same samples on every run.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>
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
            v +=
                (1.0 - blend) * (std::sin(2.0 * M_PI * a_minor[n] * s) + std::sin(2.0 * M_PI * a_minor[n] * 1.003 * s));
            v += blend * (std::sin(2.0 * M_PI * c_major[n] * s) + std::sin(2.0 * M_PI * c_major[n] * 1.003 * s));
        }
        const double swell = 0.75 + 0.25 * std::sin(2.0 * M_PI * s / 7.0);
        const double fade_in = std::min(1.0, s / 2.0);
        mix[i] = v * swell * fade_in;
    }
    return master_pcm(mix, peak_db);
}

// ---- Songs for the beat tracker: drums, bass and chords over given beats ----

// How the drums of a song play over its beats.
enum class Groove {
    STRAIGHT,       // kick on every beat, snare on 2 and 4, hats on the off-beats
    SWING,          // kick on 1 and 3, snare on 2 and 4, hats on the beat and at 2/3 of it
    TRIPLETS,       // kick on 1 and 3, snare on 2 and 4, hats on every third of a beat
    HALF_TIME,      // kick on 1, snare on 3, hats on every half beat: the drums feel half as fast
    DOTTED,         // kick every three sixteenths from each bar's start, snare on 2 and 4, hats on the beat
    OFF_BEAT,       // kick on every beat, loud open hats and a second bass note on every off-beat (trance)
    OFF_BEAT_BASS,  // kick on every beat, a held bass note rich in harmonics on every off-beat, no hats
};

struct Song {
    std::vector<double> beats;  // seconds; every 4th beat from the first starts a bar
    double seconds;
    Groove groove;
    int intro_beats = 0;   // beats at the start with chords and bass only
    int break_first = -1;  // first beat of a break with chords only (-1: none)
    int break_beats = 0;
};

// Beat times of a tempo going linearly from bpm_from to bpm_to over the song
// (the tempo is a function of time: the phase is its integral).
inline std::vector<double> ramp_beats(double bpm_from, double bpm_to, double seconds, double first = 0.5)
{
    std::vector<double> beats;
    const double span = seconds - first;
    double phase = 0.0, t = first;
    const double dt = 0.0005;
    beats.push_back(first);
    while (t < seconds) {
        const double bpm = bpm_from + (bpm_to - bpm_from) * (t - first) / span;
        phase += bpm / 60.0 * dt;
        t += dt;
        if (phase >= 1.0) {
            // Back to where the phase crossed the whole beat.
            const double over = (phase - 1.0) / (bpm / 60.0);
            beats.push_back(t - over);
            phase -= 1.0;
        }
    }
    return beats;
}

// Beats at one tempo, then another from change_s on (the first beat of the
// new tempo one old beat after the last of the old).
inline std::vector<double> changing_beats(double bpm_from, double bpm_to, double change_s, double seconds,
                                          double first = 0.5)
{
    std::vector<double> beats;
    double t = first;
    for (; t < change_s; t += 60.0 / bpm_from) beats.push_back(t);
    for (; t < seconds; t += 60.0 / bpm_to) beats.push_back(t);
    return beats;
}

inline std::vector<double> steady_beats(double bpm, double seconds, double first = 0.5)
{
    return changing_beats(bpm, bpm, seconds, seconds, first);
}

// The local tempo of a list of beats at time t (bpm): one beat's interval.
inline double beats_tempo_at(const std::vector<double>& beats, double t)
{
    size_t i = 1;
    while (i + 1 < beats.size() && beats[i] < t) i++;
    return 60.0 / (beats[i] - beats[i - 1]);
}

inline std::vector<int16_t> song_pcm(const Song& s, double peak_db = -3.0)
{
    const int rate = 44100;
    const size_t frames = (size_t)(s.seconds * rate);
    std::vector<double> mix(frames, 0.0);
    auto add = [&](double at, const std::vector<double>& sound, double gain) {
        const long start = std::lround(at * rate);
        for (size_t i = 0; i < sound.size(); i++) {
            const long k = start + (long)i;
            if (k >= 0 && (size_t)k < frames) mix[(size_t)k] += gain * sound[i];
        }
    };
    std::vector<double> kick((size_t)rate / 4), snare((size_t)rate / 6), hat((size_t)rate / 20);
    double phase = 0.0;
    for (size_t i = 0; i < kick.size(); i++) {
        const double t = (double)i / rate;
        phase += 2.0 * M_PI * (50.0 + 100.0 * std::exp(-t / 0.03)) / rate;
        kick[i] = std::sin(phase) * std::exp(-t / 0.08);
    }
    uint32_t state = 777u;
    double a = 0.0, b = 0.0;
    for (size_t i = 0; i < snare.size(); i++) {
        state = state * 1664525u + 1013904223u;
        const double noise = (double)(state >> 8) / 8388608.0 - 1.0;
        const double t = (double)i / rate;
        snare[i] = (0.5 * noise + 0.5 * std::sin(2.0 * M_PI * 190.0 * t)) * std::exp(-t / 0.05);
        if (i < hat.size()) {
            const double d1 = noise - a;
            hat[i] = 0.25 * (d1 - b) * std::exp(-t / 0.015);
            b = d1;
            a = noise;
        }
    }
    // Bass: a plucked note on every beat, following the chords' roots.
    const double roots[4] = {55.0, 43.65, 65.41, 49.0};
    const double chords[4][3] = {
        {220.0, 261.63, 329.63}, {174.61, 220.0, 261.63}, {261.63, 329.63, 392.0}, {196.0, 246.94, 293.66}};
    const size_t n = s.beats.size();
    for (size_t i = 0; i < n; i++) {
        const double at = s.beats[i];
        const double next = i + 1 < n ? s.beats[i + 1] : at + (i > 0 ? at - s.beats[i - 1] : 0.5);
        const double len = next - at;
        const int bar = (int)(i / 4), in_bar = (int)(i % 4);
        const int chord = bar % 4;
        std::vector<double> bass((size_t)(len * rate));
        for (size_t k = 0; k < bass.size(); k++) {
            const double t = (double)k / rate;
            bass[k] = std::sin(2.0 * M_PI * roots[chord] * t) * std::exp(-t / 0.25) * std::min(1.0, t / 0.004);
        }
        add(at, bass, 0.5);
        // Chords held through each beat, faded in and out over 20 ms.
        std::vector<double> pad((size_t)(len * rate));
        for (size_t k = 0; k < pad.size(); k++) {
            const double t = (double)k / rate;
            const double edge = std::min(1.0, std::min(t, len - t) / 0.02);
            double v = 0.0;
            for (double f : chords[chord])
                v += std::sin(2.0 * M_PI * f * (at + t)) + std::sin(2.0 * M_PI * f * 1.004 * (at + t));
            pad[k] = v * edge;
        }
        add(at, pad, 0.04);
        const bool drums =
            (int)i >= s.intro_beats && !((int)i >= s.break_first && (int)i < s.break_first + s.break_beats);
        if (!drums) continue;
        switch (s.groove) {
        case Groove::STRAIGHT:
            add(at, kick, 1.0);
            if (in_bar % 2 == 1) add(at, snare, 0.5);
            add(at + 0.5 * len, hat, 1.0);
            break;
        case Groove::SWING:
            if (in_bar % 2 == 0) add(at, kick, 1.0);
            if (in_bar % 2 == 1) add(at, snare, 0.5);
            add(at, hat, 1.0);
            add(at + 2.0 / 3.0 * len, hat, 0.7);
            break;
        case Groove::TRIPLETS:
            if (in_bar % 2 == 0) add(at, kick, 1.0);
            if (in_bar % 2 == 1) add(at, snare, 0.5);
            for (int k = 0; k < 3; k++) add(at + k / 3.0 * len, hat, k ? 0.6 : 1.0);
            break;
        case Groove::HALF_TIME:
            if (in_bar == 0) add(at, kick, 1.0);
            if (in_bar == 2) add(at, snare, 0.6);
            add(at, hat, 1.0);
            add(at + 0.5 * len, hat, 0.6);
            break;
        case Groove::OFF_BEAT:
            add(at, kick, 1.0);
            for (int k = 0; k < 4; k++) add(at + 0.5 * len + 0.012 * k, hat, 2.0 - 0.4 * k);
            add(at + 0.5 * len, bass, 0.6);
            break;
        case Groove::OFF_BEAT_BASS: {
            // A buzzing bass note (six harmonics of the chord's root an octave
            // up) held through the off-beat, its peak about the kick's: it
            // rises in more bins of the low band than the kick does, the kick
            // has the more energy.
            std::vector<double> held((size_t)(0.45 * len * rate));
            for (size_t k = 0; k < held.size(); k++) {
                const double t = (double)k / rate;
                double v = 0.0;
                for (int h = 1; h <= 6; h++) v += std::sin(2.0 * M_PI * 2.0 * roots[chord] * h * t) / h;
                held[k] = v * std::min(1.0, t / 0.002) * std::min(1.0, (0.45 * len - t) / 0.01);
            }
            add(at, kick, 1.0);
            add(at + 0.5 * len, held, 0.6);
            break;
        }
        case Groove::DOTTED:
            // Kicks at 0, 3/4, 1 1/2, 2 1/4 and 3 beats of the bar: they
            // repeat most clearly at three quarters of the beat.
            for (int k = 0; k < 5; k++) {
                const int from_bar = 3 * k - 4 * in_bar;  // sixteenths from this beat
                if (from_bar >= 0 && from_bar < 4) add(at + from_bar / 4.0 * len, kick, 1.0);
            }
            if (in_bar % 2 == 1) add(at, snare, 0.5);
            add(at, hat, 1.0);
            break;
        }
    }
    return master_pcm(mix, peak_db);
}

// Stereo 16-bit PCM at 44100 Hz as a WAV file.
inline bool write_wav(const std::string& path, const std::vector<int16_t>& stereo)
{
    FILE* f = fopen(path.c_str(), "wb");
    if (!f) return false;
    const uint32_t data = (uint32_t)(stereo.size() * 2);
    auto u32 = [&](uint32_t v) { fwrite(&v, 4, 1, f); };
    auto u16 = [&](uint16_t v) { fwrite(&v, 2, 1, f); };
    fwrite("RIFF", 1, 4, f);
    u32(36 + data);
    fwrite("WAVEfmt ", 1, 8, f);
    u32(16);
    u16(1);
    u16(2);
    u32(44100);
    u32(44100 * 4);
    u16(4);
    u16(16);
    fwrite("data", 1, 4, f);
    u32(data);
    fwrite(stereo.data(), 2, stereo.size(), f);
    return fclose(f) == 0;
}
