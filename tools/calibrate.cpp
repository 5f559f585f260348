// Calibration figures of the track: the show's own spectrum and beat analysis
// run over the MP3 on the fixed-step clock, compared with the kicks played.
#include "tools/data_tool.h"

#include "audio/audio.h"
#include "platform/platform.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace {

// The main part, where a kick plays on every beat but in the breakdowns.
constexpr double MAIN_FROM_MS = 2 * 6400.0;
constexpr double MAIN_TO_MS = 20 * 6400.0;
// A kick's peak is looked for this long after it starts (the spectrum's
// 1024-sample window has to fill with it first).
constexpr double PEAK_SEARCH_MS = 100.0;
// Targets: band-0 beats against kicks, and the stripes of the music sphere,
// which show when (0.1 x band_total[0])^5 reaches 0.05, that is a total of 5.5.
constexpr double TOLERANCE_60 = 0.10;
constexpr double TOLERANCE_30 = 0.15;
constexpr float STRIPES_TOTAL = 5.5f;

struct Frame {
    double ms = 0.0;
    float total[4] = {};
    int32_t beats[4] = {};
};

// One pass of the analysis as the show runs it: one call when the music
// starts, then one per frame at exact frame times.
bool analyse_track(const std::string& path, int fps, std::vector<Frame>* frames)
{
    frames->clear();
    FSOUND_SetOutput(SOUND_OUTPUT_MANUAL);
    if (!FSOUND_Init(SOUND_MIX_RATE, 32, 0)) return false;
    FSOUND_STREAM* stream = FSOUND_Stream_OpenFile(path.c_str(), FSOUND_NORMAL, 0);
    if (stream == nullptr) {
        FSOUND_Close();
        return false;
    }
    int channel = FSOUND_Stream_PlayEx(FSOUND_FREE, stream, nullptr, 1);
    FSOUND_SetPaused(channel, 0);
    FSOUND_DSP_SetActive(FSOUND_DSP_GetFFTUnit(), 1);
    reset_analysis();
    analyse_music();
    double length_ms = sound_stream_length_ms(stream);
    for (int64_t frame = 0;; ++frame) {
        Frame f;
        f.ms = double(frame) * 1000.0 / fps;
        if (f.ms > length_ms) break;
        sound_set_position_ms(stream, f.ms);
        analyse_music();
        for (int b = 0; b < 4; ++b) {
            f.total[b] = band_total[b];
            f.beats[b] = beat_count[b];
        }
        frames->push_back(f);
    }
    FSOUND_Stream_Close(stream);
    FSOUND_Close();
    return true;
}

// Band-0 beats that start more than PEAK_SEARCH_MS from any kick; those in
// stretches without kicks (the breakdowns) through in_breakdowns.
int stray_beats(const std::vector<Frame>& frames, const std::vector<double>& kicks_ms, int* in_breakdowns)
{
    int stray = 0;
    *in_breakdowns = 0;
    for (size_t i = 1; i < frames.size(); ++i) {
        const Frame& f = frames[i];
        if (f.ms < MAIN_FROM_MS || f.ms >= MAIN_TO_MS || f.beats[0] == frames[i - 1].beats[0]) continue;
        // The latest kick at or before this frame.
        auto after = std::upper_bound(kicks_ms.begin(), kicks_ms.end(), f.ms);
        double since = after == kicks_ms.begin() ? 1e9 : f.ms - *(after - 1);
        if (since <= PEAK_SEARCH_MS) continue;
        ++stray;
        if (since > 500.0) ++*in_breakdowns;
    }
    return stray;
}

// Beats counted in band b by frames inside the main part.
int beats_in_main_part(const std::vector<Frame>& frames, int b)
{
    int count = 0;
    for (size_t i = 1; i < frames.size(); ++i)
        if (frames[i].ms >= MAIN_FROM_MS && frames[i].ms < MAIN_TO_MS)
            count += frames[i].beats[b] - frames[i - 1].beats[b];
    return count;
}

