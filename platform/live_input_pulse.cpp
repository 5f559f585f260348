// The live input on Linux: a record stream of the audio server's own client
// library (PulseAudio, or PipeWire's PulseAudio service) on a threaded main
// loop. Its callback folds what arrives to mono into a ring the show reads
// from, and times the newest frame from the latency the server reports.
//
// Why not SDL's capture devices: SDL hands over whole buffers of the size it
// was opened with and says nothing of the server's latency, so a frame's
// time would be a guess; this stream asks the server for a 6 ms fragment and
// reads the latency of source and stream at every callback. Opened on the
// same monitor, SDL with 256-frame buffers hands each kick over 2 to 4 ms
// later on average (bench/bench_live).
//
// A show runs for hours: the server may be restarted, the source unplugged,
// the default output changed. A watcher thread of its own notices a lost
// connection or source, says so once on standard error and tries again every
// second; the frames go on being counted from where they were, so the reader
// sees a gap in the input and then the music again, its clock and latency
// taken afresh. The frame never waits for any of it.
#include "platform/platform.h"
#include "platform/pulse_client.h"

#include <atomic>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <thread>

const char* const LIVE_DEFAULT_SOURCE = "@DEFAULT_MONITOR@";

namespace {

// Fragment asked of the server: 256 frames, 5.8 ms at 44100 Hz.
const uint32_t FRAGMENT_FRAMES = 256;
const int64_t RING_MASK = LIVE_INPUT_HELD_FRAMES - 1;
// How fast the frame clock follows the latency readings: each reading moves
// it a tenth of the way, which evens out the callbacks' jitter within a
// quarter of a second.
const double CLOCK_FOLLOW = 0.1;
// No data for this long is a gap (an idle sink's monitor is suspended until
// something plays): the frames after it start a new run of the clock.
const double GAP_SECONDS = 0.1;
// The server's latency is taken once the frame clock it gives stays within
// SETTLED_MS for SETTLE_SPAN_MS of data.
const double SETTLED_MS = 2.0;
const double SETTLE_SPAN_MS = 50.0;
// Waiting for the server to answer at the start, in milliseconds.
const int CONNECT_TIMEOUT_MS = 3000;
// Once lost: a try every second, each given at most a second, so the input
// follows the music again within 2 s of its source coming back.
const int RETRY_MS = 1000;
const int RETRY_TIMEOUT_MS = 1000;

struct Capture;

// One connection to the server and the record stream on it. Its callbacks
// run on its main loop's thread.
struct Link {
    PulseClient client;
    pa_stream* stream = nullptr;
    Capture* capture = nullptr;
    std::string default_sink;  // the server's default output when the stream opened
};

// The capture, written by open_live_input and close_live_input (main thread),
// by the watcher thread (the link, the flags) and by the stream's callbacks
// on the link's main loop thread under ring_lock (the ring and its clock).
struct Capture {
    std::atomic<Link*> link{nullptr};  // the link in use (null while waiting)
    std::string wanted;                // the source asked for
    bool follow_default = false;       // the default output's monitor: follows the server's default
    std::string source;                // the source captured (the default resolved to its name)
    float ring[LIVE_INPUT_HELD_FRAMES] = {};
    int64_t frames = 0;  // frames written into the ring, over every link
    bool clock_set = false;
    double clock_offset = 0.0;  // ticks of frame 0: frame f reached the source at offset + f x ticks per frame
    double latency_ms = -1.0;
    uint64_t last_read_ticks = 0;  // when data last came (0: none yet on this link)
    // The server's latency agrees with the data's pace (see time_newest);
    // the reading it is being checked against and when that came.
    bool settled = false;
    double candidate_offset = 0.0;
    double candidate_ticks = 0.0;
    std::atomic<bool> running{false};  // a link is up and its stream records
    // Set on the link's thread, read by the watcher: the link failed (and
    // why), the server's default output moved.
    std::atomic<bool> lost{false};
    std::atomic<bool> default_moved{false};
    std::string lost_why;  // under ring_lock
    // The watcher: woken by the flags above and by close_live_input.
    std::thread watcher;
    std::mutex wake_lock;
    std::condition_variable wake;
    bool stopping = false;  // under wake_lock
};
Capture* capture = nullptr;
std::mutex ring_lock;  // guards the ring, frames, the clock and the names of capture

double ticks_per_frame()
{
    return (double)performance_frequency() / SOUND_MIX_RATE;
}

// The frame clock: frame 0 reached the source at offset ticks, when the
// newest frame reached it latency_s before now.
double offset_for(const Capture& c, double latency_s, double now)
{
    const double newest_ticks = now - latency_s * (double)performance_frequency();
    return newest_ticks - (double)(c.frames - 1) * ticks_per_frame();
}

// The newest frame count and its arrival: the server says how long ago the
// newest sample we hold reached the source. After a gap (a suspended
// source waking, the stream's start) its answers are taken only once they
// agree with the pace of the data: on a null sink's monitor they start
// hundreds of milliseconds too high and fall by a millisecond a millisecond
// for half a second. Until then the newest frame counts as arriving now
// (or at the latency last agreed on).
void time_newest(Capture& c, pa_stream* s, bool after_gap)
{
    const double now = (double)performance_counter();
    const double tick_ms = 1000.0 / (double)performance_frequency();
    if (after_gap) {
        c.settled = false;
        c.candidate_ticks = 0.0;
        pa_operation* o = pa_stream_update_timing_info(s, nullptr, nullptr);
        if (o) pa_operation_unref(o);
    }
    pa_usec_t usec = 0;
    int negative = 0;
    const bool read = pa_stream_get_latency(s, &usec, &negative) == 0;
    const double latency_s = negative ? -(double)usec / 1e6 : (double)usec / 1e6;
    if (read && !c.settled) {
        const double offset = offset_for(c, latency_s, now);
        if (c.candidate_ticks > 0.0 && std::fabs(offset - c.candidate_offset) * tick_ms <= SETTLED_MS) {
            if ((now - c.candidate_ticks) * tick_ms >= SETTLE_SPAN_MS) {
                c.settled = true;
                c.clock_offset = offset;
                c.clock_set = true;
                c.latency_ms = latency_s * 1000.0;
                return;
            }
        } else {
            c.candidate_offset = offset;
            c.candidate_ticks = now;
        }
    }
    if (!c.settled) {
        const double meanwhile = c.latency_ms > -1.0 ? c.latency_ms / 1000.0 : 0.0;
        if (after_gap || !c.clock_set) {
            c.clock_offset = offset_for(c, meanwhile, now);
            c.clock_set = true;
        }
        return;
    }
    if (!read) return;
    c.clock_offset += CLOCK_FOLLOW * (offset_for(c, latency_s, now) - c.clock_offset);
    c.latency_ms = latency_s * 1000.0;
}

void on_read(pa_stream* s, size_t, void* user)
{
    Capture& c = *static_cast<Link*>(user)->capture;
    const void* data = nullptr;
    size_t bytes = 0;
    bool got = false;
    std::lock_guard<std::mutex> hold(ring_lock);
    while (pa_stream_readable_size(s) > 0) {
        if (pa_stream_peek(s, &data, &bytes) != 0) break;
        if (bytes == 0) break;
        const size_t frames = bytes / (2 * sizeof(int16_t));
        if (data) {
            const int16_t* pcm = static_cast<const int16_t*>(data);
            for (size_t i = 0; i < frames; i++)
                c.ring[(c.frames + (int64_t)i) & RING_MASK] =
                    ((float)pcm[2 * i] + (float)pcm[2 * i + 1]) * (0.5f / 32768.0f);
        } else {
            // A hole in the stream: silence of that length.
            for (size_t i = 0; i < frames; i++) c.ring[(c.frames + (int64_t)i) & RING_MASK] = 0.0f;
        }
        c.frames += (int64_t)frames;
        pa_stream_drop(s);
        got = true;
    }
    if (!got) return;
    const uint64_t now = performance_counter();
    const bool after_gap =
        c.last_read_ticks == 0 || (double)(now - c.last_read_ticks) > GAP_SECONDS * (double)performance_frequency();
    c.last_read_ticks = now;
    time_newest(c, s, after_gap);
}

// On the link's thread: once the link is in use, a failed stream or context
// is the input lost; the watcher is told.
void note_loss(Link& link, const std::string& why)
{
    Capture& c = *link.capture;
    if (!c.running.load() || c.link != &link || c.lost.load()) return;
    {
        std::lock_guard<std::mutex> hold(ring_lock);
        c.lost_why = why;
    }
    c.lost = true;
    std::lock_guard<std::mutex> hold(c.wake_lock);
    c.wake.notify_all();
}

void on_stream_state(pa_stream* s, void* user)
{
    Link& link = *static_cast<Link*>(user);
    const pa_stream_state_t state = pa_stream_get_state(s);
    pa_context* context = pa_stream_get_context(s);
    if ((state == PA_STREAM_FAILED || state == PA_STREAM_TERMINATED) &&
        PA_CONTEXT_IS_GOOD(pa_context_get_state(context)))
        note_loss(link, "the source " + live_input_source() + " went away");
    pa_threaded_mainloop_signal(link.client.loop, 0);
}

void on_context_state(pa_context* context, void* user)
{
    Link& link = *static_cast<Link*>(user);
    const pa_context_state_t state = pa_context_get_state(context);
    if (state == PA_CONTEXT_FAILED || state == PA_CONTEXT_TERMINATED)
        note_loss(link, std::string("the audio server: ") + pa_strerror(pa_context_errno(context)));
    pa_threaded_mainloop_signal(link.client.loop, 0);
}

// The server's default output, as pa_context_get_server_info answers.
struct ServerAnswer {
    Link* link = nullptr;
    std::string default_sink;
    bool done = false;
};

void on_server_info(pa_context*, const pa_server_info* info, void* user)
{
    ServerAnswer& answer = *static_cast<ServerAnswer*>(user);
    if (info && info->default_sink_name) answer.default_sink = info->default_sink_name;
    answer.done = true;
    pa_threaded_mainloop_signal(answer.link->client.loop, 0);
}

// A change of the server's settings: the default output may have moved.
void on_default_checked(pa_context*, const pa_server_info* info, void* user)
{
    Link& link = *static_cast<Link*>(user);
    Capture& c = *link.capture;
    if (!info || !info->default_sink_name || link.default_sink == info->default_sink_name) return;
    if (c.link != &link || !c.running.load()) return;
    c.default_moved = true;
    std::lock_guard<std::mutex> hold(c.wake_lock);
    c.wake.notify_all();
}

void on_server_event(pa_context* context, pa_subscription_event_type_t type, uint32_t, void* user)
{
    if ((type & PA_SUBSCRIPTION_EVENT_FACILITY_MASK) != PA_SUBSCRIPTION_EVENT_SERVER) return;
    pa_operation* o = pa_context_get_server_info(context, on_default_checked, user);
    if (o) pa_operation_unref(o);
}

// Closes the link and whatever was opened on it. The loop must not be locked.
void close_link(Link*& link)
{
    if (!link) return;
    if (link->client.loop) {
        pa_threaded_mainloop_lock(link->client.loop);
        if (link->client.context) pa_context_set_subscribe_callback(link->client.context, nullptr, nullptr);
        if (link->stream) {
            pa_stream_set_read_callback(link->stream, nullptr, nullptr);
            pa_stream_set_state_callback(link->stream, nullptr, nullptr);
            pa_stream_disconnect(link->stream);
            pa_stream_unref(link->stream);
            link->stream = nullptr;
        }
        pa_threaded_mainloop_unlock(link->client.loop);
    }
    pulse_disconnect(link->client);
    delete link;
    link = nullptr;
}

// A connection to the server within timeout_ms; the loop is left locked
// (also on failure, when there is one).
bool connect_link(Link& link, int timeout_ms, std::string& why)
{
    return pulse_connect(link.client, on_context_state, &link, timeout_ms, why);
}

// A new link recording c's source, or null with why. Only the stream's
// callbacks touch c until the link is put in place.
Link* open_link(Capture& c, int timeout_ms, std::string& why)
{
    Link* link = new Link;
    link->capture = &c;
    if (!connect_link(*link, timeout_ms, why)) {
        if (link->client.loop) pa_threaded_mainloop_unlock(link->client.loop);
        close_link(link);
        return nullptr;
    }
    // The default output now, to notice when it moves.
    ServerAnswer answer;
    answer.link = link;
    pa_operation* info = pa_context_get_server_info(link->client.context, on_server_info, &answer);
    if (info) {
        // Should the answer come later, it must not land in answer.
        if (!pulse_wait(link->client.loop, timeout_ms, [&] { return answer.done; })) pa_operation_cancel(info);
        pa_operation_unref(info);
    }
    link->default_sink = answer.default_sink;
    pa_sample_spec format;
    format.format = PA_SAMPLE_S16LE;
    format.rate = SOUND_MIX_RATE;
    format.channels = 2;
    link->stream = pa_stream_new(link->client.context, "ZIRN live input", &format, nullptr);
    pa_buffer_attr attr;
    memset(&attr, 0xff, sizeof attr);  // (uint32_t)-1: the server's choice
    attr.fragsize = FRAGMENT_FRAMES * 2 * sizeof(int16_t);
    pa_stream_set_read_callback(link->stream, on_read, link);
    pa_stream_set_state_callback(link->stream, on_stream_state, link);
    // Never moved elsewhere by the server: a named source that goes away is
    // waited for, and the default output's monitor is followed by us.
    const pa_stream_flags_t flags = (pa_stream_flags_t)(PA_STREAM_ADJUST_LATENCY | PA_STREAM_INTERPOLATE_TIMING |
                                                        PA_STREAM_AUTO_TIMING_UPDATE | PA_STREAM_DONT_MOVE);
    bool ok = pa_stream_connect_record(link->stream, c.wanted.c_str(), &attr, flags) == 0;
    ok = ok && pulse_stream_ready(link->client.loop, link->stream, timeout_ms);
    if (!ok) {
        const int error = pa_context_errno(link->client.context);
        if (error == PA_ERR_NOENTITY)
            why = "no capture source named \"" + c.wanted + "\" (zirn --live list shows them)";
        else
            why = "the audio server refused to capture \"" + c.wanted + "\": " + pa_strerror(error);
        pa_threaded_mainloop_unlock(link->client.loop);
        close_link(link);
        return nullptr;
    }
    if (c.follow_default) {
        pa_context_set_subscribe_callback(link->client.context, on_server_event, link);
        pa_operation* o = pa_context_subscribe(link->client.context, PA_SUBSCRIPTION_MASK_SERVER, nullptr, nullptr);
        if (o) pa_operation_unref(o);
    }
    // Put in place still under the loop's lock, so no callback sees it half done.
    const char* name = pa_stream_get_device_name(link->stream);
    {
        std::lock_guard<std::mutex> hold(ring_lock);
        c.source = name ? name : c.wanted;
        // The clock and latency are taken afresh from this link's data.
        c.last_read_ticks = 0;
        c.settled = false;
        c.candidate_ticks = 0.0;
        c.latency_ms = -1.0;
        c.link = link;
    }
    c.lost = false;
    c.default_moved = false;
    c.running = true;
    pa_threaded_mainloop_unlock(link->client.loop);
    return link;
}

// The watcher thread: a lost link is closed and said once; the source is
// tried again every second until it answers; a moved default output is
// followed at once.
void watch_capture(Capture* cp)
{
    Capture& c = *cp;
    bool waiting = false;    // lost and not back yet
    bool following = false;  // what is awaited is the new default output's monitor, nothing was lost
    uint64_t next_try = 0;
    for (;;) {
        {
            std::unique_lock<std::mutex> hold(c.wake_lock);
            c.wake.wait_for(hold, std::chrono::milliseconds(waiting ? 50 : RETRY_MS),
                            [&] { return c.stopping || c.lost.load() || c.default_moved.load(); });
            if (c.stopping) return;
        }
        if (c.lost.load() || c.default_moved.load()) {
            const bool moved = !c.lost.load();
            std::string why;
            {
                std::lock_guard<std::mutex> hold(ring_lock);
                why = c.lost_why;
            }
            c.running = false;
            Link* old = c.link.exchange(nullptr);
            close_link(old);
            c.lost = false;
            c.default_moved = false;
            if (!moved) {
                fprintf(stderr, "ZIRN: the live input was lost (%s); waiting for it to come back\n", why.c_str());
                fflush(stderr);
            }
            following = moved;
            waiting = true;
            next_try = moved ? 0 : performance_counter() + performance_frequency() * RETRY_MS / 1000;
        }
        if (!waiting || performance_counter() < next_try) continue;
        next_try = performance_counter() + performance_frequency() * RETRY_MS / 1000;
        std::string why;
        if (!open_link(c, RETRY_TIMEOUT_MS, why)) {
            // The new default's monitor did not open: that is the input lost.
            if (following) {
                fprintf(stderr, "ZIRN: the live input was lost (%s); waiting for it to come back\n", why.c_str());
                fflush(stderr);
            }
            following = false;
            continue;
        }
        waiting = false;
        if (following)
            fprintf(stderr, "ZIRN: the live input follows the default output to %s\n", live_input_source().c_str());
        else
            fprintf(stderr, "ZIRN: the live input is back (%s)\n", live_input_source().c_str());
        fflush(stderr);
    }
}

struct SourceList {
    std::vector<LiveSource>* sources = nullptr;
    std::string default_sink;
    bool done = false;
};

void on_source_info(pa_context*, const pa_source_info* info, int eol, void* user)
{
    SourceList& list = *static_cast<SourceList*>(user);
    if (eol) {
        list.done = true;
        return;
    }
    if (!info) return;
    LiveSource source;
    source.name = info->name ? info->name : "";
    source.description = info->description ? info->description : "";
    source.monitor = info->monitor_of_sink != PA_INVALID_INDEX;
    source.is_default = source.monitor && info->monitor_of_sink_name && list.default_sink == info->monitor_of_sink_name;
    list.sources->push_back(source);
}

}  // namespace

