// Our sound library's output through a shared-mode WASAPI stream on the
// default output, fed by a thread of ours. The stream's audio clock
// (IAudioClock::GetPosition) says which frame is being heard at which
// performance counter time, so each buffer steers the play clock at the
// moment it starts being heard, whatever the system's and the device's
// buffers hold. Should the device go away mid-show, the buffers go on being
// mixed, unheard, at the pace they would have been heard, so the clock and
// the end of the track go on in silence.
#include "platform/platform_local.h"
#include "platform/win32/wasapi.h"

#include <mmsystem.h>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

namespace {

// Asked of the system: a buffer of 100 ms, kept at most 2048 frames (46 ms)
// full, written in pieces of 512 frames (11.6 ms), so fewer pieces are
// waiting than the mix queue holds. Wine's PulseAudio driver, its timer kept
// waiting on a busy machine, let the server run dry with a 50 ms buffer (the
// sound then ran at 70 % of its speed); the room above what is held rides
// that out. The thread looks at the stream every 3 ms.
const REFERENCE_TIME BUFFER_HNS = 1000000;
const UINT32 HELD_FRAMES = 2048;
const UINT32 PIECE_FRAMES = 512;
const DWORD POLL_MS = 3;
const DWORD OPEN_TIMEOUT_MS = 5000;
// The clock's readings give an upper bound on when frame 0 was heard (a
// device that counts in periods reports the last period begun); the least
// of the last half second's is taken.
const double ORIGIN_SPAN_SECONDS = 0.5;

// Written by open_wasapi_output and close_wasapi_output (main thread) and,
// under mix_lock, by the feeding thread.
struct Output {
    IAudioClient* client = nullptr;
    IAudioRenderClient* render = nullptr;
    IAudioClock* clock = nullptr;
    UINT64 clock_frequency = 0;  // the clock's position units a second
    UINT32 buffer_frames = 0;
    int64_t written = 0;  // frames handed to the device (or mixed unheard once it is lost)
    // The first frame of each piece in sound_queue, oldest first.
    int64_t piece_start[MixQueue::CAPACITY] = {};
    int head = 0;
    int count = 0;
    // Frame f is heard at origin + f x ticks per frame; from the readings of
    // the last ORIGIN_SPAN_SECONDS, (tick, origin).
    double origin = 0.0;
    bool origin_read = false;
    std::deque<std::pair<double, double>> readings;
    double latency_ms = -1.0;
    bool lost = false;
    std::vector<int16_t> scratch;  // the mixer's output while nothing plays it
    std::atomic<bool> stop{false};
    std::thread thread;
    std::mutex opened_lock;
    std::condition_variable opened_signal;
    int opened = 0;  // 0 waiting, 1 open, -1 failed
};
Output* output = nullptr;
std::recursive_mutex mix_lock;  // the sound lock while this output is open

double ticks_per_frame()
{
    return (double)sound_ticks_per_second() / SOUND_MIX_RATE;
}

// Mixes the next piece into out (the device's buffer or the scratch) and
// records where it starts. mix_lock held.
void mix_piece(Output& o, int16_t* out)
{
    sound_mix_buffer(out, (int)PIECE_FRAMES);
    // The queue drops its oldest record when full; so do we.
    if (o.count == MixQueue::CAPACITY) {
        o.head = (o.head + 1) % MixQueue::CAPACITY;
        o.count--;
    }
    o.piece_start[(o.head + o.count) % MixQueue::CAPACITY] = o.written;
    o.count++;
    o.written += PIECE_FRAMES;
}

// Fills the device's buffer with whole pieces; the failure, or S_OK.
HRESULT write_pieces(Output& o)
{
    UINT32 padding = 0;
    HRESULT result = o.client->GetCurrentPadding(&padding);
    if (FAILED(result)) return result;
    const UINT32 held = o.buffer_frames < HELD_FRAMES ? o.buffer_frames : HELD_FRAMES;
    UINT32 room = held > padding ? held - padding : 0;
    while (room >= PIECE_FRAMES) {
        BYTE* data = nullptr;
        result = o.render->GetBuffer(PIECE_FRAMES, &data);
        if (FAILED(result)) return result;
        mix_piece(o, reinterpret_cast<int16_t*>(data));
        result = o.render->ReleaseBuffer(PIECE_FRAMES, 0);
        if (FAILED(result)) return result;
        room -= PIECE_FRAMES;
    }
    return S_OK;
}

// Reads the audio clock into the origin; the failure, or S_OK.
HRESULT read_clock(Output& o)
{
    UINT64 position = 0, time_100ns = 0;
    const HRESULT result = o.clock->GetPosition(&position, &time_100ns);
    if (FAILED(result)) return result;
    // Nothing heard yet says nothing of when it will be.
    if (position == 0) return S_OK;
    const double now = (double)sound_ticks();
    const double at = time_100ns ? audio_time_ticks(time_100ns) : now;
    const double heard = (double)position * SOUND_MIX_RATE / (double)o.clock_frequency;
    o.readings.emplace_back(at, at - heard * ticks_per_frame());
    const double span = ORIGIN_SPAN_SECONDS * (double)sound_ticks_per_second();
    while (o.readings.size() > 1 && o.readings.front().first < at - span) o.readings.pop_front();
    double least = o.readings.front().second;
    for (const auto& r : o.readings)
        if (r.second < least) least = r.second;
    o.origin = least;
    o.origin_read = true;
    o.latency_ms = ((o.origin + (double)o.written * ticks_per_frame()) - now) * 1000.0 / sound_ticks_per_second();
    return S_OK;
}

// The pieces whose first frame has been reached are being heard.
void hear_pieces(Output& o)
{
    const double now = (double)sound_ticks();
    while (o.count > 0) {
        const double at = o.origin + (double)o.piece_start[o.head] * ticks_per_frame();
        if (at > now) break;
        sound_buffer_heard((uint64_t)at);
        o.head = (o.head + 1) % MixQueue::CAPACITY;
        o.count--;
    }
}

// After the loss: pieces mixed unheard as the device would have asked for them.
void play_silently(Output& o)
{
    const double played = ((double)sound_ticks() - o.origin) / ticks_per_frame();
    o.scratch.resize((size_t)PIECE_FRAMES * 2);
    while ((double)o.written < played + (double)HELD_FRAMES) mix_piece(o, o.scratch.data());
}

void lose(Output& o, HRESULT why)
{
    if (o.lost) return;
    o.lost = true;
    fprintf(stderr, "ZIRN: the sound was lost (the sound device: %s); the show goes on without it\n",
            audio_error_text(why).c_str());
}

void answer_opening(Output& o, int answer)
{
    std::lock_guard<std::mutex> hold(o.opened_lock);
    o.opened = answer;
    o.opened_signal.notify_all();
}

bool open_stream(Output& o)
{
    std::string why;
    IMMDeviceEnumerator* enumerator = audio_enumerator(why);
    if (!enumerator) return false;
    IMMDevice* device = nullptr;
    HRESULT result = enumerator->GetDefaultAudioEndpoint(eRender, eConsole, &device);
    release_com(enumerator);
    if (FAILED(result)) return false;
    o.client = open_audio_client(device, 0, BUFFER_HNS, result);
    release_com(device);
    if (!o.client) return false;
    bool ok = SUCCEEDED(o.client->GetBufferSize(&o.buffer_frames)) && o.buffer_frames >= PIECE_FRAMES;
    ok = ok && SUCCEEDED(o.client->GetService(__uuidof(IAudioRenderClient), (void**)&o.render));
    ok = ok && SUCCEEDED(o.client->GetService(__uuidof(IAudioClock), (void**)&o.clock));
    ok = ok && SUCCEEDED(o.clock->GetFrequency(&o.clock_frequency)) && o.clock_frequency > 0;
    if (ok) {
        std::lock_guard<std::recursive_mutex> hold(mix_lock);
        ok = SUCCEEDED(write_pieces(o));
        // Until the clock first reads, the first frame counts as heard after
        // the stream's own latency.
        REFERENCE_TIME latency = 0;
        o.client->GetStreamLatency(&latency);
        ok = ok && SUCCEEDED(o.client->Start());
        o.origin = (double)sound_ticks() + (double)latency * 1e-7 * (double)sound_ticks_per_second();
    }
    return ok;
}

void close_stream(Output& o)
{
    if (o.client) o.client->Stop();
    release_com(o.clock);
    release_com(o.render);
    release_com(o.client);
}

void run_output(Output* o)
{
    const ComScope com;
    if (!open_stream(*o)) {
        close_stream(*o);
        answer_opening(*o, -1);
        return;
    }
    answer_opening(*o, 1);
    timeBeginPeriod(1);
    while (!o->stop) {
        Sleep(POLL_MS);
        std::lock_guard<std::recursive_mutex> hold(mix_lock);
        if (!o->lost) {
            HRESULT result = read_clock(*o);
            if (SUCCEEDED(result)) result = write_pieces(*o);
            if (FAILED(result)) lose(*o, result);
        }
        if (o->lost) play_silently(*o);
        hear_pieces(*o);
    }
    timeEndPeriod(1);
    close_stream(*o);
}

}  // namespace

