// Internals shared by the files of the music module.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct FSOUND_STREAM;

// Zeroes what start_music zeroes before the stream starts: the band totals,
// running sums, averages, levels and beat counts.
void zero_band_values();
// The next analyse_music analyses one step at its clock's time, as the
// first after a start: the clock started again (start_music, start_live).
void restart_analysis_clock();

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

// The tempos a listener's beat is chosen among, in beats per minute.
const double SLOWEST_TAPPED_BPM = 40.0;
const double FASTEST_TAPPED_BPM = 240.0;
// How readily people tap a beat at this tempo (beats per minute): 1 at 120,
// 0.9 at 90 or 160, 0.4 an octave away (a log-normal, Moelants 2002).
double tap_weight(double bpm);

// The onsets a listener's beat is chosen on, one value per 10 ms: the low
// band's and all bands' onset strength, each in units of its own RMS.
std::vector<float> tapping_onsets(const int16_t* stereo, int64_t frames);
// How strongly those onsets beat at a period (ms): their autocorrelation at
// half the period, the period, two and four, averaged (0..1).
double tapping_strength(const std::vector<float>& onsets, double period_ms);

struct ModuleRows;
// The beats of a tracker module from its rows as played (length_ms: the
// song's end), in milliseconds: on the rows of each pattern that the rows per
// beat divides, chosen among the module's own rows per beat times or over
// powers of two as audio's tempo is (the beat's strength in the onsets of
// its audio, from tapping_onsets, times tap_weight; tap_weight alone when
// onsets is empty), and chosen again only where the tempo moves by an octave
// or out of 40 to 240 bpm. Empty when no choice lies in that range.
std::vector<double> beats_from_rows(const ModuleRows& rows, double length_ms, const std::vector<float>& onsets);
