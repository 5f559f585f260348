// Our sound library's output on Windows where WASAPI cannot start (or
// ZIRN_AUDIO_OUTPUT says "waveout"): the default waveOut device at 44100 Hz,
// 16-bit stereo, fed by a thread of ours that refills each buffer the device
// has played. The device says only when it gave a buffer back, so each
// buffer is taken as heard when the one before it comes back.
#include "platform/platform_local.h"
#include "platform/win32/wasapi.h"

#include <windows.h>
#include <mmsystem.h>

// Buffers the device holds at once and frames in each: 4 x 1024 frames is
// 93 ms queued, refilled every 23 ms like the SDL2 output.
static const int DEVICE_BUFFERS = 4;
static const int DEVICE_BUFFER_FRAMES = 1024;
// The feeding thread looks at the buffers at least this often (ms), should
// an event be missed.
static const DWORD FEED_POLL_MS = 20;
// Lateness the feeding thread makes up by handing over buffers sooner; beyond
// it the schedule starts again from the late moment.
static const uint64_t MAX_CATCH_UP_MS = 50;

// All written by open_sound_device and close_sound_device only; the headers'
// flags by the device.
static HWAVEOUT device = nullptr;
static HANDLE buffer_done = nullptr;  // signalled by the device after each buffer
static HANDLE feeder = nullptr;       // the feeding thread
static volatile LONG stop_feeding = 0;
static WAVEHDR headers[DEVICE_BUFFERS];
static int16_t buffer_samples[DEVICE_BUFFERS][DEVICE_BUFFER_FRAMES * 2];
static int next_done = 0;  // the buffer the device gives back next (feeding thread)
// Real time's schedule for the buffers: the first started at schedule_start
// (sound_ticks), buffer n is due n buffer lengths later (feeding thread).
static uint64_t schedule_start = 0;
static uint64_t buffers_started = 0;
// Guards the channel and the queue between the feeding thread and the calls.
static CRITICAL_SECTION sound_lock;
static bool lock_made = false;

void lock_waveout_output()
{
    if (device) EnterCriticalSection(&sound_lock);
}

void unlock_waveout_output()
{
    if (device) LeaveCriticalSection(&sound_lock);
}

// Mixes buffer i and hands it to the device. Sound lock held.
static void mix_and_write(int i)
{
    sound_mix_buffer(buffer_samples[i], DEVICE_BUFFER_FRAMES);
    waveOutWrite(device, &headers[i], sizeof(WAVEHDR));
}

// The moment the next buffer starts being heard: when the device gives back
// the one before it, but never before real time's schedule says. A device
// that takes buffers faster than it could play them (ALSA's null device
// under Wine takes them about 2.6 times too fast) is thereby held to real
// time, and catches up after its thread was kept waiting a little; a real
// one gives them back on time and is never waited for.
static uint64_t next_buffer_start()
{
    buffers_started++;
    const uint64_t frequency = sound_ticks_per_second();
    const uint64_t frames = buffers_started * DEVICE_BUFFER_FRAMES;
    // Whole seconds and the rest apart, so the product cannot overflow.
    const uint64_t due =
        schedule_start + frames / SOUND_MIX_RATE * frequency + frames % SOUND_MIX_RATE * frequency / SOUND_MIX_RATE;
    uint64_t now = sound_ticks();
    if (now > due + frequency * MAX_CATCH_UP_MS / 1000) {
        // Kept waiting for long (a busy machine, a stalled device): that
        // music was late, as after an underrun; real time starts again here.
        schedule_start = now;
        buffers_started = 0;
        return now;
    }
    if (now < due) {
        Sleep((DWORD)((due - now) * 1000 / frequency));
        now = sound_ticks();
        if (now < due) now = due;
    }
    return now;
}

// Buffers come back in the order they were written; when one is done the
// next one starts being heard, and the one done is refilled behind the rest.
static DWORD WINAPI feed_device(LPVOID)
{
    while (!InterlockedCompareExchange(&stop_feeding, 0, 0)) {
        WaitForSingleObject(buffer_done, FEED_POLL_MS);
        while (!InterlockedCompareExchange(&stop_feeding, 0, 0) && (headers[next_done].dwFlags & WHDR_DONE)) {
            const uint64_t start = next_buffer_start();
            EnterCriticalSection(&sound_lock);
            headers[next_done].dwFlags &= ~(DWORD)WHDR_DONE;
            sound_buffer_heard(start);
            mix_and_write(next_done);
            LeaveCriticalSection(&sound_lock);
            next_done = (next_done + 1) % DEVICE_BUFFERS;
        }
    }
    return 0;
}

bool open_waveout_output()
{
    WAVEFORMATEX format = {};
    format.wFormatTag = WAVE_FORMAT_PCM;
    format.nChannels = 2;
    format.nSamplesPerSec = SOUND_MIX_RATE;
    format.wBitsPerSample = 16;
    format.nBlockAlign = (WORD)(format.nChannels * format.wBitsPerSample / 8);
    format.nAvgBytesPerSec = format.nSamplesPerSec * format.nBlockAlign;
    buffer_done = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    if (!buffer_done) return false;
    HWAVEOUT opened = nullptr;
    if (waveOutOpen(&opened, WAVE_MAPPER, &format, (DWORD_PTR)buffer_done, 0, CALLBACK_EVENT) != MMSYSERR_NOERROR) {
        CloseHandle(buffer_done);
        buffer_done = nullptr;
        return false;
    }
    // Waits of a few milliseconds for the feeding thread.
    timeBeginPeriod(1);
    if (!lock_made) {
        InitializeCriticalSection(&sound_lock);
        lock_made = true;
    }
    EnterCriticalSection(&sound_lock);
    device = opened;
    // Held while the buffers go out, so the first is not taken back before
    // the rest are queued behind it.
    waveOutPause(device);
    for (int i = 0; i < DEVICE_BUFFERS; i++) {
        headers[i] = WAVEHDR();
        headers[i].lpData = reinterpret_cast<LPSTR>(buffer_samples[i]);
        headers[i].dwBufferLength = sizeof buffer_samples[i];
        waveOutPrepareHeader(device, &headers[i], sizeof(WAVEHDR));
        mix_and_write(i);
    }
    // The first buffer is heard from the moment the device starts.
    schedule_start = sound_ticks();
    buffers_started = 0;
    sound_buffer_heard(schedule_start);
    waveOutRestart(device);
    next_done = 0;
    stop_feeding = 0;
    LeaveCriticalSection(&sound_lock);
    feeder = CreateThread(nullptr, 0, feed_device, nullptr, 0, nullptr);
    return true;
}

void close_waveout_output()
{
    if (!device) return;
    InterlockedExchange(&stop_feeding, 1);
    SetEvent(buffer_done);
    if (feeder) {
        WaitForSingleObject(feeder, INFINITE);
        CloseHandle(feeder);
        feeder = nullptr;
    }
    waveOutReset(device);
    for (int i = 0; i < DEVICE_BUFFERS; i++) waveOutUnprepareHeader(device, &headers[i], sizeof(WAVEHDR));
    waveOutClose(device);
    device = nullptr;
    CloseHandle(buffer_done);
    buffer_done = nullptr;
    timeEndPeriod(1);
}
