// Our sound library's MP3 decoding on Windows: the Audio Compression
// Manager's MPEG Layer-3 codec turns the whole memory image into PCM in the
// track's own rate and channels, its PCM converter makes that 44100 Hz
// stereo. We read MP3 headers only as far as the codec needs: the first
// frame's format, past an ID3v2 tag, and the encoder's delay and padding
// from the LAME tag of a Xing/Info frame (which is not audio and is skipped).
#include "platform/win32/sound_win32.h"
#include "platform/platform_local.h"

#include <windows.h>
#include <mmreg.h>
#include <msacm.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

// Samples every layer III decoder puts before the first encoded one; the
// LAME tag's delay counts only the encoder's.
static const int DECODER_DELAY = 529;
// MP3 bytes handed to the codec per call, and room for what it gives back.
static const DWORD SOURCE_CHUNK = 16384;
static const DWORD TARGET_CHUNK = 1 << 20;

static const int BITRATES_V1[16] = {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 0};
static const int BITRATES_V2[16] = {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160, 0};
static const int RATES_V1[3] = {44100, 48000, 32000};

bool parse_mp3_frame(const unsigned char* p, size_t available, Mp3Frame& f)
{
    if (available < 4 || p[0] != 0xFF || (p[1] & 0xE0) != 0xE0) return false;
    const int version_bits = (p[1] >> 3) & 3;  // 0: 2.5, 2: 2, 3: 1
    const int layer_bits = (p[1] >> 1) & 3;    // 1: layer III
    const int bitrate_index = p[2] >> 4;
    const int rate_index = (p[2] >> 2) & 3;
    if (version_bits == 1 || layer_bits != 1 || bitrate_index == 0 || bitrate_index == 15 || rate_index == 3)
        return false;
    f.mpeg1 = version_bits == 3;
    const int divisor = version_bits == 3 ? 1 : version_bits == 2 ? 2 : 4;
    f.rate = RATES_V1[rate_index] / divisor;
    f.channels = (p[3] >> 6) == 3 ? 1 : 2;
    f.bitrate_kbps = f.mpeg1 ? BITRATES_V1[bitrate_index] : BITRATES_V2[bitrate_index];
    f.samples = f.mpeg1 ? 1152 : 576;
    const int padding = (p[2] >> 1) & 1;
    f.length = (f.mpeg1 ? 144000 : 72000) * f.bitrate_kbps / f.rate + padding;
    return true;
}

static size_t id3v2_length(const unsigned char* data, size_t size)
{
    if (size < 10 || memcmp(data, "ID3", 3) != 0) return 0;
    // A "synchsafe" size: seven bits per byte, header (and footer) not included.
    const size_t body = ((size_t)(data[6] & 0x7F) << 21) | ((size_t)(data[7] & 0x7F) << 14) |
                        ((size_t)(data[8] & 0x7F) << 7) | (size_t)(data[9] & 0x7F);
    const size_t footer = (data[5] & 0x10) ? 10 : 0;
    return 10 + body + footer;
}

// A Xing/Info frame: true if frame f at p is one; delay and padding are set
// from its LAME tag, or left at 0 when it has none.
static bool read_info_frame(const unsigned char* p, const Mp3Frame& f, int& delay, int& padding)
{
    const size_t side_info = f.mpeg1 ? (f.channels == 1 ? 17 : 32) : (f.channels == 1 ? 9 : 17);
    const size_t at = 4 + side_info;
    if ((size_t)f.length < at + 8) return false;
    const unsigned char* tag = p + at;
    if (memcmp(tag, "Xing", 4) != 0 && memcmp(tag, "Info", 4) != 0) return false;
    const unsigned int flags = ((unsigned)tag[4] << 24) | ((unsigned)tag[5] << 16) | ((unsigned)tag[6] << 8) | tag[7];
    size_t lame =
        at + 8 + ((flags & 1) ? 4 : 0) + ((flags & 2) ? 4 : 0) + ((flags & 4) ? 100 : 0) + ((flags & 8) ? 4 : 0);
    // The LAME tag: a 9-byte encoder name, then 12 bytes up to the 12-bit
    // delay and padding. LAME writes it, and so does ffmpeg (naming itself).
    const bool tagged =
        lame + 24 <= (size_t)f.length &&
        (memcmp(p + lame, "LAME", 4) == 0 || memcmp(p + lame, "Lavc", 4) == 0 || memcmp(p + lame, "Lavf", 4) == 0);
    if (tagged) {
        const unsigned char* d = p + lame + 21;
        delay = (d[0] << 4) | (d[1] >> 4);
        padding = ((d[1] & 0x0F) << 8) | d[2];
    }
    return true;
}

