// Our sound library's calls that do not depend on the output: initialisation
// and errors, the one channel, the mixer that fills the device's buffers and
// the smooth play clock steered by the buffers the device starts to play.
#include "platform/platform_local.h"

#include <cassert>
#include <cmath>
#include <cstring>

Channel sound_channel;                    // written by the calls below and the mixer
MixQueue sound_queue;                     // written by the mixer and FSOUND_Init/FSOUND_Close
bool sound_initialised = false;           // written by FSOUND_Init and FSOUND_Close
int sound_output = FSOUND_OUTPUT_DSOUND;  // written by FSOUND_SetOutput
int sound_last_error = FSOUND_ERR_NONE;   // written by every failing call (main thread)
bool sound_fft_active = false;            // written by FSOUND_DSP_SetActive

// Written only by sound_set_reported_version (tests).
static float reported_version = 0.0f;

static const float LIBRARY_VERSION = 3.62f;
// A device estimate further than this from the running clock replaces it
// outright (a stalled device, a lost buffer); nearer ones are slewed in.
static const double HARD_RESET_FRAMES = 0.1 * SOUND_MIX_RATE;
// The clock closes its distance to the device over about half a second, at
// most 5 % faster or slower than real time, so readings move smoothly.
static const double CORRECTION_FRAMES = 0.5 * SOUND_MIX_RATE;
static const double MAX_RATE_CORRECTION = 0.05;

float FSOUND_GetVersion()
{
    return reported_version > 0.0f ? reported_version : LIBRARY_VERSION;
}

void sound_set_reported_version(float version)
{
    reported_version = version;
}

int FSOUND_GetError()
{
    return sound_last_error;
}

static signed char fail(int code)
{
    sound_last_error = code;
    return 0;
}

signed char FSOUND_SetOutput(int output_type)
{
    if (sound_initialised) return fail(FSOUND_ERR_BUSY);
    sound_output = output_type;
    return 1;
}

signed char FSOUND_SetDriver(int driver)
{
    if (sound_initialised) return fail(FSOUND_ERR_BUSY);
    // Only the default device (driver 0) exists.
    if (driver != 0) return fail(FSOUND_ERR_INVALID_PARAM);
    return 1;
}

static double nominal_rate()
{
    return (double)SOUND_MIX_RATE / (double)sound_ticks_per_second();
}

// The running clock at a moment, before the never-backwards guard.
static double raw_clock(const Channel& c, uint64_t now)
{
    if (!c.clock_running) return c.base_frames;
    const double ticks = now > c.base_ticks ? (double)(now - c.base_ticks) : 0.0;
    const double frames = c.base_frames + ticks * c.rate;
    return frames < c.cap_frames ? frames : c.cap_frames;
}

// The device has just started a buffer whose first frame, start, is audible
// now: steer the clock towards it.
static void steer_clock(Channel& c, double start, uint64_t now)
{
    if (!c.clock_running) {
        c.clock_running = true;
        c.base_frames = start;
        c.base_ticks = now;
        c.rate = nominal_rate();
        return;
    }
    const double current = raw_clock(c, now);
    const double error = start - current;
    if (std::fabs(error) > HARD_RESET_FRAMES) {
        c.base_frames = start;
        c.rate = nominal_rate();
    } else {
        double correction = error / CORRECTION_FRAMES;
        if (correction > MAX_RATE_CORRECTION) correction = MAX_RATE_CORRECTION;
        if (correction < -MAX_RATE_CORRECTION) correction = -MAX_RATE_CORRECTION;
        c.base_frames = current;
        c.rate = nominal_rate() * (1.0 + correction);
    }
    c.base_ticks = now;
}

// Copies frames of the track from the unwrapped position onwards; returns how
// many it copied (fewer than asked only at the end of a stream that does not loop).
static int copy_frames(const FSOUND_STREAM* s, int64_t position, int16_t* out, int count)
{
    int copied = 0;
    while (copied < count && s->frames > 0) {
        int64_t at = position + copied;
        if (s->loop) {
            at %= s->frames;
        } else if (at >= s->frames) {
            break;
        }
        int64_t run = s->frames - at;
        if (run > count - copied) run = count - copied;
        memcpy(out + 2 * copied, s->samples.data() + 2 * at, (size_t)run * 2 * sizeof(int16_t));
        copied += (int)run;
    }
    return copied;
}

