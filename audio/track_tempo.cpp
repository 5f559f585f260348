// The pre-pass over a decoded track, tempo half: onsets of the low band and of
// all bands, their periodicity between 60 and 200 beats per minute, the tempo
// a listener taps among the related ones, the exact beat period over the
// whole track, and the beats through it from the first downbeat on.
#include "audio/audio.h"
#include "audio/audio_local.h"
#include "platform/platform.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <vector>

namespace {

// The onset envelopes have one value per 441 samples: 10 ms at 44100 Hz.
const int HOP = 441;
const int WINDOW = 1024;
const double FRAMES_PER_SECOND = (double)SOUND_MIX_RATE / HOP;
// Low band: bins 1 to 15 of the 1024-sample spectrum (43 to 689 Hz), the
// show's band 0 without the constant part: kicks, bass, the body of a snare.
const int LOW_FIRST_BIN = 1;
const int LOW_END_BIN = 16;
// Middle band for placing the beats: bins 4 to 115 (172 Hz to 5 kHz), the
// body of kicks and snares, bass notes and chords, without the hats and
// cymbals above, which in much dance music sit on the off-beat.
const int MID_FIRST_BIN = 4;
const int MID_END_BIN = 116;
// The beats are placed on the rise of the low band's power and the middle
// band's onsets, weighed alike. Power, not the compressed magnitude: in the
// compressed spectrum an off-beat bass note rising in as many bins weighs as
// much as the kick, while the kick's energy is far the larger.
const float LOW_POWER_WEIGHT_FOR_BEATS = 1.0f;
// Magnitudes are compressed as log(1 + k x magnitude) so that quiet and loud
// onsets weigh alike and a single loud hit does not rule the periodicity.
const float COMPRESSION = 1000.0f;
// The onset strength is taken relative to its own running mean over this
// many frames either side (0.5 s): a crescendo is no onset.
const int MEAN_HALF_WIDTH = 50;
// Tempo range: 200 bpm is a period of 30 frames, 60 bpm one of 100.
const double FASTEST_BPM = 200.0;
const double SLOWEST_BPM = 60.0;
// Below this periodicity (the normalised autocorrelation at the beat period)
// a band is taken to hold no steady beat. Kicks reach 0.6 and more, a pad
// stays under 0.1.
const double CLEAR_PERIODICITY = 0.5;
// A beat is also a clear onset: the median over the beats of the envelope's
// highest value in each (compressed units summed over the band's bins) must
// reach this. Kicks at -14 dBFS reach 8 in the low band and 45 in all bands,
// the slow beating of a detuned pad about 1 in both.
const double CLEAR_ONSET_LOW = 3.0;
const double CLEAR_ONSET_ALL = 6.0;
// Sparse music (a melody with drums in only some bars, a march with rests)
// leaves most beats without an onset. When neither band beats clearly, one
// whose periodicity reaches WEAK_PERIODICITY and whose beats reach the same
// onset in their upper quarter (WEAK_ONSET_SHARE of them from the top) still
// gives the period.
const double WEAK_PERIODICITY = 0.4;
const double WEAK_ONSET_SHARE = 0.25;
// A shorter period wins over the strongest one when its periodicity is at
// least this share of it: a steady kick correlates about as well at two
// beats as at one, an off-beat bass note at half a beat much less.
const double SHORTER_PERIOD_SHARE = 0.85;
// Fine search of the period around the autocorrelation's estimate: +-1.5 %
// in steps of 0.02 %, then a parabola through the best three.
const double FINE_SPAN = 0.015;
const int FINE_STEPS = 150;
const int HARMONICS = 4;
// The music starts where a 10 ms frame first reaches this share of the
// loudest frame's RMS (-50 dB).
const double START_SHARE = 0.003;
// The grid found from the envelope lies this much before the onsets (measured
// on kicks placed at known samples: 3 to 5 ms).
const double ONSET_LEAD_MS = 4.0;
const double EARLIEST_DOWNBEAT_MS = 20.0;
// The tempos related to the one the onsets repeat at most clearly, one of
// which a listener taps: half, two thirds, three quarters, the same, four
// thirds, three halves, double. Dotted rhythms (a note every three
// sixteenths) repeat most clearly at three quarters of the beat, so the beat
// lies at three quarters of that tempo.
const double RELATED_TEMPOS[] = {0.5, 2.0 / 3.0, 0.75, 1.0, 4.0 / 3.0, 1.5, 2.0};
// People tap most readily near 2 beats a second and less the further the
// music's beat lies from it: a log-normal weight over tempo, 1 at 120 bpm,
// 0.9 at 90 or 160, falling to 0.4 an octave away. Narrow enough that a beat
// at 150 or 94 bpm, whose half or double also beats strongly, outweighs the
// octave outside 80 to 160 bpm even when that octave is the clearest period
// (the edge below); wide enough that a steady kick at 174 or 85 bpm is still
// tapped as it is.
const double PREFERRED_BPM = 120.0;
const double PREFERRED_OCTAVES = 0.75;
// The period the onsets repeat at most clearly (the shortest strong one)
// keeps this edge over the related ones: a steady kick on every beat at 174
// bpm is tapped at 174, though 87 lies as near the preferred tempo.
const double CLEAREST_EDGE = 1.2;
// The beat's strength at a period: the autocorrelation of the onsets at half
// the period, the period, two periods and four (a bar of most music), each the
// highest within 2 frames. Three periods is left out: it would favour the
// triplet tempos, which also lack the half beat.
const double STRENGTH_MULTIPLES[] = {0.5, 1.0, 2.0, 4.0};
// Tracked beats within this of the beat grid of the whole track's period lie
// on it; when nearly all do (this share), the track is steady and its beats
// are the grid.
const double ON_GRID_MS = 15.0;
const double STEADY_SHARE = 0.95;
// The first downbeat, where pattern time starts, takes the grid's time when
// it lies this near it (the grid's phase is the mean over the whole track).
const double FIRST_ON_GRID_MS = 40.0;
// A first beat whose interval to the next is shorter than this share of the
// one after is no beat of the music.
const double SHORT_FIRST_SHARE = 0.75;

struct Envelopes {
    std::vector<float> low;        // onset strength of the low band per frame
    std::vector<float> all;        // onset strength of every band
    std::vector<float> mid;        // onset strength of the middle band
    std::vector<float> low_power;  // rise of the low band's power (no compression)
    std::vector<float> rms;        // RMS of each frame's window
};

Envelopes onset_envelopes(const int16_t* stereo, int64_t frames)
{
    Envelopes e;
    if (frames < WINDOW) return e;
    const float right_sign = channels_in_opposite_phase(stereo, frames) ? -1.0f : 1.0f;
    const int64_t count = (frames - WINDOW) / HOP + 1;
    e.low.assign((size_t)count, 0.0f);
    e.all.assign((size_t)count, 0.0f);
    e.mid.assign((size_t)count, 0.0f);
    e.low_power.assign((size_t)count, 0.0f);
    e.rms.assign((size_t)count, 0.0f);
    RealFft* config = real_fft_new(WINDOW);
    std::vector<float> input(WINDOW);
    std::vector<FftBin> output(WINDOW / 2 + 1);
    std::vector<float> hann(WINDOW), previous(WINDOW / 2, 0.0f), current(WINDOW / 2, 0.0f);
    std::vector<float> previous_power(LOW_END_BIN, 0.0f), current_power(LOW_END_BIN, 0.0f);
    for (int i = 0; i < WINDOW; i++) hann[(size_t)i] = (float)(0.5 - 0.5 * std::cos(2.0 * M_PI * i / WINDOW));
    for (int64_t f = 0; f < count; f++) {
        const int16_t* at = stereo + 2 * f * HOP;
        double square_sum = 0.0;
        for (int i = 0; i < WINDOW; i++) {
            const float v = ((float)at[2 * i] + right_sign * (float)at[2 * i + 1]) * (0.5f / 32768.0f);
            square_sum += (double)v * v;
            input[(size_t)i] = v * hann[(size_t)i];
        }
        e.rms[(size_t)f] = (float)std::sqrt(square_sum / WINDOW);
        real_fft_run(config, input.data(), output.data());
        float low = 0.0f, all = 0.0f, mid = 0.0f, low_power = 0.0f;
        for (int k = 1; k < WINDOW / 2; k++) {
            const FftBin& c = output[(size_t)k];
            const float magnitude = std::sqrt(c.r * c.r + c.i * c.i) * (2.0f / WINDOW);
            current[(size_t)k] = std::log1p(COMPRESSION * magnitude);
            const float rise = std::max(0.0f, current[(size_t)k] - previous[(size_t)k]);
            all += rise;
            if (k >= LOW_FIRST_BIN && k < LOW_END_BIN) {
                low += rise;
                current_power[(size_t)k] = magnitude * magnitude;
                low_power += std::max(0.0f, current_power[(size_t)k] - previous_power[(size_t)k]);
            }
            if (k >= MID_FIRST_BIN && k < MID_END_BIN) mid += rise;
        }
        // The first frame has nothing before it to rise from.
        if (f > 0) {
            e.low[(size_t)f] = low;
            e.all[(size_t)f] = all;
            e.mid[(size_t)f] = mid;
            e.low_power[(size_t)f] = low_power;
        }
        std::swap(previous, current);
        std::swap(previous_power, current_power);
    }
    real_fft_free(config);
    return e;
}

// The onset strength above its running mean, negative parts cut off, and
// spread over +-2 frames: a beat period that is no whole number of frames
// then still correlates fully at the nearest whole lag.
std::vector<float> above_running_mean(const std::vector<float>& x)
{
    const int64_t n = (int64_t)x.size();
    std::vector<double> prefix((size_t)n + 1, 0.0);
    for (int64_t i = 0; i < n; i++) prefix[(size_t)i + 1] = prefix[(size_t)i] + x[(size_t)i];
    std::vector<float> out((size_t)n, 0.0f);
    for (int64_t i = 0; i < n; i++) {
        const int64_t a = std::max<int64_t>(0, i - MEAN_HALF_WIDTH);
        const int64_t b = std::min<int64_t>(n, i + MEAN_HALF_WIDTH + 1);
        const double mean = (prefix[(size_t)b] - prefix[(size_t)a]) / (double)(b - a);
        out[(size_t)i] = (float)std::max(0.0, (double)x[(size_t)i] - mean);
    }
    std::vector<float> spread((size_t)n, 0.0f);
    const float weights[5] = {1.0f / 9, 2.0f / 9, 3.0f / 9, 2.0f / 9, 1.0f / 9};
    for (int64_t i = 0; i < n; i++)
        for (int d = -2; d <= 2; d++)
            if (i + d >= 0 && i + d < n) spread[(size_t)i] += weights[d + 2] * out[(size_t)(i + d)];
    return spread;
}

// Normalised autocorrelation of x at lag (0..1; 0 when either part is silent).
double correlation(const std::vector<float>& x, int lag)
{
    double xy = 0.0, xx = 0.0, yy = 0.0;
    for (size_t i = 0; i + (size_t)lag < x.size(); i++) {
        const double a = x[i], b = x[i + (size_t)lag];
        xy += a * b;
        xx += a * a;
        yy += b * b;
    }
    return xx > 0.0 && yy > 0.0 ? xy / std::sqrt(xx * yy) : 0.0;
}

struct PeriodGuess {
    double period = 0.0;       // frames, with the parabola's fraction
    double periodicity = 0.0;  // normalised autocorrelation there
};

// The beat period of one envelope from its autocorrelation between the
// fastest and slowest tempo: the shortest strong peak.
PeriodGuess guess_period(const std::vector<float>& x)
{
    const int shortest = (int)std::floor(60.0 * FRAMES_PER_SECOND / FASTEST_BPM);
    const int longest = (int)std::ceil(60.0 * FRAMES_PER_SECOND / SLOWEST_BPM);
    PeriodGuess guess;
    if ((int)x.size() < 3 * longest) return guess;
    std::vector<double> r((size_t)longest + 2, 0.0);
    for (int lag = shortest - 1; lag <= longest + 1; lag++) r[(size_t)lag] = correlation(x, lag);
    double best = 0.0;
    for (int lag = shortest; lag <= longest; lag++) best = std::max(best, r[(size_t)lag]);
    for (int lag = shortest; lag <= longest; lag++) {
        const double here = r[(size_t)lag];
        const bool peak = here >= r[(size_t)lag - 1] && here > r[(size_t)lag + 1];
        if (!peak || here < SHORTER_PERIOD_SHARE * best) continue;
        const double a = r[(size_t)lag - 1], c = r[(size_t)lag + 1];
        const double bend = a - 2.0 * here + c;
        const double shift = bend < 0.0 ? 0.5 * (a - c) / bend : 0.0;
        guess.period = lag + std::max(-0.5, std::min(0.5, shift));
        guess.periodicity = here;
        return guess;
    }
    return guess;
}

// How well the envelope's pulses line up on a grid of the given period over
// the whole track: its Fourier magnitude at the beat rate and the first few
// multiples.
double grid_score(const std::vector<float>& x, double period)
{
    double score = 0.0;
    for (int h = 1; h <= HARMONICS; h++) {
        const double w = -2.0 * M_PI * h / period;
        const std::complex<double> step(std::cos(w), std::sin(w));
        std::complex<double> turn(1.0, 0.0), sum(0.0, 0.0);
        for (size_t i = 0; i < x.size(); i++) {
            sum += (double)x[i] * turn;
            turn *= step;
            // Keep the rotating factor on the unit circle over long tracks.
            if ((i & 4095) == 4095) turn /= std::abs(turn);
        }
        score += std::abs(sum);
    }
    return score;
}

double refine_period(const std::vector<float>& x, double guess)
{
    std::vector<double> score((size_t)FINE_STEPS + 1);
    const double first = guess * (1.0 - FINE_SPAN);
    const double step = guess * 2.0 * FINE_SPAN / FINE_STEPS;
    size_t best = 0;
    for (size_t i = 0; i <= (size_t)FINE_STEPS; i++) {
        score[i] = grid_score(x, first + step * (double)i);
        if (score[i] > score[best]) best = i;
    }
    double period = first + step * (double)best;
    if (best > 0 && best < (size_t)FINE_STEPS) {
        const double a = score[best - 1], b = score[best], c = score[best + 1];
        const double bend = a - 2.0 * b + c;
        if (bend < 0.0) period += step * std::max(-0.5, std::min(0.5, 0.5 * (a - c) / bend));
    }
    return period;
}

// The median over the beats of a grid of the envelope's highest value in
// each; with from_top, the value that share of the beats reaches. Beats in
// silence (no frame over the music's start level, see first_downbeat_ms)
// are not counted: a track that ends long before its file does still beats
// where it plays.
double typical_onset(const std::vector<float>& x, const std::vector<float>& rms, double period, double from_top = 0.5)
{
    const float loudest = rms.empty() ? 0.0f : *std::max_element(rms.begin(), rms.end());
    std::vector<float> peaks;
    for (double at = 0.0; at + period <= (double)x.size(); at += period) {
        float peak = 0.0f;
        bool sounding = false;
        for (size_t i = (size_t)at; i < (size_t)(at + period); i++) {
            peak = std::max(peak, x[i]);
            sounding = sounding || (i < rms.size() && rms[i] >= START_SHARE * loudest);
        }
        if (sounding) peaks.push_back(peak);
    }
    if (peaks.empty()) return 0.0;
    const size_t k = std::min(peaks.size() - 1, (size_t)((1.0 - from_top) * (double)peaks.size()));
    std::nth_element(peaks.begin(), peaks.begin() + (long)k, peaks.end());
    return peaks[k];
}

// Where in the period (frames) the beats of a grid fall: the offset at which
// the envelope, summed over every period of the track, is highest (whole
// frames, then a parabola through the best three). At a tempo stated as half
// the music's, either of the two kicks in a period serves.
double grid_offset(const std::vector<float>& x, double period)
{
    const int bins = (int)std::ceil(period);
    std::vector<double> sum((size_t)bins, 0.0);
    for (int b = 0; b < bins; b++)
        for (double at = b; at + 1.0 < (double)x.size(); at += period) {
            const size_t i = (size_t)at;
            const double f = at - (double)i;
            sum[(size_t)b] += (1.0 - f) * x[i] + f * x[i + 1];
        }
    int best = 0;
    for (int b = 1; b < bins; b++)
        if (sum[(size_t)b] > sum[(size_t)best]) best = b;
    const double a = sum[(size_t)((best + bins - 1) % bins)], c = sum[(size_t)((best + 1) % bins)];
    const double bend = a - 2.0 * sum[(size_t)best] + c;
    const double shift = bend < 0.0 ? std::max(-0.5, std::min(0.5, 0.5 * (a - c) / bend)) : 0.0;
    return std::fmod(best + shift + period, period);
}

// The first downbeat on a grid of the given period and offset (frames).
double first_downbeat_ms(const Envelopes& e, double period, double beat_frame)
{
    // Frame f compares the window starting at f x HOP with the one before:
    // an onset shows in the frame whose window centre it has just passed.
    const double frame_ms = 1000.0 / FRAMES_PER_SECOND;
    const double centre_ms = 1000.0 * (WINDOW / 2) / SOUND_MIX_RATE;
    const double beat_ms = beat_frame * frame_ms + centre_ms + ONSET_LEAD_MS;
    const double period_ms = period * frame_ms;
    // The beat of the grid nearest to where the music begins (a pad fading in
    // reaches -50 dB a little after its downbeat), the next one if that lies
    // before the track.
    const float loudest = *std::max_element(e.rms.begin(), e.rms.end());
    size_t start = 0;
    while (start < e.rms.size() && e.rms[start] < START_SHARE * loudest) start++;
    const double start_ms = (double)start * frame_ms;
    double downbeat = beat_ms + std::round((start_ms - beat_ms) / period_ms) * period_ms;
    // A first kick at the very first sample may land a few milliseconds
    // early; a beat further before the track is not in it.
    if (downbeat < -EARLIEST_DOWNBEAT_MS) downbeat += period_ms;
    return std::max(0.0, downbeat);
}

// The sum of two onset strengths, each in units of its own RMS so that
// neither rules for being louder, the first weighed by first_weight.
std::vector<float> tracking_strength(const std::vector<float>& first, const std::vector<float>& second,
                                     float first_weight = 1.0f)
{
    auto rms = [](const std::vector<float>& x) {
        double s = 0.0;
        for (float v : x) s += (double)v * v;
        return std::sqrt(s / std::max<size_t>(1, x.size()));
    };
    const double a = rms(first), b = rms(second);
    std::vector<float> out(first.size(), 0.0f);
    for (size_t i = 0; i < out.size(); i++)
        out[i] = (float)((a > 0.0 ? first_weight * first[i] / a : 0.0) + (b > 0.0 ? second[i] / b : 0.0));
    return out;
}

double beat_strength(const std::vector<float>& x, double period)
{
    double sum = 0.0;
    for (double k : STRENGTH_MULTIPLES) {
        const int centre = (int)std::lround(k * period);
        double best = 0.0;
        for (int lag = centre - 2; lag <= centre + 2; lag++)
            if (lag > 0 && (size_t)lag < x.size()) best = std::max(best, correlation(x, lag));
        sum += best;
    }
    return sum / (sizeof STRENGTH_MULTIPLES / sizeof STRENGTH_MULTIPLES[0]);
}

struct TempoChoice {
    double period = 0.0;     // frames
    double runner_up = 0.0;  // frames; 0: none
};

// The period a listener taps among those related to the given one: the
// strongest beat once weighed by how readily people tap at its tempo.
TempoChoice choose_tapped_period(const std::vector<float>& x, double period)
{
    TempoChoice choice;
    double first = -1.0, second = -1.0;
    for (double related : RELATED_TEMPOS) {
        const double p = period / related;
        const double bpm = 60.0 * FRAMES_PER_SECOND / p;
        if (bpm < SLOWEST_TAPPED_BPM || bpm > FASTEST_TAPPED_BPM) continue;
        const double score = beat_strength(x, p) * tap_weight(bpm) * (related == 1.0 ? CLEAREST_EDGE : 1.0);
        if (score > first) {
            second = first;
            choice.runner_up = choice.period;
            first = score;
            choice.period = p;
        } else if (score > second) {
            second = score;
            choice.runner_up = p;
        }
    }
    return choice;
}

struct Onsets {
    Envelopes e;
    std::vector<float> low, all, mid;
    PeriodGuess from_low, from_all;
    bool low_clear = false, all_clear = false;
};

Onsets find_onsets(const int16_t* stereo, int64_t frames)
{
    Onsets o;
    o.e = onset_envelopes(stereo, frames);
    if (o.e.rms.empty()) return o;
    o.low = above_running_mean(o.e.low);
    o.all = above_running_mean(o.e.all);
    o.mid = above_running_mean(o.e.mid);
    o.from_low = guess_period(o.low);
    o.from_all = guess_period(o.all);
    o.low_clear = o.from_low.periodicity >= CLEAR_PERIODICITY &&
                  typical_onset(o.low, o.e.rms, o.from_low.period) >= CLEAR_ONSET_LOW;
    o.all_clear = o.from_all.periodicity >= CLEAR_PERIODICITY &&
                  typical_onset(o.all, o.e.rms, o.from_all.period) >= CLEAR_ONSET_ALL;
    if (!o.low_clear && !o.all_clear) {
        o.low_clear = o.from_low.periodicity >= WEAK_PERIODICITY &&
                      typical_onset(o.low, o.e.rms, o.from_low.period, WEAK_ONSET_SHARE) >= CLEAR_ONSET_LOW;
        o.all_clear = !o.low_clear && o.from_all.periodicity >= WEAK_PERIODICITY &&
                      typical_onset(o.all, o.e.rms, o.from_all.period, WEAK_ONSET_SHARE) >= CLEAR_ONSET_ALL;
    }
    return o;
}

// The beats in milliseconds from the first downbeat on: the tracked beat
// nearest to where the music begins (see first_downbeat_ms) and every one
// after it.
std::vector<double> beats_from_downbeat(const Envelopes& e, const std::vector<double>& frames, double period)
{
    const double frame_ms = 1000.0 / FRAMES_PER_SECOND;
    const double centre_ms = 1000.0 * (WINDOW / 2) / SOUND_MIX_RATE;
    const float loudest = *std::max_element(e.rms.begin(), e.rms.end());
    size_t start = 0;
    while (start < e.rms.size() && e.rms[start] < START_SHARE * loudest) start++;
    const double start_ms = (double)start * frame_ms;
    std::vector<double> beats;
    for (double f : frames) {
        const double ms = f * frame_ms + centre_ms + ONSET_LEAD_MS;
        if (ms < start_ms - 0.5 * period * frame_ms || ms < -EARLIEST_DOWNBEAT_MS) continue;
        beats.push_back(std::max(0.0, ms));
    }
    // Tracking back into the silence before the music can leave a beat too
    // close before the first real one.
    size_t first = 0;
    while (first + 2 < beats.size() &&
           beats[first + 1] - beats[first] < SHORT_FIRST_SHARE * (beats[first + 2] - beats[first + 1]))
        first++;
    beats.erase(beats.begin(), beats.begin() + (long)first);
    return beats;
}

}  // namespace