bool find_mp3_audio(const unsigned char* data, size_t size, Mp3Audio& audio)
{
    audio = Mp3Audio();
    size_t at = id3v2_length(data, size);
    // The first frame is one whose successor (if any) starts where its length
    // says and has the same version, layer and rate: a lone 0xFF in a tag or
    // in junk is not taken for a frame.
    for (; at + 4 <= size; at++) {
        Mp3Frame f;
        if (!parse_mp3_frame(data + at, size - at, f)) continue;
        const size_t next = at + (size_t)f.length;
        if (next + 4 <= size) {
            Mp3Frame g;
            if (!parse_mp3_frame(data + next, size - next, g) || g.rate != f.rate || g.mpeg1 != f.mpeg1) continue;
        } else if (next > size) {
            continue;
        }
        audio.first = f;
        audio.offset = at;
        if (read_info_frame(data + at, f, audio.encoder_delay, audio.encoder_padding)) {
            audio.offset = next;
            audio.had_info_frame = true;
        }
        return audio.offset < size;
    }
    return false;
}

// Runs an ACM stream over all of the input, appending everything it gives
// back to out; the output grows as it comes, whatever the input's headers say.
static bool convert_all(WAVEFORMATEX* from, WAVEFORMATEX* to, const unsigned char* data, size_t size,
                        std::vector<unsigned char>& out)
{
    HACMSTREAM stream = nullptr;
    if (acmStreamOpen(&stream, nullptr, from, to, nullptr, 0, 0, ACM_STREAMOPENF_NONREALTIME) != MMSYSERR_NOERROR)
        return false;
    std::vector<unsigned char> source(SOURCE_CHUNK);
    std::vector<unsigned char> target(TARGET_CHUNK);
    ACMSTREAMHEADER header = {};
    header.cbStruct = sizeof header;
    header.pbSrc = source.data();
    header.cbSrcLength = SOURCE_CHUNK;
    header.pbDst = target.data();
    header.cbDstLength = TARGET_CHUNK;
    bool ok = acmStreamPrepareHeader(stream, &header, 0) == MMSYSERR_NOERROR;
    size_t position = 0;
    DWORD held = 0;  // bytes left in source by the previous call
    bool first = true;
    while (ok) {
        const size_t take = std::min<size_t>(SOURCE_CHUNK - held, size - position);
        memcpy(source.data() + held, data + position, take);
        position += take;
        header.cbSrcLength = held + (DWORD)take;
        const bool last = position == size;
        DWORD flags = last ? ACM_STREAMCONVERTF_END : ACM_STREAMCONVERTF_BLOCKALIGN;
        if (first) flags |= ACM_STREAMCONVERTF_START;
        first = false;
        if (acmStreamConvert(stream, &header, flags) != MMSYSERR_NOERROR) {
            ok = false;
            break;
        }
        out.insert(out.end(), target.begin(), target.begin() + header.cbDstLengthUsed);
        const DWORD used = std::min(header.cbSrcLengthUsed, header.cbSrcLength);
        held = header.cbSrcLength - used;
        if (held) memmove(source.data(), source.data() + used, held);
        // After the last input, go on only while the codec still gives back
        // a full buffer or takes more of what is left.
        if (last && header.cbDstLengthUsed < TARGET_CHUNK && (held == 0 || used == 0)) break;
    }
    header.cbSrcLength = SOURCE_CHUNK;
    header.cbDstLength = TARGET_CHUNK;
    acmStreamUnprepareHeader(stream, &header, 0);
    acmStreamClose(stream, 0);
    return ok;
}

static WAVEFORMATEX pcm_format(int rate, int channels)
{
    WAVEFORMATEX f = {};
    f.wFormatTag = WAVE_FORMAT_PCM;
    f.nChannels = (WORD)channels;
    f.nSamplesPerSec = (DWORD)rate;
    f.wBitsPerSample = 16;
    f.nBlockAlign = (WORD)(2 * channels);
    f.nAvgBytesPerSec = (DWORD)(rate * 2 * channels);
    return f;
}

