// Beats found as the music comes: an onset envelope of the live input, its
// beat period from a recency-weighted autocorrelation of the last seconds,
// the phase from a comb over the last few periods, and beats given out at the
// times the past input predicts. Nothing looks ahead of the newest sample.
#include "audio/audio.h"
#include "platform/platform.h"

#include <algorithm>
#include <cmath>

namespace {

const int FFT_SIZE = 1024;
const int HOP = BEAT_TRACKER_HOP;
const double HOP_MS = 1000.0 * HOP / SOUND_MIX_RATE;  // 10 ms
// The bins whose flux make the onset envelope, and their share: the bass
// (43 to 215 Hz, where the kick is) counts most, so a hat on the off-beat
// never outweighs the kick on the beat.
const int LOW_FIRST = 1, LOW_END = 6;
const int MID_END = 47;    // 2 kHz
const int HIGH_END = 256;  // 11 kHz
const float LOW_WEIGHT = 2.0f, MID_WEIGHT = 1.0f, HIGH_WEIGHT = 0.5f;
// log(1 + COMPRESSION x magnitude): a loud and a quiet mix give onsets alike.
const float COMPRESSION = 1000.0f;
// Tempo range and the prior that picks among the octaves: a broad bell on a
// log scale around 120 bpm.
const double SLOWEST_BPM = 60.0, FASTEST_BPM = 200.0;
const double PRIOR_BPM = 120.0, PRIOR_OCTAVES = 1.0;
// Autocorrelation over the last 5 s, each onset weighted by how recent it is
// (halved every 1.5 s), so a new tempo outweighs the old within a few beats.
const int WINDOW_HOPS = 500;
const double RECENCY_HALF_HOPS = 150.0;
// The share of a period's strength its half must show to be taken instead.
const double HALF_SHARE = 0.8;
// The tempo and phase are worked out again every 5 hops (50 ms).
const int UPDATE_HOPS = 5;
// Music must have played this long (hops) before a tempo is trusted.
const int FIRST_LOOK_HOPS = 150;
// The strength of the best period against the onsets' own energy above which
// the beat counts as found.
const double LOCK_STRENGTH = 0.25;
// A phase or period that differs from the one in use by more than this
// share of a beat replaces it only after it was seen on this many updates.
const double NEAR_SHARE = 0.12;
const int CONFIRM_UPDATES = 6;
// Silence: input below this RMS (-60 dBFS) for a whole hop.
const float SILENT_RMS = 0.001f;
// A break is held through for this many beats (2 patterns) at the last tempo.
const int HOLD_BEATS = 2 * PATTERN_BEATS;

double prior(double bpm)
{
    const double octaves = std::log2(bpm / PRIOR_BPM) / PRIOR_OCTAVES;
    return std::exp(-0.5 * octaves * octaves);
}

// Milliseconds of the input at a fractional hop index: where its FFT window ends.
double hop_ms(const BeatTracker& t, double hop)
{
    return (hop + (double)t.first_hop) * HOP_MS;
}

// The onset envelope at a fractional hop index (linear between hops).
double onset_at(const BeatTracker& t, double hop)
{
    if (hop < 0.0) return 0.0;
    const int64_t i = (int64_t)hop;
    if (i + 1 >= t.hops || t.hops - i > BEAT_TRACKER_HISTORY) return 0.0;
    const double f = hop - (double)i;
    const double a = t.onset[i % BEAT_TRACKER_HISTORY];
    const double b = t.onset[(i + 1) % BEAT_TRACKER_HISTORY];
    return a + (b - a) * f;
}

// The envelope smoothed over three steps: a kick a step early or late still
// lines up with itself a period later.
double smooth_at(const BeatTracker& t, double hop)
{
    return 0.25 * onset_at(t, hop - 1.0) + 0.5 * onset_at(t, hop) + 0.25 * onset_at(t, hop + 1.0);
}

// The recent envelope, smoothed, newest first, with each step's recency
// weight: made once per update, read by every candidate period.
struct Recent {
    int window = 0;
    double energy = 0.0;  // weighted energy of the window
    double smooth[WINDOW_HOPS + 2 * 256 + 4] = {};
    double weight[WINDOW_HOPS] = {};
};

void gather_recent(const BeatTracker& t, int window, int longest_lag, Recent& r)
{
    r.window = window;
    const int64_t newest = t.hops - 1;
    const int count = std::min<int>(window + longest_lag + 2, (int)(sizeof r.smooth / sizeof r.smooth[0]));
    for (int j = 0; j < count; j++) r.smooth[j] = smooth_at(t, (double)(newest - 1 - j));
    r.energy = 0.0;
    for (int k = 0; k < window; k++) {
        r.weight[k] = std::exp2(-(double)k / RECENCY_HALF_HOPS);
        r.energy += r.weight[k] * r.smooth[k] * r.smooth[k];
    }
}

// Strength of beat period p (in hops, fractional) in the recent onsets:
// the recency-weighted autocorrelation, normalised by the weighted energy.
double period_strength(const Recent& r, double p)
{
    if (r.energy <= 0.0) return 0.0;
    const int whole = (int)p;
    const double f = p - whole;
    double sum = 0.0;
    for (int k = 0; k < r.window; k++) {
        const double later = r.smooth[k + whole] + f * (r.smooth[k + whole + 1] - r.smooth[k + whole]);
        sum += r.weight[k] * r.smooth[k] * later;
    }
    return sum / r.energy;
}

// The best period in hops of the recent onsets and how strong it is: each
// candidate scored with its double (a true period repeats at twice its
// length too), weighted by the prior, refined between whole hops.
void best_period(const BeatTracker& t, int window, double& period, double& strength)
{
    // Candidates every half step: a true period between whole steps would
    // otherwise lose to its double, which may fall on a whole step.
    const int shortest = (int)std::floor(2.0 * 60000.0 / FASTEST_BPM / HOP_MS);
    const int longest = (int)std::ceil(2.0 * 60000.0 / SLOWEST_BPM / HOP_MS);
    static Recent recent;  // main thread only; too big for the stack
    gather_recent(t, window, longest + 2, recent);
    double raw[512] = {};
    for (int half = shortest - 1; half <= longest + 1 && half < 512; half++)
        raw[half] = period_strength(recent, 0.5 * half);
    double best = -1.0;
    int best_half = shortest;
    for (int half = shortest; half <= longest; half++) {
        const double doubled = period_strength(recent, (double)half);
        const double score = (raw[half] + 0.5 * doubled) * prior(60000.0 / (0.5 * half * HOP_MS));
        if (score > best) {
            best = score;
            best_half = half;
        }
    }
    // Onsets as strong halfway between the beats of the period chosen are
    // beats themselves (kicks at 174 bpm, not 87 with kicks between).
    const int halved = (best_half + 1) / 2;
    if (halved >= shortest &&
        0.5 * (period_strength(recent, 0.5 * halved) + raw[halved]) >= HALF_SHARE * raw[best_half])
        best_half = halved;
    // A parabola through the neighbours places the peak between half steps.
    const double l = raw[best_half - 1], c = raw[best_half], r = raw[best_half + 1];
    const double bend = l - 2.0 * c + r;
    double shift = bend < 0.0 ? 0.5 * (l - r) / bend : 0.0;
    shift = std::max(-0.5, std::min(0.5, shift));
    period = 0.5 * (best_half + shift);
    strength = c;
}

// Where the last beat lies, in hops, for period p: the offset that lines a
// comb of four teeth (the latest weighing most) up with the most onset.
double last_beat_hop(const BeatTracker& t, double p)
{
    const double newest = (double)(t.hops - 1);
    const double weights[4] = {1.0, 0.8, 0.6, 0.4};
    double best = -1.0, best_offset = 0.0;
    const int steps = (int)std::ceil(p * 2.0);  // half-hop steps
    for (int s = 0; s < steps; s++) {
        const double offset = s * 0.5;
        double score = 0.0;
        for (int k = 0; k < 4; k++) {
            const double at = newest - offset - k * p;
            // A little smoothing forgives a kick a hop early or late.
            score += weights[k] * (onset_at(t, at) + 0.5 * (onset_at(t, at - 1.0) + onset_at(t, at + 1.0)));
        }
        if (score > best) {
            best = score;
            best_offset = offset;
        }
    }
    return newest - best_offset;
}

// Forgets the beat: after silence the next music is found afresh.
void lose_beat(BeatTracker& t)
{
    t.locked = false;
    t.holding = false;
    t.music_hops = 0;
    t.candidate_updates = 0;
    t.quiet_beats = 0;
}

// Once every UPDATE_HOPS: the period and phase the recent onsets show,
// taken when they agree with those in use or when they keep being seen.
void update_beat(BeatTracker& t)
{
    if (t.music_hops < FIRST_LOOK_HOPS) return;
    const int window = (int)std::min<int64_t>(WINDOW_HOPS, t.music_hops);
    double period = 0.0, strength = 0.0;
    best_period(t, window, period, strength);
    if (strength < LOCK_STRENGTH) return;  // no steady beat heard: hold what we had
    // In a break the window still holds the beats before it; the tempo and
    // phase of those stay as they were.
    if (t.locked && t.quiet_beats > 0) return;
    const double last = last_beat_hop(t, period);
    if (!t.locked) {
        t.locked = true;
        t.period_hops = period;
        t.next_beat_hop = last + period;
        while (t.next_beat_hop < (double)t.hops - 1.0) t.next_beat_hop += period;
        t.candidate_updates = 0;
        return;
    }
    // The predicted beat nearest the one just placed.
    double predicted = t.next_beat_hop;
    while (predicted - t.period_hops > last - 0.5 * t.period_hops) predicted -= t.period_hops;
    const double phase_error = last - predicted;
    const bool same_period = std::fabs(period - t.period_hops) < NEAR_SHARE * t.period_hops;
    const bool same_phase = std::fabs(phase_error) < NEAR_SHARE * t.period_hops;
    if (same_period && same_phase) {
        // Small corrections are eased in.
        t.period_hops += 0.2 * (period - t.period_hops);
        t.next_beat_hop += 0.25 * phase_error;
        t.candidate_updates = 0;
        return;
    }
    // Something else is heard: a tempo change or a shifted beat. It takes
    // over once it has been seen on consecutive updates.
    if (++t.candidate_updates < CONFIRM_UPDATES) return;
    t.period_hops = period;
    t.next_beat_hop = last + period;
    while (t.next_beat_hop < (double)t.hops - 1.0) t.next_beat_hop += period;
    t.candidate_updates = 0;
}

// One hop of samples (HOP new ones; the FFT window ends with them).
void process_hop(BeatTracker& t)
{
    float window[FFT_SIZE];
    for (int i = 0; i < FFT_SIZE; i++) {
        // Hann window: the flux of a steady tone stays near zero.
        const float w = 0.5f - 0.5f * std::cos(2.0f * (float)M_PI * (float)i / FFT_SIZE);
        window[i] = t.samples[(t.sample_count - FFT_SIZE + i) % FFT_SIZE] * w;
    }
    float magnitude[512];
    raw_spectrum_of_samples(window, magnitude);
    float low = 0.0f, mid = 0.0f, high = 0.0f;
    for (int k = LOW_FIRST; k < HIGH_END; k++) {
        const float m = std::log1p(COMPRESSION * magnitude[k]);
        const float rise = std::max(0.0f, m - t.previous[k]);
        t.previous[k] = m;
        if (k < LOW_END)
            low += rise;
        else if (k < MID_END)
            mid += rise;
        else
            high += rise;
    }
    const float onset = LOW_WEIGHT * low / (LOW_END - LOW_FIRST) + MID_WEIGHT * mid / (MID_END - LOW_END) +
                        HIGH_WEIGHT * high / (HIGH_END - MID_END);
    float energy = 0.0f;
    for (int i = 0; i < HOP; i++) {
        const float v = t.samples[(t.sample_count - HOP + i) % FFT_SIZE];
        energy += v * v;
    }
    const bool silent = std::sqrt(energy / HOP) < SILENT_RMS;
    t.onset[t.hops % BEAT_TRACKER_HISTORY] = silent ? 0.0f : onset;
    t.hops++;
    t.silent_hops = silent ? t.silent_hops + 1 : 0;
    if (!silent) t.music_hops++;

    if (t.hops % UPDATE_HOPS == 0) update_beat(t);

    // The beats the past predicts, given out as their time passes.
    const double now = (double)(t.hops - 1);
    while (t.locked && t.next_beat_hop <= now) {
        const double ms = hop_ms(t, t.next_beat_hop) - t.onset_delay_ms;
        t.found_ms.push_back(ms);
        t.beats++;
        // Was there an onset of a beat's strength in the last beat? Beats
        // without one are the beats of a break (or of music that changed:
        // the updates then follow it).
        double around = 0.0;
        // (The beat before this one and everything up to just before this
        // one: its own onset may not have shown yet.)
        for (int k = 3; k <= (int)t.period_hops + 3; k++) around = std::max(around, onset_at(t, now - k));
        t.next_beat_hop += t.period_hops;
        if (around > 0.3 * t.typical_onset) {
            t.quiet_beats = 0;
            // Up quickly, down slowly: one loud beat sets the scale, a
            // run of weaker ones only wears it down.
            t.typical_onset += (around > t.typical_onset ? 0.3 : 0.05) * (around - t.typical_onset);
        } else {
            t.quiet_beats++;
        }
        t.holding = t.quiet_beats > 1;
        if (t.quiet_beats > HOLD_BEATS) lose_beat(t);
    }
    // Silence longer than the hold: the music has stopped.
    if (t.locked && t.silent_hops * HOP_MS > HOLD_BEATS * t.period_hops * HOP_MS) lose_beat(t);
}

}  // namespace

void reset_beat_tracker(BeatTracker& t)
{
    t = BeatTracker();
    t.samples.assign(FFT_SIZE, 0.0f);
    t.previous.assign(512, 0.0f);
    t.onset.assign(BEAT_TRACKER_HISTORY, 0.0f);
}

void feed_beat_tracker(BeatTracker& t, const float* mono, int count)
{
    if (t.samples.empty()) reset_beat_tracker(t);
    for (int i = 0; i < count; i++) {
        t.samples[t.sample_count % FFT_SIZE] = mono[i];
        t.sample_count++;
        if (t.sample_count >= FFT_SIZE && t.sample_count % HOP == 0) {
            if (t.hops == 0) t.first_hop = t.sample_count / HOP;
            process_hop(t);
        }
    }
}

double beat_tracker_bpm(const BeatTracker& t)
{
    return t.locked ? 60000.0 / (t.period_hops * HOP_MS) : 0.0;
}