bool list_live_sources(std::vector<LiveSource>& sources, std::string& why)
{
    sources.clear();
    Capture* c = new Capture;
    Link* link = new Link;
    link->capture = c;
    bool ok = connect_link(*link, CONNECT_TIMEOUT_MS, why);
    if (ok) {
        ServerAnswer answer;
        answer.link = link;
        pa_operation_unref(pa_context_get_server_info(link->client.context, on_server_info, &answer));
        ok = pulse_wait(link->client.loop, CONNECT_TIMEOUT_MS, [&] { return answer.done; });
        if (ok) {
            SourceList list;
            list.sources = &sources;
            list.default_sink = answer.default_sink;
            pa_operation_unref(pa_context_get_source_info_list(link->client.context, on_source_info, &list));
            ok = pulse_wait(link->client.loop, CONNECT_TIMEOUT_MS, [&] { return list.done; });
        }
        if (!ok) why = "the audio server did not list its sources";
    }
    if (link->client.loop) pa_threaded_mainloop_unlock(link->client.loop);
    close_link(link);
    delete c;
    return ok;
}

bool open_live_input(const char* source, std::string& why)
{
    close_live_input();
    Capture* c = new Capture;
    c->wanted = source && *source ? source : LIVE_DEFAULT_SOURCE;
    c->follow_default = c->wanted == LIVE_DEFAULT_SOURCE;
    if (!open_link(*c, CONNECT_TIMEOUT_MS, why)) {
        delete c;
        return false;
    }
    {
        std::lock_guard<std::mutex> hold(ring_lock);
        capture = c;
    }
    c->watcher = std::thread(watch_capture, c);
    return true;
}

