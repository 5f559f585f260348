// A render split into parts across machines: which frames a part draws, what
// its video records about the render, and `zirn --join`, which checks the
// parts against each other and joins them into one video with the track.
#include "app/app.h"
#include "audio/audio.h"
#include "capture/capture.h"
#include "platform/platform.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <filesystem>  // whether a part is a regular file
#include <string>
#include <vector>

RenderSpan part_span(const RenderSpan& whole, int index, int count)
{
    // Part i starts at floor((i - 1) x T / N): parts differ by a frame at most.
    const int64_t total = whole.last >= whole.first ? whole.last - whole.first + 1 : 0;
    RenderSpan part;
    part.first = whole.first + (int64_t)(index - 1) * total / count;
    part.last = whole.first + (int64_t)index * total / count - 1;
    return part;
}

static std::string span_text(const RenderSpan& span)
{
    return std::to_string((long long)span.first) + "-" + std::to_string((long long)span.last);
}

// "first-last" into a span; false when it is not that.
static bool parse_span(const std::string& text, RenderSpan& span)
{
    long long first = 0;
    long long last = 0;
    char end = 0;
    if (sscanf(text.c_str(), "%lld-%lld%c", &first, &last, &end) != 2 || first < 0 || last < first) return false;
    span.first = first;
    span.last = last;
    return true;
}

static std::string codec_text(bool lossless)
{
    std::string text;
    for (const std::string& arg : video_codec_args(lossless)) text += (text.empty() ? "" : " ") + arg;
    return text;
}

// The track a render plays (our own unless --track gave one).
static std::string render_track_path(const Options& o)
{
    return o.track_file.empty() ? data_file_path(track_file) : o.track_file;
}

std::vector<std::pair<std::string, std::string>> render_tags(const Options& o, const RenderSpan& whole,
                                                             const RenderSpan& frames)
{
    // Of the bytes the track was read from as it was read: a pipe is not read again.
    std::string digest = music_digest();
    if (digest.empty()) digest = "unread";
    char tempo[32] = {0};
    if (o.bpm > 0.0) snprintf(tempo, sizeof tempo, "%.6g", o.bpm);
    std::vector<std::pair<std::string, std::string>> tags = {
        {"zirn_version", ZIRN_VERSION},
        {"zirn_track", digest},
        {"zirn_tempo", o.bpm > 0.0 ? tempo : "found"},
        {"zirn_seed", std::to_string(o.seed_given ? o.seed : DEFAULT_RENDER_SEED)},
        {"zirn_size", std::to_string(screen_width) + "x" + std::to_string(screen_height)},
        {"zirn_fps", std::to_string((long long)o.fps_num) + "/" + std::to_string((long long)o.fps_den)},
        {"zirn_codec", codec_text(o.lossless)},
        {"zirn_span", span_text(whole)},
    };
    if (o.part_count > 0) {
        tags.emplace_back("zirn_part", std::to_string(o.part_index) + "/" + std::to_string(o.part_count));
        tags.emplace_back("zirn_frames", span_text(frames));
    }
    return tags;
}

// One part as its video says: the file, its tags, its frames.
struct Part {
    std::string file;
    VideoFacts facts;
    RenderSpan frames;
};

// What every part of one render must share, and how a difference is named.
static const struct {
    const char* tag;
    const char* what;
} SHARED_TAGS[] = {
    {"zirn_track", "track (SHA-256)"}, {"zirn_seed", "seed"},
    {"zirn_tempo", "tempo"},           {"zirn_size", "size"},
    {"zirn_fps", "frame rate"},        {"zirn_codec", "codec setting"},
    {"zirn_span", "span of the show"}, {"zirn_version", "program version"},
};

// The part count of "I/N", 0 when it is not that.
static int part_count_of(const std::string& text)
{
    int index = 0;
    int count = 0;
    char end = 0;
    if (sscanf(text.c_str(), "%d/%d%c", &index, &count, &end) != 2 || index < 1 || count < index) return 0;
    return count;
}

