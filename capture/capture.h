// Frame capture: screenshots and depth-of-field shots written as 24-bit BMP files.
#pragma once

#include "platform/platform.h"  // ChildProgram

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

// Written only by take_screenshot and take_focus_shot.
extern int screenshot_count;
extern int focus_shot_count;

void take_screenshot();
void take_focus_shot();

// The whole frame last drawn, from the show's render target (bound for reading
// between frames): screen_width x screen_height pixels of three bytes, bottom
// row first, rows unpadded; red, green, blue, or with bgr set blue, green, red.
// The pixel-store state is saved and restored around the read. Screenshots,
// depth-of-field shots and offline BMP frames read through here; offline
// video reads four bytes a pixel, the render target's own layout, with
// render's read_frame_rgba.
void read_frame(uint8_t* rows, bool bgr);

// Writes a 24-bit BMP of width x height pixels from tightly packed rows of
// width x 3 bytes, bottom row first, each pixel blue, green, red (the file pads
// rows to 4 bytes where the width needs it). With exclusive set an existing
// file is never replaced (errno is then EEXIST). Returns false when the file
// cannot be created or written whole; a file cut short is removed again.
bool write_bmp(const char* path, int width, int height, const uint8_t* bgr_rows, bool exclusive);

// The depth-of-field blur of take_focus_shot: rgb rows (red, green, blue) and
// window depths (0 near, 1 far), both bottom row first, into bgr rows (blue,
// green, red). Each pixel is spread over a disc of radius 1 (sharp, depth
// 0.9507) to 9 (near), edges piling onto the border pixels.
void focus_blur(const uint8_t* rgb, const float* depth, int width, int height, uint8_t* bgr);

// The thread that feeds a video's frames to ffmpeg and the frames queued for
// it (capture/video.cpp).
struct VideoWriter;

// A video being written by the ffmpeg program from raw RGB frames.
struct VideoPipe {
    ChildProgram child;  // ffmpeg while it runs
    int width = 0;
    int height = 0;
    std::string final_path;         // the name asked for, written only on success
    std::string temp_path;          // where ffmpeg writes until then
    std::string audio_path;         // the audio handed to ffmpeg (a WAV beside temp_path), "" when none
    std::string log_path;           // ffmpeg's messages, for the error line
    bool replace = false;           // a file already at final_path may be replaced
    VideoWriter* writer = nullptr;  // made by video_open, ended and freed by video_close
};

// Frames that may wait for ffmpeg before video_next_frame waits in turn:
// the renderer goes on drawing while ffmpeg takes in the frames before.
// Each holds width x height x 4 bytes (4.9 MB for the four at 640x480).
const int VIDEO_QUEUE_FRAMES = 4;
// After a quit signal ffmpeg gets the frames queued and finishes a shorter
// video, as long as it takes each frame within this long; one that stops
// reading is ended instead, and nothing is kept.
const double VIDEO_QUIT_GRACE_S = 1.0;

// Container of a video file name: "mp4", "matroska", or null when it is not one.
const char* video_container(const char* path);
// Starts ffmpeg encoding H.264 (yuv420p) at width x height and fps_num/fps_den,
// muxed with audio_frames frames of audio (interleaved stereo at
// SOUND_MIX_RATE, the track's samples from the first frame's time on; null:
// no audio) for duration_s seconds, and the thread that writes the frames to
// it. Writes a one-line message to standard error and returns false when it
// cannot start.
bool video_open(VideoPipe& video, const char* path, int width, int height, int64_t fps_num, int64_t fps_den,
                const int16_t* audio, int64_t audio_frames, double duration_s);
