// `zirn --render DIR|FILE.mp4|FILE.mkv`: the show rendered offline, without a
// display or sound device, at a fixed frame rate into numbered BMP files or
// into a video with the track. The frame loop feeds a sink that each output
// supplies.
#include "app/app.h"
#include "audio/audio.h"
#include "capture/capture.h"
#include "platform/platform.h"
#include "render/render.h"  // read_frame_rgba

#include <GL/gl.h>
#include <GL/glext.h>  // GL_BGR
#include <filesystem>  // the render's folder: was it there, what it holds, removing it
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>  // strerror
#include <algorithm>
#include <string>
#include <vector>

double frame_time_ms(int64_t index, int64_t fps_num, int64_t fps_den)
{
    return (double)(index * fps_den * 1000) / (double)fps_num;
}

// Pattern time of a frame step: index x den / num seconds at track_tempo
// beats per minute, PATTERN_BEATS beats a pattern (index x den x 5 / (num x 32)
// at 150 bpm). Numerator and denominator are whole numbers held exactly, so
// the one rounding is the division's. A track of one's own counts in its beat
// map from its first downbeat.
static double frame_pattern(int64_t index, int64_t fps_num, int64_t fps_den)
{
    if (show_track.own) return beat_map_pattern(show_track.beats, frame_time_ms(index, fps_num, fps_den));
    return (double)(index * fps_den) * (double)track_tempo / ((double)fps_num * (PATTERN_BEATS * 60.0));
}

RenderSpan render_span(const Options& o, double track_ms)
{
    RenderSpan span;
    // Frame steps at a pattern time, estimated; the rounding of the estimate
    // is settled by exact comparisons.
    const double steps_per_ms = (double)o.fps_num / (double)(o.fps_den * 1000);
    auto steps_at = [&](double pattern) {
        if (show_track.own) return beat_map_ms(show_track.beats, pattern) * steps_per_ms;
        return pattern * pattern_seconds() * 1000.0 * steps_per_ms;
    };
    int64_t first = (int64_t)std::floor(steps_at(o.from_pattern));
    if (first < 0) first = 0;
    while (frame_pattern(first, o.fps_num, o.fps_den) < o.from_pattern) first++;
    while (first > 0 && frame_pattern(first - 1, o.fps_num, o.fps_den) >= o.from_pattern) first--;
    span.first = first;

    // Frames while the track plays: time below its length.
    int64_t last = (int64_t)std::ceil(track_ms * (double)o.fps_num / (double)(o.fps_den * 1000));
    while (last >= 0 && frame_time_ms(last, o.fps_num, o.fps_den) >= track_ms) last--;
    if (o.to_pattern >= 0) {
        int64_t to = (int64_t)std::floor(steps_at(o.to_pattern)) + 1;
        while (to >= 0 && frame_pattern(to, o.fps_num, o.fps_den) > o.to_pattern) to--;
        if (to < last) last = to;
    }
    span.last = last;
    return span;
}

// The show's start-up minus the dialog and the sound device. False when the
// track refuses an option given for it (said with the usage).
static bool start_offline(const Options& o)
{
    use_hidden_window();
    window_settle_ms = 0;
    fullscreen = false;
    screen_width = o.mode_width;
    screen_height = o.mode_height;
    loop_music = false;
    if (!open_window(false, screen_width, screen_height, 32, 32, "ZIRN", 0, 0, window_proc))
        fatal_error("Init failed!");
    start_show_graphics(o.seed_given ? o.seed : DEFAULT_RENDER_SEED);
    return start_show(o, true);
}

// One line on standard error, rewritten in place: done of total, rate, time left.
static void show_progress(int64_t done, int64_t total, double elapsed_s, bool final)
{
    const double rate = elapsed_s > 0.0 ? (double)done / elapsed_s : 0.0;
    const double left_s = rate > 0.0 ? (double)(total - done) / rate : 0.0;
    const int64_t left = (int64_t)(left_s + 0.5);
    fprintf(stderr, "\rzirn: frame %lld of %lld, %.1f frames/s, %lld:%02lld left  ", (long long)done, (long long)total,
            rate, (long long)(left / 60), (long long)(left % 60));
    if (final) fputc('\n', stderr);
    fflush(stderr);
}