struct KickFigures {
    int kicks = 0;
    float lowest_peak = 1e9f;     // smallest band-0 peak of a kick
    int peaks_above_high = 0;     // kicks whose band-0 peak passes the high threshold
    int peaks_with_stripes = 0;   // kicks whose peak reaches STRIPES_TOTAL
    int gaps = 0;                 // beats from one kick to the next
    float highest_trough = 0.0f;  // largest of the gaps' smallest band-0 totals
    int troughs_below_low = 0;    // gaps in which band 0 re-arms
};

KickFigures kick_figures(const std::vector<Frame>& frames, const std::vector<double>& kicks_ms)
{
    KickFigures k;
    for (size_t i = 0; i < kicks_ms.size(); ++i) {
        double at = kicks_ms[i];
        float peak = 0.0f;
        for (const Frame& f : frames)
            if (f.ms >= at && f.ms < at + PEAK_SEARCH_MS) peak = std::max(peak, f.total[0]);
        ++k.kicks;
        k.lowest_peak = std::min(k.lowest_peak, peak);
        if (peak > beat_high_threshold[0]) ++k.peaks_above_high;
        if (peak >= STRIPES_TOTAL) ++k.peaks_with_stripes;
        if (i + 1 == kicks_ms.size() || kicks_ms[i + 1] - at > 500.0) continue;
        float trough = 1e9f;
        for (const Frame& f : frames)
            if (f.ms > at && f.ms < kicks_ms[i + 1]) trough = std::min(trough, f.total[0]);
        ++k.gaps;
        k.highest_trough = std::max(k.highest_trough, trough);
        if (trough < beat_low_threshold[0]) ++k.troughs_below_low;
    }
    return k;
}

}  // namespace

bool print_calibration(const std::string& mp3_path)
{
    std::vector<double> kicks_ms;
    for (int64_t at : kick_starts()) {
        double ms = double(at) * 1000.0 / SAMPLE_RATE;
        if (ms >= MAIN_FROM_MS && ms < MAIN_TO_MS) kicks_ms.push_back(ms);
    }
    bool ok = true;
    std::printf("%s: %zu kicks in patterns 2-20\n", mp3_path.c_str(), kicks_ms.size());
    for (int fps : {60, 30}) {
        std::vector<Frame> frames;
        if (!analyse_track(mp3_path, fps, &frames)) {
            std::fprintf(stderr, "zirn_data: cannot analyse %s\n", mp3_path.c_str());
            return false;
        }
        int beats[4] = {};
        for (int b = 0; b < 4; ++b) beats[b] = beats_in_main_part(frames, b);
        double off = double(beats[0] - int(kicks_ms.size())) / double(kicks_ms.size());
        double tolerance = fps == 60 ? TOLERANCE_60 : TOLERANCE_30;
        KickFigures k = kick_figures(frames, kicks_ms);
        int in_breakdowns = 0;
        int stray = stray_beats(frames, kicks_ms, &in_breakdowns);
        std::printf("%d fps: band-0 beats %d (%+.1f%%, limit %.0f%%); bands 1-3 beats %d, %d, %d\n", fps, beats[0],
                    100.0 * off, 100.0 * tolerance, beats[1], beats[2], beats[3]);
        std::printf("  band 0 on kicks: lowest peak %.2f; %d of %d above %.0f, %d reach %.1f\n", double(k.lowest_peak),
                    k.peaks_above_high, k.kicks, double(beat_high_threshold[0]), k.peaks_with_stripes,
                    double(STRIPES_TOTAL));
        std::printf("  band 0 between kicks: highest trough %.2f; %d of %d gaps below %.0f\n", double(k.highest_trough),
                    k.troughs_below_low, k.gaps, double(beat_low_threshold[0]));
        std::printf("  band-0 beats away from kicks: %d, %d of them in breakdowns\n", stray, in_breakdowns);
        ok = ok && std::fabs(off) <= tolerance && beats[1] > 0 && beats[2] > 0 && beats[3] > 0 &&
             k.lowest_peak >= STRIPES_TOTAL;
    }
    std::printf("%s\n", ok ? "calibration targets met" : "calibration targets MISSED");
    return ok;
}
