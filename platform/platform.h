// The platform layer, the lowest of the program: everything the show asks of
// the operating system. Window, GL context, message queue, clock and message
// box (our stand-in for the desktop interfaces the show was written against),
// the process-wide services (fatal errors, the quit counter, the frame size)
// and the sound library; the settings dialog's window, the outline glyphs,
// picture decoding, child programs and folders. Built on SDL2, GTK, FreeType,
// libjpeg, libmpg123 and kissfft on Linux (sources in platform/), on Win32,
// WGL, WIC and the multimedia interfaces on Windows (platform/win32/).
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

// The window and context handles of the backend. On Windows they are the
// system's own HWND and HGLRC, and the message and key codes below are the
// system's own macros (the build defines NOMINMAX).
#ifdef _WIN32
#include <windows.h>
using WindowHandle = HWND;
using GlContextHandle = HGLRC;
#elif defined(__EMSCRIPTEN__)
// The browser: the page's one canvas and its WebGL context (platform/web/).
struct WebCanvas;
using WindowHandle = WebCanvas*;
using GlContextHandle = intptr_t;
#else
#include <SDL2/SDL.h>  // SDL_Window, SDL_GLContext
using WindowHandle = SDL_Window*;
using GlContextHandle = SDL_GLContext;
#endif

#ifndef _WIN32
// Message codes the window procedure sees (values of the desktop API the show
// was written for, so key tables keep their numbers).
enum : uint32_t {
    WM_DESTROY = 0x0002,
    WM_CLOSE = 0x0010,
    WM_QUIT = 0x0012,
    WM_KEYDOWN = 0x0100,
    WM_KEYUP = 0x0101,
    WM_CHAR = 0x0102,
    WM_SYSKEYDOWN = 0x0104,
    WM_SYSKEYUP = 0x0105,
    WM_SYSCHAR = 0x0106,
};

// Virtual-key codes carried by WM_KEYDOWN. Letters carry their upper-case
// ASCII code, digits their ASCII code.
enum : uint32_t {
    VK_BACK = 0x08,
    VK_TAB = 0x09,
    VK_CLEAR = 0x0C,
    VK_RETURN = 0x0D,
    VK_SHIFT = 0x10,
    VK_CONTROL = 0x11,
    VK_MENU = 0x12,
    VK_ESCAPE = 0x1B,
    VK_SPACE = 0x20,
    VK_PRIOR = 0x21,
    VK_NEXT = 0x22,
    VK_END = 0x23,
    VK_HOME = 0x24,
    VK_LEFT = 0x25,
    VK_UP = 0x26,
    VK_RIGHT = 0x27,
    VK_DOWN = 0x28,
    VK_INSERT = 0x2D,
    VK_DELETE = 0x2E,
    VK_NUMPAD0 = 0x60,
    VK_NUMPAD6 = 0x66,
    VK_NUMPAD9 = 0x69,
    VK_DECIMAL = 0x6E,
    VK_F1 = 0x70,
    VK_F4 = 0x73,
    VK_F10 = 0x79,
    VK_F11 = 0x7A,
};
#endif

// One queued window message.
struct Message {
    uint32_t message = 0;
    uintptr_t wparam = 0;
    intptr_t lparam = 0;
};

// The window procedure: every dispatched message goes through it.
using WindowProc = intptr_t (*)(WindowHandle window, uint32_t message, uintptr_t wparam, intptr_t lparam);

// Window state, written only by open_window and close_window.
extern WindowHandle main_window;
extern GlContextHandle gl_context;
extern int depth_bits;         // depth bits of the render target actually obtained
extern uint32_t frame_buffer;  // GL framebuffer object the show renders into (0 before open)
// The GL texture that holds its colour (0 before open): a whole frame can be
// written straight into it with glTexSubImage2D, which costs a copy where an
// added full-screen quad costs a fill on a software renderer.
extern uint32_t frame_texture;
extern int frame_width;  // size of that render target in pixels
extern int frame_height;

// Bits of the window's own buffers as the desktop gave them: the default
// framebuffer the render target is shown in, not the render target itself.
struct BufferBits {
    int red = 0;
    int green = 0;
    int blue = 0;
    int alpha = 0;
    int depth = 0;
    int stencil = 0;
};
// Written only by open_window (zero until a context is current) and close_window.
extern BufferBits window_bits;

