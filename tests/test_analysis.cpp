// The per-frame analysis: band totals, levels, beat counting with hysteresis
// and tilt on spectra the test supplies, and the analysis tool on kick tracks.
#include "audio/audio.h"
#include "tests/process.h"
#include "tests/test_sound_fixtures.h"

#include <gtest/gtest.h>
#include <algorithm>
#include <cmath>
#include <sstream>

namespace {

// The spectrum the next analyse_music call reads in place of the sound
// library's, on a clock that moves one analysis step per call.
float supplied_spectrum[512] = {};
double supplied_clock_ms = 0.0;

float* supplied_spectrum_at(double)
{
    return supplied_spectrum;
}

double supplied_clock()
{
    return supplied_clock_ms;
}

// One analyse_music call on the given 512 bins, a step after the one before.
void analyse_bins(const std::vector<float>& bins)
{
    std::copy(bins.begin(), bins.end(), supplied_spectrum);
    supplied_clock_ms += ANALYSIS_STEP_MS;
    analyse_music();
}

// A spectrum whose band totals are exactly the given values: each band's
// total sits in its first bin.
std::vector<float> spectrum_with_totals(float b0, float b1, float b2, float b3)
{
    std::vector<float> s(512, 0.0f);
    s[0] = b0;
    s[16] = b1;
    s[64] = b2;
    s[128] = b3;
    return s;
}

void analyse_totals(float b0, float b1 = 0.0f, float b2 = 0.0f, float b3 = 0.0f)
{
    analyse_bins(spectrum_with_totals(b0, b1, b2, b3));
}

// Every case starts from the initial analysis values, analyse_music reading
// the spectra the case supplies.
class Analysis : public testing::Test {
protected:
    void SetUp() override
    {
        reset_analysis();
        saved_source = analysis_source;
        analysis_source = {supplied_clock, supplied_spectrum_at};
    }
    void TearDown() override { analysis_source = saved_source; }
    AnalysisSource saved_source = {};
};

TEST_F(Analysis, BandsCoverTheirBins)
{
    std::vector<float> s(512, 0.0f);
    for (int k : {15, 16, 63, 64, 127, 128, 511}) s[k] = 1.0f;
    s[200] = 0.5f;
    analyse_bins(s);
    EXPECT_EQ(band_total[0], 1.0f);
    EXPECT_EQ(band_total[1], 2.0f);
    EXPECT_EQ(band_total[2], 2.0f);
    EXPECT_EQ(band_total[3], 2.5f);
}

TEST_F(Analysis, BinsAddUpInSinglePrecisionInBinOrder)
{
    // 1 + 2^-25 rounds back to 1 in single precision: added one at a time
    // after bin 0 the small bins vanish; summed in double, or small bins
    // first, they would add up to almost four steps of the float.
    std::vector<float> s(512, 0.0f);
    s[0] = 1.0f;
    for (int k = 1; k < 16; k++) s[k] = 1.0f / 33554432.0f;
    analyse_bins(s);
    EXPECT_EQ(band_total[0], 1.0f);
}

// Band 0 from the second call on: each step's total and the latch and count after it.
struct BeatStep {
    float total;
    int latch;
    int count;
};

struct BeatCase {
    const char* name;
    std::vector<BeatStep> steps;
};

TEST_F(Analysis, BeatHysteresisTable)
{
    const BeatCase cases[] = {
        {"re-arm, beat, hold, hold, re-arm, beat",
         {{4.0f, 0, 0}, {7.5f, 1, 1}, {6.0f, 1, 1}, {8.0f, 1, 1}, {4.9f, 0, 1}, {7.1f, 1, 2}}},
        {"exactly the high threshold starts no beat", {{4.0f, 0, 0}, {7.0f, 0, 0}, {7.0001f, 1, 1}}},
        {"exactly the low threshold does not re-arm", {{4.0f, 0, 0}, {8.0f, 1, 1}, {5.0f, 1, 1}, {4.99f, 0, 1}}},
        {"staying above counts one beat", {{4.0f, 0, 0}, {8.0f, 1, 1}, {9.0f, 1, 1}, {12.0f, 1, 1}, {8.0f, 1, 1}}},
        {"no beat before the first re-arm", {{8.0f, 1, 0}, {9.0f, 1, 0}, {4.0f, 0, 0}, {9.0f, 1, 1}}},
    };
    for (const BeatCase& c : cases) {
        reset_analysis();
        analyse_totals(0.0f);
        int step = 0;
        for (const BeatStep& s : c.steps) {
            analyse_totals(s.total);
            EXPECT_EQ(beat_latch[0], s.latch) << c.name << ", step " << step;
            EXPECT_EQ(beat_count[0], s.count) << c.name << ", step " << step;
            step++;
        }
    }
}

TEST_F(Analysis, EveryBandHasItsOwnThresholds)
{
    analyse_totals(0.0f);
    // Below every low threshold (5, 6, 6, 7): all re-arm.
    analyse_totals(4.0f, 5.0f, 5.0f, 6.0f);
    // Just above 7, 8, 8, 9 only where the band's high threshold is passed.
    analyse_totals(7.5f, 8.0f, 8.5f, 9.5f);
    EXPECT_EQ(beat_count[0], 1);
    EXPECT_EQ(beat_count[1], 0);
    EXPECT_EQ(beat_count[2], 1);
    EXPECT_EQ(beat_count[3], 1);
}

TEST_F(Analysis, FirstCallCountsNoBeat)
{
    for (int b = 0; b < 4; b++) beat_latch[b] = 0;
    analyse_totals(100.0f, 100.0f, 100.0f, 100.0f);
    for (int b = 0; b < 4; b++) {
        EXPECT_EQ(beat_count[b], 0) << b;
        EXPECT_EQ(beat_latch[b], 0) << b;
        // The first average is the total times ten million.
        EXPECT_NEAR(band_level[b], 1e-7f, 1e-9f) << b;
    }
    EXPECT_EQ(analysis_frames, 1);
}

TEST_F(Analysis, SecondCallAverageAndLevel)
{
    analyse_totals(2.0f, 1.0f, 4.0f, 8.0f);
    analyse_totals(3.0f, 1.0f, 12.0f, 2.0f);
    const float t0[4] = {2.0f, 1.0f, 4.0f, 8.0f};
    const float t1[4] = {3.0f, 1.0f, 12.0f, 2.0f};
    for (int b = 0; b < 4; b++) {
        EXPECT_FLOAT_EQ(band_running_sum[b], t0[b] + t1[b]) << b;
        EXPECT_FLOAT_EQ(band_average[b], t0[b] + t1[b]) << b;
        EXPECT_FLOAT_EQ(band_level[b], t1[b] / (t0[b] + t1[b])) << b;
    }
    EXPECT_EQ(analysis_frames, 2);
}

TEST_F(Analysis, AveragesAndLevelsFollowTheirFormulaExactly)
{
    // Totals of many calls, the running sum in single precision, the divisor
    // the calls before this one plus 0.0000001 rounded to a float, the level
    // the total times the reciprocal of the average.
    const float totals[][4] = {{3.0f, 1.0f, 7.0f, 2.0f},  {0.1f, 9.0f, 0.3f, 5.5f}, {2.2f, 0.7f, 1.9f, 13.0f},
                               {6.6f, 4.4f, 0.05f, 0.9f}, {1.0f, 1.0f, 1.0f, 1.0f}, {12.5f, 0.2f, 8.1f, 3.3f}};
    float sum[4] = {0, 0, 0, 0};
    int calls = 0;
    for (const auto& t : totals) {
        analyse_totals(t[0], t[1], t[2], t[3]);
        const float d = (float)((double)calls + 0.0000001);
        for (int b = 0; b < 4; b++) {
            sum[b] += t[b];
            const float average = sum[b] / d;
            EXPECT_EQ(band_running_sum[b], sum[b]) << "call " << calls << ", band " << b;
            EXPECT_EQ(band_average[b], average) << "call " << calls << ", band " << b;
            EXPECT_EQ(band_level[b], t[b] * (1.0f / average)) << "call " << calls << ", band " << b;
        }
        EXPECT_EQ(spectral_tilt, band_level[3] - band_level[0] + 0.25f * (band_level[2] - band_level[1]));
        calls++;
        EXPECT_EQ(analysis_frames, calls);
    }
}

TEST_F(Analysis, SilenceGivesLevelZero)
{
    for (int i = 0; i < 3; i++) analyse_totals(0.0f, 0.0f, 0.0f, 0.0f);
    for (int b = 0; b < 4; b++) {
        EXPECT_EQ(band_average[b], 0.0f) << b;
        EXPECT_EQ(band_level[b], 0.0f) << b;
    }
    EXPECT_EQ(spectral_tilt, 0.0f);
}

TEST_F(Analysis, TiltOfLevelsOneTwoFourThree)
{
    // Five calls of total 1, then a total x gives level 5x / (5 + x): these
    // totals give levels 1, 2, 4 and 3.
    for (int i = 0; i < 5; i++) analyse_totals(1.0f, 1.0f, 1.0f, 1.0f);
    analyse_totals(1.25f, 10.0f / 3.0f, 20.0f, 7.5f);
    EXPECT_NEAR(band_level[0], 1.0f, 1e-5f);
    EXPECT_NEAR(band_level[1], 2.0f, 1e-5f);
    EXPECT_NEAR(band_level[2], 4.0f, 1e-5f);
    EXPECT_NEAR(band_level[3], 3.0f, 1e-5f);
    EXPECT_NEAR(spectral_tilt, 2.5f, 1e-5f);
}

// ---- the analysis tool on tracks of kicks placed by hand ----

struct CsvFrame {
    double pattern_time = 0.0;
    float total0 = 0.0f;
    int beats0 = 0;
};

std::vector<CsvFrame> analyse_file(const std::string& file, int fps, std::string* header)
{
    const ProcessResult r = run_process(ZIRN_BINARY, {"--analyse", file, "--fps", std::to_string(fps)});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    std::vector<CsvFrame> frames;
    std::istringstream lines(r.out);
    std::string line;
    // What the pre-pass found comes first, as one comment line.
    std::getline(lines, line);
    EXPECT_EQ(line.rfind("# tempo ", 0), 0u) << line;
    std::getline(lines, line);
    if (header) *header = line;
    while (std::getline(lines, line)) {
        std::vector<std::string> fields;
        std::istringstream cells(line);
        std::string cell;
        while (std::getline(cells, cell, ',')) fields.push_back(cell);
        EXPECT_EQ(fields.size(), 14u) << line;
        if (fields.size() != 14) break;
        CsvFrame f;
        f.pattern_time = std::stod(fields[0]);
        f.total0 = std::stof(fields[1]);
        f.beats0 = std::stoi(fields[9]);
        frames.push_back(f);
    }
    return frames;
}

TEST(AnalysisTool, HandPlacedKicksAreBandZeroBeats)
{
    const std::vector<double> kicks = {0.5, 1.3, 1.7, 2.9, 3.3, 3.75};
    const double seconds = 4.5;
    // Kicks mastered loud to quiet, each at 30 and 60 frames per second.
    for (double peak_db : {-2.0, -6.0, -10.0}) {
        const std::string track =
            encode_mp3(kicks_pcm(kicks, seconds, peak_db), "kicks" + std::to_string((int)-peak_db) + ".mp3");
        ASSERT_FALSE(track.empty()) << "ffmpeg could not make the track";
        for (int fps : {30, 60}) {
            std::string header;
            const std::vector<CsvFrame> frames = analyse_file(track, fps, &header);
            const std::string label = std::to_string(peak_db) + " dBFS at " + std::to_string(fps) + " fps";
            EXPECT_EQ(header.rfind("pattern_time,band_total0,", 0), 0u) << header;
            // Frames 0 to the end of the track.
            EXPECT_EQ((int)frames.size(), (int)std::floor(seconds * fps) + 1) << label;
            std::vector<double> beat_times;
            // Frame i is at i / fps seconds (pattern time counts from the downbeat found).
            for (size_t i = 1; i < frames.size(); i++) {
                if (frames[i].beats0 > frames[i - 1].beats0) beat_times.push_back((double)i / fps);
            }
            ASSERT_EQ(beat_times.size(), kicks.size()) << label;
            for (size_t k = 0; k < kicks.size(); k++) {
                // Counted within the kick's first 50 ms (the window must fill with it first).
                EXPECT_GE(beat_times[k], kicks[k]) << label << ", kick " << k;
                EXPECT_LE(beat_times[k], kicks[k] + 0.05) << label << ", kick " << k;
            }
        }
    }
}

TEST(AnalysisTool, MissingFileEndsWithTheMessage)
{
    const ProcessResult r = run_process(ZIRN_BINARY, {"--analyse", "/nonexistent/track.mp3"});
    // A tool run from scripts: its failure is exit status 1.
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_NE(r.err.find("ZIRN: /nonexistent/track.mp3 not found"), std::string::npos) << r.err;
    EXPECT_EQ(r.out, "");
}

}  // namespace
