// A render split into parts: --part on the command line and from a
// scheduler's task index, the frames each part draws, and `zirn --join`
// end to end: the joined video against a one-machine render, and the parts
// it must refuse, each named. The same on a real Slurm is cluster_test.sh.
#include "app/app.h"
#include "tests/process.h"

#include <gtest/gtest.h>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace {

namespace fs = std::filesystem;

// Cleared before each case below, so a value from the previous case, or from a scheduler the tests
// themselves run under, cannot decide the outcome.
const char* const SCHEDULER_VARIABLES[] = {"SLURM_ARRAY_TASK_ID", "SLURM_ARRAY_TASK_MIN", "SLURM_ARRAY_TASK_COUNT",
                                           "JOB_COMPLETION_INDEX", "PARALLEL_SEQ"};

// One row: the word after --part, the scheduler variables in force, and what parsing must give.
// The index and count are compared only when the status is 0, so the zeros in the refused rows are
// fillers.
struct PartCase {
    const char* part;
    // Pairs of name and value. The first pair's name also labels the row in a failure message.
    std::vector<std::pair<const char*, const char*>> environment;
    int status;  // parse_command_line's
    int index;
    int count;
};

TEST(RenderParts, PartFromTheCommandLineOrTheScheduler)
{
    const PartCase cases[] = {
        {"2/4", {}, 0, 2, 4},
        {"1/1", {}, 0, 1, 1},
        {"4/4", {{"PARALLEL_SEQ", "1"}}, 0, 4, 4},  // a number given wins over the environment
        // Slurm counts from the array's first index: --array=1-4 and --array=0-3 alike.
        {"/4", {{"SLURM_ARRAY_TASK_ID", "3"}, {"SLURM_ARRAY_TASK_MIN", "1"}, {"SLURM_ARRAY_TASK_COUNT", "4"}}, 0, 3, 4},
        {"/4", {{"SLURM_ARRAY_TASK_ID", "0"}, {"SLURM_ARRAY_TASK_MIN", "0"}, {"SLURM_ARRAY_TASK_COUNT", "4"}}, 0, 1, 4},
        {"/4", {{"SLURM_ARRAY_TASK_ID", "2"}, {"SLURM_ARRAY_TASK_MIN", "1"}, {"SLURM_ARRAY_TASK_COUNT", "3"}}, 2, 0, 0},
        {"/4", {{"SLURM_ARRAY_TASK_ID", "2"}, {"PARALLEL_SEQ", "4"}}, 0, 2, 4},  // Slurm first
        {"/4", {{"JOB_COMPLETION_INDEX", "0"}}, 0, 1, 4},                        // Kubernetes counts from 0
        {"/4", {{"JOB_COMPLETION_INDEX", "4"}}, 2, 0, 0},
        {"/4", {{"PARALLEL_SEQ", "4"}}, 0, 4, 4},  // GNU parallel from 1
        {"/4", {{"PARALLEL_SEQ", "0"}}, 2, 0, 0},
        {"/4", {}, 2, 0, 0},
        {"5/4", {}, 2, 0, 0},
        {"0/4", {}, 2, 0, 0},
        {"4", {}, 2, 0, 0},
        {"1/0", {}, 2, 0, 0},
        {"x/4", {}, 2, 0, 0},
    };
    for (const PartCase& c : cases) {
        // Many rows share the part "/4", so the first variable's name is added to tell them apart.
        SCOPED_TRACE(std::string(c.part) +
                     (c.environment.empty() ? "" : std::string(" with ") + c.environment[0].first));
        // Unset first, then set. A SLURM_ARRAY_TASK_ID left from an earlier row would win over the
        // JOB_COMPLETION_INDEX of a later one.
        for (const char* name : SCHEDULER_VARIABLES) unsetenv(name);
        for (const auto& v : c.environment) setenv(v.first, v.second, 1);
        std::vector<std::string> words = {"zirn", "--render", "out.mkv", "--part", c.part};
        std::vector<char*> argv;
        // The parser takes writable char pointers, so argv points into the strings of words, which
        // must stay alive and unchanged until the call returns.
        for (std::string& w : words) argv.push_back(&w[0]);
        Options o;
        // Keeps the messages of refused rows out of the test log. Each capture must be ended by
        // GetCapturedStderr before another starts, since googletest allows one at a time.
        testing::internal::CaptureStderr();
        const int status = parse_command_line((int)argv.size(), argv.data(), o);
        testing::internal::GetCapturedStderr();
        EXPECT_EQ(status, c.status);
        if (status == 0) {
            EXPECT_EQ(o.part_index, c.index);
            EXPECT_EQ(o.part_count, c.count);
        }
    }
    // A scheduler's value that is no number is named as such.
    const std::pair<const char*, const char*> garbled[] = {
        {"SLURM_ARRAY_TASK_ID", "abc"}, {"JOB_COMPLETION_INDEX", "1x"}, {"PARALLEL_SEQ", "\x1b[2J"}};
    for (const auto& g : garbled) {
        for (const char* name : SCHEDULER_VARIABLES) unsetenv(name);
        setenv(g.first, g.second, 1);
        std::vector<std::string> words = {"zirn", "--render", "out.mkv", "--part", "/4"};
        std::vector<char*> argv;
        for (std::string& w : words) argv.push_back(&w[0]);
        Options o;
        testing::internal::CaptureStderr();
        EXPECT_EQ(parse_command_line((int)argv.size(), argv.data(), o), 2);
        const std::string err = testing::internal::GetCapturedStderr();
        // The escape byte must come back as the four characters \x1b, so that printing the message
        // cannot send a control sequence to the terminal.
        const std::string shown = g.second[0] == '\x1b' ? "\\x1b[2J" : g.second;
        // Compares the first line of the output with its line break. If there is no line break,
        // npos + 1 wraps to 0 and the empty string fails the comparison.
        EXPECT_EQ(err.substr(0, err.find('\n') + 1),
                  "zirn: " + std::string(g.first) + " is not a number: " + shown + ": /4\n");
    }
    // The environment belongs to the whole test process, so the last values are removed before
    // other tests run.
    for (const char* name : SCHEDULER_VARIABLES) unsetenv(name);
}

