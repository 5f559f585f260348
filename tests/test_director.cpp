// The director's pacing clock, its turning wave and its per-frame decisions,
// checked without drawing.
#include "scenes/scenes.h"
#include "audio/audio.h"

#include <gtest/gtest.h>
#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace {

// Four pi per warped second makes the pulse and swing sines repeat every half unit of t, so whole
// and half values of t add no phase.
const double FOUR_PI = 12.566370614359172;

// Writes the globals that direct_frame reads. They keep their values from one decide to the next
// and from one test to the next, so each director test sets them before its first decision.
void set_music(int32_t bass_beats, int32_t high_beats, float bass_total)
{
    beat_count[0] = bass_beats;
    beat_count[3] = high_beats;
    band_total[0] = bass_total;
}

// Runs only the decision half of the director, so no GL context is needed. It still has side
// effects: direct_frame rewrites the global camera records, and on jitter beats it draws from
// rand().
DirectorFrame decide(float t, float p)
{
    DirectorFrame frame;
    direct_frame(t, p, frame);
    return frame;
}

float length(const Vector& v)
{
    return std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z);
}

// Runs first in this program: the table comes from the first call, even at 0.
TEST(WarpTime, BuildsItsTableOnceFromTheFirstCall)
{
    // A warp_time call made earlier in the same process would already have built the table, and
    // the checks below would prove nothing. The assertion stops the test in that case, so keep
    // this test ahead of the others that call warp_time.
    ASSERT_EQ(warp_call_count, 0);
    srand(11);
    EXPECT_EQ(warp_time(0.0f), 0.0f);
    EXPECT_EQ(warp_call_count, 1);
    float table[1024];
    std::copy(pace_table, pace_table + 1024, table);
    // A different seed means that a table rebuilt by a later call would get other random lengths
    // and fail the entry-by-entry comparison below.
    srand(12);
    warp_time(3.5f);
    warp_time(700.0f);
    // The counter goes up on every call, not only on the one that builds the table.
    EXPECT_EQ(warp_call_count, 3);
    for (int i = 0; i < 1024; i++) ASSERT_EQ(pace_table[i], table[i]) << "entry " << i;

    // Step 0 has no length, the first 16 ramp in, and all steps sum to 1024.
    double sum = 0.0;
    for (int i = 0; i < 1024; i++) sum += pace_table[i];
    EXPECT_NEAR(sum, 1024.0, 1e-3);
    EXPECT_EQ(pace_table[0], 0.0f);
    for (int i = 1; i < 1024; i++) EXPECT_GT(pace_table[i], 0.0f) << "entry " << i;
    // Raw lengths lie in [0.1, 1.1): past the ramp no step is 11 times another.
    const float* longest = std::max_element(pace_table + 16, pace_table + 1024);
    const float* shortest = std::min_element(pace_table + 16, pace_table + 1024);
    // Scaling the steps to a sum of 1024 multiplies them all by one factor, which cancels in the
    // ratio. The bound is therefore the raw 1.1 / 0.1 = 11, never quite reached because 1.1 is
    // excluded.
    EXPECT_LT(*longest / *shortest, 11.0f);
}

TEST(WarpTime, IsZeroOverTheFirstStep)
{
    // Step 0 has length zero, so every x below 1 maps to exactly 0; at 1.5 the clock is inside
    // step 1, which has a positive length. This holds for any random table, so the test does not
    // depend on a seed.
    for (float x : {0.0f, 0.25f, 0.5f, 0.999f}) EXPECT_EQ(warp_time(x), 0.0f) << x;
    EXPECT_GT(warp_time(1.5f), 0.0f);
}

