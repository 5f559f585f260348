// Internals shared by the files of the music module.
#pragma once

// Zeroes what start_music zeroes before the stream starts: the band totals,
// running sums, averages, levels and beat counts.
void zero_band_values();
