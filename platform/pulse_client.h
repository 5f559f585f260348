// The audio server's own client library (PulseAudio, or PipeWire's
// PulseAudio service) as the live input and the sound output use it: a
// context on a threaded main loop. Linux only; for platform/ alone.
#pragma once

#include <pulse/pulseaudio.h>

#include <functional>
#include <string>

struct PulseClient {
    pa_threaded_mainloop* loop = nullptr;
    pa_context* context = nullptr;
};

// Connects to the server that runs (never starting one) within timeout_ms,
// on_state(user) watching the context from then on. The loop is left locked,
// whether it succeeds or not (false with why); pulse_disconnect undoes it.
bool pulse_connect(PulseClient& client, pa_context_notify_cb_t on_state, void* user, int timeout_ms, std::string& why);
// Waits with the loop locked until ready() or timeout_ms; false on timeout.
bool pulse_wait(pa_threaded_mainloop* loop, int timeout_ms, const std::function<bool()>& ready);
// Waits with the loop locked until the stream is ready (true) or has failed
// or timeout_ms passed (false).
bool pulse_stream_ready(pa_threaded_mainloop* loop, pa_stream* stream, int timeout_ms);
// Disconnects and frees what pulse_connect made. The loop must not be locked.
void pulse_disconnect(PulseClient& client);

// ---- The sound output through the server (platform/sound_pulse.cpp) ----

// Opens a playback stream on the server's default output that mixes through
// sound_buffer_heard and sound_mix_buffer, each buffer heard when the
// server's latency says; false (nothing left open) when no server answers
// within a second or it refuses the stream. Should the server go away later,
// one line on standard error says so and the buffers go on being mixed and
// taken as heard at the wall clock's pace whenever the sound lock is taken;
// the server is tried again every second, and once one answers the sound
// goes on in step with the clock (another line says so).
bool open_pulse_output();
void close_pulse_output();
bool pulse_output_open();
// The sound lock while the stream is open (recursive).
void lock_pulse_output();
void unlock_pulse_output();
// The latency the server reported last for the stream: from handing a
// sample over to hearing it, in milliseconds (-1 while none).
double pulse_output_latency_ms();
