// The track's instruments and effects: band-limited oscillators, state-variable
// filters, envelopes, and the drum, bass, pad, pluck, lead and sweep voices.
#include "tools/data_tool.h"

#include <algorithm>
#include <cmath>

namespace {

constexpr double PI = 3.14159265358979323846;
constexpr float INV_RATE = 1.0f / SAMPLE_RATE;

// Band-limited step correction for a phase in 0..1 advancing by dt per sample;
// removes the aliasing of the naive saw's jump.
float poly_blep(float phase, float dt)
{
    if (phase < dt) {
        float x = phase / dt;
        return x + x - x * x - 1.0f;
    }
    if (phase > 1.0f - dt) {
        float x = (phase - 1.0f) / dt;
        return x * x + x + x + 1.0f;
    }
    return 0.0f;
}

struct Saw {
    float phase = 0.0f;  // 0..1
};

float saw_step(Saw& saw, float hz)
{
    float dt = std::min(hz * INV_RATE, 0.45f);
    float value = 2.0f * saw.phase - 1.0f - poly_blep(saw.phase, dt);
    saw.phase += dt;
    if (saw.phase >= 1.0f) saw.phase -= 1.0f;
    return value;
}

// Square from the difference of two saws half a period apart.
struct Square {
    Saw a;
    Saw b{0.5f};
};

float square_step(Square& sq, float hz)
{
    return 0.5f * (saw_step(sq.a, hz) - saw_step(sq.b, hz));
}

// Trapezoidal state-variable filter; stable for any cutoff below Nyquist.
struct Svf {
    float ic1 = 0.0f;
    float ic2 = 0.0f;
};

struct SvfOut {
    float low;
    float band;
    float high;
};

SvfOut svf_step(Svf& f, float in, float cutoff_hz, float q)
{
    float fc = std::clamp(cutoff_hz, 10.0f, 0.45f * SAMPLE_RATE);
    float g = std::tan(float(PI) * fc * INV_RATE);
    float k = 1.0f / q;
    float a1 = 1.0f / (1.0f + g * (g + k));
    float a2 = g * a1;
    float a3 = g * a2;
    float v3 = in - f.ic2;
    float v1 = a1 * f.ic1 + a2 * v3;
    float v2 = f.ic2 + a2 * f.ic1 + a3 * v3;
    f.ic1 = 2.0f * v1 - f.ic1;
    f.ic2 = 2.0f * v2 - f.ic2;
    return SvfOut{v2, v1, in - k * v1 - v2};
}

// Linear attack to 1, then exponential decay with time constant decay_s.
float attack_decay(float t, float attack_s, float decay_s)
{
    if (t < attack_s) return t / attack_s;
    return std::exp(-(t - attack_s) / decay_s);
}

// Attack, full sustain until length_s, then linear release; 0 afterwards.
float attack_release(float t, float attack_s, float length_s, float release_s)
{
    float a = t < attack_s ? t / attack_s : 1.0f;
    if (t > length_s) a *= std::max(0.0f, 1.0f - (t - length_s) / release_s);
    return a;
}

// Equal-power pan, pan -1 (left) .. +1 (right).
void pan_gains(float pan, float* left, float* right)
{
    float angle = (pan + 1.0f) * 0.25f * float(PI);
    *left = std::cos(angle);
    *right = std::sin(angle);
}

// Frames from 'at' that still fit into the bus, at most 'wanted'.
int64_t frames_left(const Stereo& bus, int64_t at, int64_t wanted)
{
    int64_t size = int64_t(bus.left.size());
    if (at >= size || at < 0) return 0;
    return std::min(wanted, size - at);
}

// Six square waves at inharmonic ratios: the metallic body of hats and cymbals.
float metal_step(Square* oscillators, float base_hz)
{
    static const float ratios[6] = {1.0f, 1.4471f, 1.6170f, 1.9265f, 2.5028f, 2.6637f};
    float sum = 0.0f;
    for (int i = 0; i < 6; ++i) sum += square_step(oscillators[i], base_hz * ratios[i]);
    return sum * (1.0f / 6.0f);
}

}  // namespace

Stereo make_stereo(size_t frames)
{
    Stereo s;
    s.left.assign(frames, 0.0f);
    s.right.assign(frames, 0.0f);
    return s;
}

