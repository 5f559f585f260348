// Our sound library's output on Linux: a playback stream on the audio
// server (PulseAudio or PipeWire) when one answers, which says when each
// buffer is heard (platform/sound_pulse.cpp); otherwise SDL2's default audio
// device, whose mixing callback feeds the shared mixer. SDL's performance
// counter is the play clock's time base either way.
#include "platform/platform_local.h"
#include "platform/pulse_client.h"

#include <SDL2/SDL.h>

#include <cstdlib>
#include <cstring>

// Frames per device buffer: 1024 at 44100 Hz is 23 ms between callbacks.
static const int DEVICE_BUFFER_FRAMES = 1024;

static SDL_AudioDeviceID sound_device = 0;  // written by open_sound_device and close_sound_device

void lock_sound()
{
    if (pulse_output_open())
        lock_pulse_output();
    else if (sound_device)
        SDL_LockAudioDevice(sound_device);
}

void unlock_sound()
{
    if (pulse_output_open())
        unlock_pulse_output();
    else if (sound_device)
        SDL_UnlockAudioDevice(sound_device);
}

uint64_t sound_ticks()
{
    return SDL_GetPerformanceCounter();
}

uint64_t sound_ticks_per_second()
{
    return SDL_GetPerformanceFrequency();
}

// The audio thread's callback; SDL holds the device lock around it. SDL keeps
// one buffer queued: the one handed over by the previous callback is heard now.
static void mix_audio(void*, Uint8* stream_bytes, int length)
{
    const uint64_t now = SDL_GetPerformanceCounter();
    sound_buffer_heard(now);
    sound_mix_buffer(reinterpret_cast<int16_t*>(stream_bytes), length / (int)(2 * sizeof(int16_t)));
}

// The server's own stream unless SDL is told to use another driver (the
// tests' dummy and disk drivers, a user's choice of ALSA).
static bool server_output_wanted()
{
    const char* driver = getenv("SDL_AUDIODRIVER");
    return !driver || !*driver || strcmp(driver, "pulseaudio") == 0 || strcmp(driver, "pipewire") == 0;
}

bool open_sound_device()
{
    if (server_output_wanted() && open_pulse_output()) return true;
    if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) return false;
    SDL_AudioSpec want;
    SDL_zero(want);
    want.freq = SOUND_MIX_RATE;
    want.format = AUDIO_S16SYS;
    want.channels = 2;
    want.samples = DEVICE_BUFFER_FRAMES;
    want.callback = mix_audio;
    SDL_AudioSpec have;
    SDL_zero(have);
    // No changes allowed: SDL converts to whatever the hardware wants.
    sound_device = SDL_OpenAudioDevice(nullptr, 0, &want, &have, 0);
    if (sound_device == 0) {
        SDL_QuitSubSystem(SDL_INIT_AUDIO);
        return false;
    }
    // The device runs from now on, mixing silence until a channel plays.
    SDL_PauseAudioDevice(sound_device, 0);
    return true;
}

void close_sound_device()
{
    close_pulse_output();
    if (!sound_device) return;
    SDL_CloseAudioDevice(sound_device);
    sound_device = 0;
    SDL_QuitSubSystem(SDL_INIT_AUDIO);
}
