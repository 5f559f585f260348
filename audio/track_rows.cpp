// The beats a listener taps in a tracker module, from its rows: every 4 rows,
// or 8, or 2 (the module's own rows per beat times a power of two), chosen as
// the pre-pass chooses audio's tempo: the strongest beat in the module's
// audio, weighed by how readily people tap at its tempo. The choice is kept
// while the rows' tempo moves by less than an octave, so a module that
// speeds up by a fifth keeps its beat, while one that doubles its speed is
// counted in twice as many rows a beat.
#include "audio/audio.h"
#include "audio/audio_local.h"
#include "platform/platform.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace {

// The row length a beat is counted from is the mean over a block of this
// many rows of a pattern (rows 0 to 7, 8 to 15, ...), so rows of alternating
// speeds (a shuffle of speed 4 then 5, or a groove over 4 or 8 rows) count by
// their average, while a change of speed on a block's first row, where
// composers put it, does not blur into the rows before it.
const int AVERAGED_ROWS = 8;
// The rows per beat are chosen again where the tempo at the rows per beat
// chosen has moved this many octaves from where they were chosen (an
// octave, less what catching a row's start to a block of the player, 1.45
// ms, may take off it), or out of the tempos a beat is chosen among (a
// module chosen at 2 rows a beat at speed 9, 167 bpm, that goes on at speed
// 5 would beat at 300).
const double OCTAVE_MOVE = 0.95;
const int MOST_ROWS_PER_BEAT = 64;

// The rows per beat a listener may count: the module's own, times or over
// powers of two, and single rows.
std::vector<int> candidate_rows(int stated)
{
    std::vector<int> out;
    if (stated < 1) stated = 4;
    for (int r = stated; r <= MOST_ROWS_PER_BEAT; r *= 2) out.push_back(r);
    for (int r = stated; r % 2 == 0;) {
        r /= 2;
        out.push_back(r);
    }
    if (std::find(out.begin(), out.end(), 1) == out.end()) out.push_back(1);
    return out;
}

bool tappable(double bpm)
{
    return bpm >= SLOWEST_TAPPED_BPM && bpm <= FASTEST_TAPPED_BPM;
}

// The rows per beat a listener taps at the given row length (ms): the
// strongest beat in the onsets weighed by tap_weight, among those within the
// tempos audio's beat is chosen among too; 0 when none is (rows that last
// for seconds).
int tapped_rows(const std::vector<int>& candidates, double row_ms, const std::vector<float>& onsets)
{
    int best = 0;
    double best_weight = 0.0;
    for (int r : candidates) {
        const double bpm = 60000.0 / (r * row_ms);
        if (!tappable(bpm)) continue;
        const double weight =
            tap_weight(bpm) * (onsets.empty() ? 1.0 : std::max(1e-3, tapping_strength(onsets, r * row_ms)));
        if (best == 0 || weight > best_weight) {
            best = r;
            best_weight = weight;
        }
    }
    return best;
}

// Row i begins a block: its pattern's row number enters the next block of
// AVERAGED_ROWS, or the rows jump (a new pattern, a break, a loop).
bool starts_block(const std::vector<int>& row, size_t i)
{
    return i == 0 || row[i] != row[i - 1] + 1 || row[i] / AVERAGED_ROWS != row[i - 1] / AVERAGED_ROWS;
}

}  // namespace

std::vector<double> beats_from_rows(const ModuleRows& rows, double length_ms, const std::vector<float>& onsets)
{
    std::vector<double> beats;
    const size_t n = std::min(rows.row_ms.size(), rows.row.size());
    if (n == 0) return beats;
    // Each row's length, the last one's to the song's end.
    std::vector<double> length(n);
    for (size_t i = 0; i < n; i++) {
        const double end = i + 1 < n ? rows.row_ms[i + 1] : std::max(length_ms, rows.row_ms[i]);
        length[i] = end - rows.row_ms[i];
    }
    const std::vector<int> candidates = candidate_rows(rows.rows_per_beat);
    int per_beat = 0;         // 0: none chosen yet
    double chosen_bpm = 0.0;  // the tempo where per_beat was chosen
    double row_ms = 0.0;      // the mean row length of the block of rows at i
    for (size_t i = 0; i < n; i++) {
        if (starts_block(rows.row, i)) {
            size_t end = i + 1;
            while (end < n && !starts_block(rows.row, end)) end++;
            double sum = 0.0;
            for (size_t k = i; k < end; k++) sum += length[k];
            row_ms = sum / (double)(end - i);
        }
        if (row_ms > 0.0) {
            const double bpm = per_beat > 0 ? 60000.0 / (per_beat * row_ms) : 0.0;
            const bool moved = per_beat == 0 || !tappable(bpm) || std::fabs(std::log2(bpm / chosen_bpm)) >= OCTAVE_MOVE;
            const int r = moved ? tapped_rows(candidates, row_ms, onsets) : 0;
            if (r > 0) {
                per_beat = r;
                chosen_bpm = 60000.0 / (r * row_ms);
            }
        }
        // The beats are counted from each pattern's row 0: composers start a
        // pattern on a bar, and after a break or a jump the grid starts again.
        if (per_beat > 0 && rows.row[i] % per_beat == 0) beats.push_back(rows.row_ms[i]);
    }
    return beats;
}