Rng make_rng(uint64_t seed)
{
    Rng rng;
    rng.state = seed * 0x9E3779B97F4A7C15ull + 0x2545F4914F6CDD1Dull;
    return rng;
}

// splitmix64: small, fast and identical on every platform.
uint32_t rng_next(Rng& rng)
{
    rng.state += 0x9E3779B97F4A7C15ull;
    uint64_t z = rng.state;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return uint32_t((z ^ (z >> 31)) >> 32);
}

float rng_unit(Rng& rng)
{
    return float(rng_next(rng) >> 8) * (1.0f / 16777216.0f);
}

float rng_signed(Rng& rng)
{
    return rng_unit(rng) * 2.0f - 1.0f;
}

double note_hz(double midi_note)
{
    return 440.0 * std::pow(2.0, (midi_note - 69.0) / 12.0);
}

// Sine body that falls from about 186 Hz to 43 Hz, a short click on top and
// soft saturation; nearly all of its energy sits below 200 Hz. The body dies
// within about 200 ms (0.08 s decay), before the offbeat bass comes in. It
// settles on 44100 / 1024 Hz, one whole cycle in the show's 1024-sample
// spectrum window, where its tail leaks least into the other low bins.
void add_kick(Stereo& bus, int64_t at, float gain)
{
    int64_t n = frames_left(bus, at, int64_t(0.42f * SAMPLE_RATE));
    double phase = 0.0;
    Svf click_filter;
    for (int64_t i = 0; i < n; ++i) {
        float t = float(i) * INV_RATE;
        double hz = 43.07 + 127.0 * std::exp(-t / 0.028) + 16.0 * std::exp(-t / 0.06);
        phase += hz / SAMPLE_RATE;
        float body = float(std::sin(2.0 * PI * phase)) * attack_decay(t, 0.0015f, 0.08f);
        // A pitched blip at the start gives the beater's attack.
        float blip = float(std::sin(2.0 * PI * 1800.0 * t)) * std::exp(-t / 0.0025f);
        float click = svf_step(click_filter, blip, 3000.0f, 0.7f).low * 0.35f;
        float tail_fade = std::min(1.0f, (0.42f - t) / 0.02f);
        float v = std::tanh(2.4f * body) * (1.0f / std::tanh(2.4f)) + click;
        v *= gain * tail_fade;
        bus.left[at + i] += v;
        bus.right[at + i] += v;
    }
}

// Tuned body (two falling sines) plus noise band-passed around 4 kHz (the
// crack that makes the snare stand out above the pads) and a three-burst clap.
void add_snare(Stereo& bus, int64_t at, float gain, Rng& rng)
{
    int64_t n = frames_left(bus, at, int64_t(0.35f * SAMPLE_RATE));
    double phase_a = 0.0;
    double phase_b = 0.0;
    Svf noise_l, noise_r, clap_filter;
    for (int64_t i = 0; i < n; ++i) {
        float t = float(i) * INV_RATE;
        phase_a += (190.0 + 60.0 * std::exp(-t / 0.01)) / SAMPLE_RATE;
        phase_b += (335.0 + 40.0 * std::exp(-t / 0.01)) / SAMPLE_RATE;
        float body = (0.7f * float(std::sin(2.0 * PI * phase_a)) + 0.3f * float(std::sin(2.0 * PI * phase_b))) *
                     attack_decay(t, 0.001f, 0.055f);
        float noise_env = attack_decay(t, 0.001f, 0.14f);
        float wl = rng_signed(rng);
        float wr = rng_signed(rng);
        float nl = svf_step(noise_l, wl, 4000.0f, 0.9f).band * noise_env;
        float nr = svf_step(noise_r, wr, 4300.0f, 0.9f).band * noise_env;
        // Clap: three quick bursts 11 ms apart, then a short tail.
        float burst = 0.0f;
        for (int k = 0; k < 3; ++k) {
            float tk = t - 0.011f * k;
            if (tk >= 0.0f) burst += std::exp(-tk / 0.006f) * (tk < 0.011f || k == 2 ? 1.0f : 0.0f);
        }
        burst += 0.5f * std::exp(-std::max(0.0f, t - 0.022f) / 0.06f) * (t > 0.022f ? 1.0f : 0.0f);
        float clap = svf_step(clap_filter, 0.5f * (wl + wr), 1400.0f, 1.4f).band * burst;
        float common = 0.55f * body + 1.1f * clap;
        bus.left[at + i] += gain * (common + 1.6f * nl);
        bus.right[at + i] += gain * (common + 1.6f * nr);
    }
}

