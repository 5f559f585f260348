// Our sound library's track formats on Linux: the first piece of a track
// decides its format (a tracker module through libopenmpt, MPEG audio through
// libmpg123, everything else FFmpeg's libavformat and libavcodec know), and
// the track is decoded to 44100 Hz stereo as its pieces are read. A tracker
// module also gives its rows, where each begins as libopenmpt plays it.
extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
}
#include <libopenmpt/libopenmpt.h>

#include "platform/platform_local.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

// The first piece: enough for every probe (libopenmpt asks for at most a few
// kilobytes, FFmpeg's probe takes what it is given) and read before anything
// else, so that data that is no track is refused after one small read.
static const size_t HEAD_SIZE = 1 << 16;
// FFmpeg's probe score below which a guess is not taken: AVPROBE_SCORE_RETRY,
// where FFmpeg itself would read more before deciding.
static const int LEAST_PROBE_SCORE = AVPROBE_SCORE_RETRY;
// Frames libopenmpt renders per call while the row is watched: 1.45 ms, well
// inside one 1024-frame analysis block.
static const size_t MODULE_BLOCK = 64;

// ---- Tracker modules ----

// Rows per beat as the module states it: libopenmpt's tempo estimate counts
// that many rows a beat, so a row's length times the estimate of beats per
// minute while it plays gives it back. The median over the rows: a shuffle
// (speed 4 then 5) gives 4 on every row, where a row's length against the
// next row's estimate gave 5. 4 (MOD's and most formats') when it cannot be
// told.
static int stated_rows_per_beat(const std::vector<double>& row_ms, const std::vector<double>& estimated_bpm)
{
    std::vector<long> ratios;
    for (size_t i = 0; i + 1 < row_ms.size(); i++) {
        const double length = row_ms[i + 1] - row_ms[i];
        if (length > 0.0 && estimated_bpm[i] > 0.0) ratios.push_back(lround(60000.0 / (length * estimated_bpm[i])));
    }
    if (ratios.empty()) return 4;
    std::nth_element(ratios.begin(), ratios.begin() + (long)(ratios.size() / 2), ratios.end());
    const long rows = ratios[ratios.size() / 2];
    return rows >= 1 && rows <= 64 ? (int)rows : 4;
}