TEST(WarpTime, NeverRunsBackwardsAndReachesTheEndOfTheTable)
{
    float previous = 0.0f;
    // Steps of an eighth are exact in a float, so x gathers no rounding error. The loop runs to
    // 1100 to cross the end of the table at 1024 as well.
    for (int k = 0; k <= 1100 * 8; k++) {
        const float x = (float)k * 0.125f;
        const float w = warp_time(x);
        ASSERT_GE(w, previous) << "at " << x;
        previous = w;
    }
    EXPECT_NEAR(warp_time(1024.0f), 1024.0f, 1e-2);
    // Past the table the clock keeps going at the last step's pace.
    EXPECT_NEAR(warp_time(1025.0f) - warp_time(1024.0f), pace_table[1023], 1e-3);
}

TEST(TrapezoidWave, Values)
{
    struct Case {
        float x;
        float expected;
    };
    // The wave has a period of 16: 0 up to 7, a rise to 1 at 8, flat up to 15, then a fall to 0 at
    // 16. Negative input wraps upwards: -1 becomes 15 and gives 1, and -8.5 becomes 7.5 and gives
    // 0.5.
    const Case cases[] = {
        {0.0f, 0.0f},  {6.9f, 0.0f},  {7.5f, 0.5f},  {8.0f, 1.0f},  {14.9f, 1.0f},
        {15.5f, 0.5f}, {16.0f, 0.0f}, {-1.0f, 1.0f}, {23.5f, 0.5f}, {-8.5f, 0.5f},
    };
    for (const Case& c : cases) EXPECT_NEAR(trapezoid_wave(c.x), c.expected, 1e-5) << "x = " << c.x;
}

TEST(Director, TheEyeSitsAtTheOriginOnTheSeventhBeatOfGroupZero)
{
    // At t = 1 the period is 32 - 1 = 31, so 12 beats give group 12 / 31 = 0. The eye goes home
    // because 12 % 7 == 5, although pattern time 3 would otherwise put it 32 out.
    set_music(12, 0, 0.0f);
    const DirectorFrame f = decide(1.0f, 3.0f);
    EXPECT_EQ(f.group_period, 31);
    EXPECT_EQ(f.scene_group, 0);
    EXPECT_EQ(f.camera_distance, 0.0f);
    EXPECT_EQ(length(f.eye), 0.0f);
    EXPECT_FLOAT_EQ(f.target_radius, 2.0f);
    EXPECT_FALSE(f.target_jitter);
    EXPECT_TRUE(f.scene_drawn);
}

TEST(Director, GroupOneZeroesTheEyesXAndPulses)
{
    // 40 / 31 = 1 selects group 1, and 40 % 6 == 4 zeroes x while the y and z rules do not fire.
    // With sin(40) about 0.745 the pulse is about 1.149, the distance about 37.57 and the field of
    // view about 95.7.
    set_music(40, 0, 0.0f);
    const DirectorFrame f = decide(1.0f, 3.0f);
    EXPECT_EQ(f.group_period, 31);
    EXPECT_EQ(f.scene_group, 1);
    EXPECT_EQ(f.eye.x, 0.0f);
    EXPECT_NE(f.eye.y, 0.0f);
    EXPECT_NE(f.eye.z, 0.0f);
    const double pulse = 1.0 + 0.2 * std::sin(40.0 + FOUR_PI);
    EXPECT_NEAR(f.camera_pulse, pulse, 1e-5);
    EXPECT_NEAR(f.camera_distance, 32.0 * (pulse + 0.025), 1e-4);
    EXPECT_NEAR(length(f.eye), f.camera_distance, 1e-3);
    EXPECT_NEAR(f.fov, 110.0 / pulse, 1e-3);
}

