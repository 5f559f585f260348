// The pre-pass over a decoded track, beat half: the local tempo through the
// track (autocorrelation in windows of a few seconds, a smooth path through
// them) and the beats themselves by dynamic programming over the onset
// strength (after Ellis, "Beat tracking by dynamic programming", 2007): the
// beats that best sit on onsets while their intervals stay near the local
// beat period. A drifting tempo is followed window by window, a change within
// a few beats, and a break is crossed at the tempo before it.
#include "audio/audio_local.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace {

// Windows of the local tempo: 6 s long, one every 0.25 s (frames of 10 ms).
const int WINDOW_FRAMES = 600;
const int WINDOW_HOP = 25;
// The local period stays within this factor of the track's beat period either
// way: wide enough for a change of a fifth (the beats stray a little further
// at a small cost: a change from 128 to 100 bpm is followed from its first
// beat), narrow enough to keep off half, double, the triplet periods and the
// dotted period (three quarters of the beat), which intros of dotted rhythms
// otherwise lock onto.
const double LOCAL_SPAN = 1.25;
// Cost of moving the local period, per unit of |log(ratio)|, against window
// scores normalised to 0..1: one frame at 120 bpm costs 0.04, a change of a
// sixth 0.3, repaid after a second or two of the new tempo.
const double MOVE_COST = 2.0;
// A window whose onset energy is below this share of the track's median
// window is a break: its tempo carries over.
const double QUIET_WINDOW = 0.1;
// How strictly beat intervals keep to the local period (the squared log of
// their ratio is weighed by this against onset strength in standard
// deviations; 100 as in Ellis' tracker).
const double TIGHTNESS = 100.0;

// Per window, the score of every lag from shortest to longest: the
// autocorrelation at the lag and twice it, normalised to the window's best.
struct LagScores {
    int shortest = 0, longest = 0;
    std::vector<std::vector<double>> windows;  // [window][lag - shortest]
    std::vector<bool> quiet;
};

LagScores score_windows(const std::vector<float>& x, double period)
{
    LagScores s;
    const int n = (int)x.size();
    // Whole lags inside the span: a lag rounded outwards would reach the
    // dotted period at 1.25.
    s.shortest = std::max(2, (int)std::ceil(period / LOCAL_SPAN));
    s.longest = (int)std::floor(period * LOCAL_SPAN);
    const int lags = s.longest - s.shortest + 1;
    std::vector<int> centres;
    for (int centre = 0; centre < n + WINDOW_HOP; centre += WINDOW_HOP) centres.push_back(centre);
    s.windows.assign(centres.size(), std::vector<double>((size_t)lags, 0.0));
    // Running sums of the lagged products make each window's sum two reads.
    std::vector<double> one((size_t)n + 1), two((size_t)n + 1);
    for (int lag = s.shortest; lag <= s.longest; lag++) {
        one[0] = two[0] = 0.0;
        for (int i = 0; i < n; i++) {
            const double v = x[(size_t)i];
            one[(size_t)i + 1] = one[(size_t)i] + (i + lag < n ? v * x[(size_t)(i + lag)] : 0.0);
            two[(size_t)i + 1] = two[(size_t)i] + (i + 2 * lag < n ? v * x[(size_t)(i + 2 * lag)] : 0.0);
        }
        for (size_t w = 0; w < centres.size(); w++) {
            const int a = std::max(0, centres[w] - WINDOW_FRAMES / 2), b = std::min(n, centres[w] + WINDOW_FRAMES / 2);
            const int end1 = std::max(a, b - lag), end2 = std::max(a, b - 2 * lag);
            s.windows[w][(size_t)(lag - s.shortest)] =
                one[(size_t)end1] - one[(size_t)a] + 0.5 * (two[(size_t)end2] - two[(size_t)a]);
        }
    }
    std::vector<double> squares((size_t)n + 1, 0.0), energies;
    for (int i = 0; i < n; i++) squares[(size_t)i + 1] = squares[(size_t)i] + (double)x[(size_t)i] * x[(size_t)i];
    for (size_t w = 0; w < centres.size(); w++) {
        const int a = std::max(0, centres[w] - WINDOW_FRAMES / 2), b = std::min(n, centres[w] + WINDOW_FRAMES / 2);
        std::vector<double>& score = s.windows[w];
        const double best = *std::max_element(score.begin(), score.end());
        for (double& v : score) v = best > 0.0 ? std::max(0.0, v / best) : 0.0;
        energies.push_back(b > a ? (squares[(size_t)b] - squares[(size_t)a]) / (b - a) : 0.0);
    }
    std::vector<double> sorted = energies;
    std::nth_element(sorted.begin(), sorted.begin() + (long)(sorted.size() / 2), sorted.end());
    const double median = sorted[sorted.size() / 2];
    for (double e : energies) s.quiet.push_back(!(e > QUIET_WINDOW * median));
    return s;
}

