// Application shell: entry, settings, start-up, main loop, window procedure,
// command line and fatal errors.
#pragma once

#include "platform/platform.h"  // the window procedure's types, quit_requested, screen_width
#include "scenes/scenes.h"      // DirectorFrame

#include <cstdint>
#include <string>
#include <vector>

// Settings, written by start_up and the settings dialog (with screen_width
// and screen_height of the platform layer, which the window then owns);
// fullscreen afterwards only by window_proc (F11).
extern bool fullscreen;
extern bool loop_music;

// Written only by window_proc.
extern int info_overlay_on;

// Frames the main loop has drawn; written only by run_main_loop.
extern int64_t frames_drawn;

// The command line. Written only by parse_command_line.
struct Options {
    int mode_width = 640;  // --mode WxH
    int mode_height = 480;
    bool mode_given = false;
    bool fullscreen = true;   // --windowed / --fullscreen
    bool loop = false;        // --loop
    bool no_dialog = false;   // --no-dialog
    bool seed_given = false;  // --seed N
    uint32_t seed = 0;
    bool help = false;
    bool version = false;
    std::string track_file;     // --track FILE: a track of one's own ("": ours)
    double bpm = 0.0;           // --bpm N: its tempo (0: found by the pre-pass)
    bool analyse = false;       // --analyse FILE, or --analyse --live
    std::string analyse_file;   // --analyse FILE
    std::string render_target;  // --render DIR|FILE.mp4|FILE.mkv
    int64_t fps_num = 60;       // --fps N or N/D (60000/1001)
    int64_t fps_den = 1;
    bool fps_given = false;
    bool from_given = false;    // --from or --to given
    double from_pattern = 0.0;  // --from P
    double to_pattern = -1.0;   // --to P; negative: the end of the track
    int64_t frame_limit = 0;    // --frames N: end the show after N frames (0: no limit)
    bool frames_given = false;
    bool overwrite = false;  // --overwrite: a render may replace frame files already there
    int part_index = 0;      // --part I/N: the I-th (from 1) of N spans of the render
    int part_count = 0;      // 0: the whole span
    bool lossless = false;   // --codec ffv1 (true) or h264
    bool codec_given = false;
    std::string join_target;  // --join OUT SEGMENT...
    std::vector<std::string> join_segments;
    bool live = false;        // --live [SOURCE]: the music is a live input
    std::string live_source;  // its source ("": the monitor of the default output; "list": list them)
    double live_end = 30.0;   // --live-end SECONDS: silence that starts the closing
    bool live_end_given = false;
};

// The seed of a render without --seed: still repeatable, the same arguments
// give the same files.
const uint32_t DEFAULT_RENDER_SEED = 1;
// The most parts a render splits into.
const int MAX_PARTS = 100000;
// The part's number (from 1) that --part /N takes from a scheduler: a Slurm
// job array's task counted from the array's first index (SLURM_ARRAY_TASK_ID
// minus SLURM_ARRAY_TASK_MIN, plus 1; 1 when no first index is
// told), a Kubernetes indexed job's
// JOB_COMPLETION_INDEX (from 0) plus 1, or GNU parallel's PARALLEL_SEQ (from
// 1), the first of these set. 0 with a one-line reason in why when none is
// set or it does not fit count parts.
int scheduler_part_index(int count, std::string& why);

// Parses argv into options. Returns 0 on success; on an error writes one line
// and the usage to standard error and returns 2.
int parse_command_line(int argc, char** argv, Options& options);
const char* usage_text();
// After prepare_track: whether --bpm was given for a tracker module, which
// states its own tempo. Then writes the refusal and the usage to standard
// error, as for any option that does nothing in the mode given (status 2).
bool tempo_given_to_module(const Options& options);
// The usage followed by where the data files are looked for (--help).
const char* help_text();
// The options the command line gave (the settings dialog starts from them).
extern Options command_line;

// The whole program after parsing: dialog, start-up, loop, shutdown. Returns the exit code.
int run_show();
// `zirn --live list`: the audio server's capture sources on standard output.
int list_live_input_sources();
// `zirn --render TARGET`: the show rendered offline to BMP frames or a video.
int run_render(const Options& options);
// `zirn --join OUT SEGMENT...`: the parts of a split render checked against
// each other and joined into one video with the track's audio. Returns 0, or
// 1 after a message naming the part at fault.
int run_join(const Options& options);
// The frames of part index (from 1) of count of a span: whole frames, as
// even as they go, in order, none shared and none left out.
struct RenderSpan;
RenderSpan part_span(const RenderSpan& whole, int index, int count);
// What a video of the render records in its metadata so that its parts can be
// checked when they are joined: the program's version, the track's SHA-256,
// the tempo given, the seed, size, frame rate, codec settings, the whole
// span, and for a part its number and frames.
std::vector<std::pair<std::string, std::string>> render_tags(const Options& options, const RenderSpan& whole,
                                                             const RenderSpan& frames);