// Reads a part and checks that its video holds what its tags say.
static bool read_part(const std::string& file, Part& part)
{
    part.file = file;
    std::string why;
    if (!video_probe(file.c_str(), part.facts, why)) {
        if (!video_ended_by_quit) fprintf(stderr, "zirn: %s: %s\n", printable_text(file).c_str(), why.c_str());
        return false;
    }
    const VideoFacts& f = part.facts;
    if (part_count_of(video_tag(f, "zirn_part")) == 0 || !parse_span(video_tag(f, "zirn_frames"), part.frames)) {
        fprintf(stderr, "zirn: %s: not a part of a split render (made with --render --part)\n",
                printable_text(file).c_str());
        return false;
    }
    const std::string size = std::to_string(f.width) + "x" + std::to_string(f.height);
    const int64_t frames = part.frames.last - part.frames.first + 1;
    if (size != video_tag(f, "zirn_size") || f.rate != video_tag(f, "zirn_fps")) {
        fprintf(stderr, "zirn: %s: its picture (%s at %s frames per second) is not what it records (%s at %s)\n",
                printable_text(file).c_str(), size.c_str(), printable_text(f.rate).c_str(),
                printable_text(video_tag(f, "zirn_size")).c_str(), printable_text(video_tag(f, "zirn_fps")).c_str());
        return false;
    }
    if (f.video_packets != frames) {
        fprintf(stderr, "zirn: %s: holds %lld frames, not the %lld of frames %s\n", printable_text(file).c_str(),
                (long long)f.video_packets, (long long)frames, printable_text(video_tag(f, "zirn_frames")).c_str());
        return false;
    }
    return true;
}

// Frames first..last as words: "frame 7" or "frames 7 to 9".
static std::string frames_text(int64_t first, int64_t last)
{
    if (first == last) return "frame " + std::to_string((long long)first);
    return "frames " + std::to_string((long long)first) + " to " + std::to_string((long long)last);
}

