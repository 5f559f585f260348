// Frame capture: screenshots and depth-of-field shots written as 24-bit BMP files.
#pragma once

#include "platform/platform.h"  // ChildProgram

#include <cstdint>
#include <string>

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
    ChildProgram child;      // ffmpeg while it runs
    int width = 0;
    int height = 0;
    std::string final_path;  // the name asked for, written only on success
    std::string temp_path;   // where ffmpeg writes until then
    std::string log_path;    // ffmpeg's messages, for the error line
    VideoWriter* writer = nullptr;  // made by video_open, ended and freed by video_close
};

// Frames that may wait for ffmpeg before video_next_frame waits in turn:
// the renderer goes on drawing while ffmpeg takes in the frames before.
// Each holds width x height x 4 bytes (4.9 MB for the four at 640x480).
const int VIDEO_QUEUE_FRAMES = 4;

// Container of a video file name: "mp4", "matroska", or null when it is not one.
const char* video_container(const char* path);
// Starts ffmpeg encoding H.264 (yuv420p) at width x height and fps_num/fps_den,
// muxed with duration_s seconds of audio_file from audio_from_s on, and the
// thread that writes the frames to it. Writes a one-line message to standard
// error and returns false when it cannot start.
bool video_open(VideoPipe& video, const char* path, int width, int height, int64_t fps_num, int64_t fps_den,
                double audio_from_s, double duration_s, const char* audio_file);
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
// file takes its final name; otherwise nothing is left under either name.
// Returns whether the final file exists.
bool video_close(VideoPipe& video, bool keep);
