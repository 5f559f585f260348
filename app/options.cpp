// The command line: the settings the dialog starts from, and the tools.
#include "app/app.h"
#include "audio/audio.h"      // show_track
#include "capture/capture.h"  // video_container

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

// Turns argv into an Options in two stages. A loop reads the options one by one through small
// strict parsers, then a row of checks compares options with each other once the whole line is
// known. The parsers only return false; command_line_error turns that into a message, the usage
// and the status 2 that parse_command_line hands back. The first error ends the parse, so the
// options may be half filled and are of use only after a return of 0. The scheduler lookup for
// --part /N runs inside the loop, while the tempo check for modules waits for the track.
Options command_line;

// One literal, used for --help and after each command line error. Nothing ties it to the parser,
// so a new option or a changed range has to be entered here as well.
const char* usage_text()
{
    return "usage: zirn [--mode 640x480|800x600|1024x768|native] [--windowed|--fullscreen] [--loop]\n"
           "            [--no-dialog] [--seed N] [--frames N] [--track FILE [--bpm N]] [--help] [--version]\n"
           "       zirn --live [SOURCE|list] [--live-end SECONDS] [--mode WxH] [--windowed] [--no-dialog]\n"
           "       zirn --analyse FILE [--bpm N] [--fps N]\n"
           "       zirn --analyse --live [SOURCE] [--fps N] [--frames N]\n"
           "       zirn --render DIR|FILE.mp4|FILE.mkv [--track FILE [--bpm N]] [--mode WxH] [--fps N]\n"
           "            [--from P] [--to P] [--seed S] [--overwrite] [--part I/N|/N]\n"
           "            [--codec h264|ffv1]\n"
           "       zirn --join FILE.mp4|FILE.mkv PART... [--track FILE]\n"
           "\n"
           "  --mode WxH       mode the settings dialog starts from (default 640x480; 480, 600\n"
           "                   and 768 name the same): fullscreen the picture is that many\n"
           "                   pixels high at the screen's aspect, windowed the window starts\n"
           "                   that size; native: the screen's own pixels; with --render any\n"
           "                   size, for example 1920x1440\n"
           "  --windowed       start windowed instead of fullscreen\n"
           "  --fullscreen     start fullscreen (the default)\n"
           "  --loop           loop the music\n"
           "  --no-dialog      start the show without the settings dialog\n"
           "  --seed N         seed the random source with N (repeatable runs; the C library\n"
           "                   takes 0 as 1, so --seed 0 gives the show of --seed 1)\n"
           "  --frames N       end the show after N frames (timing and test runs)\n"
           "  --track FILE     play the show to FILE (MP3, FLAC, Ogg, Opus, WAV, M4A or a tracker\n"
           "                   module) instead of our own track; its tempo, first downbeat and\n"
           "                   loudness are found before it starts (a module's beats are its rows)\n"
           "  --bpm N          the track's tempo in beats per minute (20 to 400), not found\n"
           "                   (an audio file's: a tracker module states its own)\n"
           "  --live [SOURCE]  the show follows a live input instead of a track: what the desktop\n"
           "                   plays (the default output's monitor) or a capture SOURCE of\n"
           "                   PulseAudio or PipeWire; Escape starts the closing, a second ends it\n"
           "  --live list      list the capture sources\n"
           "  --live-end S     with --live, S seconds of silence start the closing (default 30;\n"
           "                   0: never; music after 30 s of silence starts the opening again)\n"
           "  --analyse FILE   print what was found in FILE and its analysis per frame as CSV\n"
           "                   (--analyze is the same)\n"
           "                   (with --live instead of FILE: of the live input, until Ctrl+C)\n"
           "  --render TARGET  render the show offline to BMP frames in a folder, or to a video\n"
           "  --fps N          frames per second for --analyse and --render (N or N/D, default 60)\n"
           "  --from P         first pattern time to render (default 0)\n"
           "  --to P           last pattern time to render (default the end of the track)\n"
           "  --overwrite      let --render write over the frame files in DIR (removing those\n"
           "                   past the new render's last frame) or over an existing video file;\n"
           "                   let --join write over an existing OUT\n"
           "  --part I/N       render only the I-th of N equal spans of frames (I from 1): a\n"
           "                   video without audio, or BMP frames numbered as in the whole;\n"
           "                   /N takes I from SLURM_ARRAY_TASK_ID (counted from the array's\n"
           "                   first index), JOB_COMPLETION_INDEX (from 0) or PARALLEL_SEQ\n"
           "  --codec C        video codec: h264 (default) or ffv1 (lossless, .mkv only)\n"
           "  --join OUT PART...  join the parts of a split render into one video with the\n"
           "                   track's audio, without encoding them again\n"
           "  --help, -h       show this text\n"
           "  --version        show the version\n";
}

