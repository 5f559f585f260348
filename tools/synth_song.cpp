// The track's arrangement: 22 patterns of 16 beats at 150 bpm in A minor.
// Intro (patterns 0-1, no kick), main part (2-19, kick on every beat) with
// breakdowns at 6, 11 and 16, outro (20-21) fading to silence.
#include "tools/data_tool.h"

#include <algorithm>
#include <cassert>
#include <cmath>

namespace {

enum ChordName { AM, F, C, G, DM, EM };

struct Chord {
    double bass;    // saw pitch of the bass (its sub sounds an octave lower)
    double pad[4];  // pad voicing around middle C
    double arp[4];  // arpeggio tones, an octave above the pad
};

const Chord chords[6] = {
    {45, {57, 60, 64, 69}, {69, 72, 76, 81}},  // A minor
    {41, {57, 60, 65, 69}, {65, 69, 72, 77}},  // F major
    {48, {55, 60, 64, 67}, {67, 72, 76, 79}},  // C major
    {43, {55, 59, 62, 67}, {67, 71, 74, 79}},  // G major
    {50, {57, 62, 65, 69}, {62, 65, 69, 74}},  // D minor
    {40, {55, 59, 64, 67}, {64, 67, 71, 76}},  // E minor
};

// One chord per bar, four bars per pattern.
const ChordName prog_main[4] = {AM, F, C, G};
const ChordName prog_lift[4] = {F, G, EM, AM};
const ChordName prog_turn[4] = {DM, F, C, G};
const ChordName prog_rise[4] = {DM, EM, F, G};

struct Note {
    int steps;  // length in sixteenths
    int pitch;  // MIDI note, REST for silence
};
constexpr int REST = -1;

// Hook over the main progression, eight bars.
const Note melody_hook[] = {
    {3, 81}, {3, 84}, {2, 88}, {2, 86}, {2, 84},   {2, 83}, {2, 84}, {3, 81}, {3, 84}, {2, 89}, {2, 88},
    {2, 84}, {2, 81}, {2, 84}, {3, 79}, {3, 84},   {2, 88}, {2, 86}, {2, 84}, {2, 79}, {2, 88}, {3, 86},
    {3, 83}, {2, 79}, {2, 83}, {4, 86}, {2, REST}, {3, 81}, {3, 84}, {2, 88}, {2, 86}, {2, 84}, {2, 83},
    {2, 84}, {3, 81}, {3, 84}, {2, 89}, {2, 88},   {2, 84}, {2, 81}, {2, 84}, {3, 79}, {3, 84}, {2, 88},
    {4, 91}, {2, 88}, {2, 86}, {3, 86}, {3, 88},   {2, 86}, {4, 83}, {4, 79},
};

// Longer, singing line over the lifting progression, eight bars.
const Note melody_lift[] = {
    {4, 84}, {2, 81}, {2, 84}, {4, 89}, {4, 88}, {4, 86}, {2, 83},  {2, 86}, {4, 91}, {4, 86},
    {4, 88}, {2, 83}, {2, 88}, {4, 91}, {4, 88}, {6, 93}, {2, 91},  {4, 88}, {4, 84}, {4, 84},
    {2, 81}, {2, 84}, {4, 89}, {4, 93}, {4, 91}, {2, 86}, {2, 91},  {4, 93}, {4, 91}, {4, 88},
    {2, 91}, {2, 88}, {4, 83}, {4, 86}, {4, 84}, {2, 83}, {10, 81},
};

// Natural minor scale of A, as pitch classes.
const int scale_a_minor[7] = {9, 11, 0, 2, 4, 5, 7};

bool in_scale(int pitch)
{
    for (int pc : scale_a_minor)
        if (pitch % 12 == pc) return true;
    return false;
}

// Moves a note of the scale by 'degrees' scale steps (negative: down).
int diatonic_shift(int pitch, int degrees)
{
    int direction = degrees < 0 ? -1 : 1;
    for (int moved = 0; moved != degrees;) {
        pitch += direction;
        if (in_scale(pitch)) moved += direction;
    }
    return pitch;
}

int64_t pattern_start(int pattern)
{
    return int64_t(pattern) * SAMPLES_PER_PATTERN;
}

int64_t step_at(int pattern, int step)
{
    return pattern_start(pattern) + int64_t(step) * SAMPLES_PER_STEP;
}

// The sections of the track, one entry per pattern.
enum Section { INTRO, GROOVE, BREAKDOWN, OUTRO };

struct PatternPlan {
    Section section;
    const ChordName* progression;
    const Note* melody;  // null: no lead
    int melody_half;     // which half (four bars) of the eight-bar melody
    bool harmony;        // lead doubled a third below
    bool arpeggio;
    int bass_style;  // 0 offbeat eighths, 1 with pickups
};

const PatternPlan plan[PATTERN_COUNT] = {
    {INTRO, prog_main, nullptr, 0, false, false, 0},         {INTRO, prog_main, nullptr, 0, false, true, 0},
    {GROOVE, prog_main, nullptr, 0, false, false, 0},        {GROOVE, prog_main, nullptr, 0, false, true, 0},
    {GROOVE, prog_main, melody_hook, 0, false, false, 0},    {GROOVE, prog_main, melody_hook, 1, false, true, 0},
    {BREAKDOWN, prog_lift, melody_lift, 0, false, false, 0}, {GROOVE, prog_lift, melody_lift, 0, false, false, 1},
    {GROOVE, prog_lift, melody_lift, 1, false, true, 1},     {GROOVE, prog_lift, melody_lift, 0, true, true, 1},
    {GROOVE, prog_lift, melody_lift, 1, true, true, 1},      {BREAKDOWN, prog_turn, nullptr, 0, false, true, 0},
    {GROOVE, prog_main, melody_hook, 0, false, true, 0},     {GROOVE, prog_main, melody_hook, 1, false, true, 0},
    {GROOVE, prog_main, melody_hook, 0, true, true, 1},      {GROOVE, prog_main, melody_hook, 1, true, true, 1},
    {BREAKDOWN, prog_rise, melody_hook, 0, false, false, 0}, {GROOVE, prog_main, melody_hook, 0, true, true, 1},
    {GROOVE, prog_main, melody_hook, 1, true, true, 1},      {GROOVE, prog_lift, melody_lift, 1, true, true, 1},
    {OUTRO, prog_main, melody_hook, 0, false, true, 0},      {OUTRO, prog_main, nullptr, 0, false, true, 0},
};

// Every bus of the mix; each instrument group is rendered into its own so the
// effect sends can be set per group.
struct Buses {
    Stereo kick, drums, bass, pads, pluck, lead, fx;
};

void play_drums(Buses& b, int p, Rng& rng)
{
    const PatternPlan& pp = plan[p];
    bool groove = pp.section == GROOVE;
    for (int beat = 0; beat < 16; ++beat) {
        if (groove) add_kick(b.kick, step_at(p, beat * 4), 1.0f);
        // Backbeat on beats two and four of every bar.
        if (groove && beat % 2 == 1) add_snare(b.drums, step_at(p, beat * 4), 0.55f, rng);
        if (groove) {
            // Open hat on the offbeat, quiet closed hats on the other sixteenths.
            add_hat(b.drums, step_at(p, beat * 4 + 2), 0.34f, 0.075f, 0.15f, rng);
            add_hat(b.drums, step_at(p, beat * 4 + 1), 0.07f, 0.018f, -0.3f, rng);
            if (pp.bass_style == 1) add_hat(b.drums, step_at(p, beat * 4 + 3), 0.07f, 0.018f, 0.3f, rng);
        }
    }
    if (pp.section == GROOVE && (p == 2 || plan[p - 1].section == BREAKDOWN))
        add_crash(b.fx, pattern_start(p), 0.22f, rng);
    if (pp.section == OUTRO && p == 20) add_crash(b.fx, pattern_start(p), 0.2f, rng);
    if (pp.section == BREAKDOWN) {
        // Snare roll over the last bar: quarters, eighths, then sixteenths, rising.
        for (int step = 48; step < 64; ++step) {
            bool on = step < 52 ? step % 4 == 0 : step < 56 ? step % 2 == 0 : true;
            if (!on) continue;
            float rise = 0.12f + 0.3f * float(step - 48) / 16.0f;
            add_snare(b.drums, step_at(p, step), rise, rng);
        }
        add_sweep(b.fx, pattern_start(p), SAMPLES_PER_PATTERN, 300.0f, 9000.0f, 0.1f, rng);
    }
    if (p == 1) add_sweep(b.fx, pattern_start(p), SAMPLES_PER_PATTERN, 200.0f, 8000.0f, 0.13f, rng);
}

void play_bass(Buses& b, int p)
{
    const PatternPlan& pp = plan[p];
    if (pp.section != GROOVE) return;
    for (int bar = 0; bar < 4; ++bar) {
        const Chord& chord = chords[pp.progression[bar]];
        for (int beat = 0; beat < 4; ++beat) {
            int step = bar * 16 + beat * 4;
            add_bass(b.bass, step_at(p, step + 2), SAMPLES_PER_STEP * 2 - 900, chord.bass, 0.2f, 0.5f);
            // Pickups into the next beat: the octave on the last sixteenth of beats 2 and 4.
            if (pp.bass_style == 1 && beat % 2 == 1)
                add_bass(b.bass, step_at(p, step + 3), SAMPLES_PER_STEP - 600, chord.bass + 12, 0.14f, 0.8f);
        }
    }
}

void play_pads(Buses& b, int p, Rng& rng)
{
    const PatternPlan& pp = plan[p];
    for (int bar = 0; bar < 4; ++bar) {
        const Chord& chord = chords[pp.progression[bar]];
        float progress = float(p * 4 + bar) / 4.0f;  // in patterns
        float gain = 0.15f;
        float cutoff = 2600.0f;
        if (pp.section == INTRO) {
            // The opening pads swell and open up over the first two patterns.
            gain = 0.1f + 0.12f * std::min(1.0f, progress / 1.5f);
            cutoff = 700.0f + 1900.0f * progress / 2.0f;
        } else if (pp.section == BREAKDOWN) {
            gain = 0.3f;
            cutoff = 1800.0f + 1600.0f * float(bar) / 3.0f;
        } else if (pp.section == OUTRO) {
            gain = 0.24f;
            cutoff = 2400.0f - 400.0f * float((p - 20) * 4 + bar) / 7.0f;
        }
        add_pad(b.pads, step_at(p, bar * 16), SAMPLES_PER_BEAT * 4, chord.pad, 4, gain, cutoff, rng);
    }
}

void play_arpeggio(Buses& b, int p)
{
    const PatternPlan& pp = plan[p];
    if (!pp.arpeggio) return;
    static const int order[16] = {0, 1, 2, 3, 2, 1, 2, 3, 0, 1, 2, 3, 2, 3, 2, 1};
    for (int step = 0; step < 64; ++step) {
        const Chord& chord = chords[pp.progression[step / 16]];
        float gain = pp.section == GROOVE ? 0.13f : 0.16f;
        // In the intro the arpeggio fades in and its filter opens bar by bar.
        float brightness = pp.section == INTRO ? 0.1f + 0.2f * float(step) / 64.0f : 0.45f;
        if (pp.section == INTRO) gain *= float(step) / 64.0f;
        if (step % 4 == 0) gain *= 1.25f;
        float pan = step % 2 == 0 ? -0.45f : 0.45f;
        add_pluck(b.pluck, step_at(p, step), chord.arp[order[step % 16]], gain, brightness, pan);
    }
}

void play_lead(Buses& b, int p)
{
    const PatternPlan& pp = plan[p];
    if (pp.melody == nullptr) return;
    const Note* melody = pp.melody;
    // Walk to the requested half of the eight-bar melody (64 sixteenths).
    int step = 0;
    int index = 0;
    while (step < pp.melody_half * 64) step += melody[index++].steps;
    step = 0;
    int previous = melody[index].pitch;
    float gain = pp.section == GROOVE ? 0.17f : 0.11f;
    float brightness = pp.section == GROOVE ? 0.6f : 0.3f;
    while (step < 64) {
        const Note& n = melody[index++];
        if (n.pitch != REST) {
            int64_t length = int64_t(n.steps) * SAMPLES_PER_STEP - 1500;
            // Only notes that follow closely slide in from the previous pitch.
            double from = std::abs(n.pitch - previous) <= 5 ? previous : n.pitch;
            add_lead(b.lead, step_at(p, step), length, n.pitch, from, gain, brightness);
            if (pp.harmony) {
                int below = diatonic_shift(n.pitch, -2);
                add_lead(b.lead, step_at(p, step), length, below, below, gain * 0.55f, brightness * 0.7f);
            }
            previous = n.pitch;
        }
        step += n.steps;
    }
    assert(step == 64);
}

// The melodic parts (bass, pads, arpeggio, lead and their echoes) sit under
// the drums, so that between kicks the lowest band of the show's spectrum
// stays below its beat re-arm level while snare and hats still count beats.
constexpr float MELODIC_LEVEL = 0.66f;

// Ducking of the sustained parts after every kick: the pumping of the groove.
std::vector<float> kick_ducking(size_t frames)
{
    std::vector<float> duck(frames, 1.0f);
    for (int p = 0; p < PATTERN_COUNT; ++p) {
        if (plan[p].section != GROOVE) continue;
        for (int beat = 0; beat < 16; ++beat) {
            int64_t at = step_at(p, beat * 4);
            for (int64_t i = 0; i < SAMPLES_PER_BEAT && at + i < int64_t(frames); ++i) {
                float t = float(i) / SAMPLE_RATE;
                float amount = 0.7f * std::exp(-t / 0.15f) * std::min(1.0f, t / 0.004f + 0.3f);
                duck[size_t(at + i)] = std::min(duck[size_t(at + i)], 1.0f - amount);
            }
        }
    }
    return duck;
}

void mix_into(Stereo& target, const Stereo& source, float gain)
{
    for (size_t i = 0; i < target.left.size(); ++i) {
        target.left[i] += gain * source.left[i];
        target.right[i] += gain * source.right[i];
    }
}

}  // namespace