static bool decode_module(TrackSource& source, const unsigned char* head, size_t head_size, FSOUND_STREAM* stream)
{
    // Modules are read whole: libopenmpt takes them from memory.
    std::vector<unsigned char> bytes(head, head + head_size);
    unsigned char piece[1 << 16];
    for (;;) {
        const size_t got = read_track(source, piece, sizeof piece);
        if (got == 0) break;
        if ((int64_t)(bytes.size() + got) > SOUND_MAX_MODULE_BYTES) {
            sound_last_error = SOUND_ERR_TOO_BIG;
            return false;
        }
        bytes.insert(bytes.end(), piece, piece + got);
    }
    if (source.error) {
        sound_last_error = SOUND_ERR_READ;
        errno = source.error;
        return false;
    }
    int error = 0;
    // libopenmpt's remarks on what it mends in a module go where FFmpeg's
    // go: nowhere (a refusal is said once, with the file's name).
    openmpt_module* module = openmpt_module_create_from_memory2(bytes.data(), bytes.size(), openmpt_log_func_silent,
                                                                nullptr, nullptr, nullptr, &error, nullptr, nullptr);
    if (!module) return false;
    // A module with no orders to play (a song length of 0, or orders that are
    // all skips and ends) holds no audio, whatever silence libopenmpt would
    // render for it. An XM states its song length in its header (16 bits at
    // byte 64), and libopenmpt plays one of 0 as one order of pattern 0: the
    // header is asked itself.
    const char* type = openmpt_module_get_metadata(module, "type");
    const bool xm_of_no_orders =
        type && strcmp(type, "xm") == 0 && bytes.size() >= 66 && bytes[64] == 0 && bytes[65] == 0;
    openmpt_free_string(type);
    bool plays_a_pattern = false;
    const int32_t patterns = openmpt_module_get_num_patterns(module);
    for (int32_t i = 0; i < openmpt_module_get_num_orders(module) && !plays_a_pattern; i++) {
        const int32_t pattern = openmpt_module_get_order_pattern(module, i);
        plays_a_pattern = pattern >= 0 && pattern < patterns;
    }
    if (xm_of_no_orders || !plays_a_pattern || !(openmpt_module_get_duration_seconds(module) > 0.0)) {
        openmpt_module_destroy(module);
        sound_last_error = SOUND_ERR_NO_AUDIO;
        return false;
    }
    // Once through, as libopenmpt's song length counts it; looping is the stream's.
    openmpt_module_set_repeat_count(module, 0);
    std::vector<int16_t>& samples = stream->samples;
    int16_t block[2 * MODULE_BLOCK];
    int64_t frames = 0;
    int order = openmpt_module_get_current_order(module);
    int row = openmpt_module_get_current_row(module);
    struct Row {
        int64_t frame;  // where it begins
        int order;
        int row;               // in its pattern
        double estimated_bpm;  // libopenmpt's tempo estimate while it plays
    };
    std::vector<Row> rows;
    rows.push_back({0, order, row, openmpt_module_get_current_estimated_bpm(module)});
    bool ok = true;
    // A row seen to begin in the last block read: kept once more audio
    // follows (at the song's end libopenmpt already shows where it would go on).
    bool pending = false;
    Row pending_row = {};
    for (;;) {
        const size_t got = openmpt_module_read_interleaved_stereo(module, SOUND_MIX_RATE, MODULE_BLOCK, block);
        if (got == 0) break;
        if (pending) rows.push_back(pending_row);
        pending = false;
        if (!make_sample_room(samples, 2 * got)) {
            sound_last_error = SOUND_ERR_TOO_LONG;
            ok = false;
            break;
        }
        samples.insert(samples.end(), block, block + 2 * got);
        const int now_order = openmpt_module_get_current_order(module);
        const int now_row = openmpt_module_get_current_row(module);
        if (now_order != order || now_row != row) {
            // A new row began within this block: taken at its middle, half a
            // block (0.7 ms) from the truth at most.
            const int64_t start = frames + (int64_t)got / 2;
            pending = true;
            pending_row = {start, now_order, now_row, openmpt_module_get_current_estimated_bpm(module)};
            order = now_order;
            row = now_row;
        }
        frames += (int64_t)got;
    }
    // Once through is the song's length as libopenmpt counts it; what it
    // renders past that is the start of a repeat.
    const double song_frames = openmpt_module_get_duration_seconds(module) * SOUND_MIX_RATE;
    openmpt_module_destroy(module);
    if (!ok) return false;
    if (song_frames > 0.0 && (double)(samples.size() / 2) > song_frames) samples.resize(2 * (size_t)song_frames);
    // At the song's end libopenmpt plays the first ticks of where the song
    // would go on (back to an earlier order, or to the same one): that row is
    // not the song's.
    if (rows.size() >= 2 && rows.back().order < rows[rows.size() - 2].order) rows.pop_back();
    while (rows.size() >= 2 && song_frames > 0.0 && (double)rows.back().frame >= song_frames - MODULE_BLOCK)
        rows.pop_back();
    // The rows as played; which of them are beats is the music module's choice.
    std::vector<double> estimated_bpm;
    for (const Row& r : rows) {
        stream->rows.row_ms.push_back((double)r.frame * 1000.0 / SOUND_MIX_RATE);
        stream->rows.row.push_back(r.row);
        estimated_bpm.push_back(r.estimated_bpm);
    }
    stream->rows.rows_per_beat = stated_rows_per_beat(stream->rows.row_ms, estimated_bpm);
    stream->is_module = true;
    return true;
}

// ---- Everything FFmpeg reads ----