// Offline rendering's frame loop, shared by the BMP folder and video output.
struct RenderSpan;
struct FrameSink {
    // Told the span once the track's length is known, before the first frame
    // step; false ends the render as failed. Null: nothing to prepare.
    bool (*begin)(void* user, const RenderSpan& span) = nullptr;
    // Asked for each frame step of the span once its decisions are made; false
    // skips drawing it. Null: every frame of the span is drawn.
    bool (*wants)(void* user, int64_t index, const DirectorFrame& frame) = nullptr;
    // Given each drawn frame (the render target holds it; see read_frame);
    // false ends the render as failed.
    bool (*take)(void* user, int64_t index) = nullptr;
    void* user = nullptr;
};
// The frame steps a render covers: first..last inclusive (last < first: none).
struct RenderSpan {
    int64_t first = 0;
    int64_t last = -1;
};
RenderSpan render_span(const Options& options, double track_ms);
// The open track's samples a video of duration_s seconds from from_ms on
// carries: a pointer into music_samples and the frames there are (fewer
// where the track ends first).
void track_span(double from_ms, double duration_s, const int16_t*& samples, int64_t& frames);
// The memory a render takes, with a margin: resident, on Mesa's llvmpipe,
// 213 MB at 1024x1024 and 262 MB at 2048x2048 (about 200 MB for the
// program, its data and the GL driver, 16 bytes a pixel for the render
// target, the glow's buffers and the frame read back); a video adds its
// queue of frames for ffmpeg, 19 bytes a pixel (ffmpeg's own memory comes
// on top).
const double RENDER_BASE_BYTES = 200e6;
const double RENDER_BYTES_PER_PIXEL = 20.0;
const double RENDER_VIDEO_BYTES_PER_PIXEL = 39.0;
uint64_t render_memory_bytes(int width, int height, bool video);
// Milliseconds of music at frame step index (exact: index x fps_den / fps_num seconds).
double frame_time_ms(int64_t index, int64_t fps_num, int64_t fps_den);
// Start-up without dialog or sound device, then every frame step from 0 to the
// span's end: analysis and director always, drawing only inside the span.
// Returns 0; 1 when the sink failed; 2 when the track refused an option given
// for it (nothing drawn); 130 when interrupted (Ctrl+C), after the frames
// drawn so far went to the sink.
int render_frames(const Options& options, const FrameSink& sink);
// SIGINT, SIGTERM and SIGHUP raise quit_requested instead of killing the
// process (while the error box is up they end it with the box's status).
void install_quit_signals();
// Start-up order: settings, dialog, window, noise textures, seed, font, loading screen.
void start_up();
// Dialog of the settings; returns 1 for Run, 0 for Exit, -1 when it cannot be shown.
int settings_dialog();
// The state the dialog opens in for the given settings: the check boxes as
// given, the radio button of the size when it is one of the three, else none.
DialogButtons initial_dialog_buttons(bool fullscreen_on, bool loop_on, int width, int height);
// Run: fullscreen and loop from their check boxes; the radio buttons tested in
// the order 640x480, 800x600, 1024x768, each checked one setting the size, so
// the last checked wins and with none checked the size stays.
void apply_run_rules(const DialogButtons& buttons, bool& fullscreen_on, bool& loop_on, int& width, int& height);
// Main loop: one message per pass, a frame when the queue is empty. Returns at quit.
void run_main_loop();
// With ZIRN_FRAME_LOG set, one line per frame shown into that file (app/frame_log.cpp).
void log_frame();
void close_frame_log();

// The show's start-up once the window is open, the same live and offline:
// the noise textures (made before seeding, so their texels never change),
// the seed, the font and the first loading screen.
void start_show_graphics(uint32_t seed);
// The rest of the start-up: the object lists, the ramp texture and the
// pictures, then the track (on the sound device, or offline on a clock the
// caller sets). False when the track refuses an option given for it
// (tempo_given_to_module has said so): nothing was started, status 2.
bool start_show(const Options& options, bool offline);
// One frame step of the show. The two times: pattern time is the music clock
// (1.0 = one pattern of 16 beats) as the script reads it (another track's
// length stretches the script's middle); warped time is the randomly paced clock the
// director and the scenes run on.
struct ShowStep {
    float pattern_time = 0.0f;
    float warped_time = 0.0f;
    DirectorFrame frame;
};
// Clock, analysis, warp and the director's decisions; draws nothing.
void decide_show_step(ShowStep& step);
// The decided step drawn: the director's frame, the logo overlay and, while it
// is on, the info overlay.
void draw_show_step(const ShowStep& step);
// One live frame: decide_show_step and draw_show_step.
void run_frame();

intptr_t window_proc(WindowHandle window, uint32_t message, uintptr_t wparam, intptr_t lparam);
float integer_part(float x);
// The clock and the seek the paging keys use: music_time and seek_music unless
// a test points them elsewhere to watch the seeks. Written only by tests.
extern float (*key_music_time)();
extern int (*key_seek_music)(float pattern_time);