const char* help_text()
{
    // Built on the first call and kept for the life of the program, because the caller gets a
    // pointer into this string.
    static const std::string text = std::string(usage_text()) +
                                    "\n"
                                    "The show reads its track and pictures as data/test1.mp3, data/metal.jpg and\n"
                                    "so on, from the first of these folders that exists:\n"
                                    "  1. data/ in the working folder\n"
                                    "  2. the folder named by the ZIRN_DATA environment variable\n"
                                    "  3. share/zirn/data in the program's installation prefix (beside bin/zirn)\n"
                                    "  4. the source tree's data/, for a program run from its build folder\n";
    return text.c_str();
}

// Returns 2 so that the parser can report and leave in one return statement. A null value selects
// the message without a value part.
static int command_line_error(const char* what, const char* value)
{
    if (value)
        fprintf(stderr, "zirn: %s: %s\n", what, printable_text(value).c_str());
    else
        fprintf(stderr, "zirn: %s\n", what);
    // The usage goes to standard error with the message, so standard output stays free for results
    // such as the CSV of --analyse.
    fputs(usage_text(), stderr);
    return 2;
}

bool tempo_given_to_module(const Options& o)
{
    // A bpm of 0 means none was given: the parser accepts only 20 to 400, so a positive value can
    // only come from --bpm.
    if (!(o.bpm > 0.0) || !show_track.module) return false;
    // The returned status is dropped here; the caller learns of the refusal from the true below
    // and returns 2 itself.
    command_line_error("--bpm is not for a tracker module, whose rows state its tempo", show_track.file.c_str());
    return true;
}

// A decimal number as people write one: an optional sign, digits and at most
// one point ("120", "-0.5", ".25", "3."). strtod alone would also take
// hexadecimal ("0x78"), exponents, "inf" and leading blanks.
static bool is_decimal(const char* text)
{
    // One sign at most is stepped over. A second one, as in "--5", reaches the loop and is refused
    // there.
    if (*text == '+' || *text == '-') text++;
    bool digits = false;
    bool point = false;
    for (; *text; text++) {
        if (*text >= '0' && *text <= '9') {
            digits = true;
        } else if (*text == '.' && !point) {
            point = true;
        } else {
            return false;
        }
    }
    // At least one digit is required, so an empty text, a lone sign and a lone point all fail.
    return digits;
}

// Reads a whole number, with an optional sign. out is written only on success, so a caller's
// default survives a failure; scheduler_part_index relies on this for its task count.
static bool parse_int64(const char* text, int64_t& out)
{
    // is_decimal lets one point through, which is right for parse_double but not here: "12.0" and
    // "12." are refused.
    if (!text || !is_decimal(text) || strchr(text, '.')) return false;
    // strtoll sets errno on overflow but does not clear it on success, so an error left by an
    // earlier call would otherwise look like a bad number. With it cleared, 99999999999999999999
    // is refused instead of being clamped to the largest value.
    errno = 0;
    char* end = nullptr;
    const long long v = strtoll(text, &end, 10);
    if (errno || *end) return false;
    out = v;
    return true;
}