static int read_packet(void* opaque, uint8_t* buffer, int size)
{
    TrackSource& source = *static_cast<TrackSource*>(opaque);
    const size_t got = read_track(source, buffer, (size_t)size);
    if (got == 0) return source.error ? AVERROR(source.error) : AVERROR_EOF;
    return (int)got;
}

static int64_t seek_packet(void* opaque, int64_t offset, int whence)
{
    TrackSource& source = *static_cast<TrackSource*>(opaque);
    if (whence == AVSEEK_SIZE) return source.file_size >= 0 ? source.file_size : -1;
    int64_t to = offset;
    if ((whence & ~AVSEEK_FORCE) == SEEK_CUR)
        to = source.at + offset;
    else if ((whence & ~AVSEEK_FORCE) == SEEK_END)
        to = source.file_size + offset;
    if (!seek_track(source, to)) return -1;
    return to;
}

// The head first, then the source where it left off: a pipe is never read twice.
struct HeadedSource {
    TrackSource* source;
    const unsigned char* head;
    size_t head_size;
    size_t head_at = 0;
};

static int read_headed(void* opaque, uint8_t* buffer, int size)
{
    HeadedSource& h = *static_cast<HeadedSource*>(opaque);
    if (h.head_at < h.head_size) {
        const size_t n = std::min((size_t)size, h.head_size - h.head_at);
        memcpy(buffer, h.head + h.head_at, n);
        h.head_at += n;
        return (int)n;
    }
    return read_packet(h.source, buffer, size);
}

static int64_t seek_headed(void* opaque, int64_t offset, int whence)
{
    HeadedSource& h = *static_cast<HeadedSource*>(opaque);
    // A seekable source is read again from wherever FFmpeg asks; the head is no longer needed.
    h.head_at = h.head_size;
    return seek_packet(h.source, offset, whence);
}

// Floating-point samples as a track may hold them (a float WAV written by
// any program): NaN and infinities made 0 and full scale, everything beyond
// full scale clipped to it, before the resampler mixes them, so that the
// analysis and a video's audio both get the one finite, clipped signal.
template <typename T> static void make_finite(T* values, size_t count)
{
    for (size_t i = 0; i < count; i++) {
        const T v = values[i];
        values[i] = v != v ? (T)0 : v > (T)1 ? (T)1 : v < (T)-1 ? (T)-1 : v;
    }
}

static bool clip_float_frame(AVFrame* frame)
{
    const AVSampleFormat format = (AVSampleFormat)frame->format;
    const bool single = format == AV_SAMPLE_FMT_FLT || format == AV_SAMPLE_FMT_FLTP;
    const bool dbl = format == AV_SAMPLE_FMT_DBL || format == AV_SAMPLE_FMT_DBLP;
    if (!single && !dbl) return true;
    if (av_frame_make_writable(frame) < 0) return false;
    const bool planar = av_sample_fmt_is_planar(format) != 0;
    const int channels = frame->ch_layout.nb_channels;
    const int planes = planar ? channels : 1;
    const size_t count = (size_t)frame->nb_samples * (size_t)(planar ? 1 : channels);
    for (int p = 0; p < planes; p++) {
        if (single)
            make_finite(reinterpret_cast<float*>(frame->extended_data[p]), count);
        else
            make_finite(reinterpret_cast<double*>(frame->extended_data[p]), count);
    }
    return true;
}

// Every decoded frame through the resampler into the samples.
static bool take_frame(SwrContext* resampler, AVFrame* frame, std::vector<int16_t>& samples)
{
    if (frame && !clip_float_frame(frame)) {
        sound_last_error = FSOUND_ERR_MEMORY;
        return false;
    }
    const int room = swr_get_out_samples(resampler, frame ? frame->nb_samples : 0);
    if (room < 0) return false;
    if (room == 0) return true;
    if (!make_sample_room(samples, 2 * (size_t)room)) {
        sound_last_error = SOUND_ERR_TOO_LONG;
        return false;
    }
    const size_t at = samples.size();
    samples.resize(at + 2 * (size_t)room);
    uint8_t* out = reinterpret_cast<uint8_t*>(samples.data() + at);
    const int made = swr_convert(resampler, &out, room, frame ? (const uint8_t**)frame->extended_data : nullptr,
                                 frame ? frame->nb_samples : 0);
    if (made < 0) {
        samples.resize(at);
        return false;
    }
    samples.resize(at + 2 * (size_t)made);
    return true;
}