// Noise and metallic squares above 7 kHz; decay_s sets closed or open.
void add_hat(Stereo& bus, int64_t at, float gain, float decay_s, float pan, Rng& rng)
{
    int64_t n = frames_left(bus, at, int64_t((decay_s * 6.0f + 0.01f) * SAMPLE_RATE));
    Square oscillators[6];
    Svf high, ring;
    float gl = 0.0f, gr = 0.0f;
    pan_gains(pan, &gl, &gr);
    for (int64_t i = 0; i < n; ++i) {
        float t = float(i) * INV_RATE;
        float raw = 0.6f * rng_signed(rng) + 0.5f * metal_step(oscillators, 410.0f);
        float h = svf_step(high, raw, 7600.0f, 0.7f).high;
        h = 0.7f * h + 0.3f * svf_step(ring, h, 10500.0f, 2.0f).band;
        float v = gain * h * attack_decay(t, 0.0008f, decay_s);
        bus.left[at + i] += v * gl;
        bus.right[at + i] += v * gr;
    }
}

// Long bright noise wash marking the start of a section.
void add_crash(Stereo& bus, int64_t at, float gain, Rng& rng)
{
    int64_t n = frames_left(bus, at, int64_t(2.6f * SAMPLE_RATE));
    Square oscillators[6];
    Svf hl, hr;
    for (int64_t i = 0; i < n; ++i) {
        float t = float(i) * INV_RATE;
        float env = attack_decay(t, 0.002f, 0.65f) * std::min(1.0f, (2.6f - t) / 0.2f);
        float m = 0.35f * metal_step(oscillators, 530.0f);
        float l = svf_step(hl, rng_signed(rng) + m, 5000.0f, 0.6f).high;
        float r = svf_step(hr, rng_signed(rng) + m, 5000.0f, 0.6f).high;
        bus.left[at + i] += gain * env * l;
        bus.right[at + i] += gain * env * r;
    }
}

// Saw plus a sine an octave down, through a low-pass whose envelope opens
// with 'brightness' (0..1). Mono.
void add_bass(Stereo& bus, int64_t at, int64_t length, double midi_note, float gain, float brightness)
{
    float len_s = float(length) * INV_RATE;
    int64_t n = frames_left(bus, at, length + int64_t(0.02f * SAMPLE_RATE));
    float hz = float(note_hz(midi_note));
    Saw saw_a, saw_b;
    double sub_phase = 0.0;
    Svf filter, filter2;
    for (int64_t i = 0; i < n; ++i) {
        float t = float(i) * INV_RATE;
        float s = 0.5f * (saw_step(saw_a, hz * 1.003f) + saw_step(saw_b, hz * 0.997f));
        sub_phase += hz * 0.5 / SAMPLE_RATE;
        float sub = float(std::sin(2.0 * PI * sub_phase));
        float cutoff = hz * 2.0f + (300.0f + 2400.0f * brightness) * std::exp(-t / 0.07f);
        float f = svf_step(filter, s, cutoff, 1.1f).low;
        f = svf_step(filter2, f, cutoff * 1.5f, 0.6f).low;
        float env = attack_release(t, 0.003f, len_s, 0.02f);
        float v = gain * env * (0.75f * f + 0.35f * sub);
        bus.left[at + i] += v;
        bus.right[at + i] += v;
    }
}