bool open_wasapi_output()
{
    close_wasapi_output();
    Output* o = new Output;
    {
        // The mixer runs from the first piece on: the queue is ours from here.
        std::lock_guard<std::recursive_mutex> hold(mix_lock);
        output = o;
    }
    o->thread = std::thread(run_output, o);
    int answer = 0;
    {
        std::unique_lock<std::mutex> hold(o->opened_lock);
        o->opened_signal.wait_for(hold, std::chrono::milliseconds(OPEN_TIMEOUT_MS), [&] { return o->opened != 0; });
        answer = o->opened;
    }
    if (answer == 1) return true;
    close_wasapi_output();
    sound_clear_queue();
    return false;
}

void close_wasapi_output()
{
    Output* o = output;
    if (!o) return;
    o->stop = true;
    o->thread.join();
    {
        std::lock_guard<std::recursive_mutex> hold(mix_lock);
        output = nullptr;
    }
    delete o;
}

bool wasapi_output_open()
{
    return output != nullptr;
}

void lock_wasapi_output()
{
    mix_lock.lock();
}

void unlock_wasapi_output()
{
    mix_lock.unlock();
}

double wasapi_output_latency_ms()
{
    std::lock_guard<std::recursive_mutex> hold(mix_lock);
    return output ? output->latency_ms : -1.0;
}