// Milliseconds open_window waits before drawing anything (1000 for the show;
// tests and offline rendering set 0 before opening). Written by callers of open_window.
extern int window_settle_ms;

// Opens the one window with a compatibility GL context current on the calling
// thread and its render target bound for drawing and reading, and sets the
// frame size (screen_width, screen_height) to the render target's.
// Windowed: a window of width x height that can be resized and maximised
// (a size of 0: opened maximised), the picture at its drawable's pixels
// (width x height where nothing changes it, as for offline rendering).
// Fullscreen: a window over the whole display, with or without a window
// manager, the picture height pixels high at the display's aspect (0: the
// display's own pixels), scaled to fill it. Returns null on any failure,
// leaving what was made for close_window.
WindowHandle open_window(bool fullscreen, int width, int height, int color_bits, int depth_request, const char* title,
                         int x, int y, WindowProc proc);
// Presents the render target, scaled to fill the window, and binds it again.
// When the window's drawable changed size (resized, maximised, moved to a
// scaled display), the render target and the frame size follow it for the
// next frame.
void swap_buffers();
// Switches the open window between fullscreen and windowed (F11); the render
// target and the frame size follow at once. The way back to windowed puts the
// window where and as large as it was.
void set_window_fullscreen(bool on);
// Undoes open_window; safe on a partly opened window and when nothing is open.
void close_window();
// True when a display is there to open a window on, or SDL_VIDEODRIVER was set on purpose.
bool display_available();

// Message queue, one message per call. Returns false when the queue is empty.
// WM_QUIT is delivered only after every other pending message.
bool peek_message(Message& message);
// Passes a message to the window procedure given to open_window.
intptr_t dispatch_message(const Message& message);
void post_message(uint32_t message, uintptr_t wparam, intptr_t lparam);
void post_quit_message(int exit_code);
// Default handling: WM_CLOSE destroys the window (WM_DESTROY reaches the
// procedure), Alt+F4 (WM_SYSKEYDOWN with VK_F4) closes it.
intptr_t def_window_proc(WindowHandle window, uint32_t message, uintptr_t wparam, intptr_t lparam);
#if !defined(_WIN32) && !defined(__EMSCRIPTEN__)
// Virtual-key code of an SDL key, 0 when the show has no code for it. The
// keypad follows NumLock as the desktop applied it (keypad_digits: the key
// typed its digit): on, its digits are VK_NUMPAD0..9 and its point VK_DECIMAL;
// off (or Shift held over NumLock), they are the keys printed under them
// (9 Page Up, 3 Page Down, 7 Home, 1 End, 8/2/4/6 the arrows, 5 VK_CLEAR,
// 0 Insert, point Delete). SDL's own NumLock modifier is not used: on X it
// can start out the wrong way round.
uint32_t virtual_key_from_sdl(SDL_Keycode key, bool keypad_digits);
// Message kind of a key going down or up with the modifiers held: with Alt
// held (and for F10 and the Alt key itself) the system-key kinds, which the
// window procedure leaves to the default handling.
uint32_t key_message_kind(uint32_t virtual_key, uint16_t modifiers, bool down);
#endif

// High-resolution clock and sleep.
uint64_t performance_counter();
uint64_t performance_frequency();
void sleep_ms(int milliseconds);

// Modal error box with the error icon; skipped where there is no screen to
// show it on and after use_hidden_window.
void show_error_box(const char* caption, const char* text);
// Offline work (rendering to files): the next window is made but never shown
// and error boxes are skipped (standard error has their text). Call before open_window.
void use_hidden_window();
// Makes the folder; true when it was made or already is a folder. On failure
// errno says why (ENOTDIR when something other than a folder has the name).
bool make_folder(const char* path);

#ifdef __EMSCRIPTEN__
// ---- The page (browser build, platform/web/page.cpp) ----

