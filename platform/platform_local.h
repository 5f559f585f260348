// Internals shared by the files of our sound library: the stream record, the
// one playback channel and its clock.
#pragma once

#include "platform/platform.h"

#include <SDL2/SDL.h>  // SDL_AudioDeviceID
#include <vector>

struct FSOUND_STREAM {
    std::vector<int16_t> samples;  // interleaved stereo at SOUND_MIX_RATE
    int64_t frames = 0;            // samples.size() / 2
    bool loop = false;
    FSOUND_STREAMCALLBACK end_callback = nullptr;
    int end_user = 0;
    // MP3 carries no sync points, so this is kept but never called.
    FSOUND_STREAMCALLBACK sync_callback = nullptr;
    int sync_user = 0;
};

// The one channel. Positions are "unwrapped" frames: they keep growing across
// loop wraps (the track position is the remainder) and only seeks move them
// back. With a device open, every field is guarded by the device lock, which
// SDL holds around the mixing callback.
struct Channel {
    FSOUND_STREAM* stream = nullptr;  // null: the channel is free
    bool paused = true;
    int64_t next_frame = 0;     // the next frame the mixer takes
    uint32_t epoch = 0;         // advanced by each seek; older buffers do not steer the clock
    bool end_sent = false;
    // The buffer handed to the device by the previous callback; it becomes
    // audible when the next callback comes (one buffer queued in the device).
    bool previous_valid = false;
    bool previous_playing = false;
    uint32_t previous_epoch = 0;
    int64_t previous_start = 0;
    // The clock: base_frames at base_ticks, advancing at rate frames per tick
    // while running, never past cap_frames (the end of what was handed over).
    bool clock_running = false;
    double base_frames = 0.0;
    uint64_t base_ticks = 0;
    double rate = 0.0;
    double cap_frames = 0.0;
    // Highest reading given out in the current epoch: readings never go back.
    double last_reading = 0.0;
    uint32_t last_reading_epoch = 0;
    // Manual output: the position the caller set.
    double manual_ms = 0.0;
};

// Library state, written only by the FSOUND calls in sound.cpp (and the mixer
// callback under the device lock).
extern Channel sound_channel;
extern bool sound_initialised;
extern int sound_output;
extern SDL_AudioDeviceID sound_device;  // 0 on the manual output
extern int sound_last_error;
extern bool sound_fft_active;

// The audible position of the channel's stream in frames within the track
// (wrapped when looping, at most the track's length otherwise).
double channel_track_position(Channel& channel);
// Take and release the device lock, which SDL also holds around the mixer
// callback; nothing happens on the manual output. Every lock is released in
// the same call that took it.
void lock_sound();
void unlock_sound();