int render_frames(const Options& o, const FrameSink& sink)
{
    if (!start_offline(o)) {
        close_window();
        return 2;
    }
    const RenderSpan whole = render_span(o, music_length_ms());
    const RenderSpan span = o.part_count > 0 ? part_span(whole, o.part_index, o.part_count) : whole;
    const int64_t total = span.last >= span.first ? span.last - span.first + 1 : 0;
    const uint64_t frequency = performance_frequency();
    const uint64_t started = performance_counter();
    uint64_t last_report = started;
    int64_t done = 0;
    int status = 0;
    if (total == 0 && whole.last >= whole.first) {
        fprintf(stderr, "zirn: part %d of %d holds no frame: the span has %lld frames\n", o.part_index, o.part_count,
                (long long)(whole.last - whole.first + 1));
        status = 1;
    } else if (total == 0) {
        // Pattern times between frame steps hold no frame: say so rather than
        // succeed with nothing written.
        fprintf(
            stderr,
            "zirn: no frame lies between pattern %g and %g at %g frames per second (frames are %g patterns apart)\n",
            o.from_pattern, o.to_pattern < 0.0 ? frame_pattern(span.last, o.fps_num, o.fps_den) : o.to_pattern,
            (double)o.fps_num / (double)o.fps_den,
            // The spacing where the span lies (a track of one's own counts
            // its patterns from its first downbeat: frame 0 may lie before it).
            std::fabs(frame_pattern(span.first, o.fps_num, o.fps_den) -
                      frame_pattern(span.first > 0 ? span.first - 1 : 1, o.fps_num, o.fps_den)));
        status = 1;
    } else if (sink.begin && !sink.begin(sink.user, span)) {
        // A quit signal may end what the sink tries before the first frame
        // (ffmpeg's trial): an interruption, said below.
        if (quit_requested.load() == 0) status = 1;
    }
    // Every step from 0 runs the analysis and the director's random draws, so
    // a frame rendered alone is the frame of a render from the start.
    for (int64_t i = 0; status == 0 && i <= span.last && quit_requested.load() == 0; i++) {
        set_music_clock_ms(frame_time_ms(i, o.fps_num, o.fps_den));
        ShowStep step;
        decide_show_step(step);
        if (i < span.first) continue;
        if (!sink.wants || sink.wants(sink.user, i, step.frame)) {
            draw_show_step(step);
            check_gl_error();
            if (sink.take && !sink.take(sink.user, i)) {
                // A quit signal may end a wait for the sink (ffmpeg not
                // taking frames): that is an interruption, not a failure.
                if (quit_requested.load() == 0) status = 1;
                break;
            }
        }
        done++;
        const uint64_t now = performance_counter();
        if ((double)(now - last_report) >= 0.5 * (double)frequency) {
            last_report = now;
            show_progress(done, total, (double)(now - started) / (double)frequency, false);
        }
    }
    if (total > 0) show_progress(done, total, (double)(performance_counter() - started) / (double)frequency, true);
    if (status == 0 && quit_requested.load() != 0) {
        fprintf(stderr, "zirn: interrupted after %lld of %lld frames\n", (long long)done, (long long)total);
        status = 130;
    }
    stop_music();
    close_window();
    return status;
}

// The BMP folder: DIR/frame_000000.bmp, frame_000001.bmp ... in the order
// drawn, numbered from the span's first frame; a part's frames carry the
// numbers they have in the whole render, so the parts fill one folder.
struct BmpFolder {
    const Options* options = nullptr;
    std::string folder;
    bool made = false;       // the render made the folder (it was not there before)
    bool overwrite = false;  // --overwrite: frame files already there may be replaced
    std::vector<uint8_t> pixels;
    int64_t first_number = 0;  // the number of the first frame written
    int64_t whole_last = 0;    // the number of the whole render's last frame (of every part)
    int64_t written = 0;
};

static std::string bmp_name(const BmpFolder& out, int64_t i)
{
    char name[40] = {0};
    snprintf(name, sizeof name, "/frame_%06lld.bmp", (long long)(out.first_number + i));
    return out.folder + name;
}

// The number of a frame file named exactly as this render names frames
// (frame_%06lld.bmp: six digits, or more without a leading zero), or -1 for
// any other name.
static int64_t own_frame_number(const std::string& name)
{
    const size_t digits = name.size() >= 14 ? name.size() - 10 : 0;
    if (digits < 6 || digits > 18 || name.compare(0, 6, "frame_") != 0 || name.compare(name.size() - 4, 4, ".bmp") != 0)
        return -1;
    if (name.find_first_not_of("0123456789", 6) != 6 + digits || (digits > 6 && name[6] == '0')) return -1;
    return std::stoll(name.substr(6, digits));
}