TEST(RenderParts, JoinAndPartOptions)
{
    // The segments are the parts' names in the order given, compared only when the status is 0.
    struct Case {
        std::vector<std::string> words;
        int status;
        std::vector<std::string> segments;
    };
    // In the second row --track and its value stand between two parts: t.mp3 must not be taken for
    // a part, and b.mkv after it must still be one.
    const Case cases[] = {
        {{"--join", "out.mkv", "a.mkv", "b.mkv"}, 0, {"a.mkv", "b.mkv"}},
        {{"--join", "out.mp4", "a.mkv", "--track", "t.mp3", "b.mkv"}, 0, {"a.mkv", "b.mkv"}},
        {{"--join", "out.mkv"}, 2, {}},
        {{"--join", "out.mkv", "a.mkv", "--render", "x.mkv"}, 2, {}},
        {{"--part", "1/2"}, 2, {}},  // a part of nothing
        {{"--render", "x.mkv", "--codec", "vp9"}, 2, {}},
    };
    for (const Case& c : cases) {
        std::vector<std::string> words = {"zirn"};
        words.insert(words.end(), c.words.begin(), c.words.end());
        std::vector<char*> argv;
        for (std::string& w : words) argv.push_back(&w[0]);
        Options o;
        testing::internal::CaptureStderr();
        EXPECT_EQ(parse_command_line((int)argv.size(), argv.data(), o), c.status) << c.words[0];
        testing::internal::GetCapturedStderr();
        if (c.status == 0) {
            EXPECT_EQ(o.join_segments, c.segments);
        }
    }
}

