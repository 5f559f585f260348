// The beat map: pattern time from a list of beat times, and back. A steady
// map keeps the closed product of the music clock so that our own track's
// pattern times stay exactly what they always were.
#include "audio/audio.h"

#include <algorithm>

// The beat interval assumed while fewer than two beats are known: the show's
// own tempo.
static const double FALLBACK_BEAT_MS = 60000.0 / SHOW_TEMPO;

BeatMap steady_beat_map(float bpm, double downbeat_ms, double length_ms)
{
    BeatMap map;
    map.steady_bpm = bpm > 0.0f ? bpm : SHOW_TEMPO;
    const double interval = 60000.0 / (double)map.steady_bpm;
    // Beats at downbeat + k x interval, each from k so no error builds up.
    for (int64_t k = 0;; k++) {
        const double ms = downbeat_ms + (double)k * interval;
        if (k >= 2 && ms >= length_ms) break;
        map.beat_ms.push_back(ms);
    }
    return map;
}

// The first listed beat (0 ms when none is).
static double first_beat(const BeatMap& map)
{
    return map.beat_ms.empty() ? 0.0 : map.beat_ms[0];
}

double beat_map_pattern(const BeatMap& map, double ms)
{
    if (map.steady_bpm > 0.0f)
        // 60000 ms per minute times 16 beats per pattern; the product formed
        // as the music clock always formed it.
        return (ms - first_beat(map)) * (double)map.steady_bpm * (1.0 / (PATTERN_BEATS * 60000.0));
    const std::vector<double>& b = map.beat_ms;
    const size_t n = b.size();
    if (n < 2) return (ms - first_beat(map)) / FALLBACK_BEAT_MS / PATTERN_BEATS;
    // The interval [b[i], b[i + 1]] that holds ms; the first or last one
    // carries on beyond the ends.
    size_t i = (size_t)(std::upper_bound(b.begin(), b.end(), ms) - b.begin());
    i = i == 0 ? 0 : std::min(i - 1, n - 2);
    const double beat = (double)i + (ms - b[i]) / (b[i + 1] - b[i]);
    return beat / PATTERN_BEATS;
}

double beat_map_ms(const BeatMap& map, double pattern_time)
{
    if (map.steady_bpm > 0.0f) return pattern_time * PATTERN_BEATS / (double)map.steady_bpm * 60000.0 + first_beat(map);
    const std::vector<double>& b = map.beat_ms;
    const size_t n = b.size();
    const double beat = pattern_time * PATTERN_BEATS;
    if (n < 2) return first_beat(map) + beat * FALLBACK_BEAT_MS;
    double whole = beat < 0.0 ? 0.0 : beat;
    if (whole > (double)(n - 2)) whole = (double)(n - 2);
    const size_t i = (size_t)whole;
    return b[i] + (beat - (double)i) * (b[i + 1] - b[i]);
}

float beat_map_tempo(const BeatMap& map)
{
    if (map.steady_bpm > 0.0f) return map.steady_bpm;
    const std::vector<double>& b = map.beat_ms;
    if (b.size() < 2) return 0.0f;
    std::vector<double> gaps;
    for (size_t i = 1; i < b.size(); i++) gaps.push_back(b[i] - b[i - 1]);
    std::nth_element(gaps.begin(), gaps.begin() + (long)(gaps.size() / 2), gaps.end());
    const double gap = gaps[gaps.size() / 2];
    return gap > 0.0 ? (float)(60000.0 / gap) : 0.0f;
}

void append_beat(BeatMap& map, double ms)
{
    if (!map.beat_ms.empty() && !(ms > map.beat_ms.back())) return;
    map.beat_ms.push_back(ms);
    map.steady_bpm = 0.0f;
}