// What ffmpeg makes of the frames (video_open_with).
struct VideoSettings {
    int width = 0;
    int height = 0;
    int64_t fps_num = 60;
    int64_t fps_den = 1;
    bool lossless = false;  // FFV1 (in .mkv only) instead of H.264
    // The audio muxed with the frames: interleaved stereo 16-bit samples at
    // SOUND_MIX_RATE from the first frame's time on, the ones the program
    // decoded and analysed (the track is never read again for them). Handed
    // to ffmpeg as a temporary WAV file beside the video's temporary name.
    // Null: no audio (a part of a split render).
    const int16_t* audio = nullptr;
    int64_t audio_frames = 0;
    double duration_s = 0.0;  // the video's length; the audio is cut to it
    // Whether the finished video may replace a file already under its name
    // (--overwrite); otherwise such a file is kept and the video is not.
    bool replace = false;
    // Written into the container's metadata (in .mp4 with use_metadata_tags;
    // Matroska reads its names back in upper case).
    std::vector<std::pair<std::string, std::string>> tags;
    // Before the real run, ffmpeg encodes one black frame (and the audio over
    // its length) with these very settings into the temporary file, so a
    // video that can never be made is refused before anything is drawn
    // (a fraction of a second). A refusal names the file and ffmpeg's reason.
    bool trial_first = false;
};
// The same with every setting: H.264 or FFV1, with or without audio, tags.
bool video_open_with(VideoPipe& video, const char* path, const VideoSettings& settings);
// ffmpeg's arguments for the video codec, the same for every render made with
// it: a joined render's parts record them and must agree.
std::vector<std::string> video_codec_args(bool lossless);
// The audio codec's arguments, the same for a render and a join.
extern const char* const VIDEO_AUDIO_ARGS[4];
// The next free frame of the queue, for the caller to fill with width x
// height pixels of four bytes (red, green, blue, a fourth byte that is not
// used), bottom row first: read_frame_rgba's layout, so the frame is read
// straight into the queue. Waits while VIDEO_QUEUE_FRAMES frames are queued.
// Null once a write to ffmpeg has failed (it ended or stopped reading): no
// later frame is taken. The same frame comes back until it is queued.
uint8_t* video_next_frame(VideoPipe& video);
// Queues the frame video_next_frame gave and returns without waiting for
// ffmpeg. The writing thread turns it into ffmpeg's raw frame (three bytes a
// pixel, top row first) and writes it: frames reach ffmpeg whole and in the
// order queued.
void video_queue_frame(VideoPipe& video);
// With keep set, sends the frames still queued; then ends the input and waits
// for ffmpeg. With keep set, every frame taken and ffmpeg successful, the
// file takes its final name (without replace, only where no file is by then:
// the rename never replaces one that turned up meanwhile); otherwise nothing
// is left under either name, nor the audio file. Without keep ffmpeg is
// ended at once. Bounded by quit signals: a quit signal while a whole video
// is finished (quit_requested 0 before), or another one after the quit that
// cut the video short, or VIDEO_QUIT_GRACE_S after that quit without ffmpeg
// taking a frame, ends ffmpeg at once and keeps nothing. Returns whether the
// video was kept.
bool video_close(VideoPipe& video, bool keep);
// Whether the last video_open_with's trial, video_close or video_join ended
// its ffmpeg for a quit signal.
extern bool video_ended_by_quit;  // written by video_open_with, video_close, video_join and video_probe
// Writes interleaved stereo 16-bit samples at SOUND_MIX_RATE as a WAV file
// created new under path (never through a link or over a file); false with
// errno set when it cannot, leaving no file.
bool write_audio_wav(const std::string& path, const int16_t* stereo, int64_t frames);
// Makes the empty file ffmpeg writes the video into until it is renamed:
// the folder is known to be writable before anything is drawn. A stale one
// of this process's name goes first. False with a one-line message naming
// final_path.
bool make_temporary_video(const std::string& temp_path, const std::string& final_path);

// The last non-empty line of a log ffmpeg or ffprobe wrote, for a one-line
// error message ("" when there is none).
std::string last_log_line(const std::string& log_path);
// A hidden name beside final_path for the file being written, unique to this
// process, so the rename into place never crosses file systems.
std::string temporary_name(const std::string& final_path);
// Whether a video may be made under path: a file (or link) already there is
// the user's own or another render's, kept unless replace (--overwrite);
// false with a one-line message then.
bool video_name_free(const std::string& path, bool replace);
// Renames the finished video at temp_path to final_path; without replace
// only where no file is by then (one that turned up meanwhile is kept). False
// with a one-line message on standard error; temp_path is then left for the
// caller to remove.
bool video_take_name(const std::string& temp_path, const std::string& final_path, bool replace);

// What ffprobe finds in a video file (capture/join.cpp).
struct VideoFacts {
    std::vector<std::pair<std::string, std::string>> tags;  // the container's, names in lower case
    std::string codec;                                      // the first video stream's codec name ("h264", "ffv1")
    int width = 0;
    int height = 0;
    std::string rate;           // its frame rate, "30/1"
    int64_t video_packets = 0;  // its packets: one a frame
    bool has_audio = false;
};
// Runs ffprobe over the file (demuxing it whole to count the packets).
// False with a one-line reason in why when it cannot be read as a video (a
// quit signal ends ffprobe at once: video_ended_by_quit).
bool video_probe(const char* path, VideoFacts& facts, std::string& why);
// The value of a tag, "" when absent.
std::string video_tag(const VideoFacts& facts, const char* name);
// Joins the videos, in the order given, into path without encoding their
// pictures again (ffmpeg's concat demuxer), adds settings.audio encoded as a
// render's audio, and the tags; written under a temporary name
// and renamed into place on success (without settings.replace only where no
// file is by then). Writes a one-line message to standard
// error and returns false on failure, leaving nothing.
bool video_join(const char* path, const std::vector<std::string>& videos, const VideoSettings& settings);