// x is zeroed when N % 6 == 4, y when N % 5 == 3, z when N % 8 == 5, before
// the direction is normalised and scaled to the camera distance (group 3: 32).
TEST(Director, EyeComponentsZeroedByTheBeatCount)
{
    struct Case {
        int32_t beats;
        bool x_zero, y_zero, z_zero;
    };
    const Case cases[] = {
        {93, false, true, true},   {94, true, false, false},  {98, false, true, false},  {100, true, false, false},
        {101, false, false, true}, {103, false, true, false}, {106, true, false, false}, {108, false, true, false},
        {109, false, false, true}, {95, false, false, false}, {96, false, false, false}, {118, true, true, false},
        {117, false, false, true},
    };
    const float t = 1.3f;  // period 30: 93..119 beats are group 3
    for (const Case& c : cases) {
        set_music(c.beats, 0, 0.0f);
        const DirectorFrame f = decide(t, 3.0f);
        SCOPED_TRACE(testing::Message() << "N = " << c.beats);
        ASSERT_EQ(f.scene_group, 3);
        EXPECT_EQ(f.eye.x == 0.0f, c.x_zero);
        EXPECT_EQ(f.eye.y == 0.0f, c.y_zero);
        EXPECT_EQ(f.eye.z == 0.0f, c.z_zero);
        EXPECT_NEAR(length(f.eye), 32.0f, 1e-3);
        // The direction before normalising, with the zeroed parts left out.
        double d[3] = {std::sin(c.beats + 3.6251 * t), std::sin(2.4872 * t), std::cos(c.beats + 2.1889 * t)};
        if (c.x_zero) d[0] = 0.0;
        if (c.y_zero) d[1] = 0.0;
        if (c.z_zero) d[2] = 0.0;
        // The length is taken after the zeroing, so the remaining parts grow to keep the eye 32
        // away. With N = 118 only z is left and the eye lies at plus or minus 32 on that axis.
        const double n = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
        EXPECT_NEAR(f.eye.x, 32.0 * d[0] / n, 1e-3);
        EXPECT_NEAR(f.eye.y, 32.0 * d[1] / n, 1e-3);
        EXPECT_NEAR(f.eye.z, 32.0 * d[2] / n, 1e-3);
    }
}

// Until the first bass beat the group stays 0, whatever the time.
TEST(Director, NoBassBeatsKeepGroupZero)
{
    // Zero beats divided by any period is 0, even at t = 40 where the period is held at 1. The
    // high beats and the band total are nonzero to show that they do not choose the group.
    set_music(0, 7, 3.0f);
    for (float t : {0.0f, 1.0f, 5.5f, 12.0f, 20.0f, 30.5f, 40.0f}) EXPECT_EQ(decide(t, t).scene_group, 0) << t;
}

TEST(Director, FieldOfViewFollowsTheBassBeatCount)
{
    // The count modulo 4 picks the angle: 8 gives 110 - 2 x 5 = 100, 9 gives 90, and 10 and 11
    // give 110.
    struct Case {
        int32_t beats;
        float expected;
    };
    // At t = 0 every count below 32 is group 0; B = 5.
    const Case cases[] = {{8, 100.0f}, {9, 90.0f}, {10, 110.0f}, {11, 110.0f}};
    for (const Case& c : cases) {
        set_music(c.beats, 0, 5.0f);
        const DirectorFrame f = decide(0.0f, 0.0f);
        EXPECT_EQ(f.scene_group, 0);
        EXPECT_FLOAT_EQ(f.fov, c.expected) << "N = " << c.beats;
    }
    // Group 1 replaces it with 110 / pulse, within 110/1.2 .. 110/0.8.
    for (int32_t beats = 32; beats < 64; beats++) {
        set_music(beats, 0, 5.0f);
        const DirectorFrame f = decide(0.0f, 0.0f);
        ASSERT_EQ(f.scene_group, 1);
        EXPECT_NEAR(f.fov, 110.0f / f.camera_pulse, 1e-3);
        EXPECT_GE(f.fov, 110.0f / 1.2f - 1e-3f);
        EXPECT_LE(f.fov, 110.0f / 0.8f + 1e-3f);
    }
}