int run_join(const Options& o)
{
    fatal_exit.status = 1;
    fatal_exit.box = false;
    // A video already there is never replaced unless asked (nor one that
    // appears while the parts are joined: video_join).
    if (!video_name_free(o.join_target, o.overwrite)) return 1;
    // Each part is read by ffprobe and then ffmpeg: a pipe or a device
    // would be read up by the first or hold either up for good. Refused
    // before any of them starts.
    for (const std::string& file : o.join_segments) {
        // ffmpeg's list of the parts is read line by line.
        if (file.find_first_of("\n\r") != std::string::npos) {
            fprintf(stderr, "zirn: %s: a part's name cannot hold a line break\n", printable_text(file).c_str());
            return 1;
        }
        std::error_code error;
        const std::filesystem::file_status status = std::filesystem::status(file, error);
        if (status.type() == std::filesystem::file_type::regular) continue;
        fprintf(stderr, "zirn: %s: %s\n", printable_text(file).c_str(),
                status.type() == std::filesystem::file_type::not_found ? "No such file or directory"
                : error                                                ? error.message().c_str()
                                                                       : "not a regular file (a part is a video file)");
        return 1;
    }
    std::vector<Part> parts(o.join_segments.size());
    for (size_t i = 0; i < parts.size(); i++) {
        if (read_part(o.join_segments[i], parts[i])) continue;
        if (video_ended_by_quit) {
            fprintf(stderr, "zirn: interrupted; nothing was kept\n");
            return 130;
        }
        return 1;
    }

    // One render: the first part's record is the one the others must match.
    const Part& first = parts[0];
    for (const Part& part : parts) {
        for (const auto& shared : SHARED_TAGS) {
            const std::string mine = video_tag(part.facts, shared.tag);
            const std::string theirs = video_tag(first.facts, shared.tag);
            if (mine != theirs) {
                fprintf(stderr, "zirn: %s: another %s than %s (%s, not %s)\n", printable_text(part.file).c_str(),
                        shared.what, printable_text(first.file).c_str(), printable_text(mine).c_str(),
                        printable_text(theirs).c_str());
                return 1;
            }
        }
        if (part_count_of(video_tag(part.facts, "zirn_part")) != part_count_of(video_tag(first.facts, "zirn_part"))) {
            fprintf(stderr, "zirn: %s: part %s, %s is part %s: the render was split otherwise\n",
                    printable_text(part.file).c_str(), printable_text(video_tag(part.facts, "zirn_part")).c_str(),
                    printable_text(first.file).c_str(), printable_text(video_tag(first.facts, "zirn_part")).c_str());
            return 1;
        }
    }
    const char* container = video_container(o.join_target.c_str());
    if (first.facts.codec == "ffv1" && container && strcmp(container, "matroska") != 0) {
        fprintf(stderr, "zirn: %s: FFV1 parts join into a .mkv file only\n", printable_text(o.join_target).c_str());
        return 1;
    }
    RenderSpan whole;
    parse_span(video_tag(first.facts, "zirn_span"), whole);

    // In frame order, each beginning where the last ended: none twice, none missing.
    std::stable_sort(parts.begin(), parts.end(),
                     [](const Part& a, const Part& b) { return a.frames.first < b.frames.first; });
    int64_t next = whole.first;
    const Part* before = nullptr;
    for (const Part& part : parts) {
        if (part.frames.first > next) {
            fprintf(stderr, "zirn: %s: %s %s missing before it%s%s\n", printable_text(part.file).c_str(),
                    frames_text(next, part.frames.first - 1).c_str(), part.frames.first - 1 > next ? "are" : "is",
                    before ? ", after " : "", before ? printable_text(before->file).c_str() : "");
            return 1;
        }
        if (part.frames.first < next) {
            fprintf(stderr, "zirn: %s: %s also in %s\n", printable_text(part.file).c_str(),
                    frames_text(part.frames.first, std::min(next - 1, part.frames.last)).c_str(),
                    before ? printable_text(before->file).c_str() : "another part");
            return 1;
        }
        next = part.frames.last + 1;
        before = &part;
    }
    if (next <= whole.last) {
        fprintf(stderr, "zirn: %s: %s %s missing after it\n", printable_text(before->file).c_str(),
                frames_text(next, whole.last).c_str(), whole.last > next ? "are" : "is");
        return 1;
    }

    // The audio: the track the parts were made from, over the whole span,
    // read and decoded once (a pipe or /dev/stdin serves): its digest and
    // the samples ffmpeg gets come from that one reading.
    const std::string track = render_track_path(o);
    start_music_offline(track.c_str(), SHOW_TEMPO);
    const std::string digest = music_digest();
    if (digest != video_tag(first.facts, "zirn_track")) {
        fprintf(stderr, "zirn: %s: made from another track than %s (give the one it was made from with --track)\n",
                printable_text(first.file).c_str(), printable_text(track).c_str());
        return 1;
    }
    int64_t fps_num = 0;
    int64_t fps_den = 0;
    sscanf(video_tag(first.facts, "zirn_fps").c_str(), "%" SCNd64 "/%" SCNd64, &fps_num, &fps_den);
    VideoSettings settings;
    settings.replace = o.overwrite;
    settings.duration_s = (double)(whole.last - whole.first + 1) * (double)fps_den / (double)fps_num;
    track_span(frame_time_ms(whole.first, fps_num, fps_den), settings.duration_s, settings.audio,
               settings.audio_frames);
    for (const auto& tag : first.facts.tags)
        if (tag.first.rfind("zirn_", 0) == 0 && tag.first != "zirn_part" && tag.first != "zirn_frames")
            settings.tags.push_back(tag);
    std::vector<std::string> files;
    for (const Part& part : parts) files.push_back(part.file);
    const bool joined = video_join(o.join_target.c_str(), files, settings);
    stop_music();
    if (video_ended_by_quit) {
        fprintf(stderr, "zirn: interrupted; nothing was kept\n");
        return 130;
    }
    if (!joined) return 1;
    fprintf(stderr, "zirn: %s holds frames %s of %zu parts with the track\n", printable_text(o.join_target).c_str(),
            span_text(whole).c_str(), parts.size());
    return 0;
}
