// Connecting to the audio server on a threaded main loop, shared by the live
// input (platform/live_input_pulse.cpp) and the sound output (platform/sound_pulse.cpp).
#include "platform/pulse_client.h"

#include "platform/platform.h"

// Brings up a context on its own loop thread and polls its state, or a stream's, until it settles
// or a deadline passes. pulse_wait tests ready() under the loop's lock, which the caller must hold
// exactly once, and drops it only around the sleep, so that the loop's thread can move the state
// on. A caller of pulse_connect unlocks the loop before pulse_disconnect, after a failure too.
bool pulse_wait(pa_threaded_mainloop* loop, int timeout_ms, const std::function<bool()>& ready)
{
    // Multiplied before dividing, or the part below a second is lost: 250 / 1000 alone would be 0.
    const uint64_t until = performance_counter() + performance_frequency() * (uint64_t)timeout_ms / 1000;
    while (!ready()) {
        if (performance_counter() > until) return false;
        // Woken by every state change; the timed wake keeps a silent server from hanging us.
        pa_threaded_mainloop_unlock(loop);
        sleep_ms(2);
        pa_threaded_mainloop_lock(loop);
    }
    return true;
}

bool pulse_stream_ready(pa_threaded_mainloop* loop, pa_stream* stream, int timeout_ms)
{
    pa_stream_state_t state = PA_STREAM_UNCONNECTED;
    const bool settled = pulse_wait(loop, timeout_ms, [&] {
        state = pa_stream_get_state(stream);
        // An unconnected stream is not "good" either, so the connect call must come before this
        // wait, or it ends at once with false.
        return state == PA_STREAM_READY || !PA_STREAM_IS_GOOD(state);
    });
    return settled && state == PA_STREAM_READY;
}

bool pulse_connect(PulseClient& client, pa_context_notify_cb_t on_state, void* user, int timeout_ms, std::string& why)
{
    client.loop = pa_threaded_mainloop_new();
    if (!client.loop || pa_threaded_mainloop_start(client.loop) != 0) {
        why = "the audio server's client library could not start";
        if (client.loop) pa_threaded_mainloop_lock(client.loop);
        return false;
    }
    pa_threaded_mainloop_lock(client.loop);
    client.context = pa_context_new(pa_threaded_mainloop_get_api(client.loop), "ZIRN");
    pa_context_set_state_callback(client.context, on_state, user);
    // Never start a server of our own: the music plays on the one that runs.
    if (pa_context_connect(client.context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
        why = std::string("no audio server (PulseAudio or PipeWire) to listen to: ") +
              pa_strerror(pa_context_errno(client.context));
        return false;
    }
    pa_context_state_t state = PA_CONTEXT_UNCONNECTED;
    const bool answered = pulse_wait(client.loop, timeout_ms, [&] {
        state = pa_context_get_state(client.context);
        return state == PA_CONTEXT_READY || !PA_CONTEXT_IS_GOOD(state);
    });
    if (!answered || state != PA_CONTEXT_READY) {
        // The context's error code explains a refusal only; after a timeout there is none to
        // report.
        why = std::string("no audio server (PulseAudio or PipeWire) to listen to: ") +
              (answered ? pa_strerror(pa_context_errno(client.context)) : "it does not answer");
        return false;
    }
    return true;
}

void pulse_disconnect(PulseClient& client)
{
    if (!client.loop) return;
    if (client.context) {
        pa_threaded_mainloop_lock(client.loop);
        // Cleared before disconnecting, which changes the state itself and would call on_state
        // during the teardown.
        pa_context_set_state_callback(client.context, nullptr, nullptr);
        pa_context_disconnect(client.context);
        pa_context_unref(client.context);
        client.context = nullptr;
        pa_threaded_mainloop_unlock(client.loop);
    }
    // Stopping joins the loop's thread, which needs the lock to finish, so it must be free by now.
    pa_threaded_mainloop_stop(client.loop);
    pa_threaded_mainloop_free(client.loop);
    client.loop = nullptr;
}
