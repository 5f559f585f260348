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
#include "platform/platform.h"
#include "platform/pulse_client.h"

#include <atomic>
#include <cmath>
#include <cstring>
#include <mutex>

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
// Waiting for the server to answer, in milliseconds.
const int CONNECT_TIMEOUT_MS = 3000;

// The capture, written by open_live_input and close_live_input (main thread)
// and by the stream's callbacks on the main loop's thread under ring_lock.
struct Capture {
    PulseClient client;
    pa_stream* stream = nullptr;
    std::string source;
    float ring[LIVE_INPUT_HELD_FRAMES] = {};
    int64_t frames = 0;  // frames written into the ring
    bool clock_set = false;
    double clock_offset = 0.0;  // ticks of frame 0: frame f reached the source at offset + f x ticks per frame
    double latency_ms = -1.0;
    uint64_t last_read_ticks = 0;  // when data last came (0: none yet)
    // The server's latency agrees with the data's pace (see time_newest);
    // the reading it is being checked against and when that came.
    bool settled = false;
    double candidate_offset = 0.0;
    double candidate_ticks = 0.0;
    std::atomic<bool> running{false};
};
Capture* capture = nullptr;
std::mutex ring_lock;  // guards the ring, frames and the clock of capture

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
    Capture& c = *static_cast<Capture*>(user);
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

void on_stream_state(pa_stream* s, void* user)
{
    Capture& c = *static_cast<Capture*>(user);
    const pa_stream_state_t state = pa_stream_get_state(s);
    if (state == PA_STREAM_FAILED || state == PA_STREAM_TERMINATED) c.running = false;
    pa_threaded_mainloop_signal(c.client.loop, 0);
}

void on_context_state(pa_context* context, void* user)
{
    Capture& c = *static_cast<Capture*>(user);
    const pa_context_state_t state = pa_context_get_state(context);
    if (state == PA_CONTEXT_FAILED || state == PA_CONTEXT_TERMINATED) c.running = false;
    pa_threaded_mainloop_signal(c.client.loop, 0);
}

// A connected context on a running main loop, or false with why. The loop is
// left locked either way.
bool connect(Capture& c, std::string& why)
{
    return pulse_connect(c.client, on_context_state, &c, CONNECT_TIMEOUT_MS, why);
}

// Undoes connect and whatever was opened on it. The loop must not be locked.
void disconnect(Capture*& c)
{
    if (!c) return;
    if (c->stream) {
        pa_threaded_mainloop_lock(c->client.loop);
        pa_stream_set_read_callback(c->stream, nullptr, nullptr);
        pa_stream_set_state_callback(c->stream, nullptr, nullptr);
        pa_stream_disconnect(c->stream);
        pa_stream_unref(c->stream);
        pa_threaded_mainloop_unlock(c->client.loop);
    }
    pulse_disconnect(c->client);
    delete c;
    c = nullptr;
}

struct SourceList {
    std::vector<LiveSource>* sources = nullptr;
    std::string default_sink;
    bool done = false;
    bool server_done = false;
};

void on_server_info(pa_context*, const pa_server_info* info, void* user)
{
    SourceList& list = *static_cast<SourceList*>(user);
    if (info && info->default_sink_name) list.default_sink = info->default_sink_name;
    list.server_done = true;
}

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
    bool ok = connect(*c, why);
    if (ok) {
        SourceList list;
        list.sources = &sources;
        pa_operation_unref(pa_context_get_server_info(c->client.context, on_server_info, &list));
        ok = pulse_wait(c->client.loop, CONNECT_TIMEOUT_MS, [&] { return list.server_done; });
        if (ok) {
            pa_operation_unref(pa_context_get_source_info_list(c->client.context, on_source_info, &list));
            ok = pulse_wait(c->client.loop, CONNECT_TIMEOUT_MS, [&] { return list.done; });
        }
        if (!ok) why = "the audio server did not list its sources";
    }
    if (c->client.loop) pa_threaded_mainloop_unlock(c->client.loop);
    disconnect(c);
    return ok;
}

bool open_live_input(const char* source, std::string& why)
{
    close_live_input();
    Capture* c = new Capture;
    const std::string wanted = source && *source ? source : LIVE_DEFAULT_SOURCE;
    if (!connect(*c, why)) {
        if (c->client.loop) pa_threaded_mainloop_unlock(c->client.loop);
        disconnect(c);
        return false;
    }
    pa_sample_spec format;
    format.format = PA_SAMPLE_S16LE;
    format.rate = SOUND_MIX_RATE;
    format.channels = 2;
    c->stream = pa_stream_new(c->client.context, "ZIRN live input", &format, nullptr);
    pa_buffer_attr attr;
    memset(&attr, 0xff, sizeof attr);  // (uint32_t)-1: the server's choice
    attr.fragsize = FRAGMENT_FRAMES * 2 * sizeof(int16_t);
    pa_stream_set_read_callback(c->stream, on_read, c);
    pa_stream_set_state_callback(c->stream, on_stream_state, c);
    const pa_stream_flags_t flags =
        (pa_stream_flags_t)(PA_STREAM_ADJUST_LATENCY | PA_STREAM_INTERPOLATE_TIMING | PA_STREAM_AUTO_TIMING_UPDATE);
    bool ok = pa_stream_connect_record(c->stream, wanted.c_str(), &attr, flags) == 0;
    ok = ok && pulse_stream_ready(c->client.loop, c->stream, CONNECT_TIMEOUT_MS);
    if (!ok) {
        const int error = pa_context_errno(c->client.context);
        if (error == PA_ERR_NOENTITY)
            why = "no capture source named \"" + wanted + "\" (zirn --live list shows them)";
        else
            why = "the audio server refused to capture \"" + wanted + "\": " + pa_strerror(error);
        pa_threaded_mainloop_unlock(c->client.loop);
        disconnect(c);
        return false;
    }
    const char* name = pa_stream_get_device_name(c->stream);
    c->source = name ? name : wanted;
    c->running = true;
    pa_threaded_mainloop_unlock(c->client.loop);
    capture = c;
    return true;
}

void close_live_input()
{
    Capture* c = capture;
    {
        std::lock_guard<std::mutex> hold(ring_lock);
        capture = nullptr;
    }
    disconnect(c);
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