double tap_weight(double bpm)
{
    const double octaves = std::log2(bpm / PREFERRED_BPM) / PREFERRED_OCTAVES;
    return std::exp(-0.5 * octaves * octaves);
}

std::vector<float> tapping_onsets(const int16_t* stereo, int64_t frames)
{
    const Envelopes e = onset_envelopes(stereo, frames);
    if (e.rms.empty()) return {};
    return tracking_strength(above_running_mean(e.low), above_running_mean(e.all));
}

double tapping_strength(const std::vector<float>& onsets, double period_ms)
{
    const double period = period_ms * FRAMES_PER_SECOND / 1000.0;
    return period >= 1.0 && period < (double)onsets.size() ? beat_strength(onsets, period) : 0.0;
}

TempoFindings find_tempo(const int16_t* stereo, int64_t frames)
{
    TempoFindings found;
    const Onsets o = find_onsets(stereo, frames);
    found.periodicity = (float)std::max(o.from_low.periodicity, o.from_all.periodicity);
    if (!o.low_clear && !o.all_clear) return found;
    // The low band first: kicks and bass mark the beat there, while hats and
    // off-beat chords in the upper bands would suggest twice the tempo. Then
    // the tempo a listener taps among those related to it.
    const std::vector<float>& envelope = o.low_clear ? o.low : o.all;
    const std::vector<float> strength = tracking_strength(o.low, o.all);
    const TempoChoice choice = choose_tapped_period(strength, o.low_clear ? o.from_low.period : o.from_all.period);
    const double period = refine_period(envelope, choice.period);
    found.found = true;
    found.tempo = (float)(60.0 * FRAMES_PER_SECOND / period);
    if (choice.runner_up > 0.0) found.runner_up = (float)(60.0 * FRAMES_PER_SECOND / choice.runner_up);
    // The grid of the whole track's period: more exact than single beats
    // where the music keeps to it.
    const double grid_ms = first_downbeat_ms(o.e, period, grid_offset(envelope, period));
    const double period_ms = 1000.0 * period / FRAMES_PER_SECOND;
    // The beats on the low band's power and the middle band only: on the
    // off-beat hats and open cymbals of dance music outweigh the kick in all
    // bands together, and the off-beat bass in the compressed low band; a
    // tracker on them keeps the tempo but sits half a beat late.
    const std::vector<float> placing =
        tracking_strength(above_running_mean(o.e.low_power), o.mid, LOW_POWER_WEIGHT_FOR_BEATS);
    found.beats_ms = beats_from_downbeat(o.e, track_beat_frames(placing, period), period);
    size_t on_grid = 0;
    for (double& b : found.beats_ms) {
        const double g = grid_ms + std::round((b - grid_ms) / period_ms) * period_ms;
        if (std::fabs(b - g) <= ON_GRID_MS && g >= 0.0) {
            b = g;
            on_grid++;
        }
    }
    found.steady = !found.beats_ms.empty() && (double)on_grid >= STEADY_SHARE * (double)found.beats_ms.size();
    if (found.steady) {
        // The grid itself from the first downbeat to the last beat tracked.
        const double last = found.beats_ms.back();
        found.beats_ms.clear();
        for (int64_t k = 0; grid_ms + (double)k * period_ms <= last + 1.0; k++)
            found.beats_ms.push_back(grid_ms + (double)k * period_ms);
    } else if (!found.beats_ms.empty() && std::fabs(found.beats_ms[0] - grid_ms) <= FIRST_ON_GRID_MS) {
        found.beats_ms[0] = grid_ms;
    }
    found.downbeat_ms = found.beats_ms.empty() ? grid_ms : found.beats_ms[0];
    return found;
}

TempoFindings place_beats(const int16_t* stereo, int64_t frames, float bpm)
{
    TempoFindings found;
    found.tempo = bpm;
    const Onsets o = find_onsets(stereo, frames);
    found.periodicity = (float)std::max(o.from_low.periodicity, o.from_all.periodicity);
    if (o.e.rms.empty() || !(bpm > 0.0f)) return found;
    // The tempo is given; only where its beats fall is looked for, in the
    // band that beats most clearly (the low one when neither does).
    const std::vector<float>& envelope = o.low_clear || !o.all_clear ? o.low : o.all;
    const double period = 60.0 * FRAMES_PER_SECOND / bpm;
    found.found = o.low_clear || o.all_clear;
    found.downbeat_ms = first_downbeat_ms(o.e, period, grid_offset(envelope, period));
    return found;
}