void close_live_input()
{
    Capture* c = capture;
    if (!c) return;
    {
        std::lock_guard<std::mutex> hold(c->wake_lock);
        c->stopping = true;
        c->wake.notify_all();
    }
    c->watcher.join();
    c->running = false;
    Link* link = c->link.exchange(nullptr);
    close_link(link);
    {
        std::lock_guard<std::mutex> hold(ring_lock);
        capture = nullptr;
    }
    delete c;
}

int64_t live_input_frames()
{
    std::lock_guard<std::mutex> hold(ring_lock);
    return capture ? capture->frames : 0;
}

void live_input_read(int64_t from, int count, float* out)
{
    std::lock_guard<std::mutex> hold(ring_lock);
    for (int i = 0; i < count; i++) {
        const int64_t at = from + i;
        const bool held = capture && at >= 0 && at < capture->frames && at >= capture->frames - LIVE_INPUT_HELD_FRAMES;
        out[i] = held ? capture->ring[at & RING_MASK] : 0.0f;
    }
}

uint64_t live_input_frame_ticks(int64_t frame)
{
    std::lock_guard<std::mutex> hold(ring_lock);
    if (!capture || !capture->clock_set) return 0;
    const double ticks = capture->clock_offset + (double)frame * ticks_per_frame();
    return ticks > 0.0 ? (uint64_t)ticks : 0;
}

double live_input_latency_ms()
{
    std::lock_guard<std::mutex> hold(ring_lock);
    return capture ? capture->latency_ms : -1.0;
}

bool live_input_running()
{
    std::lock_guard<std::mutex> hold(ring_lock);
    return capture && capture->running.load();
}

std::string live_input_source()
{
    std::lock_guard<std::mutex> hold(ring_lock);
    return capture ? capture->source : std::string();
}