void sound_clear_queue()
{
    sound_queue = MixQueue();
}

void sound_buffer_heard(uint64_t now)
{
    MixQueue& q = sound_queue;
    if (q.count == 0) return;
    const MixedBuffer heard = q.items[q.head];
    q.head = (q.head + 1) % MixQueue::CAPACITY;
    q.count--;
    Channel& c = sound_channel;
    FSOUND_STREAM* s = c.stream;
    // Buffers of an earlier stream or from before a seek say nothing about the clock.
    if (!s || !heard.music || heard.epoch != c.epoch) return;
    if (heard.playing) {
        steer_clock(c, (double)heard.start, now);
        if (!s->loop && !c.end_sent && heard.start >= s->frames) {
            // Everything of the track has been played: the clock rests at its end.
            c.end_sent = true;
            c.clock_running = false;
            c.base_frames = (double)s->frames;
            if (s->end_callback) s->end_callback(s, nullptr, 0, s->end_user);
        }
    } else if (c.clock_running) {
        // The channel is paused and the silence mixed since is being heard:
        // all the music mixed before the pause has been played, so the clock
        // rests where that music ended until playing music is heard again.
        c.clock_running = false;
        c.base_frames = (double)heard.start;
    }
}

void sound_mix_buffer(int16_t* out, int count)
{
    memset(out, 0, (size_t)count * 2 * sizeof(int16_t));
    Channel& c = sound_channel;
    FSOUND_STREAM* s = c.stream;
    MixedBuffer mixed;
    mixed.music = s != nullptr;
    mixed.playing = s && !c.paused;
    mixed.epoch = c.epoch;
    mixed.start = c.next_frame;
    MixQueue& q = sound_queue;
    // A device never holds more than the queue's capacity; should it, the
    // oldest record is the least useful one to keep.
    if (q.count == MixQueue::CAPACITY) {
        q.head = (q.head + 1) % MixQueue::CAPACITY;
        q.count--;
    }
    q.items[(q.head + q.count) % MixQueue::CAPACITY] = mixed;
    q.count++;
    if (!mixed.playing) return;
    const int copied = copy_frames(s, c.next_frame, out, count);
    c.next_frame += copied;
    if (c.clock_running) c.cap_frames = (double)c.next_frame;
}

signed char FSOUND_Init(int mix_rate, int max_software_channels, unsigned int flags)
{
    (void)flags;
    if (sound_initialised) return fail(FSOUND_ERR_BUSY);
    if (mix_rate != SOUND_MIX_RATE || max_software_channels < 1) return fail(FSOUND_ERR_INVALID_PARAM);
    sound_channel = Channel();
    sound_clear_queue();
    if (sound_output == SOUND_OUTPUT_MANUAL) {
        sound_initialised = true;
        return 1;
    }
    if (!open_sound_device()) return fail(FSOUND_ERR_INIT);
    sound_initialised = true;
    return 1;
}

void FSOUND_Close()
{
    if (sound_initialised && sound_output != SOUND_OUTPUT_MANUAL) close_sound_device();
    sound_channel = Channel();
    sound_clear_queue();
    sound_initialised = false;
    sound_fft_active = false;
}

int FSOUND_Stream_PlayEx(int channel, FSOUND_STREAM* stream, FSOUND_DSPUNIT* dsp, signed char start_paused)
{
    (void)dsp;
    if (!sound_initialised) return fail(FSOUND_ERR_UNINITIALIZED), -1;
    if (!stream || (channel != FSOUND_FREE && channel != 0)) return fail(FSOUND_ERR_INVALID_PARAM), -1;
    lock_sound();
    const bool busy = sound_channel.stream != nullptr && sound_channel.stream != stream;
    if (!busy) {
        // A new epoch: the buffers the device still holds steer nothing.
        const uint32_t epoch = sound_channel.epoch + 1;
        sound_channel = Channel();
        sound_channel.epoch = epoch;
        sound_channel.stream = stream;
        sound_channel.paused = start_paused != 0;
    }
    unlock_sound();
    if (busy) return fail(FSOUND_ERR_CHANNEL_ALLOC), -1;
    return 0;
}