// A parameter of the page's address (?seed=7&t=9.0&mode=640x480); empty when
// the address has none of that name.
std::string page_parameter(const char* name);
// True when the address names the parameter, with or without a value (?bench).
bool page_has_parameter(const char* name);
// From now on runs step once for every picture the browser shows
// (requestAnimationFrame); the caller then returns to the browser.
void run_page_loop(void (*step)());
// Ends the steps; the page shows that the show ended.
void stop_page_loop();
// A still is drawn and shown: its RGBA pixels, the bottom row first, kept
// by the page for whoever asks (tests; the page's save button).
void page_still_ready(const uint8_t* rgba, int width, int height);
// A PNG of RGBA pixels (the bottom row first) offered to the person as a download named name.
void page_save_png(const uint8_t* rgba, int width, int height, const char* name);
// Hands the page a report as JSON (Module.zirnReport; the page's
// zirnReportReady is called with its name): the track's findings, the
// frame timings of ?bench.
void page_report(const char* name, const char* json);
#endif

// ---- Process-wide services ----

// Raised (never lowered) by the main loop on WM_QUIT, by Escape, by SIGINT and
// SIGTERM and by the end of the music (on the audio thread); any non-zero
// value ends the main loop and the offline render.
extern std::atomic<int32_t> quit_requested;

// The frame size: the size of the render target in pixels, which everything
// sized by the frame reads afresh each frame. Written by the program's
// start-up (the command line, the settings dialog) with the size it asks
// for before the window opens; from then on only by the window (open_window,
// swap_buffers, set_window_fullscreen), which sets the size it draws at.
extern int screen_width;
extern int screen_height;

// Shows the text in a box captioned "ZIRN" and on standard error as
// "ZIRN: <text>", closes the window and exits: with code 0 in the show, as
// fatal_exit says in the tools.
[[noreturn]] void fatal_error(const char* text);
// How fatal_error ends the process. The show keeps the defaults. The tools
// (--render, --analyse) run from scripts: no box to wait on, exit status 1,
// and a cleanup that takes away their partial output, run once before the
// window closes. Written by the tools as they start and as their output grows.
struct FatalExitRules {  // not FatalExit: a Win32 function has that name
    int status = 0;
    bool box = true;
    void (*cleanup)(void* user) = nullptr;
    void* user = nullptr;
};
extern FatalExitRules fatal_exit;
// For the quit signals' handler (async-signal-safe): while fatal_error's box
// is up, ends the process at once with fatal_exit's status, the status
// answering the box gives (fatal_error runs the cleanup before the box, so
// nothing is left to do); otherwise returns and the signal raises
// quit_requested as usual.
void end_if_error_box_up();
// The memory the program can have at most, in bytes: the machine's memory
// and swap, or less where the process's address space is limited. 0 when
// the system does not say.
uint64_t memory_limit_bytes();
// The text with every control byte (below 0x20, and 0x7f) written as \xNN,
// for file names and other outside text on a terminal or in a box. Other
// bytes, UTF-8 included, stay as they are.
std::string printable_text(const std::string& text);
// Fixes the C library's threshold for serving allocations from their own
// mappings at 256 KB, and the free memory a heap keeps at its top at 8 MB;
// called once first thing in main. glibc raises that
// threshold (up to 32 MB) each time such a block is freed; after one
// depth-of-field shot (about 6 MB of buffers at 640x480) every frame-sized
// buffer then came from the heap, and the heap kept its high-water mark: the
// resident size grew by several MB over an hour. Fixed, each large buffer is
// unmapped when freed. No effect where the C library has no such threshold.
void settle_allocator();
// Ends the program through fatal_error when a GL error is pending.
void check_gl_error();
// Name of a GL error code ("GL_INVALID_ENUM", ..., "UNKNOWN GL_ERROR").
const char* gl_error_text(uint32_t code);

// ---- Data files ----
// The show names its files "data/metal.jpg" and so on. The folder standing for
// "data/" is the first of these that exists (one folder for every file, so a
// person's own set is never mixed with another):
//   1. data/ in the working folder;
//   2. the folder named by the ZIRN_DATA environment variable;
//   3. share/zirn/data beside the program's own installation prefix, found
//      from the executable's path (so a moved installation still works);
//   4. the source tree's data/, only for a program run from its build tree.