TEST(Director, CameraDistanceByGroup)
{
    struct Case {
        int32_t bass;
        int32_t high;
        float t;
        float p;
        int group;
        double distance;
    };
    // At t = 1.25 the sine's argument is 5 pi, so the swing is 1 up to rounding and the group 0
    // distance comes to 32.
    const double swing = 1.0 + 0.2 * std::sin(FOUR_PI * 1.25);
    // The period is 30 here, so 62 beats are group 2 and 93 are group 3. In group 2 a high count
    // with M % 6 == 2 brings the eye close, to 11.712; other counts leave it at 22.4.
    const Case cases[] = {
        {0, 0, 1.25f, 1.0f, 0, 0.0},           // before pattern 2 the eye stays home
        {0, 0, 1.25f, 2.0f, 0, 32.0 * swing},  // from 2 on it stands 32 out
        {62, 2, 1.25f, 3.0f, 2, 32.0 * 0.366}, {62, 3, 1.25f, 3.0f, 2, 32.0 * 0.7}, {93, 0, 1.25f, 3.0f, 3, 32.0},
    };
    for (const Case& c : cases) {
        set_music(c.bass, c.high, 0.0f);
        const DirectorFrame f = decide(c.t, c.p);
        EXPECT_EQ(f.scene_group, c.group) << "N = " << c.bass;
        EXPECT_NEAR(f.camera_distance, c.distance, 1e-4) << "N = " << c.bass;
    }
}

TEST(Director, Timeline)
{
    set_music(0, 0, 0.0f);
    struct Case {
        float t;
        float p;
        bool scene;
        bool grid;
        bool glow;
        float glow_amount;
        float tint;
        int period;
    };
    // Scene groups follow pattern time p, strictly between 2 and 20; the rest follows warped time
    // t. The tint is t / 32 up to 0.5 at 16, holds to 20 and is gone at 21. The glow is (t - 2) /
    // 4, capped at 0.25. The period is 32 - t cut to a whole number, never below 1, so 30.5 and 40
    // both give 1.
    const Case cases[] = {
        {0.0f, 0.0f, false, false, false, 0.0f, 0.0f, 32},      {2.0f, 2.0f, false, false, false, 0.0f, 0.0625f, 30},
        {2.5f, 2.5f, true, false, true, 0.125f, 0.078125f, 29}, {3.0f, 3.0f, true, false, true, 0.25f, 0.09375f, 29},
        {12.0f, 12.0f, true, false, true, 0.25f, 0.375f, 20},   {12.5f, 12.5f, true, true, true, 0.25f, 0.390625f, 19},
        {16.0f, 19.9f, true, true, true, 0.25f, 0.5f, 16},      {20.0f, 20.0f, false, true, true, 0.25f, 0.5f, 12},
        {20.5f, 20.5f, false, true, true, 0.25f, 0.25f, 11},    {21.0f, 21.0f, false, true, true, 0.25f, 0.0f, 11},
        {30.5f, 21.0f, false, true, true, 0.25f, 0.0f, 1},      {40.0f, 21.5f, false, true, true, 0.25f, 0.0f, 1},
    };
    for (const Case& c : cases) {
        const DirectorFrame f = decide(c.t, c.p);
        SCOPED_TRACE(testing::Message() << "t = " << c.t << ", p = " << c.p);
        EXPECT_EQ(f.scene_drawn, c.scene);
        EXPECT_EQ(f.grid_planes, c.grid);
        if (c.grid) {
            EXPECT_FLOAT_EQ(f.grid_time, c.t - 12.0f);
        }
        EXPECT_EQ(f.feedback, c.glow);
        if (c.glow) {
            EXPECT_FLOAT_EQ(f.feedback_amount, c.glow_amount);
        }
        EXPECT_FLOAT_EQ(f.background_tint, c.tint);
        EXPECT_EQ(f.group_period, c.period);
    }
}