// Why an entry of the folder may not be replaced by a frame: a link (a render
// would write into what it points at), a file with other names (hard links:
// the other names would change too), a folder or any other kind of file.
// Null for a regular file of one name, or for no entry.
static const char* frame_entry_problem(const std::string& path)
{
    std::error_code error;
    const std::filesystem::file_status status = std::filesystem::symlink_status(path, error);
    if (error || status.type() == std::filesystem::file_type::not_found) return nullptr;
    if (status.type() == std::filesystem::file_type::symlink) return "is a link";
    if (status.type() != std::filesystem::file_type::regular) return "is not a regular file";
    const uintmax_t names = std::filesystem::hard_link_count(path, error);
    if (!error && names > 1) return "is a file with other names (a hard link)";
    return nullptr;
}

static bool begin_bmp(void* user, const RenderSpan& span)
{
    BmpFolder& out = *(BmpFolder*)user;
    const RenderSpan whole = render_span(*out.options, music_length_ms());
    out.first_number = span.first - whole.first;
    out.whole_last = whole.last - whole.first;
    // Every entry under the names of the frames to come is looked at before
    // the first frame: a link among them ends the render before any work is
    // lost (with --overwrite it would be replaced, without it the frame's
    // exclusive creation would fail there).
    std::error_code error;
    std::filesystem::directory_iterator entries(out.folder, error);
    const int64_t last_number = out.first_number + (span.last - span.first);
    for (; !error && entries != std::filesystem::directory_iterator(); entries.increment(error)) {
        const int64_t number = own_frame_number(entries->path().filename().string());
        if (number < out.first_number || number > last_number) continue;
        const std::string path = entries->path().string();
        const char* problem = frame_entry_problem(path);
        if (problem) {
            fprintf(stderr, "zirn: %s %s; a render writes no frame through it\n", printable_text(path).c_str(),
                    problem);
            return false;
        }
    }
    return true;
}

// A failed render leaves nothing of its own behind: the frames it wrote, and
// the folder if it made it (removing keeps a folder that holds anything else).
static void remove_bmp_output(void* user)
{
    BmpFolder& out = *(BmpFolder*)user;
    for (int64_t i = 0; i < out.written; i++) remove(bmp_name(out, i).c_str());
    out.written = 0;
    std::error_code ignored;
    if (out.made) std::filesystem::remove(out.folder, ignored);
}

// A file of the folder named as this render names its frames (frame_ with
// six or more digits, .bmp), or empty when there is none or the folder
// cannot be read (a write then fails with its own reason).
static std::string frame_file_in(const std::string& folder)
{
    std::error_code error;
    std::filesystem::directory_iterator entries(folder, error);
    std::string first;
    for (; !error && entries != std::filesystem::directory_iterator(); entries.increment(error)) {
        const std::string name = entries->path().filename().string();
        const size_t digits = name.size() >= 14 ? name.size() - 10 : 0;
        if (digits < 6 || name.compare(0, 6, "frame_") != 0 || name.compare(name.size() - 4, 4, ".bmp") != 0) continue;
        if (name.find_first_not_of("0123456789", 6) != 6 + digits) continue;
        const std::string path = (std::filesystem::path(folder) / name).string();
        if (first.empty() || path < first) first = path;
    }
    return first;
}

// After an --overwrite render: the frame files numbered past last_number are
// an earlier, longer render's and would be mixed with this one's. Only
// regular files named exactly as this render names frames go; every other
// file stays. False (with a message) when one cannot be removed.
static bool remove_frames_past(const std::string& folder, int64_t last_number)
{
    std::error_code error;
    std::filesystem::directory_iterator entries(folder, error);
    std::vector<std::filesystem::path> stale;
    for (; !error && entries != std::filesystem::directory_iterator(); entries.increment(error)) {
        std::error_code ignored;
        if (entries->symlink_status(ignored).type() != std::filesystem::file_type::regular) continue;
        if (own_frame_number(entries->path().filename().string()) > last_number) stale.push_back(entries->path());
    }
    bool ok = true;
    for (const std::filesystem::path& path : stale) {
        if (std::filesystem::remove(path, error) || !error) continue;
        fprintf(stderr, "zirn: cannot remove the earlier frame %s: %s\n", printable_text(path.string()).c_str(),
                error.message().c_str());
        ok = false;
    }
    return ok;
}