bool decode_mpeg(const unsigned char* data, size_t size, std::vector<int16_t>& samples)
{
    samples.clear();
    Mp3Audio audio;
    if (!data || !find_mp3_audio(data, size, audio)) return false;
    const Mp3Frame& f = audio.first;

    MPEGLAYER3WAVEFORMAT mp3 = {};
    mp3.wfx.wFormatTag = WAVE_FORMAT_MPEGLAYER3;
    mp3.wfx.nChannels = (WORD)f.channels;
    mp3.wfx.nSamplesPerSec = (DWORD)f.rate;
    mp3.wfx.nAvgBytesPerSec = (DWORD)(f.bitrate_kbps * 1000 / 8);
    mp3.wfx.nBlockAlign = 1;
    mp3.wfx.wBitsPerSample = 0;
    mp3.wfx.cbSize = MPEGLAYER3_WFX_EXTRA_BYTES;
    mp3.wID = MPEGLAYER3_ID_MPEG;
    mp3.fdwFlags = MPEGLAYER3_FLAG_PADDING_OFF;
    mp3.nBlockSize = (WORD)f.length;
    mp3.nFramesPerBlock = 1;
    mp3.nCodecDelay = 0;
    WAVEFORMATEX own = pcm_format(f.rate, f.channels);
    std::vector<unsigned char> pcm;
    if (!convert_all(&mp3.wfx, &own, data + audio.offset, size - audio.offset, pcm)) return false;

    // Gapless, as the LAME tag describes it: the decoder's and the encoder's
    // delay cut from the front, the padding less the decoder's delay from the end.
    const size_t frame_bytes = (size_t)(2 * f.channels);
    size_t frames = pcm.size() / frame_bytes;
    size_t skip = 0;
    if (audio.encoder_delay > 0 || audio.encoder_padding > 0) {
        skip = (size_t)(audio.encoder_delay + DECODER_DELAY);
        const size_t tail = audio.encoder_padding > DECODER_DELAY ? (size_t)(audio.encoder_padding - DECODER_DELAY) : 0;
        frames = frames > skip + tail ? frames - skip - tail : 0;
    }
    if (frames == 0) return false;
    const unsigned char* begin = pcm.data() + skip * frame_bytes;

    if (f.rate == SOUND_MIX_RATE && f.channels == 2) {
        samples.resize(frames * 2);
        memcpy(samples.data(), begin, frames * frame_bytes);
        return true;
    }
    // Another rate or mono: the PCM converter makes 44100 Hz stereo of it.
    WAVEFORMATEX mix = pcm_format(SOUND_MIX_RATE, 2);
    std::vector<unsigned char> converted;
    if (!convert_all(&own, &mix, begin, frames * frame_bytes, converted)) return false;
    samples.resize(converted.size() / sizeof(int16_t));
    memcpy(samples.data(), converted.data(), samples.size() * sizeof(int16_t));
    return true;
}

// The image is read in pieces: the first must hold MPEG audio (past an ID3v2
// tag), and the whole no more than an hour of the richest layer III stream
// could take, so neither a file that is no track nor an endless one is read
// to its end.
bool decode_track(TrackSource& source, FSOUND_STREAM* stream)
{
    // 320 kbps, the highest layer III rate, is 40000 bytes a second; a tenth more for tags.
    const double seconds = (double)sound_max_track_frames / SOUND_MIX_RATE;
    const size_t most = (size_t)(seconds * 40000.0 * 1.1) + (1u << 20);
    const size_t piece = 1u << 16;
    std::vector<unsigned char> image;
    size_t probe_at = piece;  // where the first audio must show up by
    bool probed = false;
    for (;;) {
        const size_t at = image.size();
        image.resize(at + piece);
        const size_t got = read_track(source, image.data() + at, piece);
        image.resize(at + got);
        if (!probed && (image.size() >= probe_at || got == 0)) {
            const size_t tag = id3v2_length(image.data(), image.size());
            if (tag > 0 && image.size() < tag + piece && got > 0) {
                probe_at = tag + piece;  // a large tag (pictures) comes first: read past it
            } else {
                Mp3Audio audio;
                if (!find_mp3_audio(image.data(), image.size(), audio)) return false;
                probed = true;
            }
        }
        if (got == 0) break;
        if (image.size() > most) {
            sound_last_error = SOUND_ERR_TOO_LONG;
            return false;
        }
    }
    if (source.error) {
        sound_last_error = SOUND_ERR_READ;
        errno = source.error;
        return false;
    }
    if (!decode_mpeg(image.data(), image.size(), stream->samples)) return false;
    if ((int64_t)(stream->samples.size() / 2) > sound_max_track_frames) {
        sound_last_error = SOUND_ERR_TOO_LONG;
        return false;
    }
    return true;
}