// The folders that may stand for "data/", in search order, worked out afresh
// on each call (the working folder and the environment may change between
// calls). Places that do not apply (ZIRN_DATA unset, a program outside its
// build tree) are left out; the working folder's own shows as "./data".
std::vector<std::string> data_places();
// The path to open for a show file named "data/<rest>": <rest> inside the
// first existing place, or the name unchanged when none exists or the name
// does not start with "data/" (a file the user named, a test fixture).
std::string data_file_path(const char* name);
// The text for a data file that cannot be found: "<name> not found" alone when
// the working folder's data/ was the one searched, else followed by where it
// looked, for example "data/metal.jpg not found (looked in /opt/zirn/share/zirn/data)".
std::string data_not_found_text(const char* name);
// How messages name a show file: "<name>" when the working folder's data/
// stands for "data/" (or the name is not a show file's), else followed by the
// folder that did, e.g. "data/metal.jpg (in /opt/zirn/share/zirn/data)".
std::string data_file_label(const char* name);
// Opens a show file for reading through the search above (any other name as
// given). On failure returns null and writes into message (size bytes) what
// the show ends with: data_not_found_text when nothing is there, otherwise
// data_file_label and the system's reason, e.g. "<name>: Permission denied"
// or "<name> (in <folder>): Is a directory".
FILE* open_data_file(const char* name, char* message, size_t size);
// Absolute path of the running program, empty when the system cannot say.
// The only place that asks the operating system for it.
std::string executable_path();

// The show's one random source: the C library's generator reduced to its low
// 15 bits, 0..32767 on every platform, so a seed gives the same designs,
// noise and pacing everywhere. Seeded once by the start-up; drawn from by the
// noise textures, the object designs and the director.
void seed_random(uint32_t seed);
int random_15();

// ---- The sound library ----
// Our small sound library: the FSOUND calls the music module makes, on top of
// libmpg123 (decoding), SDL2 audio (output) and kissfft (the spectrum) on
// Linux, the Audio Compression Manager, WASAPI or waveOut and an FFT of our
// own on Windows, with the same clock, spectrum and notifications on both.
// One stream plays at a time on one channel; the whole track is decoded to
// 16-bit stereo at 44100 Hz when the stream opens, so the audio thread never
// waits on the decoder.

struct FSOUND_STREAM;   // an open stream over a decoded track
struct FSOUND_DSPUNIT;  // a DSP unit; only the FFT unit exists

// Stream notification: data is null for the end of the stream, non-null for a
// sync point. Runs on the audio thread. The result is ignored.
typedef signed char (*FSOUND_STREAMCALLBACK)(FSOUND_STREAM* stream, void* data, int length, int user);

// Output types. Only the default output exists; every type opens it.
enum : int {
    FSOUND_OUTPUT_DSOUND = 2,
};

// Initialisation flags (accepted; VU levels are always accurate here).
enum : unsigned int {
    FSOUND_INIT_ACCURATEVULEVELS = 0x8,
};

// Stream modes. The sample-format bits describe raw PCM data and do not change
// how an MP3 plays: it plays in its own channels, 16-bit, at the mixing rate.
enum : unsigned int {
    FSOUND_LOOP_NORMAL = 0x2,
    FSOUND_16BITS = 0x10,
    FSOUND_MONO = 0x20,
    FSOUND_SIGNED = 0x100,
    FSOUND_NORMAL = FSOUND_16BITS | FSOUND_MONO | FSOUND_SIGNED,
    FSOUND_LOADMEMORY = 0x8000,
    FSOUND_MPEGACCURATE = 0x20000,
};

// Channel argument of the play call: let the library pick the channel.
enum : int {
    FSOUND_FREE = -1,
};

// Error codes, as FSOUND_GetError reports them.
enum : int {
    FSOUND_ERR_NONE = 0,
    FSOUND_ERR_BUSY = 1,           // call not allowed after FSOUND_Init
    FSOUND_ERR_UNINITIALIZED = 2,  // FSOUND_Init was not called
    FSOUND_ERR_INIT = 3,           // the output device could not be opened
    FSOUND_ERR_ALLOCATED = 4,
    FSOUND_ERR_PLAY = 5,
    FSOUND_ERR_OUTPUT_FORMAT = 6,
    FSOUND_ERR_COOPERATIVE_LEVEL = 7,
    FSOUND_ERR_CREATE_BUFFER = 8,
    FSOUND_ERR_FILE_NOT_FOUND = 9,
    FSOUND_ERR_FILE_FORMAT = 10,  // empty, or not MPEG audio
    FSOUND_ERR_FILE_BAD = 11,
    FSOUND_ERR_MEMORY = 12,
    FSOUND_ERR_VERSION = 13,
    FSOUND_ERR_INVALID_PARAM = 14,
    FSOUND_ERR_NO_EAX = 15,
    FSOUND_ERR_CHANNEL_ALLOC = 16,  // no free channel
    FSOUND_ERR_RECORD = 17,
    FSOUND_ERR_MEDIAPLAYER = 18,
};