static bool take_bmp(void* user, int64_t)
{
    BmpFolder& out = *(BmpFolder*)user;
    out.pixels.resize((size_t)screen_width * (size_t)screen_height * 3u);
    read_frame(out.pixels.data(), true);
    const std::string path = bmp_name(out, out.written);
    // Without --overwrite a file that turned up since the folder was looked
    // at (another render into it) is never replaced: created exclusively,
    // which never follows a link either.
    errno = 0;
    bool written = false;
    if (!out.overwrite) {
        written = write_bmp(path.c_str(), screen_width, screen_height, out.pixels.data(), true);
    } else {
        // Replacing: never through a link nor into a file with other names.
        // The frame goes to a new name and is renamed over the old entry, so
        // a link put there after the look replaces no file it points at.
        const char* problem = frame_entry_problem(path);
        if (problem) {
            fprintf(stderr, "\nzirn: %s %s; a render writes no frame through it\n", printable_text(path).c_str(),
                    problem);
            return false;
        }
        const std::string temp = temporary_name(path);
        written = write_bmp(temp.c_str(), screen_width, screen_height, out.pixels.data(), true);
        if (written && !replace_file(temp.c_str(), path.c_str())) {
            const int reason = errno;
            remove(temp.c_str());
            errno = reason;
            written = false;
        }
    }
    if (written) {
        out.written++;
        return true;
    }
    const int reason = errno;
    const char* problem = reason == EEXIST ? frame_entry_problem(path) : nullptr;
    if (problem) {
        fprintf(stderr, "\nzirn: %s %s; a render writes no frame through it\n", printable_text(path).c_str(), problem);
        return false;
    }
    fprintf(stderr, "\nzirn: cannot write %s: %s\n", printable_text(path).c_str(),
            reason ? strerror(reason) : "the write failed");
    return false;
}

void track_span(double from_ms, double duration_s, const int16_t*& samples, int64_t& frames)
{
    int64_t length = 0;
    const int16_t* all = music_samples(&length);
    int64_t first = (int64_t)llround(from_ms * SOUND_MIX_RATE / 1000.0);
    if (first > length) first = length;
    if (first < 0) first = 0;
    frames = std::min(length - first, (int64_t)std::ceil(duration_s * SOUND_MIX_RATE));
    samples = all + 2 * first;
}

// The video: frames piped to ffmpeg with the span of the track they show.
struct VideoOut {
    const Options* options = nullptr;
    VideoPipe pipe;
    int64_t written = 0;
};

static bool begin_video(void* user, const RenderSpan& span)
{
    VideoOut& out = *(VideoOut*)user;
    const Options& o = *out.options;
    VideoSettings settings;
    settings.width = screen_width;
    settings.height = screen_height;
    settings.fps_num = o.fps_num;
    settings.fps_den = o.fps_den;
    settings.lossless = o.lossless;
    settings.duration_s = (double)(span.last - span.first + 1) * (double)o.fps_den / (double)o.fps_num;
    // A part is silent: the join adds the track once over the whole.
    if (o.part_count == 0)
        track_span(frame_time_ms(span.first, o.fps_num, o.fps_den), settings.duration_s, settings.audio,
                   settings.audio_frames);
    settings.tags = render_tags(o, render_span(o, music_length_ms()), span);
    settings.replace = o.overwrite;
    settings.trial_first = true;
    return video_open_with(out.pipe, o.render_target.c_str(), settings);
}

static bool take_video_frame(void* user, int64_t)
{
    VideoOut& out = *(VideoOut*)user;
    // Read straight into the writing thread's queue, in GL's own layout; the
    // thread turns it into ffmpeg's rows while the next frame is drawn.
    uint8_t* frame = video_next_frame(out.pipe);
    if (!frame) return false;
    read_frame_rgba(frame);
    video_queue_frame(out.pipe);
    out.written++;
    return true;
}

// A fatal error mid-render: ffmpeg's input ends and its unfinished file goes.
static void discard_video(void* user)
{
    VideoOut& out = *(VideoOut*)user;
    video_close(out.pipe, false);
}

