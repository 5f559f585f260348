// Internals shared by the Windows backends built on the system's audio
// session interfaces (WASAPI): the sound output (sound_wasapi.cpp) and the
// live input (live_input_wasapi.cpp). Endpoints found by their names, the
// one stream format both use, and the performance counter's time of the
// audio clock's readings.
#pragma once

#include "platform/platform.h"  // includes <windows.h> on Windows

#include <audioclient.h>
#include <mmdeviceapi.h>

#include <cstdint>
#include <string>
#include <vector>

// COM on the calling thread for the life of the record (the multithreaded
// apartment where the thread has none yet; a thread already in another one
// keeps it, which serves these interfaces as well).
struct ComScope {
    bool owned = false;
    ComScope();
    ~ComScope();
};

// Releases a COM interface and sets the pointer to null.
template <typename T> void release_com(T*& p)
{
    if (p) p->Release();
    p = nullptr;
}

// One audio endpoint the system offers (active ones only).
struct AudioEndpoint {
    std::string name;  // its friendly name, as the system's sound settings show it (UTF-8)
    std::wstring id;   // the system's id for it
    bool render = false;
    bool is_default = false;  // the default output (render) or input (capture) for the console role
};

// The device enumerator, or null with why when the system has no audio service.
IMMDeviceEnumerator* audio_enumerator(std::string& why);
// The active endpoints of one direction (eRender or eCapture), the default marked.
std::vector<AudioEndpoint> audio_endpoints(IMMDeviceEnumerator* enumerator, EDataFlow flow);
// The endpoint of that id, null when it went away.
IMMDevice* audio_device(IMMDeviceEnumerator* enumerator, const std::wstring& id);

// Opens a shared-mode stream on the device in our format: 44100 Hz, 16-bit,
// stereo (SOUND_MIX_RATE), the system converting from the device's own
// format where that differs; flags are the stream's own (loopback, events),
// buffer in 100-ns units. Returns the client, or null with the failure.
IAudioClient* open_audio_client(IMMDevice* device, DWORD flags, REFERENCE_TIME buffer, HRESULT& result);
// Bytes of one frame of that format.
const int WASAPI_FRAME_BYTES = 4;

// A time the audio interfaces give in 100-ns units of the performance
// counter (a packet's or a clock reading's), in performance_counter ticks.
double audio_time_ticks(uint64_t hundred_ns);

// "0x88890004 (the device went away)" and the like, for messages.
std::string audio_error_text(HRESULT result);
// UTF-8 of a wide string of the system's.
std::string utf8_text(const wchar_t* text);

// ---- The sound outputs open_sound_device chooses between ----
// WASAPI first (sound_wasapi.cpp), waveOut where it cannot start
// (sound_waveout.cpp), or waveOut alone when ZIRN_AUDIO_OUTPUT is "waveout".
// Each: open at SOUND_MIX_RATE, stereo, 16-bit and running (false when it
// cannot), close (safe when not open), and its sound lock.
bool open_wasapi_output();
void close_wasapi_output();
bool wasapi_output_open();
void lock_wasapi_output();
void unlock_wasapi_output();
// How long the buffers written now take to be heard, as the device's clock
// last said (ms); -1 before the first reading.
double wasapi_output_latency_ms();
bool open_waveout_output();
void close_waveout_output();
void lock_waveout_output();
void unlock_waveout_output();
