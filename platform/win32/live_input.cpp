// The live input on Windows: not there. Every call says so, and the show ends
// with that message when --live is asked for.
#include "platform/platform.h"

const char* const LIVE_DEFAULT_SOURCE = "@DEFAULT_MONITOR@";

static const char* const NOT_HERE = "live input is not available on Windows (it needs PulseAudio or PipeWire)";

bool list_live_sources(std::vector<LiveSource>& sources, std::string& why)
{
    sources.clear();
    why = NOT_HERE;
    return false;
}

bool open_live_input(const char*, std::string& why)
{
    why = NOT_HERE;
    return false;
}

void close_live_input() {}

int64_t live_input_frames()
{
    return 0;
}

void live_input_read(int64_t, int count, float* out)
{
    for (int i = 0; i < count; i++) out[i] = 0.0f;
}

uint64_t live_input_frame_ticks(int64_t)
{
    return 0;
}

double live_input_latency_ms()
{
    return -1.0;
}

bool live_input_running()
{
    return false;
}

std::string live_input_source()
{
    return std::string();
}