static bool drain(AVCodecContext* decoder, AVFrame* frame, SwrContext* resampler, std::vector<int16_t>& samples)
{
    for (;;) {
        const int result = avcodec_receive_frame(decoder, frame);
        if (result == AVERROR(EAGAIN) || result == AVERROR_EOF) return true;
        // A damaged frame is skipped, as a player would.
        if (result < 0) return true;
        const bool ok = take_frame(resampler, frame, samples);
        av_frame_unref(frame);
        if (!ok) return false;
    }
}

static bool decode_with_ffmpeg(TrackSource& source, const unsigned char* head, size_t head_size,
                               const AVInputFormat* format, std::vector<int16_t>& samples)
{
    HeadedSource headed = {&source, head, head_size};
    const int buffer_size = 1 << 16;
    unsigned char* buffer = static_cast<unsigned char*>(av_malloc(buffer_size));
    AVIOContext* io = buffer ? avio_alloc_context(buffer, buffer_size, 0, &headed, read_headed, nullptr,
                                                  source.seekable ? seek_headed : nullptr)
                             : nullptr;
    if (!io) {
        av_free(buffer);
        sound_last_error = FSOUND_ERR_MEMORY;
        return false;
    }
    io->seekable = source.seekable ? AVIO_SEEKABLE_NORMAL : 0;
    AVFormatContext* container = avformat_alloc_context();
    AVCodecContext* decoder = nullptr;
    SwrContext* resampler = nullptr;
    AVFrame* frame = av_frame_alloc();
    AVPacket* packet = av_packet_alloc();
    bool ok = container && frame && packet;
    if (ok) {
        container->pb = io;
        container->flags |= AVFMT_FLAG_CUSTOM_IO;
        // Frees the container on failure.
        ok = avformat_open_input(&container, nullptr, format, nullptr) == 0;
        if (!ok && !source.seekable) sound_last_error = SOUND_ERR_NEEDS_SEEK;
    }
    if (ok && avformat_find_stream_info(container, nullptr) < 0 && !source.seekable) {
        // What FFmpeg needs from further on in a file cannot be had from a pipe.
        sound_last_error = SOUND_ERR_NEEDS_SEEK;
        ok = false;
    }
    int index = -1;
    if (ok) {
        const AVCodec* codec = nullptr;
        index = av_find_best_stream(container, AVMEDIA_TYPE_AUDIO, -1, -1, &codec, 0);
        if (index == AVERROR_STREAM_NOT_FOUND)
            sound_last_error = SOUND_ERR_NO_AUDIO;
        else if (index < 0 || !codec)
            sound_last_error = SOUND_ERR_CODEC;
        ok = index >= 0 && codec;
        if (ok) {
            decoder = avcodec_alloc_context3(codec);
            ok = decoder && avcodec_parameters_to_context(decoder, container->streams[index]->codecpar) >= 0 &&
                 avcodec_open2(decoder, codec, nullptr) == 0;
            if (!ok) sound_last_error = SOUND_ERR_CODEC;
        }
    }
    if (ok) {
        // Default order for a layout the file leaves unstated.
        if (decoder->ch_layout.order == AV_CHANNEL_ORDER_UNSPEC)
            av_channel_layout_default(&decoder->ch_layout, decoder->ch_layout.nb_channels);
        AVChannelLayout stereo = AV_CHANNEL_LAYOUT_STEREO;
        ok = swr_alloc_set_opts2(&resampler, &stereo, AV_SAMPLE_FMT_S16, SOUND_MIX_RATE, &decoder->ch_layout,
                                 decoder->sample_fmt, decoder->sample_rate, 0, nullptr) == 0;
        // Mono to both sides at full level, as the MPEG path spreads it.
        if (ok) av_opt_set_double(resampler, "center_mix_level", 1.0, 0);
        ok = ok && swr_init(resampler) == 0;
        if (!ok) sound_last_error = SOUND_ERR_CODEC;
    }
    while (ok) {
        const int result = av_read_frame(container, packet);
        if (result < 0) {
            if (result != AVERROR_EOF && source.error) {
                sound_last_error = SOUND_ERR_READ;
                errno = source.error;
                ok = false;
            }
            break;
        }
        if (packet->stream_index == index && avcodec_send_packet(decoder, packet) >= 0)
            ok = drain(decoder, frame, resampler, samples);
        av_packet_unref(packet);
    }
    if (ok) {
        avcodec_send_packet(decoder, nullptr);
        ok = drain(decoder, frame, resampler, samples) && take_frame(resampler, nullptr, samples);
    }
    // Audio was there but none came out of a pipe: the format's index lies
    // further on (an MP4 written without "faststart"), out of a pipe's reach.
    if (ok && samples.empty() && !source.seekable) {
        sound_last_error = SOUND_ERR_NEEDS_SEEK;
        ok = false;
    }
    av_packet_free(&packet);
    av_frame_free(&frame);
    swr_free(&resampler);
    avcodec_free_context(&decoder);
    avformat_close_input(&container);
    avio_context_free(&io);  // frees its buffer (perhaps one FFmpeg replaced) too
    if (!ok) std::vector<int16_t>().swap(samples);
    return ok;
}