// Every split of every short span: the parts follow each other, whole, in
// order, none empty while there are frames enough, sizes a frame apart.
TEST(RenderParts, PartsCoverTheSpanOnceInOrder)
{
    // Counts stop at the number of frames, because beyond it some part would have to be empty.
    // That makes 820 splits in all.
    for (int64_t frames = 1; frames <= 40; frames++)
        for (int count = 1; count <= frames; count++) {
            RenderSpan whole;
            // Starting away from 0 catches a split that forgets to add the span's own first frame.
            // Both ends are inclusive, hence the - 1 below.
            whole.first = 1000;
            whole.last = whole.first + frames - 1;
            // The frame the next part must begin on. Comparing each part's first frame with it
            // rules out gaps and overlaps at once.
            int64_t next = whole.first;
            // Starts at the largest size a part can have, and largest at 0, so the first part sets
            // both.
            int64_t smallest = frames;
            int64_t largest = 0;
            for (int i = 1; i <= count; i++) {
                const RenderSpan part = part_span(whole, i, count);
                // Asserted, not expected: once one part is off, those after it would fail too and
                // bury the first message.
                ASSERT_EQ(part.first, next) << frames << " frames, part " << i << " of " << count;
                ASSERT_GE(part.last, part.first) << frames << " frames, part " << i << " of " << count;
                smallest = std::min(smallest, part.last - part.first + 1);
                largest = std::max(largest, part.last - part.first + 1);
                next = part.last + 1;
            }
            // After the last part, next must lie just past the span, so no frame is left over at
            // the end.
            EXPECT_EQ(next, whole.last + 1);
            // For example, 13 frames in 3 parts give 4, 4 and 5, as the refusal messages further
            // down show.
            EXPECT_LE(largest - smallest, 1);
        }
}

std::string make_temp_dir()
{
    // An array and not a pointer to a literal, since mkdtemp writes the chosen name over the six X
    // characters.
    char path[] = "/tmp/zirn-parts-XXXXXX";
    return mkdtemp(path) ? path : "";
}

ProcessOptions in_source_dir()
{
    ProcessOptions options;
    // The program runs from the source folder, so the tests hand it absolute paths under the
    // temporary folder for whatever it reads or writes.
    options.working_dir = ZIRN_SOURCE_DIR;
    options.timeout_s = 300.0;
    return options;
}

// 64x48 at 20 frames per second, patterns 3 to 3.1: frames 384 to 396.
const std::vector<std::string> SPAN = {"--mode", "64x48", "--fps", "20", "--from", "3", "--to", "3.1", "--seed", "5"};
const int SPAN_FRAMES = 13;

// args is taken by value so that more can be appended without touching the caller's list, which
// one test uses for two runs.
ProcessResult zirn(std::vector<std::string> args, const std::vector<std::string>& more = {})
{
    args.insert(args.end(), more.begin(), more.end());
    return run_process(ZIRN_BINARY, args, in_source_dir());
}

// The extra options follow SPAN, so a second --seed or --mode in them takes the place of SPAN's.
// The refusal test relies on this for its parts with another seed and size.
ProcessResult render(const std::string& out, const std::vector<std::string>& more = {})
{
    std::vector<std::string> args = {"--render", out};
    args.insert(args.end(), SPAN.begin(), SPAN.end());
    return zirn(args, more);
}

// Returns bare values, one to a line, without names or section marks, so one figure reads as
// "1\n". The exit status is not looked at: a failed probe shows up as text that does not match.
std::string probe(const std::string& file, const std::vector<std::string>& what)
{
    std::vector<std::string> args = {"-v", "error"};
    args.insert(args.end(), what.begin(), what.end());
    args.insert(args.end(), {"-of", "default=noprint_wrappers=1:nokey=1", file});
    return run_process("/usr/bin/ffprobe", args).out;
}

