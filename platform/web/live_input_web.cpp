// The live input in the browser: a microphone or line input (getUserMedia)
// or the sound of a tab or the screen (getDisplayMedia with audio), which the
// page asks for on the click that starts the show (browsers ask the person
// only from a gesture) and keeps as Module.zirnLiveStream. The page's audio
// context, at the mix rate, resamples it; a script node folds each buffer to
// mono and hands it to the ring here, on the page's one thread.
//
// When a frame reached the source: the node's buffers are timed on the
// audio context's clock (the newest frame of a buffer was rendered one
// buffer before the buffer's output plays, event.playbackTime), turned into
// the page's clock through getOutputTimestamp, less the latency the capture
// track states (Chromium states it for microphones). The clock follows those
// readings a tenth of the way at each buffer, as on Linux, which evens out
// the buffers' jitter; the page's own delays in running the node (a long
// frame) do not move it, as the context's clock runs on its own thread.
#include "platform/platform.h"

#include <emscripten.h>

#include <cmath>
#include <string>

const char* const LIVE_DEFAULT_SOURCE = "@DEFAULT_MONITOR@";

namespace {

// Frames per buffer of the script node: 1024, 23 ms at 44100 Hz. Smaller
// buffers are lost while a frame of the show keeps the page busy.
const int NODE_FRAMES = 1024;
const int64_t RING_MASK = LIVE_INPUT_HELD_FRAMES - 1;
const double CLOCK_FOLLOW = 0.1;

// Written by open_live_input, close_live_input and the node's calls below
// (all on the page's one thread).
struct Capture {
    bool open = false;
    bool running = false;
    std::string source;
    float ring[LIVE_INPUT_HELD_FRAMES] = {};
    float block[NODE_FRAMES] = {};
    int64_t frames = 0;
    bool clock_set = false;
    double clock_offset = 0.0;  // ticks of frame 0
    double latency_ms = -1.0;
};
Capture capture;

double ticks_per_frame()
{
    return (double)performance_frequency() / SOUND_MIX_RATE;
}

}  // namespace

// Where the node puts the next buffer's mono samples (NODE_FRAMES of them).
extern "C" EMSCRIPTEN_KEEPALIVE float* zirn_live_input_block()
{
    return capture.block;
}

// The node's buffer of count frames is in the block; its newest frame reached
// the source at newest_ms on the page's clock (performance.now()), latency_ms
// before it was rendered.
extern "C" EMSCRIPTEN_KEEPALIVE void zirn_live_input_took(int count, double newest_ms, double latency_ms)
{
    if (!capture.open || count <= 0 || count > NODE_FRAMES) return;
    for (int i = 0; i < count; i++) capture.ring[(capture.frames + i) & RING_MASK] = capture.block[i];
    capture.frames += count;
    if (!std::isfinite(newest_ms)) return;
    const double newest_ticks = newest_ms * (double)performance_frequency() / 1000.0;
    const double offset = newest_ticks - (double)(capture.frames - 1) * ticks_per_frame();
    capture.clock_offset =
        capture.clock_set ? capture.clock_offset + (offset - capture.clock_offset) * CLOCK_FOLLOW : offset;
    capture.clock_set = true;
    capture.latency_ms = latency_ms;
}

// The stream's sound track ended: the person stopped sharing, or the device went away.
extern "C" EMSCRIPTEN_KEEPALIVE void zirn_live_input_ended()
{
    capture.running = false;
}

// Connects the page's stream to a script node on the page's audio context.
// 0 with nothing made when there is none; else the track's label is written
// into label (size bytes).
EM_JS(int, start_page_capture, (int frames, char* label, int size), {
    const context = Module['zirnAudioContext'];
    const stream = Module['zirnLiveStream'];
    if (!context || !stream || stream.getAudioTracks().length == 0) return 0;
    const track = stream.getAudioTracks()[0];
    const source = context.createMediaStreamSource(stream);
    const node = context.createScriptProcessor(frames, 2, 1);
    const settings = track.getSettings ? track.getSettings() : {};
    const latency = typeof settings.latency == 'number' ? settings.latency * 1000 : 0;
    node.onaudioprocess = function(event)
    {
        const input = event.inputBuffer;
        const left = input.getChannelData(0);
        const right = input.numberOfChannels > 1 ? input.getChannelData(1) : left;
        const block = Module['_zirn_live_input_block']() >> 2;
        for (let i = 0; i < input.length; i++) HEAPF32[block + i] = (left[i] + right[i]) * 0.5;
        // The newest frame was rendered one buffer before this buffer's output plays.
        const rendered = event.playbackTime - input.length / context.sampleRate;
        let newest = performance.now() - latency;
        if (context.getOutputTimestamp) {
            const stamp = context.getOutputTimestamp();
            if (stamp.performanceTime > 0)
                newest = stamp.performanceTime + (rendered - stamp.contextTime) * 1000 - latency;
        }
        Module['_zirn_live_input_took'](input.length, newest, latency);
    };
    track.addEventListener(
        'ended', function() { Module['_zirn_live_input_ended'](); });
    // A node runs only while its output goes somewhere: it plays silence.
    source.connect(node);
    node.connect(context.destination);
    Module['zirnLiveNodes'] = [ source, node ];
    if (context.sampleRate != 44100) console.warn('ZIRN: the page hears at ' + context.sampleRate + ' Hz');
    stringToUTF8(track.label || 'live input', label, size);
    return 1;
});

EM_JS(void, stop_page_capture, (), {
    const nodes = Module['zirnLiveNodes'];
    if (nodes) {
        nodes[1].onaudioprocess = null;
        nodes[0].disconnect();
        nodes[1].disconnect();
    }
    Module['zirnLiveNodes'] = null;
});

// The page names no sources: the browser asks the person which to give.
bool list_live_sources(std::vector<LiveSource>& sources, std::string& why)
{
    sources.clear();
    why = "the browser asks for a microphone or a tab's sound itself; choose it on the start panel";
    return false;
}

bool open_live_input(const char*, std::string& why)
{
    close_live_input();
    // Field by field: a whole new record (2 MB) would pass through the stack.
    for (float& v : capture.ring) v = 0.0f;
    capture.frames = 0;
    capture.clock_set = false;
    capture.clock_offset = 0.0;
    capture.latency_ms = -1.0;
    capture.source.clear();
    char label[256];
    label[0] = 0;
    capture.open = true;
    if (!start_page_capture(NODE_FRAMES, label, (int)sizeof label)) {
        capture.open = false;
        why = "no live input: the page was given no microphone or tab sound";
        return false;
    }
    capture.running = true;
    capture.source = label;
    return true;
}

void close_live_input()
{
    if (!capture.open) return;
    stop_page_capture();
    capture.open = false;
    capture.running = false;
}

int64_t live_input_frames()
{
    return capture.frames;
}

void live_input_read(int64_t from, int count, float* out)
{
    for (int i = 0; i < count; i++) {
        const int64_t f = from + i;
        const bool held = f >= 0 && f < capture.frames && f >= capture.frames - LIVE_INPUT_HELD_FRAMES;
        out[i] = held ? capture.ring[f & RING_MASK] : 0.0f;
    }
}

uint64_t live_input_frame_ticks(int64_t frame)
{
    if (!capture.clock_set) return 0;
    const double ticks = capture.clock_offset + (double)frame * ticks_per_frame();
    return ticks > 0.0 ? (uint64_t)ticks : 0;
}

double live_input_latency_ms()
{
    return capture.latency_ms;
}

bool live_input_running()
{
    return capture.running;
}

std::string live_input_source()
{
    return capture.source;
}