// ---- Which format ----

bool decode_track(TrackSource& source, FSOUND_STREAM* stream)
{
    // FFmpeg's remarks on what it mends in a file are no concern of the
    // show's; a refusal is said once, with the file's name.
    av_log_set_level(AV_LOG_QUIET);
    // The probes read at the head padded with zeros, as FFmpeg asks.
    std::vector<unsigned char> head(HEAD_SIZE + AVPROBE_PADDING_SIZE, 0);
    size_t size = 0;
    while (size < HEAD_SIZE) {
        const size_t got = read_track(source, head.data() + size, HEAD_SIZE - size);
        if (got == 0) break;
        size += got;
    }
    if (source.error) {
        sound_last_error = SOUND_ERR_READ;
        errno = source.error;
        return false;
    }
    if (size == 0) return false;
    int error = 0;
    const int module = source.file_size >= 0
                           ? openmpt_probe_file_header(OPENMPT_PROBE_FILE_HEADER_FLAGS_DEFAULT, head.data(), size,
                                                       (uint64_t)source.file_size, openmpt_log_func_silent, nullptr,
                                                       nullptr, nullptr, &error, nullptr)
                           : openmpt_probe_file_header_without_filesize(OPENMPT_PROBE_FILE_HEADER_FLAGS_DEFAULT,
                                                                        head.data(), size, openmpt_log_func_silent,
                                                                        nullptr, nullptr, nullptr, &error, nullptr);
    if (module == OPENMPT_PROBE_FILE_HEADER_RESULT_SUCCESS) return decode_module(source, head.data(), size, stream);

    AVProbeData probe = {};
    probe.buf = head.data();
    probe.buf_size = (int)size;
    probe.filename = "";
    int score = 0;
    const AVInputFormat* format = av_probe_input_format3(&probe, 1, &score);
    if (!format || score < LEAST_PROBE_SCORE) return false;
    // MPEG audio keeps the path our own track has always taken.
    if (strcmp(format->name, "mp3") == 0) return decode_mpeg_track(source, head.data(), size, stream->samples);
    return decode_with_ffmpeg(source, head.data(), size, format, stream->samples);
}
