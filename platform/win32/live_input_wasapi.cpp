// The live input on Windows, through the system's audio session interfaces
// (WASAPI) on a capture thread of its own: by default the loopback of the
// default output (what the desktop plays), or a capture device (a line
// input, a microphone) by name. The thread folds each packet to mono into a
// ring the show reads from and times it by the packet's own timestamp (the
// performance counter's time of its first frame) and the device position.
//
// A loopback stream sends nothing while nothing plays: after 100 ms without
// a packet the ring is filled with silence up to 50 ms ago from the clock,
// and the next packet lands where its timestamp puts it. A device that goes
// away (unplugged, disabled) is followed by the default output's loopback.
// Where the system cannot loop back (Wine's PulseAudio driver), the default
// is the capture device that is the default output's monitor, "Monitor of
// <output>" as PulseAudio names it, or the only monitor there is (Wine's
// default output is a device of its own named "PulseAudio" that stands for
// the server's default sink).
#include "platform/win32/wasapi.h"

#include <mmsystem.h>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>

const char* const LIVE_DEFAULT_SOURCE = "@DEFAULT_MONITOR@";

namespace {

// Asked of the system: 100 ms held (packets are taken as they come, so this
// adds no delay; it only rides out the thread being kept waiting); the
// thread looks for packets every 2 ms.
const REFERENCE_TIME BUFFER_HNS = 1000000;
const DWORD POLL_MS = 2;
const int64_t RING_MASK = LIVE_INPUT_HELD_FRAMES - 1;
// The packets' timestamps of this span time the ring (see take_packet).
const double BOUND_SPAN_SECONDS = 1.0;
// No packet for this long is a gap: silence is filled in up to FILL_BEHIND
// ago, and the next packet is placed by its timestamp.
const double GAP_SECONDS = 0.1;
const double FILL_BEHIND_SECONDS = 0.05;
// Waiting for the capture thread to open the stream, and between tries to
// open the default again after a device went away.
const DWORD OPEN_TIMEOUT_MS = 5000;
const int RETRY_MS = 500;
const char* const MONITOR_PREFIX = "Monitor of ";
const char* const LOOPBACK_PREFIX = "Loopback of ";

// The stream, owned by the capture thread.
struct Stream {
    IAudioClient* client = nullptr;
    IAudioCaptureClient* capture = nullptr;
    uint64_t next_position = 0;  // the device position the next packet should have
    bool position_known = false;
};

// Written by open_live_input and close_live_input (main thread) and, under
// ring_lock, by the capture thread.
struct Capture {
    std::string wanted;
    std::string source;  // the endpoint captured now
    std::vector<float> ring = std::vector<float>((size_t)LIVE_INPUT_HELD_FRAMES, 0.0f);
    int64_t frames = 0;
    bool clock_set = false;
    double clock_offset = 0.0;  // frame f reached the device at offset + f x ticks per frame
    double latency_ms = -1.0;
    double last_packet_ticks = 0.0;  // when a packet last came (or the stream opened)
    // The packets since the last gap follow on one another (take_packet);
    // the bounds their timestamps set on the time of frame 0, (tick, bound).
    bool run_open = false;
    std::deque<std::pair<double, double>> bounds;
    std::atomic<bool> running{false};
    std::atomic<bool> stop{false};
    std::thread thread;
    // The thread's answer to the opening: 0 waiting, 1 open, -1 failed (why).
    std::mutex opened_lock;
    std::condition_variable opened_signal;
    int opened = 0;
    std::string why;
};
Capture* capture = nullptr;
std::mutex ring_lock;  // guards the ring, frames, the clock and source of capture

double ticks_per_frame()
{
    return (double)performance_frequency() / SOUND_MIX_RATE;
}

bool same_name(const std::string& a, const std::string& b)
{
    return _stricmp(a.c_str(), b.c_str()) == 0;
}

// Whether the output's sound can be looped back here: a stream opens.
bool loopback_opens(IMMDeviceEnumerator* enumerator, const AudioEndpoint& output, Stream* into, HRESULT& result)
{
    IMMDevice* device = audio_device(enumerator, output.id);
    if (!device) return result = E_NOTFOUND, false;
    IAudioClient* client = open_audio_client(device, AUDCLNT_STREAMFLAGS_LOOPBACK, BUFFER_HNS, result);
    release_com(device);
    IAudioCaptureClient* reader = nullptr;
    if (client) result = client->GetService(__uuidof(IAudioCaptureClient), (void**)&reader);
    if (!client || FAILED(result)) {
        release_com(client);
        return false;
    }
    if (into) {
        into->client = client;
        into->capture = reader;
    } else {
        release_com(reader);
        release_com(client);
    }
    return true;
}

bool open_capture_device(IMMDeviceEnumerator* enumerator, const AudioEndpoint& input, Stream& s, HRESULT& result)
{
    IMMDevice* device = audio_device(enumerator, input.id);
    if (!device) return result = E_NOTFOUND, false;
    s.client = open_audio_client(device, 0, BUFFER_HNS, result);
    release_com(device);
    if (s.client) result = s.client->GetService(__uuidof(IAudioCaptureClient), (void**)&s.capture);
    if (!s.client || FAILED(result)) {
        release_com(s.client);
        return false;
    }
    return true;
}

void close_stream(Stream& s)
{
    if (s.client) s.client->Stop();
    release_com(s.capture);
    release_com(s.client);
    s.position_known = false;
}

bool is_monitor(const AudioEndpoint& input)
{
    return input.name.compare(0, strlen(MONITOR_PREFIX), MONITOR_PREFIX) == 0;
}

// The capture device that hears what the default output plays, where the
// system cannot loop back: the default output's monitor by name, else the
// only monitor there is. Null when there is none, or several to choose from.
const AudioEndpoint* default_monitor(const std::vector<AudioEndpoint>& outputs,
                                     const std::vector<AudioEndpoint>& inputs)
{
    const AudioEndpoint* only = nullptr;
    int monitors = 0;
    for (const AudioEndpoint& e : inputs) {
        if (!is_monitor(e)) continue;
        for (const AudioEndpoint& o : outputs)
            if (o.is_default && same_name(e.name, MONITOR_PREFIX + o.name)) return &e;
        only = &e;
        monitors++;
    }
    return monitors == 1 ? only : nullptr;
}

// Opens what was asked for; name is the endpoint opened, why says what failed.
bool open_source(const std::string& wanted, Stream& s, std::string& name, std::string& why)
{
    IMMDeviceEnumerator* enumerator = audio_enumerator(why);
    if (!enumerator) return false;
    const std::vector<AudioEndpoint> outputs = audio_endpoints(enumerator, eRender);
    const std::vector<AudioEndpoint> inputs = audio_endpoints(enumerator, eCapture);
    HRESULT result = S_OK;
    bool ok = false;
    if (wanted.empty() || wanted == LIVE_DEFAULT_SOURCE) {
        const AudioEndpoint* output = nullptr;
        for (const AudioEndpoint& e : outputs)
            if (e.is_default) output = &e;
        if (!output) {
            why = "there is no default sound output to capture";
        } else if (loopback_opens(enumerator, *output, &s, result)) {
            name = LOOPBACK_PREFIX + output->name;
            ok = true;
        } else {
            why = "the sound of the default output \"" + output->name +
                  "\" cannot be captured here (its loopback: " + audio_error_text(result) +
                  "; and no one monitor among the capture devices: zirn --live list)";
            const AudioEndpoint* monitor = default_monitor(outputs, inputs);
            if (monitor) {
                ok = open_capture_device(enumerator, *monitor, s, result);
                name = monitor->name;
                if (!ok) why = "the capture device \"" + name + "\" cannot be opened: " + audio_error_text(result);
            }
        }
    } else {
        bool found = false;
        for (const AudioEndpoint& e : inputs)
            if (!found && (same_name(e.name, wanted) || utf8_text(e.id.c_str()) == wanted)) {
                found = true;
                ok = open_capture_device(enumerator, e, s, result);
                name = e.name;
            }
        for (const AudioEndpoint& e : outputs)
            if (!found && same_name(LOOPBACK_PREFIX + e.name, wanted)) {
                found = true;
                ok = loopback_opens(enumerator, e, &s, result);
                name = LOOPBACK_PREFIX + e.name;
            }
        if (!found)
            why = "no capture source named \"" + wanted + "\" (zirn --live list shows them)";
        else if (!ok)
            why = "the system refused to capture \"" + wanted + "\": " + audio_error_text(result);
    }
    release_com(enumerator);
    if (ok) {
        result = s.client->Start();
        if (FAILED(result)) {
            why = "the system refused to start capturing \"" + name + "\": " + audio_error_text(result);
            close_stream(s);
            ok = false;
        }
    }
    return ok;
}

// Appends silence of count frames to the ring. ring_lock held.
void append_silence(Capture& c, int64_t count)
{
    if (count > LIVE_INPUT_HELD_FRAMES) {
        c.frames += count - LIVE_INPUT_HELD_FRAMES;
        count = LIVE_INPUT_HELD_FRAMES;
    }
    for (int64_t i = 0; i < count; i++) c.ring[(size_t)((c.frames + i) & RING_MASK)] = 0.0f;
    c.frames += count;
}

// One packet of frames, its first frame at the device position `position`
// and, by the system's timestamp, reaching the device at `time_100ns` (100-ns
// units of the performance counter).
//
// Within a run of packets whose device positions follow on, the ring holds
// the device's frames one for one, and each timestamp bounds when the ring's
// frame 0 came: never later than the timestamp less the frames since. The
// least bound of the last second times the ring. Where the system stamps a
// packet when the device captured its first frame (Windows), every bound is
// that time; where it stamps the packet when it handed it on (Wine's
// PulseAudio driver: two 10 ms packets with one stamp, as they were read
// from the server), the packets handed on soonest give it, and the others'
// delays do not count.
void take_packet(Capture& c, Stream& s, const BYTE* data, UINT32 frames, DWORD flags, UINT64 position,
                 UINT64 time_100ns)
{
    const double now = (double)performance_counter();
    const double tpf = ticks_per_frame();
    const bool stamped = !(flags & AUDCLNT_BUFFERFLAGS_TIMESTAMP_ERROR) && time_100ns != 0;
    const double time = stamped ? audio_time_ticks(time_100ns) : now - (double)frames * tpf;
    std::lock_guard<std::mutex> hold(ring_lock);
    const bool follows = c.run_open && s.position_known && !(flags & AUDCLNT_BUFFERFLAGS_DATA_DISCONTINUITY) &&
                         position >= s.next_position;
    if (follows) {
        // Frames the device position skipped (the system dropped them):
        // silence in their place keeps the ring one for one with the device.
        if (position > s.next_position) append_silence(c, (int64_t)(position - s.next_position));
    } else {
        // A new run (the first packet, or after a gap or a glitch): it goes
        // where its timestamp puts it, silence filling the time before it.
        if (c.clock_set) {
            const double missing = (time - (c.clock_offset + (double)c.frames * tpf)) / tpf;
            if (missing >= 1.0) append_silence(c, (int64_t)(missing + 0.5));
        }
        c.bounds.clear();
        c.run_open = true;
    }
    if (stamped || c.bounds.empty()) {
        c.bounds.emplace_back(now, time - (double)c.frames * tpf);
        while (c.bounds.size() > 1 &&
               c.bounds.front().first < now - BOUND_SPAN_SECONDS * (double)performance_frequency())
            c.bounds.pop_front();
        double least = c.bounds.front().second;
        for (const auto& b : c.bounds)
            if (b.second < least) least = b.second;
        c.clock_offset = least;
        c.clock_set = true;
    }
    if (flags & AUDCLNT_BUFFERFLAGS_SILENT) {
        append_silence(c, frames);
    } else {
        const int16_t* pcm = reinterpret_cast<const int16_t*>(data);
        for (UINT32 i = 0; i < frames; i++)
            c.ring[(size_t)((c.frames + i) & RING_MASK)] =
                ((float)pcm[2 * i] + (float)pcm[2 * i + 1]) * (0.5f / 32768.0f);
        c.frames += frames;
    }
    c.latency_ms = (now - (c.clock_offset + (double)(c.frames - 1) * tpf)) * 1000.0 / (double)performance_frequency();
    c.last_packet_ticks = now;
    s.next_position = position + frames;
    s.position_known = true;
}

// No packet for a while: silence up to a little before now, so the input's
// time runs on with the clock; the next packet starts a new run.
void fill_silence(Capture& c)
{
    const double now = (double)performance_counter();
    const double frequency = (double)performance_frequency();
    std::lock_guard<std::mutex> hold(ring_lock);
    if (!c.clock_set || now - c.last_packet_ticks <= GAP_SECONDS * frequency) return;
    const double until = (now - FILL_BEHIND_SECONDS * frequency - c.clock_offset) / ticks_per_frame();
    if (until > (double)c.frames) {
        append_silence(c, (int64_t)until - c.frames);
        c.run_open = false;
    }
}

// Reads every packet waiting; the failure of the stream, or S_OK.
HRESULT read_packets(Capture& c, Stream& s)
{
    UINT32 waiting = 0;
    HRESULT result = s.capture->GetNextPacketSize(&waiting);
    while (SUCCEEDED(result) && waiting > 0) {
        BYTE* data = nullptr;
        UINT32 frames = 0;
        DWORD flags = 0;
        UINT64 position = 0, time_100ns = 0;
        result = s.capture->GetBuffer(&data, &frames, &flags, &position, &time_100ns);
        if (FAILED(result)) break;
        if (result == S_OK) take_packet(c, s, data, frames, flags, position, time_100ns);
        s.capture->ReleaseBuffer(frames);
        result = s.capture->GetNextPacketSize(&waiting);
    }
    return SUCCEEDED(result) ? S_OK : result;
}

void answer_opening(Capture& c, int answer, const std::string& why)
{
    std::lock_guard<std::mutex> hold(c.opened_lock);
    c.opened = answer;
    c.why = why;
    c.opened_signal.notify_all();
}

void run_capture(Capture* c)
{
    const ComScope com;
    Stream s;
    std::string name, why;
    if (!open_source(c->wanted, s, name, why)) {
        answer_opening(*c, -1, why);
        return;
    }
    {
        std::lock_guard<std::mutex> hold(ring_lock);
        c->source = name;
        // Frame 0 is due now: silence runs from here until sound comes.
        c->clock_offset = (double)performance_counter();
        c->clock_set = true;
        c->last_packet_ticks = c->clock_offset;
    }
    c->running = true;
    answer_opening(*c, 1, std::string());
    timeBeginPeriod(1);
    uint64_t next_try = 0;
    while (!c->stop) {
        Sleep(POLL_MS);
        if (s.capture) {
            const HRESULT result = read_packets(*c, s);
            if (FAILED(result)) {
                // Unplugged, disabled, or the audio service restarted: the
                // default output's sound from now on, once it can be opened.
                fprintf(stderr, "ZIRN: the live input \"%s\" went away (%s); taking what the default output plays\n",
                        name.c_str(), audio_error_text(result).c_str());
                close_stream(s);
                c->running = false;
                next_try = 0;
            }
        }
        if (!s.capture && performance_counter() >= next_try) {
            if (open_source(LIVE_DEFAULT_SOURCE, s, name, why)) {
                std::lock_guard<std::mutex> hold(ring_lock);
                c->source = name;
                c->running = true;
            } else {
                next_try = performance_counter() + performance_frequency() * RETRY_MS / 1000;
            }
        }
        fill_silence(*c);
    }
    timeEndPeriod(1);
    close_stream(s);
}

}  // namespace

