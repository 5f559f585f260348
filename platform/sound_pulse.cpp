// Our sound library's output through the audio server's own client library
// (PulseAudio, or PipeWire's PulseAudio service), when one runs: a playback
// stream whose write callback mixes the next buffer and asks the server how
// long until it is heard. Each buffer then steers the play clock at that
// moment, so the clock follows the sound as heard whatever the server's and
// the sink's buffers are (SDL's device gives no such figure: the clock
// would assume one device buffer). Should the server go away mid-show, the
// buffers go on being mixed, unheard, at the pace they would have been heard,
// so the clock and the end of the track go on in silence.
#include "platform/platform_local.h"
#include "platform/pulse_client.h"

#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

namespace {

// Asked of the server: 2048 frames (46 ms) held, written in pieces of at
// least 512 (11.6 ms), so fewer buffers are waiting than the mix queue holds.
const uint32_t TARGET_FRAMES = 2048;
const uint32_t REQUEST_FRAMES = 512;
const int FRAME_BYTES = 2 * (int)sizeof(int16_t);
// A server that does not answer within this is taken to be absent.
const int CONNECT_TIMEOUT_MS = 1000;

// Written by open_pulse_output and close_pulse_output (main thread) and, under
// mix_lock, by the write callback on the main loop's thread.
struct Output {
    PulseClient client;
    pa_stream* stream = nullptr;
    // When each buffer in sound_queue starts being heard, oldest first (ticks).
    uint64_t heard_at[MixQueue::CAPACITY] = {};
    int head = 0;
    int count = 0;
    double latency_ms = -1.0;
    uint64_t written_until = 0;  // when the last buffer written ends being heard (ticks)
    bool ready = false;          // opened: a failure from now on is the server lost
    // Once the stream or the server failed: why, whether that was said, and
    // when the next silent buffer would start being heard (ticks).
    bool lost = false;
    std::string lost_why;
    bool told = false;
    uint64_t silent_next = 0;
    std::vector<int16_t> silent;  // the mixer's output while nothing plays it
};
Output* output = nullptr;
std::recursive_mutex mix_lock;

// On the main loop's thread: a stream or context that failed after the
// output opened means the server went away (killed, restarted) or dropped
// us. From then on the main thread plays the buffers silently
// (play_silently); the clock goes on from where the sound was.
void note_loss(Output& o)
{
    if (!o.ready || o.lost) return;
    const bool stream_good = o.stream && PA_STREAM_IS_GOOD(pa_stream_get_state(o.stream));
    if (stream_good && PA_CONTEXT_IS_GOOD(pa_context_get_state(o.client.context))) return;
    std::lock_guard<std::recursive_mutex> hold(mix_lock);
    o.lost = true;
    o.lost_why = pa_strerror(pa_context_errno(o.client.context));
    const uint64_t now = sound_ticks();
    o.silent_next = o.written_until > now ? o.written_until : now;
}

void on_state(pa_context*, void* user)
{
    Output& o = *static_cast<Output*>(user);
    note_loss(o);
    pa_threaded_mainloop_signal(o.client.loop, 0);
}

void on_stream_state(pa_stream*, void* user)
{
    Output& o = *static_cast<Output*>(user);
    note_loss(o);
    pa_threaded_mainloop_signal(o.client.loop, 0);
}

// Main thread, sound lock held, after the loss: the buffers the server had
// are taken as heard when they would have been, then a buffer of silence is
// mixed and heard at each moment the server would have asked for one, up to
// now. The music's position, pauses, seeks and the end of the track go on
// through the mixer as before.
void play_silently(Output& o)
{
    if (!o.told) {
        o.told = true;
        fprintf(stderr, "ZIRN: the sound was lost (the audio server: %s); the show goes on without it\n",
                o.lost_why.c_str());
    }
    const uint64_t now = sound_ticks();
    while (o.count > 0 && o.heard_at[o.head] <= now) {
        sound_buffer_heard(o.heard_at[o.head]);
        o.head = (o.head + 1) % MixQueue::CAPACITY;
        o.count--;
    }
    if (o.count > 0) return;
    const uint64_t step = (uint64_t)REQUEST_FRAMES * sound_ticks_per_second() / SOUND_MIX_RATE;
    o.silent.resize((size_t)REQUEST_FRAMES * 2);
    while (o.silent_next <= now) {
        sound_mix_buffer(o.silent.data(), (int)REQUEST_FRAMES);
        sound_buffer_heard(o.silent_next);
        o.silent_next += step;
    }
}

void on_write(pa_stream* s, size_t bytes, void* user)
{
    Output& o = *static_cast<Output*>(user);
    const uint64_t now = sound_ticks();
    const double ticks_per_second = (double)sound_ticks_per_second();
    // How long until a sample written now is heard: what the server holds
    // and the sink's own latency. Before its first timing answer, what we asked for.
    pa_usec_t usec = 0;
    int negative = 0;
    double latency_s = (double)TARGET_FRAMES / SOUND_MIX_RATE;
    std::lock_guard<std::recursive_mutex> hold(mix_lock);
    if (pa_stream_get_latency(s, &usec, &negative) == 0) {
        latency_s = negative ? -(double)usec / 1e6 : (double)usec / 1e6;
        o.latency_ms = latency_s * 1000.0;
    }
    // The buffers whose time has come are being heard.
    while (o.count > 0 && o.heard_at[o.head] <= now) {
        sound_buffer_heard(o.heard_at[o.head]);
        o.head = (o.head + 1) % MixQueue::CAPACITY;
        o.count--;
    }
    double ahead_s = latency_s;
    while (bytes >= (size_t)FRAME_BYTES) {
        void* data = nullptr;
        size_t size = bytes;
        if (pa_stream_begin_write(s, &data, &size) != 0 || !data) break;
        const int frames = (int)(size / FRAME_BYTES);
        sound_mix_buffer(static_cast<int16_t*>(data), frames);
        // The queue drops its oldest record when full; so do we.
        if (o.count == MixQueue::CAPACITY) {
            o.head = (o.head + 1) % MixQueue::CAPACITY;
            o.count--;
        }
        const double at = (double)now + (ahead_s > 0.0 ? ahead_s : 0.0) * ticks_per_second;
        o.heard_at[(o.head + o.count) % MixQueue::CAPACITY] = (uint64_t)at;
        o.count++;
        pa_stream_write(s, data, (size_t)frames * FRAME_BYTES, nullptr, 0, PA_SEEK_RELATIVE);
        bytes -= (size_t)frames * FRAME_BYTES;
        ahead_s += (double)frames / SOUND_MIX_RATE;
        o.written_until = (uint64_t)((double)now + ahead_s * ticks_per_second);
    }
}

void close_output(Output*& o)
{
    if (!o) return;
    if (o->stream) {
        pa_threaded_mainloop_lock(o->client.loop);
        pa_stream_set_write_callback(o->stream, nullptr, nullptr);
        pa_stream_set_state_callback(o->stream, nullptr, nullptr);
        pa_stream_disconnect(o->stream);
        pa_stream_unref(o->stream);
        pa_threaded_mainloop_unlock(o->client.loop);
    }
    pulse_disconnect(o->client);
    delete o;
    o = nullptr;
}

}  // namespace