// The counterpart of parse_int64 for numbers with a point, with the same promise that out changes
// only on success. Ranges are left to the callers, so a negative value gets through here.
static bool parse_double(const char* text, double& out)
{
    if (!text || !is_decimal(text)) return false;
    errno = 0;
    char* end = nullptr;
    const double v = strtod(text, &end);
    // The spelling "inf" has already failed in is_decimal; what is caught here is a long row of
    // digits too large for a double.
    if (errno || *end || !std::isfinite(v)) return false;
    out = v;
    return true;
}

// "WxH" with both sides from 16 to 16384; the dialog's modes also by their
// height alone ("480", "600", "768"); "native" (the screen's own pixels) as 0 x 0.
static bool parse_mode(const char* text, int& width, int& height)
{
    if (!text) return false;
    if (strcmp(text, "native") == 0) {
        // 0 x 0 marks the native mode for the checks at the end of parse_command_line. It cannot
        // be mistaken for a typed size, since both sides of WxH start at 16.
        width = 0;
        height = 0;
        return true;
    }
    const int heights[3] = {480, 600, 768};
    for (int h : heights)
        if (std::to_string(h) == text) {
            // The three heights belong to 4:3 modes: 480 gives 640, 600 gives 800 and 768 gives
            // 1024.
            width = h * 4 / 3;
            height = h;
            return true;
        }
    const char* x = strchr(text, 'x');
    if (!x) return false;
    // Only the first x separates. A missing width ("x600") leaves an empty string, and a second x
    // stays in the height part; parse_int64 refuses both.
    const std::string w(text, x - text);
    int64_t wv = 0;
    int64_t hv = 0;
    if (!parse_int64(w.c_str(), wv) || !parse_int64(x + 1, hv)) return false;
    // Compared while still 64 bits wide, so a huge number is refused before the casts to int could
    // cut it down to something plausible.
    if (wv < 16 || hv < 16 || wv > 16384 || hv > 16384) return false;
    width = (int)wv;
    height = (int)hv;
    return true;
}

// Applies to numerator and denominator separately, on top of the limit on their ratio:
// 1000000/1000000 is accepted as 1 frame per second, 2000000/2000000 is not.
static const int64_t MAX_FPS_TERM = 1000000;
// Pattern times past any track: an hour at 1000 beats per minute is 3750
// patterns. Bounded so that frame indices stay far inside int64_t.
static const double MAX_PATTERN_TIME = 100000.0;

// "N", "N/D" or a decimal such as "29.97", kept as a fraction.
static bool parse_fps(const char* text, int64_t& num, int64_t& den)
{
    // The forms are tried in turn: a slash means a fraction, then a whole number, then a decimal.
    // num and den may already be overwritten when this returns false, which does no harm because
    // the caller then gives up the parse.
    if (!text) return false;
    const char* slash = strchr(text, '/');
    if (slash) {
        const std::string n(text, slash - text);
        if (!parse_int64(n.c_str(), num) || !parse_int64(slash + 1, den)) return false;
    } else if (parse_int64(text, num)) {
        den = 1;
    } else {
        double v = 0;
        if (!parse_double(text, v) || v < 1.0 || v > 1000.0) return false;
        // Decimals are kept to thousandths: "29.97" becomes 29970/1000, which is close to NTSC's
        // 30000/1001 but not equal to it. The product is rounded because a decimal fraction is
        // seldom exact in binary and plain truncation could lose a thousandth.
        den = 1000;
        num = (int64_t)llround(v * 1000.0);
    }
    // NTSC's 30000/1001 and the like; larger terms would only overflow the
    // frame-time products (index x den x 1000) of a long render.
    if (num <= 0 || den <= 0 || num > MAX_FPS_TERM || den > MAX_FPS_TERM) return false;
    // Both terms are known to be positive here, so the division is sound. This also holds
    // fractions to the range of 1 to 1000 frames per second that decimals were held to above.
    const double rate = (double)num / (double)den;
    return rate >= 1.0 && rate <= 1000.0;
}