static int render_video(const Options& options)
{
    // A video already there (the user's own, an earlier render, another part)
    // is never replaced unless asked; one that turns up while this render
    // runs is kept too (video_close).
    if (!video_name_free(options.render_target, options.overwrite)) return 1;
    VideoOut out;
    out.options = &options;
    FrameSink sink;
    sink.begin = begin_video;
    sink.take = take_video_frame;
    sink.user = &out;
    fatal_exit.cleanup = discard_video;
    fatal_exit.user = &out;
    const int status = render_frames(options, sink);
    fatal_exit.cleanup = nullptr;
    // A quit signal that ended ffmpeg's trial before the first frame.
    const bool trial_ended_by_quit = video_ended_by_quit;
    // A write that failed means ffmpeg stopped: closing with keep set reports
    // why, and its failure leaves nothing. Interrupted, the frames so far make
    // a shorter but complete video.
    bool keep = status == 0 || (status == 1 && out.pipe.child.process != 0);
    // A part cut short is no part: its record promises frames it lacks.
    if (status == 130) keep = out.written > 0 && options.part_count == 0;
    const bool kept = video_close(out.pipe, keep);
    if (video_ended_by_quit || trial_ended_by_quit) {
        fprintf(stderr, "zirn: interrupted; ffmpeg was ended and nothing was kept\n");
        return 130;
    }
    if (status == 130 && kept)
        fprintf(stderr, "zirn: %s holds the %lld frames rendered\n", printable_text(options.render_target).c_str(),
                (long long)out.written);
    if (status == 0 && !kept) return 1;
    return status;
}

uint64_t render_memory_bytes(int width, int height, bool video)
{
    const double pixels = (double)width * (double)height;
    return (uint64_t)(RENDER_BASE_BYTES + pixels * (video ? RENDER_VIDEO_BYTES_PER_PIXEL : RENDER_BYTES_PER_PIXEL));
}

int run_render(const Options& options)
{
    // Renders run from scripts: a failure through fatal_error exits with 1
    // and shows no box to wait on.
    fatal_exit.status = 1;
    fatal_exit.box = false;
    // A size whose buffers this machine cannot hold is refused before the
    // window opens, not by the system's out-of-memory killer mid-render.
    const bool video = video_container(options.render_target.c_str()) != nullptr;
    const uint64_t need = render_memory_bytes(options.mode_width, options.mode_height, video);
    const uint64_t limit = memory_limit_bytes();
    if (limit > 0 && need > limit) {
        fprintf(stderr, "zirn: a render at %dx%d needs about %.1f GB of memory%s; this machine has %.1f GB\n",
                options.mode_width, options.mode_height, (double)need / 1e9, video ? " (ffmpeg's own besides)" : "",
                (double)limit / 1e9);
        return 1;
    }
    const std::string& target = options.render_target;
    if (video_container(target.c_str())) return render_video(options);
    BmpFolder out;
    out.folder = target;
    out.overwrite = options.overwrite;
    std::error_code ignored;
    out.made = !std::filesystem::exists(target, ignored);
    if (!make_folder(target.c_str())) {
        const int reason = errno;
        fprintf(stderr, "zirn: cannot make the folder %s: %s\n", printable_text(target).c_str(), strerror(reason));
        return 1;
    }
    // The user's own files, or another render's frames, are never replaced
    // or mixed with this render's unless asked. The parts of a split render
    // fill one folder: a part looks only at its own frames, each written
    // only where no file is (take_bmp).
    const bool shared = options.part_count > 0;
    const std::string held = out.made || options.overwrite || shared ? std::string() : frame_file_in(target);
    if (!held.empty()) {
        fprintf(stderr, "zirn: %s already holds frame files (%s); give --overwrite to write over them\n",
                printable_text(target).c_str(), printable_text(held).c_str());
        return 1;
    }
    out.options = &options;
    FrameSink sink;
    sink.begin = begin_bmp;
    sink.take = take_bmp;
    sink.user = &out;
    fatal_exit.cleanup = remove_bmp_output;
    fatal_exit.user = &out;
    int status = render_frames(options, sink);
    fatal_exit.cleanup = nullptr;
    // Interrupted, the frames so far are kept; failed or refused, none.
    if (status == 1 || status == 2) remove_bmp_output(&out);
    // Written over an earlier render, the frames it had past this one's end
    // go once this render is whole: a failed or interrupted one takes away
    // nothing more than it replaced. A part clears only what lies past the
    // whole render's last frame, never the other parts' frames.
    if (status == 0 && options.overwrite && !remove_frames_past(target, out.whole_last)) status = 1;
    return status;
}
