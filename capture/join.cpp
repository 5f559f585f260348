// A split render's parts brought together: ffprobe reads what each part
// video holds, ffmpeg's concat demuxer joins their pictures as they are
// (no second encoding, so no second loss) and adds the track's audio once.
#include "capture/capture.h"
#include "platform/platform.h"  // child programs, files

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>  // absolute names for the concat list
#include <string>
#include <vector>

// Runs a tool to its end with its messages in a temporary log; false with
// its last message (or why it did not start) in why.
static bool run_tool(const std::vector<std::string>& args, std::string& why)
{
    // The log exists before the child starts, because start_child is given its path. Each return
    // after that removes it.
    std::string log_path;
    if (!make_temporary_file("zirn-ffmpeg-", log_path)) {
        why = std::string("cannot create a log file: ") + strerror(errno);
        return false;
    }
    ChildProgram child;
    if (!start_child(child, args, log_path.c_str(), why)) {
        // The hint uses args[0], so a missing ffprobe is named as ffprobe although the advice is
        // to install ffmpeg.
        if (why.rfind("not found", 0) == 0) why = args[0] + " not found: install ffmpeg to join videos";
        remove(log_path.c_str());
        return false;
    }
    int signal_number = 0;
    // A quit signal ends it at once: a part or a list it waits on may never come.
    const int status = wait_for_child(child, &signal_number);
    if (status == CHILD_ENDED_BY_QUIT) {
        // The flag is only ever set here, so video_probe and video_join clear it before they call.
        video_ended_by_quit = true;
        why = "interrupted";
    } else if (status != 0) {
        // Read before the log is removed below. An empty last line leaves why with just the status
        // or signal.
        const std::string last = last_log_line(log_path);
        why = args[0] + (status > 0 ? " failed (exit status " + std::to_string(status) + ")"
                                    : " was ended by signal " + std::to_string(signal_number));
        if (!last.empty()) why += ": " + printable_text(last);
    }
    remove(log_path.c_str());
    return status == 0;
}

// One line of ffprobe's flat output: name="value" or name=value.
static void split_flat_line(const std::string& line, std::string& name, std::string& value)
{
    // The split is at the first '=', so a value may hold more of them: format.tags.title="a=b"
    // gives the value a=b. Without any '=', the whole line becomes the name and the value is
    // empty.
    const size_t eq = line.find('=');
    name = line.substr(0, eq);
    value = eq == std::string::npos ? "" : line.substr(eq + 1);
    // The size check keeps a lone quote from counting as both the opening and the closing one.
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
}

// Reads ffprobe's output twice: the first pass collects tags, notes audio and finds the first
// video stream's index, the second takes that stream's fields. A stream's codec_name can be
// printed before its codec_type, so one pass could not tell whose it was. When this returns false,
// facts may be partly filled.
bool video_probe(const char* path, VideoFacts& facts, std::string& why)
{
    facts = VideoFacts();
    video_ended_by_quit = false;
    std::string out_path;
    if (!make_temporary_file("zirn-ffprobe-", out_path)) {
        why = std::string("cannot create a file for ffprobe: ") + strerror(errno);
        return false;
    }
    // With -count_packets ffprobe reads through the file to count, so a long part takes longer.
    // The result goes to out_path by -o, apart from the messages in run_tool's log.
    const std::vector<std::string> args = {
        "ffprobe",
        "-v",
        "error",
        "-count_packets",
        "-show_entries",
        "format_tags:stream=index,codec_type,codec_name,width,height,r_frame_rate,nb_read_packets",
        "-of",
        "flat",
        "-o",
        out_path,
        path};
    bool ok = run_tool(args, why);
    FILE* f = ok ? fopen(out_path.c_str(), "r") : nullptr;
    bool video_seen = false;
    int video_index = -1;
    if (f) {
        char line[4096];
        while (fgets(line, sizeof line, f)) {
            std::string text = line;
            while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
            std::string name;
            std::string value;
            split_flat_line(text, name, value);
            if (name.rfind("format.tags.", 0) == 0) {
                std::string tag = name.substr(strlen("format.tags."));
                // Tag names are stored in lower case, so TITLE is found as title; video_tag
                // compares exactly and must be asked in lower case.
                for (char& c : tag) c = (char)tolower((unsigned char)c);
                facts.tags.emplace_back(tag, value);
                continue;
            }
            // streams.stream.K.field
            int k = -1;
            char field[64] = {0};
            // streams.stream.1.width gives k = 1 and field "width". The limit of 63 leaves room
            // for the closing zero in field.
            if (sscanf(name.c_str(), "streams.stream.%d.%63s", &k, field) != 2) continue;
            if (strcmp(field, "codec_type") == 0) {
                if (value == "audio") facts.has_audio = true;
                // Only the first video stream counts; a later one, such as a cover picture, must
                // not replace its index.
                if (value == "video" && !video_seen) {
                    video_seen = true;
                    video_index = k;
                }
            }
        }
        // The fields of the first video stream, now that it is known.
        rewind(f);
        while (video_seen && fgets(line, sizeof line, f)) {
            std::string text = line;
            while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
            std::string name;
            std::string value;
            split_flat_line(text, name, value);
            int k = -1;
            char field[64] = {0};
            if (sscanf(name.c_str(), "streams.stream.%d.%63s", &k, field) != 2 || k != video_index) continue;
            if (strcmp(field, "codec_name") == 0) facts.codec = value;
            if (strcmp(field, "width") == 0) facts.width = atoi(value.c_str());
            if (strcmp(field, "height") == 0) facts.height = atoi(value.c_str());
            if (strcmp(field, "r_frame_rate") == 0) facts.rate = value;
            if (strcmp(field, "nb_read_packets") == 0) facts.video_packets = atoll(value.c_str());
        }
        fclose(f);
    } else if (ok) {
        why = "cannot read ffprobe's output";
        ok = false;
    }
    remove(out_path.c_str());
    if (ok && !video_seen) {
        why = "holds no video";
        ok = false;
    }
    return ok;
}