// "I/N" with 1 <= I <= N, or "/N" (I left 0 for the scheduler to give).
static bool parse_part(const char* text, int& index, int& count)
{
    // text must not be null; the caller has checked that. index and count are written together at
    // the end, so a failure leaves both as they were.
    const char* slash = strchr(text, '/');
    if (!slash) return false;
    int64_t i = 0;
    int64_t n = 0;
    if (!parse_int64(slash + 1, n) || n < 1 || n > MAX_PARTS) return false;
    if (slash != text) {
        const std::string before(text, slash - text);
        if (!parse_int64(before.c_str(), i) || i < 1 || i > n) return false;
    }
    index = (int)i;
    count = (int)n;
    return true;
}

// The first variable that is set and not empty decides. If its value turns out to be unusable the
// result is 0 with a reason, and the later variables are not tried, so a task never renders a part
// taken from another scheduler's numbering.
int scheduler_part_index(int count, std::string& why)
{
    int64_t index = 0;
    const char* name = nullptr;
    const char* slurm = getenv("SLURM_ARRAY_TASK_ID");
    const char* kubernetes = getenv("JOB_COMPLETION_INDEX");
    const char* parallel = getenv("PARALLEL_SEQ");
    if (slurm && *slurm) {
        name = "SLURM_ARRAY_TASK_ID";
        int64_t task = 0;
        int64_t first = 1;  // an array without its first index told: --array=1-N
        const char* min = getenv("SLURM_ARRAY_TASK_MIN");
        if (!parse_int64(slurm, task)) {
            why = std::string(name) + " is not a number: " + printable_text(slurm);
            return 0;
        }
        if (min && *min && !parse_int64(min, first)) {
            why = std::string("SLURM_ARRAY_TASK_MIN is not a number: ") + printable_text(min);
            return 0;
        }
        // Counted from the array's first index, so any starting point works: in an array 5-12,
        // task 7 is part 7 - 5 + 1 = 3.
        index = task - first + 1;
        // An array of another size splits the render otherwise than asked.
        int64_t tasks = 0;
        const char* task_count = getenv("SLURM_ARRAY_TASK_COUNT");
        // Only a cross-check: a count that is absent or not a number is passed over. With --part
        // /8 in an array of 10 tasks the mismatch is reported in every task, not just in the two
        // whose index is too high.
        if (task_count && *task_count && parse_int64(task_count, tasks) && tasks != count) {
            why = "the job array has " + std::to_string((long long)tasks) + " tasks, not " + std::to_string(count);
            return 0;
        }
    } else if (kubernetes && *kubernetes) {
        name = "JOB_COMPLETION_INDEX";
        if (!parse_int64(kubernetes, index)) {
            why = std::string(name) + " is not a number: " + printable_text(kubernetes);
            return 0;
        }
        // This index starts at 0 and parts start at 1.
        index += 1;
    } else if (parallel && *parallel) {
        name = "PARALLEL_SEQ";
        if (!parse_int64(parallel, index)) {
            why = std::string(name) + " is not a number: " + printable_text(parallel);
            return 0;
        }
    } else {
        why =
            "--part /N takes the part from SLURM_ARRAY_TASK_ID, JOB_COMPLETION_INDEX or PARALLEL_SEQ, and none is set";
        return 0;
    }
    // The common range check for all three sources. It also keeps a computed 0 or negative index
    // from being returned as if it were a part, and makes the cast to int below lossless.
    if (index < 1 || index > count) {
        why = std::string(name) + " gives part " + std::to_string((long long)index) + ", not one of 1 to " +
              std::to_string(count);
        return 0;
    }
    return (int)index;
}