float FSOUND_GetVersion();
signed char FSOUND_SetOutput(int output_type);
signed char FSOUND_SetDriver(int driver);
signed char FSOUND_Init(int mix_rate, int max_software_channels, unsigned int flags);
int FSOUND_GetError();
void FSOUND_Close();

// With FSOUND_LOADMEMORY, name_or_data is the file's image in memory and length
// its size in bytes (the image must outlive the stream); otherwise it is a file
// name. Returns null with FSOUND_ERR_FILE_FORMAT for data that is not MP3,
// SOUND_ERR_TOO_LONG for a track past SOUND_MAX_TRACK_FRAMES and
// FSOUND_ERR_MEMORY when memory runs out.
FSOUND_STREAM* FSOUND_Stream_OpenFile(const char* name_or_data, unsigned int mode, int length);
signed char FSOUND_Stream_SetEndCallback(FSOUND_STREAM* stream, FSOUND_STREAMCALLBACK callback, int user);
signed char FSOUND_Stream_SetSynchCallback(FSOUND_STREAM* stream, FSOUND_STREAMCALLBACK callback, int user);
// Returns the channel, or -1 on failure.
int FSOUND_Stream_PlayEx(int channel, FSOUND_STREAM* stream, FSOUND_DSPUNIT* dsp, signed char start_paused);
signed char FSOUND_SetPaused(int channel, signed char paused);
// The audible position in milliseconds.
int FSOUND_Stream_GetTime(FSOUND_STREAM* stream);
// Moves the play position; positions before 0 or past the end are clamped.
signed char FSOUND_Stream_SetTime(FSOUND_STREAM* stream, int milliseconds);
signed char FSOUND_Stream_Close(FSOUND_STREAM* stream);

FSOUND_DSPUNIT* FSOUND_DSP_GetFFTUnit();
signed char FSOUND_DSP_SetActive(FSOUND_DSPUNIT* unit, signed char active);
// 512 magnitudes of the 1024 mixed samples that end at the audible position,
// bin k at k x 44100 / 1024 Hz, each scaled by SPECTRUM_GAIN and clamped to
// 0..1. All zero while the FFT unit is inactive. Valid until the next call.
float* FSOUND_DSP_GetSpectrum();
// The same spectrum at another position of the stream on the channel, in
// milliseconds of the track (wrapped into a looping one, clamped to the ends
// of another): that of the 1024 samples ending at the nearest sample frame.
// All zero while the FFT unit is inactive or no stream is on the channel.
float* sound_spectrum_at_ms(double ms);
// The audible position of the stream on the channel in milliseconds, with
// its fraction (0 when none plays).
double sound_channel_position_ms();

// Scale of the spectrum magnitudes (after the 2/1024 normalisation). The show's
// beat thresholds (band 0 is 16 bins and must sum above 7) are tuned against it.
extern const float SPECTRUM_GAIN;
// The gain the spectrum uses: SPECTRUM_GAIN until a track's own is set (0 or
// less restores it). Kept across streams.
void sound_set_spectrum_gain(float gain);
float sound_spectrum_gain();

// ---- Our additions, not among the FSOUND calls ----