// The MD5 of each decoded picture, in order.
std::vector<std::string> frame_sums(const std::string& file)
{
    // framemd5 decodes the video and prints one comma-separated line per picture, with the hash
    // last. Comparing these lines ignores how the pictures are packed in the container.
    const ProcessResult r =
        run_process("/usr/bin/ffmpeg", {"-v", "error", "-i", file, "-map", "0:v:0", "-f", "framemd5", "-"});
    std::vector<std::string> sums;
    size_t pos = 0;
    while (pos < r.out.size()) {
        const size_t end = r.out.find('\n', pos);
        // When the last line has no line break, end is npos and the length is huge; substr then
        // stops at the end of the text.
        const std::string line = r.out.substr(pos, end - pos);
        pos = end == std::string::npos ? r.out.size() : end + 1;
        // Lines starting with # are framemd5's header, not pictures.
        if (line.empty() || line[0] == '#') continue;
        sums.push_back(line.substr(line.rfind(',') + 1));
    }
    return sums;
}

// The end of a stream: its last packet's start plus its length, seconds.
double stream_end_s(const std::string& file, const char* stream)
{
    // Prints two lines per packet, the start and then the length.
    const std::string packets =
        probe(file, {"-select_streams", stream, "-show_entries", "packet=pts_time,duration_time"});
    double start = 0.0;
    double length = 0.0;
    size_t pos = 0;
    // Even fields are starts and odd ones lengths. Each packet overwrites the one before, so the
    // last packet's pair is left. With no packets the result is 0.
    for (int field = 0; pos < packets.size(); field++) {
        const size_t end = packets.find('\n', pos);
        (field % 2 == 0 ? start : length) = atof(packets.substr(pos, end - pos).c_str());
        pos = end == std::string::npos ? packets.size() : end + 1;
    }
    return start + length;
}

// Three lossless parts given out of order join into the one-machine render's
// frames bit for bit, with the track's audio over the same length.
TEST(RenderParts, LosslessPartsJoinIntoTheOneMachineRender)
{
    const std::string dir = make_temp_dir();
    ASSERT_EQ(render(dir + "/whole.mkv", {"--codec", "ffv1"}).exit_code, 0);
    std::vector<std::string> parts;
    for (int i = 1; i <= 3; i++) {
        parts.push_back(dir + "/part" + std::to_string(i) + ".mkv");
        const ProcessResult r = render(parts.back(), {"--codec", "ffv1", "--part", std::to_string(i) + "/3"});
        ASSERT_EQ(r.exit_code, 0) << r.err;
        // One stream is the picture alone; the sound is added when the parts are joined.
        EXPECT_EQ(probe(parts.back(), {"-show_entries", "format=nb_streams"}), "1\n") << "a part holds no audio";
    }
    // Given as 3, 1, 2, so the join has to order them by the frames they hold and not by their
    // place on the command line.
    const ProcessResult joined = zirn({"--join", dir + "/joined.mkv", parts[2], parts[0], parts[1]});
    ASSERT_EQ(joined.exit_code, 0) << joined.err;
    const std::vector<std::string> whole = frame_sums(dir + "/whole.mkv");
    // Checked on its own because two empty lists, from two failed decodes, would also compare
    // equal.
    EXPECT_EQ(whole.size(), (size_t)SPAN_FRAMES);
    EXPECT_EQ(frame_sums(dir + "/joined.mkv"), whole);
    // 13 frames at 20 per second are 0.65 s; the tolerance is less than one frame's 0.05 s.
    EXPECT_NEAR(stream_end_s(dir + "/joined.mkv", "a:0"), SPAN_FRAMES / 20.0, 0.03);
    EXPECT_NEAR(stream_end_s(dir + "/joined.mkv", "a:0"), stream_end_s(dir + "/whole.mkv", "a:0"), 0.001);
    // An ASSERT_ that fails earlier returns from the test, so the folder then stays behind with
    // its files.
    fs::remove_all(dir);
}

