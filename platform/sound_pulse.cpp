// Our sound library's output through the audio server's own client library
// (PulseAudio, or PipeWire's PulseAudio service), when one runs: a playback
// stream whose write callback mixes the next buffer and asks the server how
// long until it is heard. Each buffer then steers the play clock at that
// moment, so the clock follows the sound as heard whatever the server's and
// the sink's buffers are (SDL's device gives no such figure: the clock
// would assume one device buffer). Should the server go away mid-show, the
// buffers go on being mixed, unheard, at the pace they would have been heard,
// so the clock and the end of the track go on in silence; a watcher thread
// tries the server again every second, and once one answers the sound goes
// on from where the clock is.
#include "platform/platform_local.h"
#include "platform/pulse_client.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

// Asked of the server: 2048 frames (46 ms) held, written in pieces of at
// least 512 (11.6 ms), so fewer buffers are waiting than the mix queue holds.
const uint32_t TARGET_FRAMES = 2048;
const uint32_t REQUEST_FRAMES = 512;
const int FRAME_BYTES = 2 * (int)sizeof(int16_t);
// A server that does not answer within this is taken to be absent.
const int CONNECT_TIMEOUT_MS = 1000;
// Once lost, the server is tried again this often.
const int RETRY_MS = 1000;

struct Output;

// One connection to the server and the playback stream on it; its callbacks
// run on its main loop's thread.
struct Link {
    PulseClient client;
    pa_stream* stream = nullptr;
    Output* output = nullptr;
};

// Written by open_pulse_output and close_pulse_output (main thread), by the
// watcher thread (the link) and, under mix_lock, by the write callback on the
// link's main loop thread.
struct Output {
    std::atomic<Link*> link{nullptr};  // the link the sound goes to (null while none)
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
    // The watcher, woken by close_pulse_output.
    std::thread watcher;
    std::mutex wake_lock;
    std::condition_variable wake;
    bool stopping = false;  // under wake_lock
};
Output* output = nullptr;
std::recursive_mutex mix_lock;

bool link_good(const Link& l)
{
    const bool stream_good = l.stream && PA_STREAM_IS_GOOD(pa_stream_get_state(l.stream));
    return stream_good && PA_CONTEXT_IS_GOOD(pa_context_get_state(l.client.context));
}

// On the link's thread: a stream or context that failed while the sound went
// to it means the server went away (killed, restarted) or dropped us. From
// then on the main thread plays the buffers silently (play_silently); the
// clock goes on from where the sound was.
void note_loss(Link& l)
{
    Output& o = *l.output;
    if (o.link.load() != &l || link_good(l)) return;
    std::lock_guard<std::recursive_mutex> hold(mix_lock);
    if (!o.ready || o.lost) return;
    o.lost = true;
    o.lost_why = pa_strerror(pa_context_errno(l.client.context));
    const uint64_t now = sound_ticks();
    o.silent_next = o.written_until > now ? o.written_until : now;
}

void on_state(pa_context*, void* user)
{
    Link& l = *static_cast<Link*>(user);
    note_loss(l);
    pa_threaded_mainloop_signal(l.client.loop, 0);
}

