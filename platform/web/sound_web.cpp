// Our sound library's output and decoding in the browser: the page's Web
// Audio context (made by the page on the click that starts the show, as
// browsers start sound only after a gesture) pulls 1024-frame buffers from
// the shared mixer through a script node, on the page's one thread. MP3
// tracks are decoded by libmpg123 as on Linux; every other format the
// browser's own decoder reads (decodeAudioData, in the page), and the page
// hands its samples over as a WAV of 16-bit stereo at the mix rate, which is
// all this file reads besides MPEG.
#include "platform/platform_local.h"

#include <emscripten.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

// Frames per buffer the page asks for: 1024 at 44100 Hz, 23 ms, as on Linux.
static const int DEVICE_BUFFER_FRAMES = 1024;

static bool device_open = false;  // written by open_sound_device and close_sound_device
static int16_t mix_block[DEVICE_BUFFER_FRAMES * 2];

// Everything runs on the page's one thread: the mixer is never entered twice.
void lock_sound() {}
void unlock_sound() {}

uint64_t sound_ticks()
{
    return performance_counter();
}

uint64_t sound_ticks_per_second()
{
    return performance_frequency();
}

// Called by the page's script node for each buffer it is about to play: the
// one handed over by the previous call is heard now (the node plays one
// buffer while the next is filled). Returns the interleaved stereo samples.
extern "C" EMSCRIPTEN_KEEPALIVE int16_t* zirn_mix_sound_buffer()
{
    sound_buffer_heard(performance_counter());
    sound_mix_buffer(mix_block, DEVICE_BUFFER_FRAMES);
    return mix_block;
}

// Starts the script node on the page's audio context; false when the page
// made none (no click yet, or no sound in this browser).
EM_JS(int, start_page_sound, (int frames, int rate), {
    const context = Module['zirnAudioContext'];
    if (!context) return 0;
    const node = context.createScriptProcessor(frames, 0, 2);
    node.onaudioprocess = function(event)
    {
        const samples = Module['_zirn_mix_sound_buffer']() >> 1;
        const left = event.outputBuffer.getChannelData(0);
        const right = event.outputBuffer.getChannelData(1);
        for (let i = 0; i < frames; i++) {
            left[i] = HEAP16[samples + 2 * i] / 32768;
            right[i] = HEAP16[samples + 2 * i + 1] / 32768;
        }
    };
    node.connect(context.destination);
    Module['zirnSoundNode'] = node;
    if (context.sampleRate != rate) console.warn('ZIRN: the page plays sound at ' + context.sampleRate + ' Hz');
    return 1;
});

EM_JS(void, stop_page_sound, (), {
    const node = Module['zirnSoundNode'];
    if (node) {
        node.onaudioprocess = null;
        node.disconnect();
    }
    Module['zirnSoundNode'] = null;
});

bool open_sound_device()
{
    device_open = start_page_sound(DEVICE_BUFFER_FRAMES, SOUND_MIX_RATE) != 0;
    return device_open;
}

void close_sound_device()
{
    if (!device_open) return;
    stop_page_sound();
    device_open = false;
}

// The head of an MPEG audio file: an ID3v2 tag or a frame sync (11 bits set).
static bool looks_like_mpeg(const unsigned char* head, size_t size)
{
    if (size >= 3 && memcmp(head, "ID3", 3) == 0) return true;
    return size >= 2 && head[0] == 0xFF && (head[1] & 0xE0) == 0xE0;
}

static uint32_t little_32(const unsigned char* p)
{
    return (uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24;
}

static uint16_t little_16(const unsigned char* p)
{
    return (uint16_t)(p[0] | p[1] << 8);
}

// The samples of a WAV the page wrote from the browser's decoder: PCM,
// 2 channels, SOUND_MIX_RATE, 16 bits. The head holds the "fmt " chunk and the
// start of "data" (the page writes them first); any other WAV is refused as
// no format this build reads (the page decodes those in the browser first).
static bool decode_page_wav(TrackSource& source, const unsigned char* head, size_t size, std::vector<int16_t>& samples)
{
    if (size < 12 || memcmp(head, "RIFF", 4) != 0 || memcmp(head + 8, "WAVE", 4) != 0) return false;
    bool format_ok = false;
    size_t at = 12;
    while (at + 8 <= size) {
        const uint32_t length = little_32(head + at + 4);
        const unsigned char* body = head + at + 8;
        if (memcmp(head + at, "fmt ", 4) == 0) {
            if (length < 16 || at + 8 + 16 > size) return false;
            format_ok = little_16(body) == 1 && little_16(body + 2) == 2 && little_32(body + 4) == SOUND_MIX_RATE &&
                        little_16(body + 14) == 16;
        } else if (memcmp(head + at, "data", 4) == 0) {
            if (!format_ok) return false;
            // The data to its stated end or the file's, whole frames only.
            samples.clear();
            const size_t in_head = std::min<size_t>(length, size - (at + 8));
            std::vector<unsigned char> bytes(body, body + in_head);
            unsigned char piece[1 << 16];
            while (bytes.size() < length) {
                const size_t got = read_track(source, piece, std::min<size_t>(sizeof piece, length - bytes.size()));
                if (got == 0) break;
                bytes.insert(bytes.end(), piece, piece + got);
            }
            if (source.error) {
                sound_last_error = SOUND_ERR_READ;
                errno = source.error;
                return false;
            }
            const size_t values = bytes.size() / 4 * 2;
            if (values == 0 || !make_sample_room(samples, values)) {
                if (values != 0) sound_last_error = SOUND_ERR_TOO_LONG;
                return false;
            }
            samples.resize(values);
            for (size_t i = 0; i < values; i++) samples[i] = (int16_t)little_16(bytes.data() + 2 * i);
            return true;
        }
        at += 8 + (size_t)length + (length & 1);
    }
    return false;
}

bool decode_track(TrackSource& source, FSOUND_STREAM* stream)
{
    unsigned char head[4096];
    size_t size = 0;
    while (size < sizeof head) {
        const size_t got = read_track(source, head + size, sizeof head - size);
        if (got == 0) break;
        size += got;
    }
    if (source.error) {
        sound_last_error = SOUND_ERR_READ;
        errno = source.error;
        return false;
    }
    if (size == 0) return false;
    if (looks_like_mpeg(head, size)) return decode_mpeg_track(source, head, size, stream->samples);
    return decode_page_wav(source, head, size, stream->samples);
}