// The clock reading with the never-backwards guard, in unwrapped frames.
static double read_clock(Channel& c)
{
    double frames = 0.0;
    if (sound_output == SOUND_OUTPUT_MANUAL) {
        frames = c.manual_ms * (SOUND_MIX_RATE / 1000.0);
    } else {
        frames = raw_clock(c, sound_ticks());
    }
    if (c.last_reading_epoch == c.epoch && frames < c.last_reading) frames = c.last_reading;
    c.last_reading = frames;
    c.last_reading_epoch = c.epoch;
    return frames;
}

signed char FSOUND_SetPaused(int channel, signed char paused)
{
    if (!sound_initialised) return fail(FSOUND_ERR_UNINITIALIZED);
    if (channel != 0) return fail(FSOUND_ERR_INVALID_PARAM);
    lock_sound();
    Channel& c = sound_channel;
    // The music already handed to the device is still heard after a pause, so
    // the clock runs on through it (never past it) and rests when the mixer
    // finds the silence mixed since being heard; after the pause it runs
    // again once the first music mixed from there is heard.
    c.paused = paused != 0;
    unlock_sound();
    return 1;
}

double channel_track_position(Channel& c)
{
    const FSOUND_STREAM* s = c.stream;
    if (!s) return 0.0;
    const double frames = read_clock(c);
    const double length = (double)s->frames;
    if (s->loop && length > 0.0) return std::fmod(frames, length);
    return frames < length ? frames : length;
}

double sound_stream_position_frames(FSOUND_STREAM* stream)
{
    lock_sound();
    const double frames = sound_channel.stream == stream ? channel_track_position(sound_channel) : 0.0;
    unlock_sound();
    return frames;
}

double sound_channel_position_ms()
{
    lock_sound();
    const double frames = channel_track_position(sound_channel);
    unlock_sound();
    return frames * 1000.0 / SOUND_MIX_RATE;
}

int FSOUND_Stream_GetTime(FSOUND_STREAM* stream)
{
    if (!stream) return fail(FSOUND_ERR_INVALID_PARAM);
    if (sound_output == SOUND_OUTPUT_MANUAL && sound_channel.stream == stream) return (int)sound_channel.manual_ms;
    // Whole frames times 1000 are exact in a double, so a position set to
    // whole milliseconds reads back as those milliseconds.
    const double frames = sound_stream_position_frames(stream);
    return (int)(frames * 1000.0 / SOUND_MIX_RATE);
}

static double clamp_ms(const FSOUND_STREAM* s, double ms)
{
    const double length = sound_stream_length_ms(s);
    if (!(ms > 0.0)) return 0.0;
    return ms < length ? ms : length;
}

signed char FSOUND_Stream_SetTime(FSOUND_STREAM* stream, int milliseconds)
{
    if (!stream) return fail(FSOUND_ERR_INVALID_PARAM);
    if (sound_output == SOUND_OUTPUT_MANUAL) {
        sound_set_position_ms(stream, milliseconds);
        return 1;
    }
    const double ms = clamp_ms(stream, milliseconds);
    // Rounded up to a whole frame, so the position reads back as the milliseconds set.
    int64_t frame = (int64_t)std::ceil(ms * SOUND_MIX_RATE / 1000.0);
    if (frame > stream->frames) frame = stream->frames;
    lock_sound();
    Channel& c = sound_channel;
    if (c.stream == stream) {
        c.epoch++;
        c.next_frame = frame;
        c.end_sent = false;
        // The clock shows the new position at once and runs again when the
        // first buffer mixed from there is heard.
        c.clock_running = false;
        c.base_frames = (double)frame;
        c.cap_frames = (double)frame;
    }
    unlock_sound();
    return 1;
}

void sound_set_position_ms(FSOUND_STREAM* stream, double milliseconds)
{
    assert(sound_output == SOUND_OUTPUT_MANUAL);
    if (!stream || sound_channel.stream != stream) return;
    const double ms = clamp_ms(stream, milliseconds);
    Channel& c = sound_channel;
    c.epoch++;
    c.manual_ms = ms;
    c.next_frame = (int64_t)(ms * (SOUND_MIX_RATE / 1000.0));
}