// Output with no device: after FSOUND_Init the positions of streams move only
// through sound_set_position_ms, exactly and repeatably (offline rendering,
// the analysis tool, tests).
enum : int {
    SOUND_OUTPUT_MANUAL = 0x100,
};
// Sets the audible position of a stream on the manual output; the same
// clamping as FSOUND_Stream_SetTime. Milliseconds may have a fraction.
void sound_set_position_ms(FSOUND_STREAM* stream, double milliseconds);
// Length of the decoded track in milliseconds and in sample frames.
double sound_stream_length_ms(const FSOUND_STREAM* stream);
int64_t sound_stream_length_frames(const FSOUND_STREAM* stream);
// The audible position in sample frames (fractional while playing).
double sound_stream_position_frames(FSOUND_STREAM* stream);
// The interleaved stereo samples of the decoded track (length frames x 2).
const int16_t* sound_stream_samples(const FSOUND_STREAM* stream);
// The SHA-256 of the bytes the track was read from (as file_digest gives
// it), taken as they were read: a pipe is never read twice for it.
std::string sound_stream_digest(const FSOUND_STREAM* stream);
// Replaces SOUND_MAX_TRACK_FRAMES for the streams opened afterwards (tests of
// the refusal without an hour of audio); 0 restores it.
void sound_set_max_track_frames(int64_t frames);
// Replaces what FSOUND_GetVersion reports (tests of the version check); 0 restores it.
void sound_set_reported_version(float version);
// The mixing rate every stream is decoded to, in Hz.
enum : int {
    SOUND_MIX_RATE = 44100,
};
// The longest track a stream holds: one hour at the mixing rate (635 MB of
// decoded samples). Whatever its header claims, a track is decoded until its
// data end; one that goes on past this is refused with SOUND_ERR_TOO_LONG.
const int64_t SOUND_MAX_TRACK_FRAMES = (int64_t)3600 * SOUND_MIX_RATE;
// Our error codes, beside the FSOUND ones (FSOUND_GetError reports them).
// FSOUND_ERR_MEMORY stays for memory that ran out, FSOUND_ERR_FILE_FORMAT for
// data that is not a track in any format the build reads.
enum : int {
    SOUND_ERR_TOO_LONG = 0x100,    // longer than SOUND_MAX_TRACK_FRAMES
    SOUND_ERR_NO_AUDIO = 0x101,    // a media file with no audio in it
    SOUND_ERR_CODEC = 0x102,       // audio in a form the build cannot decode
    SOUND_ERR_NEEDS_SEEK = 0x103,  // a pipe or device holding a format that must be read out of order
    SOUND_ERR_READ = 0x104,        // the file could not be read (errno says why)
    SOUND_ERR_TOO_BIG = 0x105,     // a tracker module larger than SOUND_MAX_MODULE_BYTES
};
// The largest tracker module read: modules are read whole before they play.
const int64_t SOUND_MAX_MODULE_BYTES = (int64_t)256 << 20;
// Opens a stream over a track read once from an open file, from its start in
// pieces: a regular file, a pipe or a device alike (the file is not closed).
// The mode is FSOUND_Stream_OpenFile's, without FSOUND_LOADMEMORY. Returns
// null with the error FSOUND_GetError reports (and errno kept for SOUND_ERR_READ).
FSOUND_STREAM* sound_stream_open_file(FILE* file, unsigned int mode);
// A tracker module's rows as it plays them, with its speed and tempo changes,
// pattern breaks and position jumps: where each row begins, in milliseconds
// of the track, and its number in its pattern (a pattern starts on row 0).
// rows_per_beat is what the module states (libopenmpt's tempo estimate counts
// that many rows a beat; 4 for MOD and XM, which state none).
struct ModuleRows {
    std::vector<double> row_ms;  // ascending
    std::vector<int> row;        // the same length as row_ms
    int rows_per_beat = 4;
};
// Null for a track that is no tracker module.
const ModuleRows* sound_stream_rows(const FSOUND_STREAM* stream);
// Whether stream plays on from its start when it ends.
void sound_stream_set_loop(FSOUND_STREAM* stream, bool loop);
// Whether a track is analysed as the difference of its channels rather than
// their sum: modules whose channels play in opposite phase (a tracker's
// surround mode) cancel in the sum, to -90 dB where the left and right
// channels each play at -25 dB. The sum is kept unless it is more than 20 dB
// under the difference: a song mixed wide (instruments panned to the sides,
// reverb, a pad spread in opposite phase) often has a difference as strong as
// its sum or stronger, but its kick and bass sit in the middle, which the
// difference cancels. One channel alone gives both alike. A stream decides this once
// as it opens, for its spectrum; the tempo and gain pre-pass decide on the
// same samples by the same rule. Interleaved stereo, frames frames.
bool channels_in_opposite_phase(const int16_t* stereo, int64_t frames);