// The first of several equal names wins. A missing tag and an empty one both give "".
std::string video_tag(const VideoFacts& facts, const char* name)
{
    for (const auto& tag : facts.tags)
        if (tag.first == name) return tag.second;
    return "";
}

static std::string format_seconds(double seconds)
{
    char text[64] = {0};
    snprintf(text, sizeof text, "%.6f", seconds);
    return text;
}

// A name in a concat list: absolute (the list lies elsewhere), quoted, each
// quote closed, escaped and opened again.
static std::string concat_entry(const std::string& path)
{
    std::error_code ignored;
    const std::string full = std::filesystem::absolute(path, ignored).string();
    std::string quoted = "file '";
    // /v/it's.mp4 is listed as file '/v/it'\''s.mp4'.
    for (char c : full) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'\n";
}

bool video_join(const char* path, const std::vector<std::string>& videos, const VideoSettings& settings)
{
    video_ended_by_quit = false;
    const char* container = video_container(path);
    if (!container) {
        fprintf(stderr, "zirn: %s: a video file must end in .mp4 or .mkv\n", printable_text(path).c_str());
        return false;
    }
    // Everything that could fail at the end is tried first: the folder takes
    // the video's file, and the audio is written whole.
    const std::string temp_path = temporary_name(path);
    // Prints its own message and leaves no file behind on failure, so there is nothing to remove
    // here.
    if (!make_temporary_video(temp_path, path)) return false;
    std::string audio_path;
    if (settings.audio) {
        audio_path = temp_path + ".wav";
        // write_audio_wav opens with "x" and refuses an existing file, so a leftover of this name
        // has to go first.
        remove(audio_path.c_str());
        if (!write_audio_wav(audio_path, settings.audio, settings.audio_frames)) {
            fprintf(stderr, "zirn: cannot write the audio for %s beside it: %s\n", printable_text(path).c_str(),
                    strerror(errno));
            remove(temp_path.c_str());
            return false;
        }
    }
    // The audio file goes in either case; the video's temporary file stays only once it has taken
    // the final name.
    auto remove_ours = [&](bool keep_video) {
        if (!keep_video) remove(temp_path.c_str());
        if (!audio_path.empty()) remove(audio_path.c_str());
    };
    std::string list_path;
    if (!make_temporary_file("zirn-join-", list_path)) {
        fprintf(stderr, "zirn: cannot create a list of the parts: %s\n", strerror(errno));
        remove_ours(false);
        return false;
    }
    FILE* list = fopen(list_path.c_str(), "w");
    bool listed = list != nullptr && fputs("ffconcat version 1.0\n", list) >= 0;
    for (const std::string& video : videos) listed = listed && fputs(concat_entry(video).c_str(), list) >= 0;
    // Buffered text may reach the disk only at the close, so a full disk can first show here. The
    // list must also be complete before ffmpeg reads it.
    if (list && fclose(list) != 0) listed = false;
    if (!listed) {
        fprintf(stderr, "zirn: cannot write the list of the parts %s\n", list_path.c_str());
        remove(list_path.c_str());
        remove_ours(false);
        return false;
    }
    // -safe 0 lets the list hold absolute names. -y is needed because make_temporary_video has
    // already created the output file, empty.
    std::vector<std::string> args = {"ffmpeg", "-hide_banner", "-nostdin", "-loglevel", "error", "-y",
                                     "-f",     "concat",       "-safe",    "0",         "-i",    list_path};
    // The list is input 0 and the WAV input 1; the maps leave out any sound the parts carry
    // themselves.
    if (settings.audio) args.insert(args.end(), {"-f", "wav", "-i", audio_path, "-map", "0:v:0", "-map", "1:a:0"});
    // Packets are copied undecoded, so the parts need matching codec parameters.
    args.insert(args.end(), {"-c:v", "copy"});
    if (settings.audio) {
        args.insert(args.end(), std::begin(VIDEO_AUDIO_ARGS), std::end(VIDEO_AUDIO_ARGS));
        // Audio longer than the picture is cut at duration_s or at the picture's end, whichever
        // comes first.
        args.insert(args.end(), {"-t", format_seconds(settings.duration_s), "-shortest"});
    }
    for (const auto& tag : settings.tags) args.insert(args.end(), {"-metadata", tag.first + "=" + tag.second});
    // The format is named outright because the temporary name ends in .part, from which ffmpeg
    // could not tell it.
    args.insert(args.end(), {"-f", container});
    // use_metadata_tags lets an MP4 hold tag names of our own; faststart moves the index to the
    // front of the file.
    if (strcmp(container, "mp4") == 0) args.insert(args.end(), {"-movflags", "+faststart+use_metadata_tags"});
    args.push_back(temp_path);
    std::string why;
    bool ok = run_tool(args, why);
    remove(list_path.c_str());
    if (!ok && !video_ended_by_quit) fprintf(stderr, "zirn: %s\n", why.c_str());
    // The final name is touched only after ffmpeg succeeded, so a failed join leaves an existing
    // video as it was.
    ok = ok && video_take_name(temp_path, path, settings.replace);
    remove_ours(ok);
    return ok;
}