int parse_command_line(int argc, char** argv, Options& o)
{
    // Starts from the defaults, so nothing from an earlier parse into the same object remains.
    o = Options();
    for (int i = 1; i < argc; i++) {
        const char* a = argv[i];
        // The next argument, or null at the end of the line. A branch that uses it must also step
        // i past it, or the value would be read again as an option of its own.
        const char* value = i + 1 < argc ? argv[i + 1] : nullptr;
        if (strcmp(a, "--help") == 0 || strcmp(a, "-h") == 0) {
            o.help = true;
        } else if (strcmp(a, "--version") == 0) {
            o.version = true;
        } else if (strcmp(a, "--windowed") == 0) {
            o.fullscreen = false;
        } else if (strcmp(a, "--fullscreen") == 0) {
            o.fullscreen = true;
        } else if (strcmp(a, "--loop") == 0) {
            o.loop = true;
        } else if (strcmp(a, "--no-dialog") == 0) {
            o.no_dialog = true;
        } else if (strcmp(a, "--mode") == 0) {
            if (!value) return command_line_error("--mode needs a value", nullptr);
            if (!parse_mode(value, o.mode_width, o.mode_height)) return command_line_error("bad mode", value);
            o.mode_given = true;
            i++;
        } else if (strcmp(a, "--seed") == 0) {
            int64_t v = 0;
            if (!value) return command_line_error("--seed needs a value", nullptr);
            // The upper limit is the largest 32-bit value, so the cast below keeps the number. 0
            // is a valid seed, which is why seed_given is kept beside it.
            if (!parse_int64(value, v) || v < 0 || v > 0xFFFFFFFFLL) return command_line_error("bad seed", value);
            o.seed = (uint32_t)v;
            o.seed_given = true;
            i++;
        } else if (strcmp(a, "--frames") == 0) {
            int64_t v = 0;
            if (!value) return command_line_error("--frames needs a value", nullptr);
            if (!parse_int64(value, v) || v < 1) return command_line_error("bad frame count", value);
            o.frame_limit = v;
            o.frames_given = true;
            i++;
        } else if (strcmp(a, "--track") == 0) {
            if (!value || !*value) return command_line_error("--track needs a file", nullptr);
            o.track_file = value;
            i++;
        } else if (strcmp(a, "--bpm") == 0) {
            if (!value) return command_line_error("--bpm needs a value", nullptr);
            if (!parse_double(value, o.bpm) || o.bpm < 20.0 || o.bpm > 400.0)
                return command_line_error("bad tempo", value);
            i++;
        } else if (strcmp(a, "--analyse") == 0 || strcmp(a, "--analyze") == 0) {
            if (!value || !*value) return command_line_error("--analyse needs a file", nullptr);
            // With --live as the next argument i stays where it is, so the following pass handles
            // --live and its optional source in the usual way. analyse is then set with an empty
            // analyse_file, which is how the later checks tell live analysis from that of a file.
            o.analyse = true;
            // `--analyse --live` takes the live input: --live comes next.
            if (strcmp(value, "--live") != 0) {
                o.analyse_file = value;
                i++;
            }
        } else if (strcmp(a, "--live") == 0) {
            o.live = true;
            // The source is optional: a following option is not one.
            if (value && strncmp(value, "--", 2) != 0) {
                o.live_source = value;
                i++;
            }
        } else if (strcmp(a, "--live-end") == 0) {
            if (!value) return command_line_error("--live-end needs a value", nullptr);
            // 0: never closes on silence (a screen that runs all night).
            if (!parse_double(value, o.live_end) || (o.live_end != 0.0 && o.live_end < 1.0) || o.live_end > 86400.0)
                return command_line_error("bad silence length (0, or 1 to 86400 seconds)", value);
            o.live_end_given = true;
            i++;
        } else if (strcmp(a, "--render") == 0) {
            if (!value || !*value) return command_line_error("--render needs a folder or a video file", nullptr);
            o.render_target = value;
            i++;
        } else if (strcmp(a, "--overwrite") == 0) {
            o.overwrite = true;
        } else if (strcmp(a, "--fps") == 0) {
            if (!value) return command_line_error("--fps needs a value", nullptr);
            if (!parse_fps(value, o.fps_num, o.fps_den)) return command_line_error("bad frame rate", value);
            o.fps_given = true;
            i++;
        } else if (strcmp(a, "--from") == 0) {
            if (!value) return command_line_error("--from needs a value", nullptr);
            // The argument after the option is taken even when it starts with a dash, so "--from
            // -1" is reported here as a bad pattern time and not as a missing value.
            if (!parse_double(value, o.from_pattern) || o.from_pattern < 0 || o.from_pattern > MAX_PATTERN_TIME)
                return command_line_error("bad pattern time", value);
            o.from_given = true;
            i++;
        } else if (strcmp(a, "--to") == 0) {
            if (!value) return command_line_error("--to needs a value", nullptr);
            // Negative times are refused, which keeps the default of -1 free to mean the end of
            // the track.
            if (!parse_double(value, o.to_pattern) || o.to_pattern < 0 || o.to_pattern > MAX_PATTERN_TIME)
                return command_line_error("bad pattern time", value);
            // Shared with --from: the flag is only used to refuse either option outside a render.
            o.from_given = true;
            i++;
        } else if (strcmp(a, "--part") == 0) {
            if (!value) return command_line_error("--part needs I/N or /N", nullptr);
            if (!parse_part(value, o.part_index, o.part_count)) return command_line_error("bad part", value);
            // The form /N is resolved during the parse, so an unusable scheduler variable ends the
            // program as a command line error, before any rendering. After this block a part_count
            // above 0 goes with an index from 1 to part_count.
            if (o.part_index == 0) {
                std::string why;
                o.part_index = scheduler_part_index(o.part_count, why);
                if (o.part_index == 0) return command_line_error(why.c_str(), value);
            }
            i++;
        } else if (strcmp(a, "--codec") == 0) {
            if (!value) return command_line_error("--codec needs h264 or ffv1", nullptr);
            if (strcmp(value, "h264") != 0 && strcmp(value, "ffv1") != 0) return command_line_error("bad codec", value);
            o.lossless = strcmp(value, "ffv1") == 0;
            o.codec_given = true;
            i++;
        } else if (strcmp(a, "--join") == 0) {
            if (!value) return command_line_error("--join needs a video file and its parts", nullptr);
            o.join_target = value;
            i++;
            // The parts: every argument after the target that is not an option.
            while (i + 1 < argc && argv[i + 1][0] != '-') o.join_segments.push_back(argv[++i]);
        } else if (!o.join_target.empty() && a[0] != '-') {
            // Parts may also follow other options: "--join out.mkv a.mkv --overwrite b.mkv"
            // collects a.mkv here or in the loop above and b.mkv here, in the order given. Before
            // --join a bare word is an unknown option.
            o.join_segments.push_back(a);
        } else {
            return command_line_error("unknown option", a);
        }
    }
    // The dialog offers three modes, and the show the screen's own pixels;
    // any size is for offline rendering only, which has no screen.
    const bool native = o.mode_width == 0 && o.mode_height == 0;
    const bool dialog_mode = (o.mode_width == 640 && o.mode_height == 480) ||
                             (o.mode_width == 800 && o.mode_height == 600) ||
                             (o.mode_width == 1024 && o.mode_height == 768);
    if (o.mode_given && native && !o.render_target.empty())
        return command_line_error("bad mode (--render takes WxH)", "native");
    // The size test waits until the loop is over because it depends on --render, which may come
    // after --mode: 1920x1440 is fine for a render and refused for the show.
    if (o.mode_given && !dialog_mode && !native && o.render_target.empty()) {
        char text[64] = {0};
        snprintf(text, sizeof text, "%dx%d", o.mode_width, o.mode_height);
        return command_line_error("bad mode (640x480, 800x600, 1024x768 or native)", text);
    }
    if (o.overwrite && o.render_target.empty() && o.join_target.empty())
        return command_line_error("--overwrite is for --render and --join", nullptr);
    if (o.analyse && o.analyse_file.empty() && !o.live) return command_line_error("--analyse needs a file", nullptr);
    if (o.live && !o.render_target.empty())
        return command_line_error("--render renders a track file; a live input cannot be rendered", nullptr);
    if (o.live && !o.track_file.empty()) return command_line_error("--live and --track cannot be combined", nullptr);
    if (o.live && !o.analyse_file.empty())
        return command_line_error("--analyse takes either a file or --live", nullptr);
    if (o.live_end_given && !o.live) return command_line_error("--live-end is for --live", nullptr);
    if (o.analyse && o.live && o.live_source == "list")
        return command_line_error("--analyse --live takes a source; zirn --live list lists them", nullptr);
    if (!o.analyse_file.empty() && !o.render_target.empty())
        return command_line_error("--analyse and --render cannot be combined", nullptr);
    if (!o.analyse_file.empty() && !o.track_file.empty())
        return command_line_error("--analyse takes its own file; --track is for the show and --render", nullptr);
    if (!o.join_target.empty() && (!o.render_target.empty() || !o.analyse_file.empty()))
        return command_line_error("--join cannot be combined with --render or --analyse", nullptr);
    if (!o.join_target.empty() && o.join_segments.empty())
        return command_line_error("--join needs the parts to join", nullptr);
    if (o.part_count > 0 && o.render_target.empty()) return command_line_error("--part is for --render", nullptr);
    // Options that would do nothing in the mode given are refused rather than
    // ignored: whoever gave one expects it to count.
    const bool rendering = !o.render_target.empty();
    // Null when not rendering or when the target is not a video file; the codec and even-size
    // checks below use it as the test for video output.
    const char* container = rendering ? video_container(o.render_target.c_str()) : nullptr;
    const bool joining = !o.join_target.empty();
    if (o.live && joining) return command_line_error("--live is not for --join", nullptr);
    if (o.codec_given && !container)
        return command_line_error("--codec is for --render into a video file (.mp4 or .mkv)", nullptr);
    if (o.seed_given && (o.analyse || joining))
        return command_line_error("--seed is for the show and --render (a join takes the parts' own)", nullptr);
    if (o.fps_given && !rendering && !o.analyse)
        return command_line_error("--fps is for --render and --analyse (a join takes the parts' own)", nullptr);
    if (o.from_given && !rendering) return command_line_error("--from and --to are for --render", nullptr);
    // Tests analyse_file rather than analyse, because live analysis has no end of its own and does
    // take a frame limit.
    if (o.frames_given && (rendering || joining || !o.analyse_file.empty()))
        return command_line_error("--frames is for the show and --analyse --live (--to ends a render)", nullptr);
    if (o.bpm > 0.0 && (joining || o.live))
        return command_line_error("--bpm is for a track of one's own (--track or --analyse FILE)", nullptr);
    // lossless is set only by --codec ffv1, so the default codec never gets here.
    if (o.lossless && container && strcmp(container, "matroska") != 0)
        return command_line_error("--codec ffv1 needs a .mkv file", o.render_target.c_str());
    // H.264 in yuv420p halves the colour in both directions: the encoder takes
    // even sizes only. FFV1 keeps every pixel at any size.
    if (container && !o.lossless && (o.mode_width % 2 != 0 || o.mode_height % 2 != 0)) {
        // For example, 1921x1080 into a .mp4 file ends here, while the same size as BMP frames
        // passes.
        char text[64] = {0};
        snprintf(text, sizeof text, "%dx%d", o.mode_width, o.mode_height);
        return command_line_error(
            "an H.264 video needs an even width and height (--codec ffv1 into a .mkv file keeps any size)", text);
    }
    // A negative to_pattern means the end of the track and is not compared. Equal times pass, so
    // "--from 5 --to 5" asks for a single moment.
    if (o.to_pattern >= 0 && o.to_pattern < o.from_pattern) return command_line_error("--to is before --from", nullptr);
    return 0;
}