// The local period (frames, with a fraction) at every window: the path
// through the windows' lags that scores best less the cost of its moves
// (Viterbi); quiet windows score every lag alike.
std::vector<double> local_periods(const LagScores& s, double period)
{
    const size_t windows = s.windows.size();
    const int lags = s.longest - s.shortest + 1;
    std::vector<std::vector<int>> from(windows, std::vector<int>((size_t)lags, 0));
    std::vector<double> total((size_t)lags), next((size_t)lags);
    // Start near the track's period: its own lag scores a little extra.
    for (int l = 0; l < lags; l++) total[(size_t)l] = -MOVE_COST * std::fabs(std::log((s.shortest + l) / period));
    for (size_t w = 0; w < windows; w++) {
        for (int l = 0; l < lags; l++) {
            double best = -1e300;
            int arg = l;
            for (int k = 0; k < lags; k++) {
                const double v =
                    total[(size_t)k] - MOVE_COST * std::fabs(std::log((double)(s.shortest + l) / (s.shortest + k)));
                if (v > best) {
                    best = v;
                    arg = k;
                }
            }
            from[w][(size_t)l] = arg;
            next[(size_t)l] = best + (s.quiet[w] ? 0.0 : s.windows[w][(size_t)l]);
        }
        total.swap(next);
    }
    std::vector<double> path(windows);
    int l = (int)(std::max_element(total.begin(), total.end()) - total.begin());
    for (size_t w = windows; w-- > 0;) {
        // A parabola through the chosen lag and its neighbours gives the fraction.
        const std::vector<double>& sc = s.windows[w];
        double fraction = 0.0;
        if (!s.quiet[w] && l > 0 && l + 1 < lags) {
            const double a = sc[(size_t)l - 1], b = sc[(size_t)l], c = sc[(size_t)l + 1];
            const double bend = a - 2.0 * b + c;
            if (bend < 0.0) fraction = std::max(-0.5, std::min(0.5, 0.5 * (a - c) / bend));
        }
        path[w] = s.shortest + l + fraction;
        l = from[w][(size_t)l];
    }
    return path;
}

}  // namespace

std::vector<double> track_beat_frames(const std::vector<float>& strength, double period)
{
    const int n = (int)strength.size();
    std::vector<double> beats;
    if (n < 4 || !(period >= 2.0)) return beats;
    const LagScores scores = score_windows(strength, period);
    const std::vector<double> windows = local_periods(scores, period);
    // Onset strength in standard deviations.
    double sum = 0.0, squares = 0.0;
    for (float v : strength) {
        sum += v;
        squares += (double)v * v;
    }
    const double mean = sum / n;
    const double spread = std::sqrt(std::max(1e-12, squares / n - mean * mean));
    std::vector<double> best((size_t)n), local((size_t)n);
    std::vector<int> back((size_t)n, -1);
    for (int t = 0; t < n; t++) {
        // The local period, between the windows either side.
        const double at = (double)t / WINDOW_HOP;
        const size_t w = std::min(windows.size() - 1, (size_t)at);
        const size_t v = std::min(windows.size() - 1, w + 1);
        const double p = windows[w] + (windows[v] - windows[w]) * (at - (double)w);
        local[(size_t)t] = p;
        double top = 0.0;
        int arg = -1;
        for (int prev = t - (int)std::lround(2.0 * p); prev <= t - (int)std::lround(0.5 * p); prev++) {
            if (prev < 0) continue;
            const double r = std::log((t - prev) / p);
            const double value = best[(size_t)prev] - TIGHTNESS * r * r;
            if (arg < 0 || value > top) {
                top = value;
                arg = prev;
            }
        }
        best[(size_t)t] = (double)strength[(size_t)t] / spread + (arg >= 0 ? top : 0.0);
        back[(size_t)t] = arg;
    }
    // The last beat: the best score in the last beat period of the track.
    int t = n - 1;
    for (int i = std::max(0, n - (int)std::lround(local[(size_t)n - 1])); i < n; i++)
        if (best[(size_t)i] > best[(size_t)t]) t = i;
    for (; t >= 0; t = back[(size_t)t]) {
        // A parabola through the strength around the beat gives its fraction.
        double fraction = 0.0;
        if (t > 0 && t + 1 < n) {
            const double a = strength[(size_t)t - 1], b = strength[(size_t)t], c = strength[(size_t)t + 1];
            const double bend = a - 2.0 * b + c;
            if (bend < 0.0 && b >= a && b >= c) fraction = std::max(-0.5, std::min(0.5, 0.5 * (a - c) / bend));
        }
        beats.push_back(t + fraction);
    }
    std::reverse(beats.begin(), beats.end());
    return beats;
}