void on_stream_state(pa_stream*, void* user)
{
    Link& l = *static_cast<Link*>(user);
    note_loss(l);
    pa_threaded_mainloop_signal(l.client.loop, 0);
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

// The first write of a new link after the loss, sound lock held: the silent
// buffers up to now are heard, then silence is mixed up to the moment the
// first buffer written is heard (latency_s from now), so the music goes on
// where the clock is; the line says so.
void resume(Output& o, uint64_t now, double latency_s)
{
    play_silently(o);
    const uint64_t first_heard =
        now + (uint64_t)((latency_s > 0.0 ? latency_s : 0.0) * (double)sound_ticks_per_second());
    const int64_t gap = o.silent_next < first_heard
                            ? (int64_t)((first_heard - o.silent_next) * SOUND_MIX_RATE / sound_ticks_per_second())
                            : 0;
    if (gap > 0) {
        o.silent.resize((size_t)gap * 2);
        sound_mix_buffer(o.silent.data(), (int)gap);
        if (o.count == MixQueue::CAPACITY) {
            o.head = (o.head + 1) % MixQueue::CAPACITY;
            o.count--;
        }
        o.heard_at[(o.head + o.count) % MixQueue::CAPACITY] = o.silent_next;
        o.count++;
    }
    o.lost = false;
    o.told = false;
    fprintf(stderr, "ZIRN: the sound is back (the audio server answers again)\n");
    fflush(stderr);
}

void on_write(pa_stream* s, size_t bytes, void* user)
{
    Output& o = *static_cast<Link*>(user)->output;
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
    if (o.lost) {
        // A write from a link that failed since: nothing goes to it.
        if (o.link.load() != static_cast<Link*>(user) || !link_good(*static_cast<Link*>(user))) return;
        resume(o, now, latency_s);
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

void close_link(Link*& l)
{
    if (!l) return;
    if (l->stream) {
        pa_threaded_mainloop_lock(l->client.loop);
        pa_stream_set_write_callback(l->stream, nullptr, nullptr);
        pa_stream_set_state_callback(l->stream, nullptr, nullptr);
        pa_stream_disconnect(l->stream);
        pa_stream_unref(l->stream);
        l->stream = nullptr;
        pa_threaded_mainloop_unlock(l->client.loop);
    }
    pulse_disconnect(l->client);
    delete l;
    l = nullptr;
}

// A link with a playback stream on the server's default output writing into
// o, or null when no server answers within a second or it refuses the stream.
Link* open_link(Output& o)
{
    Link* l = new Link;
    l->output = &o;
    std::string why;
    bool ok = pulse_connect(l->client, on_state, l, CONNECT_TIMEOUT_MS, why);
    if (ok) {
        pa_sample_spec format;
        format.format = PA_SAMPLE_S16NE;
        format.rate = SOUND_MIX_RATE;
        format.channels = 2;
        l->stream = pa_stream_new(l->client.context, "ZIRN", &format, nullptr);
        ok = l->stream != nullptr;
    }
    if (ok) {
        pa_buffer_attr attr;
        memset(&attr, 0xff, sizeof attr);  // (uint32_t)-1: the server's choice
        attr.tlength = TARGET_FRAMES * FRAME_BYTES;
        attr.minreq = REQUEST_FRAMES * FRAME_BYTES;
        pa_stream_set_write_callback(l->stream, on_write, l);
        pa_stream_set_state_callback(l->stream, on_stream_state, l);
        // In place before the stream starts: its first request for sound may
        // come while we wait for it to be ready, and resumes the sound.
        o.link = l;
        const pa_stream_flags_t flags =
            (pa_stream_flags_t)(PA_STREAM_ADJUST_LATENCY | PA_STREAM_INTERPOLATE_TIMING | PA_STREAM_AUTO_TIMING_UPDATE);
        ok = pa_stream_connect_playback(l->stream, nullptr, &attr, flags, nullptr, nullptr) == 0;
        ok = ok && pulse_stream_ready(l->client.loop, l->stream, CONNECT_TIMEOUT_MS);
    }
    // Put in place still under the loop's lock: no write or state change slips between.
    if (ok) {
        std::lock_guard<std::recursive_mutex> hold(mix_lock);
        o.ready = true;
    } else if (o.link.load() == l) {
        o.link = nullptr;
    }
    if (l->client.loop) pa_threaded_mainloop_unlock(l->client.loop);
    if (!ok) close_link(l);
    return l;
}

// The watcher thread: once the sound is lost, the failed link is closed and
// a new one tried every second; its first write resumes the sound.
void watch_output(Output* op)
{
    Output& o = *op;
    for (;;) {
        {
            std::unique_lock<std::mutex> hold(o.wake_lock);
            o.wake.wait_for(hold, std::chrono::milliseconds(RETRY_MS), [&] { return o.stopping; });
            if (o.stopping) return;
        }
        bool lost = false;
        {
            std::lock_guard<std::recursive_mutex> hold(mix_lock);
            lost = o.lost;
        }
        if (!lost) continue;
        Link* l = o.link.load();
        if (l) {
            pa_threaded_mainloop_lock(l->client.loop);
            const bool good = link_good(*l);
            pa_threaded_mainloop_unlock(l->client.loop);
            // A new link waits for its first write.
            if (good) continue;
            o.link = nullptr;
            close_link(l);
        }
        open_link(o);
    }
}

}  // namespace

bool open_pulse_output()
{
    close_pulse_output();
    Output* o = new Output;
    if (!open_link(*o)) {
        delete o;
        return false;
    }
    {
        std::lock_guard<std::recursive_mutex> hold(mix_lock);
        output = o;
    }
    o->watcher = std::thread(watch_output, o);
    return true;
}

void close_pulse_output()
{
    Output* o = output;
    if (!o) return;
    {
        std::lock_guard<std::mutex> hold(o->wake_lock);
        o->stopping = true;
        o->wake.notify_all();
    }
    o->watcher.join();
    Link* l = o->link.exchange(nullptr);
    close_link(l);
    {
        std::lock_guard<std::recursive_mutex> hold(mix_lock);
        output = nullptr;
    }
    delete o;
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