// ---- Live input ----
// What the desktop plays (the monitor of the default output) or a capture
// source such as a line input, taken from the audio server through its own
// client library: PulseAudio, or PipeWire's PulseAudio service; on Windows
// the default output's loopback or a capture device through WASAPI. Mono at
// SOUND_MIX_RATE, kept for LIVE_INPUT_HELD_FRAMES.

// The name that stands for the monitor of the default output.
extern const char* const LIVE_DEFAULT_SOURCE;  // "@DEFAULT_MONITOR@"
// The frames the input holds, newest last: about 11.9 s.
const int64_t LIVE_INPUT_HELD_FRAMES = (int64_t)1 << 19;

struct LiveSource {
    std::string name;         // what --live takes
    std::string description;  // the server's words for it
    bool monitor = false;     // the monitor of an output: what that output plays
    bool is_default = false;  // the monitor of the default output (the one --live takes alone)
};
// The audio server's capture sources. False with why ("no audio server ...")
// when no server answers; a server is never started for it.
bool list_live_sources(std::vector<LiveSource>& sources, std::string& why);
// Starts capturing source (LIVE_DEFAULT_SOURCE or empty: the monitor of the
// default output) with a latency of about 6 ms asked of the server. False
// with why: no audio server, no such source, the server refused.
bool open_live_input(const char* source, std::string& why);
// Stops capturing; safe when nothing is open.
void close_live_input();
// Frames captured since open_live_input: the index of the newest frame + 1.
int64_t live_input_frames();
// Mono samples, (left + right) / 2 in -1..1, of frames from .. from + count - 1;
// frames not captured yet or no longer held read as 0.
void live_input_read(int64_t from, int count, float* out);
// When a frame reached the source, on the performance_counter clock: from the
// capture latency the server reports (its source's and the stream's),
// smoothed over the callbacks. 0 before the first frame arrived.
uint64_t live_input_frame_ticks(int64_t frame);
// The capture latency the server reported last, in milliseconds (-1 none yet).
double live_input_latency_ms();
// False once the server ended the stream or the connection (it stopped, the
// source went away): no more frames will come.
bool live_input_running();
// The source actually captured (the default resolved to its name).
std::string live_input_source();

// The spectrum of FFT window values as FSOUND_DSP_GetSpectrum forms it: 512
// magnitudes, scaled by 2/1024 and gain, each clamped to 1.
void spectrum_of_samples(const float* window_1024, float gain, float* spectrum_512);
// The same at gain 1 without the clamp: the raw magnitudes.
void raw_spectrum_of_samples(const float* window_1024, float* spectrum_512);

// ---- The settings dialog ----

// The dialog's buttons as Run reads them.
struct DialogButtons {
    bool mode_640x480 = false;
    bool mode_800x600 = false;
    bool mode_1024x768 = false;
    bool fullscreen = false;
    bool loop = false;
};
// Shows the settings dialog (display mode, fullscreen, loop; Run and Exit)
// with its buttons as given and waits for it. On Run the buttons hold their
// state at that moment. Returns 1 for Run, 0 for Exit (also Escape and the
// close box), -1 when the dialog cannot be shown.
int run_settings_dialog(DialogButtons& buttons);

// ---- Outline glyphs ----

// What the outline font records of each glyph, in em units.
struct GlyphMetrics {
    float gmfBlackBoxX = 0.0f;
    float gmfBlackBoxY = 0.0f;
    float gmfptGlyphOriginX = 0.0f;
    float gmfptGlyphOriginY = 0.0f;
    float gmfCellIncX = 0.0f;  // horizontal advance in em units
    float gmfCellIncY = 0.0f;
};
// Character codes of the glyphs made: 0 to 254 (the list of 255 stays empty).
enum : int { OUTLINE_GLYPH_COUNT = 255 };
// Compiles display lists list_base + 0 to 254 with the glyphs of a heavy Arial
// (or the nearest face the system has) as solid polygons in em units, the
// front face at z = 0 and extruded 0.2 em towards -z; each list moves the
// position on by the glyph's advance. Fills metrics[0..254] for the glyphs
// found; missing glyphs get empty lists and leave their metrics alone. The GL
// context of the window must be current.
void build_outline_glyphs(uint32_t list_base, GlyphMetrics* metrics);

