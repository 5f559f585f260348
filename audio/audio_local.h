// Internals shared by the files of the music module.
#pragma once

#include <string>
#include <vector>

struct FSOUND_STREAM;

// Zeroes what start_music zeroes before the stream starts: the band totals,
// running sums, averages, levels and beat counts.
void zero_band_values();

// The track prepare_track read and decoded, for start_music to play without
// opening the file again (a pipe cannot be read twice). taken: the file was
// read (stream, or error with the errno of a failed read, says how it went).
struct PreparedTrack {
    std::string file;
    bool taken = false;
    FSOUND_STREAM* stream = nullptr;
    int error = 0;
    int read_errno = 0;
};
// Written by prepare_track; emptied by start_music when it takes the stream.
extern PreparedTrack prepared_track;

// Beats through a track by dynamic programming over its onset strength (one
// value per 10 ms frame), the local beat period followed from the given
// track-wide period (frames). Beat positions in frames, with a fraction,
// from the track's start to its end.
std::vector<double> track_beat_frames(const std::vector<float>& strength, double period);