// Seven detuned saws per note, different detunes left and right for width,
// through a slowly breathing low-pass; slow attack and release.
void add_pad(Stereo& bus, int64_t at, int64_t length, const double* notes, int note_count, float gain, float cutoff_hz,
             Rng& rng)
{
    constexpr float RELEASE_S = 0.9f;
    float len_s = float(length) * INV_RATE;
    int64_t n = frames_left(bus, at, length + int64_t(RELEASE_S * SAMPLE_RATE));
    static const float detune[7] = {-0.11f, -0.07f, -0.035f, 0.0f, 0.03f, 0.065f, 0.10f};
    for (int k = 0; k < note_count; ++k) {
        float hz = float(note_hz(notes[k]));
        Saw left[7], right[7];
        float hz_left[7], hz_right[7];
        for (int v = 0; v < 7; ++v) {
            left[v].phase = rng_unit(rng);
            right[v].phase = rng_unit(rng);
            // Detune in semitones: about +-0.2 at the outer voices.
            hz_left[v] = hz * std::exp2(2.0f * detune[v] / 12.0f);
            hz_right[v] = hz * std::exp2(-2.0f * detune[v] / 12.0f);
        }
        Svf fl, fr, hpl, hpr;
        float lfo_phase = rng_unit(rng) * 6.28f;
        for (int64_t i = 0; i < n; ++i) {
            float t = float(i) * INV_RATE;
            float sl = 0.0f, sr = 0.0f;
            for (int v = 0; v < 7; ++v) {
                sl += saw_step(left[v], hz_left[v]);
                sr += saw_step(right[v], hz_right[v]);
            }
            float cutoff = cutoff_hz * (1.0f + 0.25f * std::sin(lfo_phase + 1.3f * t));
            float l = svf_step(fl, sl, cutoff, 0.8f).low;
            float r = svf_step(fr, sr, cutoff, 0.8f).low;
            // Keep the pads out of the bass register.
            l = svf_step(hpl, l, 330.0f, 0.7f).high;
            r = svf_step(hpr, r, 330.0f, 0.7f).high;
            float env = attack_release(t, 0.35f, len_s, RELEASE_S);
            env = env * env * (3.0f - 2.0f * env);
            float g = gain * env / 7.0f;
            bus.left[at + i] += g * l;
            bus.right[at + i] += g * r;
        }
    }
}

// Short plucked saw/square with a snapping filter envelope.
void add_pluck(Stereo& bus, int64_t at, double midi_note, float gain, float brightness, float pan)
{
    int64_t n = frames_left(bus, at, int64_t(0.5f * SAMPLE_RATE));
    float hz = float(note_hz(midi_note));
    Saw saw;
    Square square;
    Svf filter, hp;
    float gl = 0.0f, gr = 0.0f;
    pan_gains(pan, &gl, &gr);
    for (int64_t i = 0; i < n; ++i) {
        float t = float(i) * INV_RATE;
        float s = 0.6f * saw_step(saw, hz) + 0.4f * square_step(square, hz * 1.002f);
        float cutoff = hz * 1.5f + (1200.0f + 5000.0f * brightness) * std::exp(-t / 0.06f);
        float f = svf_step(filter, s, cutoff, 1.6f).low;
        f = svf_step(hp, f, 250.0f, 0.7f).high;
        float v = gain * f * attack_decay(t, 0.002f, 0.14f) * std::min(1.0f, (0.5f - t) / 0.03f);
        bus.left[at + i] += v * gl;
        bus.right[at + i] += v * gr;
    }
}

// Detuned saw lead that glides from from_note, with delayed vibrato.
void add_lead(Stereo& bus, int64_t at, int64_t length, double midi_note, double from_note, float gain, float brightness)
{
    float len_s = float(length) * INV_RATE;
    int64_t n = frames_left(bus, at, length + int64_t(0.12f * SAMPLE_RATE));
    Saw osc[4];
    Svf fl, fr;
    for (int64_t i = 0; i < n; ++i) {
        float t = float(i) * INV_RATE;
        float glide = std::exp(-t / 0.025f);
        float note = float(midi_note + (from_note - midi_note) * glide);
        float vibrato_depth = std::clamp((t - 0.25f) / 0.3f, 0.0f, 1.0f) * 0.16f;
        note += vibrato_depth * std::sin(2.0f * float(PI) * 5.6f * t);
        float hz = float(note_hz(note));
        float a = saw_step(osc[0], hz * 1.004f);
        float b = saw_step(osc[1], hz * 0.996f);
        float c = saw_step(osc[2], hz * 1.0015f);
        float d = saw_step(osc[3], hz * 0.5f);
        float cutoff = hz * 2.0f + (1500.0f + 3500.0f * brightness) * (0.55f + 0.45f * std::exp(-t / 0.12f));
        float l = svf_step(fl, 0.5f * a + 0.3f * c + 0.25f * d, cutoff, 1.2f).low;
        float r = svf_step(fr, 0.5f * b + 0.3f * c + 0.25f * d, cutoff, 1.2f).low;
        float env = attack_release(t, 0.006f, len_s, 0.1f);
        bus.left[at + i] += gain * env * l;
        bus.right[at + i] += gain * env * r;
    }
}