// H.264 parts each begin with a key frame; joined, the count of pictures is
// the one-machine render's, the sound as long as the picture. How close each
// picture comes to the one-machine render's is printed (PSNR, dB).
TEST(RenderParts, H264PartsJoinWithTheOneMachineRendersFrameCount)
{
    const std::string dir = make_temp_dir();
    // No --codec here: the default for .mp4 is what this test is about.
    ASSERT_EQ(render(dir + "/whole.mp4").exit_code, 0);
    std::vector<std::string> parts;
    for (int i = 1; i <= 2; i++) {
        parts.push_back(dir + "/part" + std::to_string(i) + ".mp4");
        ASSERT_EQ(render(parts.back(), {"--part", std::to_string(i) + "/2"}).exit_code, 0);
        // The interval %+#1 stops reading after the first packet, so the single line tells whether
        // the part's first picture is a key frame. Without one, the second part could not be
        // decoded cleanly from its start.
        EXPECT_EQ(probe(parts.back(),
                        {"-select_streams", "v:0", "-read_intervals", "%+#1", "-show_entries", "frame=key_frame"}),
                  "1\n");
    }
    const ProcessResult joined = zirn({"--join", dir + "/joined.mp4", parts[0], parts[1]});
    ASSERT_EQ(joined.exit_code, 0) << joined.err;
    // -count_frames decodes the stream and counts what comes out, instead of trusting a number
    // stored in the file.
    const std::string count = probe(
        dir + "/joined.mp4", {"-select_streams", "v:0", "-count_frames", "-show_entries", "stream=nb_read_frames"});
    EXPECT_EQ(count, std::to_string(SPAN_FRAMES) + "\n");
    EXPECT_NEAR(stream_end_s(dir + "/joined.mp4", "a:0"), SPAN_FRAMES / 20.0, 0.03);
    // The psnr filter pairs the pictures of both inputs in order and writes one line per pair to
    // the stats file.
    const ProcessResult psnr =
        run_process("/usr/bin/ffmpeg", {"-v", "error", "-i", dir + "/joined.mp4", "-i", dir + "/whole.mp4", "-lavfi",
                                        "[0:v][1:v]psnr=stats_file=" + dir + "/psnr.txt", "-f", "null", "-"});
    ASSERT_EQ(psnr.exit_code, 0) << psnr.err;
    FILE* f = fopen((dir + "/psnr.txt").c_str(), "r");
    ASSERT_NE(f, nullptr);
    char line[512];
    std::string figures;
    while (fgets(line, sizeof line, f)) {
        // The figure begins 9 characters on, past "psnr_avg:", and runs to the next space.
        // Identical pictures give "inf".
        const char* at = strstr(line, "psnr_avg:");
        if (at) figures += std::string(" ") + std::string(at + 9, strcspn(at + 9, " "));
    }
    fclose(f);
    // Printed for the reader and held to no limit: each part is encoded on its own, so lossy
    // pictures may differ from the whole render's.
    printf("joined H.264 against the one-machine render, PSNR per frame (dB):%s\n", figures.c_str());
    fs::remove_all(dir);
}

