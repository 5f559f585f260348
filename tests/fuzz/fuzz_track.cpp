// Fuzz target: a track image opened as a stream and decoded whole by our
// sound library, then the pre-pass over the decoded samples. Any input must
// end in a stream or a refusal with an error code, never a crash.
#include "audio/audio.h"
#include "platform/platform.h"
#include "tests/fuzz/fuzz.h"

#include <cstdio>

// A ten-minute limit instead of an hour keeps each input quick; the limit's
// handling is the same.
static const int64_t FUZZ_MAX_FRAMES = (int64_t)600 * SOUND_MIX_RATE;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static bool ready = false;
    if (!ready) {
        sound_set_max_track_frames(FUZZ_MAX_FRAMES);
        ready = true;
    }
    if (size > (size_t)INT32_MAX) return 0;
    FSOUND_STREAM* stream =
        FSOUND_Stream_OpenFile(reinterpret_cast<const char*>(data), FSOUND_NORMAL | FSOUND_LOADMEMORY, (int)size);
    if (!stream) {
        if (fuzz_report) printf("refused: %s\n", sound_error_text(FSOUND_GetError()));
        return 0;
    }
    const int64_t frames = sound_stream_length_frames(stream);
    const int16_t* samples = sound_stream_samples(stream);
    // The last sample of the stated length must be there.
    volatile int16_t last = samples[2 * frames - 1];
    (void)last;
    const TempoFindings tempo = find_tempo(samples, frames);
    const GainFindings gain = fit_spectrum_gain(samples, frames, tempo.tempo, tempo.downbeat_ms);
    if (fuzz_report) printf("%lld frames, %.1f bpm, gain %.1f\n", (long long)frames, tempo.tempo, (double)gain.gain);
    FSOUND_Stream_Close(stream);
    return 0;
}
