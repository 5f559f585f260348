// The show's data generator: shared records and the operations its files offer
// each other (synthesis, pictures, text, file writers). Internal to tools/.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// ---- pictures -------------------------------------------------------------

// RGB picture, display values 0..1 (written to the file as they are), top row first.
struct Picture {
    int width = 0;
    int height = 0;
    std::vector<float> rgb;  // width * height * 3
};

Picture make_picture(int width, int height);
float* pixel_at(Picture& picture, int x, int y);

// Writes a baseline JPEG with three components (no chroma subsampling) at
// the given quality; values are clamped to 0..1 and rounded to bytes.
// Returns false (after printing why) when the file cannot be written.
bool write_jpeg(const std::string& path, const Picture& picture, int quality);

// The backdrop box. Face f (0..5) is the unit face x = +1 turned by the
// face's rotation(s); texel (i, j) of a side-512 picture sits at
// s = i / 511, t = j / 511 so the outermost texels of neighbouring faces lie
// on the same box edge.
struct BoxFace {
    int texture_index = 0;  // which bgnd picture (0 = bgnd1) the face shows
    float matrix[9] = {};   // unit face -> box, row major
};
extern const BoxFace box_faces[6];  // written once by its initialiser
// Point on the box (not normalised) of face f at texture coordinates s, t.
void box_point(int face, float s, float t, float out[3]);
// Largest difference (0..1 scale) between the two texels that meet at each
// box edge, over all twelve edges; mean difference through mean_out.
float box_seam_error(const Picture faces_by_texture[6], float* mean_out);

Picture draw_metal();
Picture draw_grid();
// Six 512 x 512 backdrop faces, indexed by texture (bgnd1 .. bgnd6).
std::vector<Picture> draw_backdrop();

struct Logo {
    Picture colour;
    Picture alpha;
};
// Returns false (after printing why) when the font cannot be found.
bool draw_logos(Logo* opening, Logo* closing);

// Smooth gradient noise, about -1..1, fixed for every run; and its sum over
// 'octaves' doubling frequencies.
float gradient_noise(float x, float y, float z);
float fractal_noise(float x, float y, float z, int octaves);

// ---- sound ----------------------------------------------------------------

constexpr int SAMPLE_RATE = 44100;
constexpr double BEATS_PER_MINUTE = 150.0;
// 0.4 s per beat, 16 beats per pattern: 6.4 s.
constexpr int SAMPLES_PER_BEAT = 17640;
constexpr int SAMPLES_PER_STEP = SAMPLES_PER_BEAT / 4;  // one sixteenth note
constexpr int SAMPLES_PER_PATTERN = SAMPLES_PER_BEAT * 16;
constexpr int PATTERN_COUNT = 22;

struct Stereo {
    std::vector<float> left;
    std::vector<float> right;
};
Stereo make_stereo(size_t frames);

// Deterministic pseudo-random source (the same sequence on every run).
struct Rng {
    uint64_t state = 0;
};
Rng make_rng(uint64_t seed);
uint32_t rng_next(Rng& rng);
float rng_unit(Rng& rng);    // 0 .. 1
float rng_signed(Rng& rng);  // -1 .. 1

double note_hz(double midi_note);

// Instruments: each adds one note into a stereo bus at sample offset 'at'
// (sounds that would run past the end of the bus are cut there).
void add_kick(Stereo& bus, int64_t at, float gain);
void add_snare(Stereo& bus, int64_t at, float gain, Rng& rng);
void add_hat(Stereo& bus, int64_t at, float gain, float decay_s, float pan, Rng& rng);
void add_crash(Stereo& bus, int64_t at, float gain, Rng& rng);
void add_bass(Stereo& bus, int64_t at, int64_t length, double midi_note, float gain, float brightness);
void add_pad(Stereo& bus, int64_t at, int64_t length, const double* notes, int note_count, float gain, float cutoff_hz,
             Rng& rng);
void add_pluck(Stereo& bus, int64_t at, double midi_note, float gain, float brightness, float pan);
void add_lead(Stereo& bus, int64_t at, int64_t length, double midi_note, double from_note, float gain,
              float brightness);
// Noise swept by a resonant band-pass from low_hz to high_hz over length.
void add_sweep(Stereo& bus, int64_t at, int64_t length, float low_hz, float high_hz, float gain, Rng& rng);

// Effects on whole buses, in place.
void apply_reverb(Stereo& bus, float room, float damping);
void apply_ping_pong_delay(Stereo& bus, int delay_samples, float feedback, float damping_hz);

// Sample frames at which the track's kick drums start, in order.
std::vector<int64_t> kick_starts();

// The whole track as stereo PCM (peak normalised), and its MP3 encoding.
Stereo render_track();
bool write_mp3(const std::string& path, const Stereo& track, int kbps);

// ---- calibration ----------------------------------------------------------

// Runs the show's own spectrum analysis over an MP3 of the track at 60 and
// 30 frames per second and prints how its beats meet the kicks played.
// Returns false when a target is missed (or the file cannot be read).
bool print_calibration(const std::string& mp3_path);
