// Scoring beats found against the beats of a track, and feeding a tracker a
// track as the live input would: in blocks of a few milliseconds.
#pragma once

#include "audio/audio.h"
#include "platform/platform.h"
#include "tests/test_track_fixtures.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

// Beats within this of a true beat count as found (the usual tolerance).
const double BEAT_TOLERANCE_MS = 70.0;

struct BeatScore {
    double f_measure = 0.0;
    double precision = 0.0;
    double recall = 0.0;
    double mean_error_ms = 0.0;  // found minus true, over the matched beats
};

// Each true beat in [from_ms, to_ms) matched to at most one found beat within
// the tolerance, greedily in time order.
inline BeatScore score_beats(const std::vector<double>& found, const std::vector<double>& truth, double from_ms,
                             double to_ms)
{
    std::vector<double> f, t;
    for (double v : found)
        if (v >= from_ms - BEAT_TOLERANCE_MS && v < to_ms) f.push_back(v);
    for (double v : truth)
        if (v >= from_ms && v < to_ms) t.push_back(v);
    // Found beats just before the span match its first true beat, not count against it.
    std::vector<bool> used(f.size(), false);
    int matched = 0;
    double error = 0.0;
    for (double v : t) {
        int best = -1;
        for (size_t i = 0; i < f.size(); i++)
            if (!used[i] && std::fabs(f[i] - v) <= BEAT_TOLERANCE_MS &&
                (best < 0 || std::fabs(f[i] - v) < std::fabs(f[best] - v)))
                best = (int)i;
        if (best >= 0) {
            used[best] = true;
            matched++;
            error += f[best] - v;
        }
    }
    int found_in_span = 0;
    for (double v : f)
        if (v >= from_ms - BEAT_TOLERANCE_MS) found_in_span++;
    BeatScore s;
    s.precision = found_in_span ? (double)matched / found_in_span : 0.0;
    s.recall = t.empty() ? 0.0 : (double)matched / t.size();
    s.f_measure = s.precision + s.recall > 0 ? 2.0 * s.precision * s.recall / (s.precision + s.recall) : 0.0;
    s.mean_error_ms = matched ? error / matched : 0.0;
    return s;
}

// The index of the first true beat from which on the found beats match the
// true ones (every one of the next `run` within the tolerance): where the
// tracker locked in. -1 when it never does.
inline int lock_in_beat(const std::vector<double>& found, const std::vector<double>& truth, int run = 8)
{
    for (size_t i = 0; i + run <= truth.size(); i++) {
        bool all = true;
        for (int k = 0; k < run && all; k++) {
            const double v = truth[i + k];
            bool near = false;
            for (double x : found) near = near || std::fabs(x - v) <= BEAT_TOLERANCE_MS;
            all = near;
        }
        if (all) return (int)i;
    }
    return -1;
}

// Stereo 16-bit PCM into the tracker in blocks as a capture stream brings them.
inline std::vector<double> track_beats_of(const std::vector<int16_t>& stereo, int block = 256)
{
    BeatTracker tracker;
    reset_beat_tracker(tracker);
    std::vector<float> mono(block);
    const size_t frames = stereo.size() / 2;
    std::vector<double> found;
    for (size_t at = 0; at < frames; at += block) {
        const int n = (int)std::min<size_t>(block, frames - at);
        for (int i = 0; i < n; i++)
            mono[i] = ((float)stereo[2 * (at + i)] + (float)stereo[2 * (at + i) + 1]) * (0.5f / 32768.0f);
        feed_beat_tracker(tracker, mono.data(), n);
        found.insert(found.end(), tracker.found_ms.begin(), tracker.found_ms.end());
        tracker.found_ms.clear();
    }
    return found;
}

// Kicks at from_bpm (with hats) for from_s seconds, then, one beat of the
// slower tempo after its last kick, kicks alone at to_bpm for to_s seconds.
struct TempoChange {
    std::vector<int16_t> pcm;
    std::vector<double> after_ms;  // the kicks of the second part
    double change_ms = 0.0;        // where the second part starts
};

inline TempoChange tempo_change_pcm(double from_bpm, double from_s, double to_bpm, double to_s)
{
    std::vector<double> first, second;
    const std::vector<int16_t> a = beat_track_pcm({from_bpm, from_s, -6, 0.5}, &first);
    const std::vector<int16_t> b = beat_track_pcm({to_bpm, to_s, -6, 0.0}, &second);
    TempoChange t;
    t.change_ms = first.back() + 60000.0 / from_bpm;
    t.pcm.assign((size_t)(t.change_ms * 44.1) * 2, 0);
    std::copy(a.begin(), a.begin() + std::min(a.size(), t.pcm.size()), t.pcm.begin());
    t.pcm.insert(t.pcm.end(), b.begin(), b.end());
    for (double k : second) t.after_ms.push_back(k + t.change_ms);
    return t;
}

// A kick's arrival: its first sample above ARRIVAL_LEVEL after at least
// ARRIVAL_QUIET frames below it. At 60 bpm each kick (250 ms) follows 400 ms
// of silence and each hat 250 ms, so only the kicks count as arrivals.
const float ARRIVAL_LEVEL = 0.001f;
const int64_t ARRIVAL_QUIET = SOUND_MIX_RATE * 3 / 10;

// Finds arrivals in samples as they come.
struct ArrivalWatch {
    int64_t quiet = 0;
    bool arrived(float v)
    {
        const bool loud = std::fabs(v) > ARRIVAL_LEVEL;
        const bool kick = loud && quiet >= ARRIVAL_QUIET;
        quiet = loud ? 0 : quiet + 1;
        return kick;
    }
};

// Reads the live input from where the last call stopped to its newest frame,
// appending the input frame of every kick that arrived to `kicks`.
struct LiveInputWatch {
    ArrivalWatch watch;
    int64_t scanned = 0;
};

inline void watch_live_input(LiveInputWatch& w, std::vector<int64_t>& kicks)
{
    float block[256];
    const int64_t frames = live_input_frames();
    while (w.scanned < frames) {
        const int n = (int)std::min<int64_t>(256, frames - w.scanned);
        live_input_read(w.scanned, n, block);
        for (int i = 0; i < n; i++)
            if (w.watch.arrived(block[i])) kicks.push_back(w.scanned + i);
        w.scanned += n;
    }
}