// ---- Fourier transform ----

// One complex bin of a spectrum.
struct FftBin {
    float r = 0.0f;
    float i = 0.0f;
};
// A transform of n real values, n even (a power of two on Windows).
struct RealFft;
RealFft* real_fft_new(int n);
// The n/2 + 1 bins of the spectrum of n real values, unnormalised: bin k is
// the sum of input[t] e^(-2 pi i k t / n).
void real_fft_run(RealFft* fft, const float* input, FftBin* output);
void real_fft_free(RealFft* fft);

// ---- Pictures ----

// The largest side a JPEG picture can have.
enum : int { PICTURE_MAX_SIDE = 65500 };
// Decodes a JPEG picture file into width x height x 3 bytes (R, G, B, the
// top row first) from new[]. Every failure ends the program through
// fatal_error with a message naming the file: "<file> not found" when it
// cannot be opened, "<label>: <why>" (data_file_label) when its data cannot be decoded (damaged
// or cut short included) and when a side is above max_side, which is checked
// before the pixels are allocated.
uint8_t* decode_picture(const char* file, int max_side, int& width, int& height);
// The same without ending the program: returns null and writes what went
// wrong into message (size bytes), naming the file. Not reentrant.
uint8_t* read_picture(const char* file, int max_side, int& width, int& height, char* message, size_t size);

// ---- Child programs ----

// A program fed through a pipe on its standard input. Written only by the calls below.
struct ChildProgram {
    intptr_t process = 0;  // the running child (process id or handle), 0 when none
    intptr_t input = -1;   // our end of its input pipe (descriptor or handle), -1 when closed
};
// Starts the program args[0] (searched on the PATH) with the arguments as
// they are, never through a shell; its standard input reads what
// write_to_child sends, its standard output is discarded and its standard
// error goes to the file error_path. On failure says why in one line (the
// text begins "not found" when there is no such program) and returns false.
bool start_child(ChildProgram& child, const std::vector<std::string>& args, const char* error_path, std::string& why);
// Bytes the pipe to a child holds before a write waits for the child to read:
// a whole 640x480 frame of three bytes a pixel. A request the system caps
// gets the largest size it grants.
const int CHILD_PIPE_BYTES = 1 << 20;
// Writes every byte; false when the child no longer reads (a dead child
// shows up here, never as a signal to us).
bool write_to_child(ChildProgram& child, const void* data, size_t bytes);
// Ends its input and waits for it. Returns its exit status, or -1 when it was
// ended otherwise (*signal_number then says by what where the system tells).
// The wait is bounded: once quit_requested reaches quit_level (a quit signal
// came), the child is ended at once (kill_child) and CHILD_ENDED_BY_QUIT
// comes back.
int wait_for_child(ChildProgram& child, int* signal_number, int32_t quit_level = 1);
const int CHILD_ENDED_BY_QUIT = -2;
// This program's process id, for names of temporary files.
long current_process_id();
// Makes a new empty file in the system's temporary folder, its name starting
// with prefix; false when it cannot.
bool make_temporary_file(const char* prefix, std::string& path);
// Renames from to to, replacing a file of that name.
bool replace_file(const char* from, const char* to);
// Renames from to to only where no file of that name is (false with errno
// EEXIST otherwise), in one step where the file system can: a file that
// turns up under the name meanwhile is never replaced.
bool rename_new_file(const char* from, const char* to);
// The SHA-256 of a file's bytes as 64 lower-case hex digits: what tells one
// track from another when the parts of a render are joined. False when the
// file cannot be read whole.
bool file_digest(const char* path, std::string& digest);
// The same over bytes as they come: begun, given the bytes in order, ended.
struct Sha256State;
Sha256State* sha256_begin();
void sha256_add(Sha256State* state, const void* data, size_t bytes);
// The digest as 64 lower-case hex digits ("" when the system's hash failed);
// frees the state.
std::string sha256_end(Sha256State* state);
// Ends the child at once (it gets no chance to finish its output), from any
// thread; its input stays open and wait_for_child reaps it. Nothing happens
// when none runs.
void kill_child(const ChildProgram& child);