std::vector<int64_t> kick_starts()
{
    std::vector<int64_t> starts;
    for (int p = 0; p < PATTERN_COUNT; ++p)
        if (plan[p].section == GROOVE)
            for (int beat = 0; beat < 16; ++beat) starts.push_back(step_at(p, beat * 4));
    return starts;
}

Stereo render_track()
{
    size_t frames = size_t(PATTERN_COUNT) * SAMPLES_PER_PATTERN;
    Buses b{make_stereo(frames), make_stereo(frames), make_stereo(frames), make_stereo(frames),
            make_stereo(frames), make_stereo(frames), make_stereo(frames)};
    Rng rng = make_rng(2026);
    for (int p = 0; p < PATTERN_COUNT; ++p) {
        play_drums(b, p, rng);
        play_bass(b, p);
        play_pads(b, p, rng);
        play_arpeggio(b, p);
        play_lead(b, p);
    }

    Stereo reverb = make_stereo(frames);
    mix_into(reverb, b.pads, 0.35f);
    mix_into(reverb, b.lead, 0.3f);
    mix_into(reverb, b.pluck, 0.25f);
    mix_into(reverb, b.drums, 0.08f);
    mix_into(reverb, b.fx, 0.3f);
    apply_reverb(reverb, 0.82f, 0.45f);
    Stereo echo = make_stereo(frames);
    mix_into(echo, b.lead, 0.3f);
    mix_into(echo, b.pluck, 0.35f);
    // A dotted eighth: three sixteenths.
    apply_ping_pong_delay(echo, SAMPLES_PER_STEP * 3, 0.42f, 3500.0f);

    std::vector<float> duck = kick_ducking(frames);
    Stereo mix = make_stereo(frames);
    for (size_t i = 0; i < frames; ++i) {
        float d = duck[i];
        float sustained_l = b.pads.left[i] + b.pluck.left[i] + 2.5f * reverb.left[i] + 0.5f * echo.left[i];
        float sustained_r = b.pads.right[i] + b.pluck.right[i] + 2.5f * reverb.right[i] + 0.5f * echo.right[i];
        float melodic_l = b.lead.left[i] + (0.35f + 0.65f * d) * b.bass.left[i] + d * sustained_l;
        float melodic_r = b.lead.right[i] + (0.35f + 0.65f * d) * b.bass.right[i] + d * sustained_r;
        mix.left[i] = b.kick.left[i] + b.drums.left[i] + b.fx.left[i] + MELODIC_LEVEL * melodic_l;
        mix.right[i] = b.kick.right[i] + b.drums.right[i] + b.fx.right[i] + MELODIC_LEVEL * melodic_r;
    }

    // Outro: fade from the start of pattern 20 to silence at the end of 21,
    // slow at first (a raised cosine).
    int64_t fade_from = pattern_start(20);
    for (size_t i = size_t(fade_from); i < frames; ++i) {
        float x = float(int64_t(i) - fade_from) / float(int64_t(frames) - fade_from);
        float g = 0.5f + 0.5f * std::cos(3.14159265f * x);
        mix.left[i] *= g;
        mix.right[i] *= g;
    }
    // Peak normalise to -1.5 dBFS; the MP3 writer checks the decoded peak.
    float peak = 0.0f;
    for (size_t i = 0; i < frames; ++i) peak = std::max({peak, std::fabs(mix.left[i]), std::fabs(mix.right[i])});
    float scale = peak > 0.0f ? 0.8414f / peak : 1.0f;
    for (size_t i = 0; i < frames; ++i) {
        mix.left[i] *= scale;
        mix.right[i] *= scale;
    }
    return mix;
}