// What --join refuses: exit status 1, a message naming the part at fault,
// and no file.
TEST(RenderParts, JoinRefusesPartsThatDoNotMakeOneRender)
{
    const std::string dir = make_temp_dir();
    // Renders part i of 3 and returns its path. The last word of more is a suffix for the file
    // name, not an option, so more must not be empty. For example {"--codec", "ffv1", "--seed",
    // "6", "_seed"} with i = 2 renders part2_seed.mkv with --seed 6 --part 2/3.
    auto part = [&](int i, const std::vector<std::string>& more) {
        const std::string out = dir + "/part" + std::to_string(i) + more.back() + ".mkv";
        std::vector<std::string> args = more;
        // Inserted before the suffix, which pop_back then drops, leaving options alone.
        args.insert(args.end() - 1, {"--part", std::to_string(i) + "/3"});
        args.pop_back();
        const ProcessResult r = render(out, args);
        // EXPECT_ and not ASSERT_, which needs a function returning void, while this one returns
        // the path.
        EXPECT_EQ(r.exit_code, 0) << r.err;
        return out;
    };
    // The 13 frames fall into 384-387, 388-391 and 392-396; the messages below quote these
    // numbers.
    const std::string p1 = part(1, {"--codec", "ffv1", ""});
    const std::string p2 = part(2, {"--codec", "ffv1", ""});
    const std::string p3 = part(3, {"--codec", "ffv1", ""});
    const std::string seed = part(2, {"--codec", "ffv1", "--seed", "6", "_seed"});
    const std::string size = part(2, {"--codec", "ffv1", "--mode", "80x60", "_size"});
    const std::string h264 = part(2, {"_h264"});
    // Cut short, its record kept: what a copy broken off would be.
    const std::string cut = dir + "/part2_cut.mkv";
    // A stream copy of the first 2 of the part's 4 pictures, so what the file says of itself and
    // what it holds disagree.
    ASSERT_EQ(run_process("/usr/bin/ffmpeg", {"-v", "error", "-i", p2, "-frames:v", "2", "-c", "copy", cut}).exit_code,
              0);
    const std::string whole = dir + "/whole.mkv";
    ASSERT_EQ(render(whole, {"--codec", "ffv1"}).exit_code, 0);
    const std::string other_track = dir + "/other.mp3";
    ASSERT_EQ(run_process("/usr/bin/ffmpeg", {"-v", "error", "-f", "lavfi", "-i", "sine=d=2", other_track}).exit_code,
              0);

    const std::string fifo = dir + "/part2_pipe.mkv";
    // Nothing writes to this pipe, so opening it for reading would block; the join has to look at
    // the file's type first.
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);

    struct Case {
        const char* what;
        std::vector<std::string> args;
        std::string message;
    };
    // Each row spoils one thing about an otherwise good set, so the message can be tied to that
    // fault. Where two parts disagree, the message names the later one first and the one it was
    // compared with second.
    const Case cases[] = {
        {"left out", {p1, p3}, p3 + ": frames 388 to 391 are missing before it, after " + p1},
        {"last left out", {p1, p2}, p2 + ": frames 392 to 396 are missing after it"},
        {"first left out", {p2, p3}, p2 + ": frames 384 to 387 are missing before it"},
        {"given twice", {p1, p2, p2, p3}, p2 + ": frames 388 to 391 also in " + p2},
        {"another seed", {p1, seed, p3}, seed + ": another seed than " + p1 + " (6, not 5)"},
        {"another size", {p1, size, p3}, size + ": another size than " + p1 + " (80x60, not 64x48)"},
        {"another codec", {p1, h264, p3}, h264 + ": another codec setting than " + p1},
        {"cut short", {p1, cut, p3}, cut + ": holds 2 frames, not the 4 of frames 388-391"},
        {"not a part", {p1, whole}, whole + ": not a part of a split render"},
        {"another track", {p1, p2, p3, "--track", other_track}, p1 + ": made from another track than " + other_track},
        // Refused before ffprobe starts: a pipe would hold it up for good.
        {"no file", {p1, dir + "/none.mkv"}, dir + "/none.mkv: No such file or directory"},
        {"a named pipe", {p1, fifo}, fifo + ": not a regular file (a part is a video file)"},
        {"a line break in a name",
         {p1, dir + "/a\nb.mkv"},
         dir + "/a\\x0ab.mkv: a part's name cannot hold a line break"},
        // The last --join names the target.
        {"FFV1 into .mp4",
         {"--join", dir + "/joined.mp4", p1, p2, p3},
         dir + "/joined.mp4: FFV1 parts join into a .mkv file only"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A row's words come after this --join, which lets the last row give a target of its own.
        std::vector<std::string> args = {"--join", dir + "/joined.mkv"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const ProcessResult r = zirn(args);
        // 1 means the join was refused while running; a command line that does not parse gives 2.
        EXPECT_EQ(r.exit_code, 1);
        // Searched for anywhere in the output, so other lines around the message do no harm.
        EXPECT_NE(r.err.find("zirn: " + c.message), std::string::npos) << r.err;
        EXPECT_FALSE(fs::exists(dir + "/joined.mkv"));
    }
    fs::remove_all(dir);
}

// The joined video's name already taken: refused unless --overwrite, the
// file left as it was; with --overwrite the join replaces it.
TEST(RenderParts, JoinKeepsAnExistingFileUnlessOverwrite)
{
    const std::string dir = make_temp_dir();
    std::vector<std::string> parts;
    for (int i = 1; i <= 2; i++) {
        parts.push_back(dir + "/part" + std::to_string(i) + ".mkv");
        ASSERT_EQ(render(parts.back(), {"--codec", "ffv1", "--part", std::to_string(i) + "/2"}).exit_code, 0);
    }
    const std::string out = dir + "/joined.mkv";
    // The temporary stream closes at the end of this statement, so the text is on disk before the
    // join runs.
    std::ofstream(out) << "mine";
    std::vector<std::string> args = {"--join", out, parts[0], parts[1]};
    const ProcessResult refused = zirn(args);
    EXPECT_EQ(refused.exit_code, 1);
    EXPECT_NE(refused.err.find("zirn: " + out + " already exists; give --overwrite to write over it\n"),
              std::string::npos)
        << refused.err;
    std::ifstream kept(out);
    // Checks the content as well as the refusal: a join that opened its target before looking
    // would have emptied it.
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(kept), std::istreambuf_iterator<char>()), "mine");
    // The same arguments again, so --overwrite alone accounts for the different outcome.
    const ProcessResult replaced = zirn(args, {"--overwrite"});
    EXPECT_EQ(replaced.exit_code, 0) << replaced.err;
    // The full count of pictures shows that a whole video has replaced the four letters.
    EXPECT_EQ(frame_sums(out).size(), (size_t)SPAN_FRAMES);
    fs::remove_all(dir);
}

