// Our sound library's output on Linux: SDL2's default audio device, whose
// mixing callback feeds the shared mixer, and SDL's performance counter as
// the play clock's time base.
#include "platform/platform_local.h"

#include <SDL2/SDL.h>

// Frames per device buffer: 1024 at 44100 Hz is 23 ms between callbacks.
static const int DEVICE_BUFFER_FRAMES = 1024;

static SDL_AudioDeviceID sound_device = 0;  // written by open_sound_device and close_sound_device

void lock_sound()
{
    if (sound_device) SDL_LockAudioDevice(sound_device);
}

void unlock_sound()
{
    if (sound_device) SDL_UnlockAudioDevice(sound_device);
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

bool open_sound_device()
{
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
    if (!sound_device) return;
    SDL_CloseAudioDevice(sound_device);
    sound_device = 0;
    SDL_QuitSubSystem(SDL_INIT_AUDIO);
}