bool open_pulse_output()
{
    close_pulse_output();
    Output* o = new Output;
    std::string why;
    bool ok = pulse_connect(o->client, on_state, o, CONNECT_TIMEOUT_MS, why);
    if (ok) {
        pa_sample_spec format;
        format.format = PA_SAMPLE_S16NE;
        format.rate = SOUND_MIX_RATE;
        format.channels = 2;
        o->stream = pa_stream_new(o->client.context, "ZIRN", &format, nullptr);
        ok = o->stream != nullptr;
    }
    if (ok) {
        pa_buffer_attr attr;
        memset(&attr, 0xff, sizeof attr);  // (uint32_t)-1: the server's choice
        attr.tlength = TARGET_FRAMES * FRAME_BYTES;
        attr.minreq = REQUEST_FRAMES * FRAME_BYTES;
        pa_stream_set_write_callback(o->stream, on_write, o);
        pa_stream_set_state_callback(o->stream, on_stream_state, o);
        const pa_stream_flags_t flags =
            (pa_stream_flags_t)(PA_STREAM_ADJUST_LATENCY | PA_STREAM_INTERPOLATE_TIMING | PA_STREAM_AUTO_TIMING_UPDATE);
        ok = pa_stream_connect_playback(o->stream, nullptr, &attr, flags, nullptr, nullptr) == 0;
        ok = ok && pulse_stream_ready(o->client.loop, o->stream, CONNECT_TIMEOUT_MS);
    }
    // Still under the loop's lock: no state change slips between.
    if (ok) o->ready = true;
    if (o->client.loop) pa_threaded_mainloop_unlock(o->client.loop);
    if (!ok) {
        close_output(o);
        return false;
    }
    std::lock_guard<std::recursive_mutex> hold(mix_lock);
    output = o;
    return true;
}

void close_pulse_output()
{
    Output* o = output;
    {
        std::lock_guard<std::recursive_mutex> hold(mix_lock);
        output = nullptr;
    }
    close_output(o);
}

bool pulse_output_open()
{
    return output != nullptr;
}

void lock_pulse_output()
{
    mix_lock.lock();
    if (output && output->lost) play_silently(*output);
}

void unlock_pulse_output()
{
    mix_lock.unlock();
}

double pulse_output_latency_ms()
{
    std::lock_guard<std::recursive_mutex> hold(mix_lock);
    return output ? output->latency_ms : -1.0;
}
