// Our sound library's output on Windows: a shared-mode WASAPI stream, whose
// audio clock says when each buffer is heard (sound_wasapi.cpp); waveOut
// where that cannot start (sound_waveout.cpp), or where ZIRN_AUDIO_OUTPUT
// says "waveout". The performance counter is the play clock's time base.
#include "platform/platform_local.h"
#include "platform/win32/wasapi.h"

#include <cstdlib>

uint64_t sound_ticks()
{
    LARGE_INTEGER now;
    QueryPerformanceCounter(&now);
    return (uint64_t)now.QuadPart;
}

uint64_t sound_ticks_per_second()
{
    LARGE_INTEGER frequency;
    QueryPerformanceFrequency(&frequency);
    return (uint64_t)frequency.QuadPart;
}

bool open_sound_device()
{
    const char* wanted = getenv("ZIRN_AUDIO_OUTPUT");
    const bool waveout_only = wanted && _stricmp(wanted, "waveout") == 0;
    if (!waveout_only && open_wasapi_output()) return true;
    return open_waveout_output();
}

void close_sound_device()
{
    close_wasapi_output();
    close_waveout_output();
}

void lock_sound()
{
    if (wasapi_output_open())
        lock_wasapi_output();
    else
        lock_waveout_output();
}

void unlock_sound()
{
    if (wasapi_output_open())
        unlock_wasapi_output();
    else
        unlock_waveout_output();
}