TEST(Director, GroupZeroTimeRunsAhead)
{
    set_music(0, 0, 0.0f);
    // Group 0 time is t x (1 + t / 16): 4 x 1.25 = 5 and 16 x 2 = 32. At 93 beats the group is 3,
    // which gets t unchanged.
    EXPECT_FLOAT_EQ(decide(4.0f, 4.0f).group_time, 5.0f);
    EXPECT_FLOAT_EQ(decide(16.0f, 16.0f).group_time, 32.0f);
    set_music(93, 0, 0.0f);
    EXPECT_FLOAT_EQ(decide(4.0f, 4.0f).group_time, 4.0f);
}

TEST(Director, BoxSwingsBetweenTheAxes)
{
    set_music(0, 0, 0.0f);
    // The swing is the trapezoid wave at 8t: 0.5 gives wave position 4 and value 0, 0.9375 gives
    // 7.5 and 0.5, and 1.0 gives 8 and 1.
    EXPECT_EQ(decide(0.5f, 0.5f).box_swing, 0.0f);
    EXPECT_FLOAT_EQ(decide(0.9375f, 0.5f).box_swing, 0.5f);
    EXPECT_EQ(decide(1.0f, 0.5f).box_swing, 1.0f);
}

// The jitter rule draws three random numbers, x first, and only on its beats
// outside warped 12 .. 13.5.
TEST(Director, TargetJitterDrawsThreeRandomNumbers)
{
    struct Case {
        int32_t beats;
        float t;
        bool jitter;
    };
    // Jitter beats are those with N % 6 == 2, hence 2 and 8 but not 3 or 0. Both ends of the quiet
    // span, 12 and 13.5, count as inside it.
    const Case cases[] = {
        {2, 5.0f, true},  {8, 11.9f, true}, {2, 12.0f, false}, {2, 13.5f, false},
        {2, 13.6f, true}, {3, 5.0f, false}, {0, 5.0f, false},
    };
    const float bass_total = 5.0f;  // kick (0.1 x 5)^3 = 0.125
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "N = " << c.beats << ", t = " << c.t);
        // The target does not depend on the beat count, only its jitter does.
        set_music(0, 0, bass_total);
        const DirectorFrame calm = decide(c.t, 3.0f);
        srand(99);
        // The director uses the low 15 bits: numbers 0..32767 as in the show.
        const int r[4] = {rand() % 32768, rand() % 32768, rand() % 32768, rand() % 32768};
        // Reseeding replays the same sequence for the director. The number drawn after it then
        // shows how many it used: r[3] after three draws, r[0] after none.
        srand(99);
        set_music(c.beats, 0, bass_total);
        const DirectorFrame f = decide(c.t, 3.0f);
        const int next = rand() % 32768;
        EXPECT_EQ(f.target_jitter, c.jitter);
        EXPECT_EQ(next, c.jitter ? r[3] : r[0]);
        const float moved[3] = {f.target.x - calm.target.x, f.target.y - calm.target.y, f.target.z - calm.target.z};
        for (int k = 0; k < 3; k++) {
            // Each component moves by its random number scaled to 0..1, less the kick, so from
            // -0.125 to just under 0.875; a draw of 16384 gives 0.375.
            const double expected = c.jitter ? -0.125 + r[k] / 32768.0 : 0.0;
            EXPECT_NEAR(moved[k], expected, 1e-4) << "component " << k;
        }
    }
}

TEST(Director, WritesTheCameraRecords)
{
    // The records are globals overwritten by each direct_frame call, so they are compared with the
    // frame of the latest decision. Group 3 at pattern time 7 keeps the eye away from the origin.
    set_music(93, 0, 0.0f);
    const DirectorFrame f = decide(5.3f, 7.0f);
    EXPECT_EQ(camera_eye.x, f.eye.x);
    EXPECT_EQ(camera_eye.z, f.eye.z);
    EXPECT_EQ(camera_target.y, f.target.y);
    EXPECT_EQ(camera_up.y, 1.0f);
    EXPECT_EQ(camera_up.x, 0.0f);
}

}  // namespace