bool list_live_sources(std::vector<LiveSource>& sources, std::string& why)
{
    sources.clear();
    const ComScope com;
    IMMDeviceEnumerator* enumerator = audio_enumerator(why);
    if (!enumerator) return false;
    const std::vector<AudioEndpoint> outputs = audio_endpoints(enumerator, eRender);
    bool default_loopback = false;
    for (const AudioEndpoint& e : outputs) {
        HRESULT result = S_OK;
        if (!loopback_opens(enumerator, e, nullptr, result)) continue;
        if (e.is_default) default_loopback = true;
        LiveSource source;
        source.name = LOOPBACK_PREFIX + e.name;
        source.description = "what " + e.name + " plays";
        source.monitor = true;
        source.is_default = e.is_default;
        sources.push_back(source);
    }
    const std::vector<AudioEndpoint> inputs = audio_endpoints(enumerator, eCapture);
    // Without a loopback, the monitor the default source takes.
    const AudioEndpoint* monitor = default_loopback ? nullptr : default_monitor(outputs, inputs);
    for (const AudioEndpoint& e : inputs) {
        LiveSource source;
        source.name = e.name;
        source.monitor = is_monitor(e);
        source.description = source.monitor ? "what " + e.name.substr(strlen(MONITOR_PREFIX)) + " plays"
                             : e.is_default ? "the default capture device"
                                            : "a capture device";
        source.is_default = &e == monitor;
        sources.push_back(source);
    }
    release_com(enumerator);
    return true;
}

bool open_live_input(const char* source, std::string& why)
{
    close_live_input();
    Capture* c = new Capture;
    c->wanted = source && *source ? source : LIVE_DEFAULT_SOURCE;
    c->thread = std::thread(run_capture, c);
    int answer = 0;
    {
        std::unique_lock<std::mutex> hold(c->opened_lock);
        c->opened_signal.wait_for(hold, std::chrono::milliseconds(OPEN_TIMEOUT_MS), [&] { return c->opened != 0; });
        answer = c->opened;
        why = answer == 0 ? "the system's audio did not answer" : c->why;
    }
    if (answer != 1) {
        c->stop = true;
        c->thread.join();
        delete c;
        return false;
    }
    std::lock_guard<std::mutex> hold(ring_lock);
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
    if (!c) return;
    c->stop = true;
    c->thread.join();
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
        out[i] = held ? capture->ring[(size_t)(at & RING_MASK)] : 0.0f;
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