// A BMP part writes the frames it draws under their numbers in the whole
// render: two parts fill one folder as the whole render does, byte for byte.
TEST(RenderParts, BmpPartsNumberTheirFramesAsInTheWhole)
{
    const std::string dir = make_temp_dir();
    // An output name without a video extension is a folder of BMP files, one per frame.
    ASSERT_EQ(render(dir + "/whole").exit_code, 0);
    // The later part goes first, so its numbers cannot come from counting files already there, and
    // the second render must add to a folder that is not empty without clearing it.
    ASSERT_EQ(render(dir + "/parts", {"--part", "2/2"}).exit_code, 0);
    ASSERT_EQ(render(dir + "/parts", {"--part", "1/2"}).exit_code, 0);
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir + "/whole")) names.push_back(entry.path().filename());
    EXPECT_EQ(names.size(), (size_t)SPAN_FRAMES);
    for (const std::string& name : names) {
        // cmp exits with 0 only for identical files; a frame missing from the parts' folder gives
        // another status, so this also checks that each name exists.
        const ProcessResult same = run_process("/usr/bin/cmp", {dir + "/whole/" + name, dir + "/parts/" + name});
        EXPECT_EQ(same.exit_code, 0) << name << same.out;
    }
    // Every name of the whole render was found above, so equal counts mean the parts left no extra
    // file.
    EXPECT_EQ((size_t)std::distance(fs::directory_iterator(dir + "/parts"), fs::directory_iterator()), names.size());
    fs::remove_all(dir);
}

}  // namespace