void add_sweep(Stereo& bus, int64_t at, int64_t length, float low_hz, float high_hz, float gain, Rng& rng)
{
    int64_t n = frames_left(bus, at, length);
    Svf fl, fr;
    float ratio = high_hz / low_hz;
    for (int64_t i = 0; i < n; ++i) {
        float x = float(i) / float(length);
        float cutoff = low_hz * std::pow(ratio, x * x);
        float env = x * x * std::min(1.0f, (1.0f - x) * 40.0f);
        float l = svf_step(fl, rng_signed(rng), cutoff, 3.0f).band;
        float r = svf_step(fr, rng_signed(rng), cutoff * 1.03f, 3.0f).band;
        bus.left[at + i] += gain * env * l;
        bus.right[at + i] += gain * env * r;
    }
}

// Comb and all-pass network (eight parallel combs, four series all-passes per
// side, the right side slightly longer for width). The bus becomes the wet sound.
void apply_reverb(Stereo& bus, float room, float damping)
{
    static const int comb_lengths[8] = {1116, 1188, 1277, 1356, 1422, 1491, 1557, 1617};
    static const int allpass_lengths[4] = {556, 441, 341, 225};
    constexpr int SPREAD = 23;
    float feedback = 0.7f + 0.28f * room;
    for (int side = 0; side < 2; ++side) {
        std::vector<float>& channel = side == 0 ? bus.left : bus.right;
        std::vector<float> input = channel;
        std::vector<float> combs[8];
        std::vector<float> allpasses[4];
        float comb_state[8] = {};
        size_t comb_pos[8] = {};
        size_t allpass_pos[4] = {};
        for (int c = 0; c < 8; ++c) combs[c].assign(size_t(comb_lengths[c] + side * SPREAD), 0.0f);
        for (int a = 0; a < 4; ++a) allpasses[a].assign(size_t(allpass_lengths[a] + side * SPREAD), 0.0f);
        for (size_t i = 0; i < channel.size(); ++i) {
            float in = input[i] * 0.015f;
            float out = 0.0f;
            for (int c = 0; c < 8; ++c) {
                float y = combs[c][comb_pos[c]];
                comb_state[c] = y * (1.0f - damping) + comb_state[c] * damping;
                combs[c][comb_pos[c]] = in + comb_state[c] * feedback;
                if (++comb_pos[c] == combs[c].size()) comb_pos[c] = 0;
                out += y;
            }
            for (int a = 0; a < 4; ++a) {
                float buffered = allpasses[a][allpass_pos[a]];
                allpasses[a][allpass_pos[a]] = out + buffered * 0.5f;
                out = buffered - out;
                if (++allpass_pos[a] == allpasses[a].size()) allpass_pos[a] = 0;
            }
            channel[i] = out;
        }
    }
}

// Echoes alternate left and right; each repeat is darker. The bus becomes the
// wet sound.
void apply_ping_pong_delay(Stereo& bus, int delay_samples, float feedback, float damping_hz)
{
    std::vector<float> line_l(size_t(delay_samples), 0.0f);
    std::vector<float> line_r(size_t(delay_samples), 0.0f);
    Svf damp_l, damp_r;
    size_t pos = 0;
    for (size_t i = 0; i < bus.left.size(); ++i) {
        float in = 0.5f * (bus.left[i] + bus.right[i]);
        float out_l = line_l[pos];
        float out_r = line_r[pos];
        line_l[pos] = in + feedback * svf_step(damp_r, out_r, damping_hz, 0.7f).low;
        line_r[pos] = feedback * svf_step(damp_l, out_l, damping_hz, 0.7f).low;
        if (++pos == line_l.size()) pos = 0;
        bus.left[i] = out_l;
        bus.right[i] = out_r;
    }
}
