// `zirn --render FILE.mkv|FILE.mp4` end to end: what ffprobe finds in the
// video, that its first picture is the frame a BMP render draws, what a
// missing ffmpeg does, and Ctrl+C in the middle of a render.
#include "capture/capture.h"  // VIDEO_QUIT_GRACE_S
#include "tests/process.h"

#include <gtest/gtest.h>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>  // strsignal
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>
#include <sys/stat.h>

namespace {

namespace fs = std::filesystem;

std::string make_temp_dir()
{
    char path[] = "/tmp/zirn-render-video-XXXXXX";
    return mkdtemp(path) ? path : "";
}

std::string probe(const std::string& file, const std::vector<std::string>& what)
{
    std::vector<std::string> args = {"-v", "error"};
    args.insert(args.end(), what.begin(), what.end());
    args.insert(args.end(), {"-of", "default=noprint_wrappers=1:nokey=1", file});
    return run_process("/usr/bin/ffprobe", args).out;
}

// End of the audio stream: the last packet's start plus its length, seconds.
double audio_end_s(const std::string& file)
{
    const std::string packets =
        probe(file, {"-select_streams", "a:0", "-show_entries", "packet=pts_time,duration_time"});
    double start = 0.0;
    double length = 0.0;
    size_t pos = 0;
    for (int field = 0; pos < packets.size(); field++) {
        const size_t end = packets.find('\n', pos);
        const double v = atof(packets.substr(pos, end - pos).c_str());
        (field % 2 == 0 ? start : length) = v;
        pos = end == std::string::npos ? packets.size() : end + 1;
    }
    return start + length;
}

std::vector<uint8_t> read_bytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Files left in dir besides the expected ones (temporary names included).
std::vector<std::string> other_files(const std::string& dir, const std::vector<std::string>& expected)
{
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir)) {
        const std::string name = entry.path().filename();
        bool known = false;
        for (const std::string& e : expected) known = known || name == e;
        if (!known) names.push_back(name);
    }
    return names;
}

ProcessOptions in_source_dir()
{
    ProcessOptions options;
    options.working_dir = ZIRN_SOURCE_DIR;
    options.timeout_s = 300.0;
    return options;
}

struct VideoCase {
    const char* name;
    const char* mode;
    const char* fps;
    const char* from;
    const char* to;
    int width;
    int height;
    int frames;
    double seconds;
    const char* rate_text;
};

TEST(RenderVideo, ProbedFileMatchesTheArguments)
{
    const std::string dir = make_temp_dir();
    // 30 fps: 192 frame steps per pattern, so 3 .. 3.1 is steps 576 .. 595.
    // 60000/1001: 383.6 steps per pattern, so 3 .. 3.05 is steps 1151 .. 1170.
    const VideoCase cases[] = {
        {"show.mkv", "160x120", "30", "3", "3.1", 160, 120, 20, 20.0 / 30.0, "30/1"},
        {"show.mp4", "200x150", "60000/1001", "3", "3.05", 200, 150, 20, 20.0 * 1001.0 / 60000.0, "60000/1001"},
    };
    std::vector<std::string> made;
    for (const VideoCase& c : cases) {
        SCOPED_TRACE(c.name);
        made.push_back(c.name);
        const std::string out = dir + "/" + c.name;
        const ProcessResult r = run_process(
            ZIRN_BINARY,
            {"--render", out, "--mode", c.mode, "--fps", c.fps, "--from", c.from, "--to", c.to, "--seed", "7"},
            in_source_dir());
        ASSERT_EQ(r.exit_code, 0) << r.err;
        EXPECT_NE(r.err.find("left"), std::string::npos) << "no progress line: " << r.err;
        EXPECT_EQ(other_files(dir, made), std::vector<std::string>());
        EXPECT_EQ(probe(out, {"-show_entries", "format=nb_streams"}), "2\n");
        EXPECT_EQ(probe(out, {"-select_streams", "v:0", "-show_entries", "stream=codec_name,width,height,pix_fmt"}),
                  "h264\n" + std::to_string(c.width) + "\n" + std::to_string(c.height) + "\nyuv420p\n");
        EXPECT_EQ(probe(out, {"-select_streams", "v:0", "-count_frames", "-show_entries", "stream=nb_read_frames"}),
                  std::to_string(c.frames) + "\n");
        EXPECT_EQ(probe(out, {"-select_streams", "v:0", "-show_entries", "stream=r_frame_rate"}),
                  std::string(c.rate_text) + "\n");
        EXPECT_NEAR(audio_end_s(out), c.seconds, 0.05);
    }
    fs::remove_all(dir);
}

// The video's first picture is the BMP render's frame at the same step, up to
// the encoder's loss; upside down or shifted by a frame it would differ widely.
TEST(RenderVideo, FirstPictureIsTheFrameOfTheBmpRender)
{
    const std::string dir = make_temp_dir();
    const std::vector<std::string> span = {"--mode", "160x120", "--fps", "30",     "--from",
                                           "6.5",    "--to",    "6.51",  "--seed", "3"};
    std::vector<std::string> args = {"--render", dir + "/show.mkv"};
    args.insert(args.end(), span.begin(), span.end());
    ASSERT_EQ(run_process(ZIRN_BINARY, args, in_source_dir()).exit_code, 0);
    args[1] = dir + "/frames";
    ASSERT_EQ(run_process(ZIRN_BINARY, args, in_source_dir()).exit_code, 0);

    const ProcessResult decoded =
        run_process("/usr/bin/ffmpeg", {"-v", "error", "-i", dir + "/show.mkv", "-frames:v", "1", "-f", "rawvideo",
                                        "-pix_fmt", "rgb24", "-y", dir + "/first.rgb"});
    ASSERT_EQ(decoded.exit_code, 0) << decoded.err;
    const std::vector<uint8_t> video = read_bytes(dir + "/first.rgb");
    const std::vector<uint8_t> bmp = read_bytes(dir + "/frames/frame_000000.bmp");
    const int w = 160;
    const int h = 120;
    ASSERT_EQ(video.size(), (size_t)(w * h * 3));
    ASSERT_EQ(bmp.size(), (size_t)(54 + w * h * 3));

    // The BMP holds the bottom row first, blue-green-red.
    double difference = 0.0;
    double brightness = 0.0;
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++)
            for (int k = 0; k < 3; k++) {
                const int v = video[(size_t)((y * w + x) * 3 + k)];
                const int b = bmp[54 + (size_t)(((h - 1 - y) * w + x) * 3 + (2 - k))];
                difference += std::abs(v - b);
                brightness += b;
            }
    const double samples = (double)w * h * 3;
    ASSERT_GT(brightness / samples, 8.0) << "the frame is too dark to tell anything";
    EXPECT_LT(difference / samples, 6.0);
    fs::remove_all(dir);
}

// A stand-in for ffmpeg in a folder of its own: a shell script whose body
// sees the output file (its last argument) as $out. Returns the folder.
std::string make_stand_in(const std::string& dir, const std::string& body)
{
    const std::string folder = dir + "/bin";
    fs::create_directories(folder);
    std::ofstream(folder + "/ffmpeg") << "#!/bin/sh\nfor out; do :; done\n" << body << "\n";
    fs::permissions(folder + "/ffmpeg", fs::perms::owner_all);
    return folder;
}

ProcessOptions with_stand_in(const std::string& folder)
{
    ProcessOptions options = in_source_dir();
    options.set_env = {"PATH=" + folder + ":" + (getenv("PATH") ? getenv("PATH") : "/usr/bin:/bin")};
    return options;
}

// What ffmpeg is fed, kept byte for byte by a stand-in: every frame of the
// BMP render of the same span, in order, top row first, red-green-blue.
TEST(RenderVideo, FramesPipedAreTheBmpRendersFrames)
{
    const std::string dir = make_temp_dir();
    const std::string bin = make_stand_in(dir, "cat > \"$out\"");
    const std::vector<std::string> span = {"--mode", "160x120", "--fps", "30",     "--from",
                                           "3",      "--to",    "3.1",   "--seed", "5"};
    std::vector<std::string> args = {"--render", dir + "/raw.mkv"};
    args.insert(args.end(), span.begin(), span.end());
    const ProcessResult piped = run_process(ZIRN_BINARY, args, with_stand_in(bin));
    ASSERT_EQ(piped.exit_code, 0) << piped.err;
    args[1] = dir + "/frames";
    ASSERT_EQ(run_process(ZIRN_BINARY, args, in_source_dir()).exit_code, 0);

    const int w = 160;
    const int h = 120;
    const int frames = 20;
    const size_t frame_bytes = (size_t)w * h * 3;
    const std::vector<uint8_t> raw = read_bytes(dir + "/raw.mkv");
    ASSERT_EQ(raw.size(), frame_bytes * frames);
    for (int i = 0; i < frames; i++) {
        char name[32];
        snprintf(name, sizeof name, "/frames/frame_%06d.bmp", i);
        const std::vector<uint8_t> bmp = read_bytes(dir + name);
        ASSERT_EQ(bmp.size(), 54 + frame_bytes) << name;
        int wrong = 0;
        for (int y = 0; y < h; y++)
            for (int x = 0; x < w; x++)
                for (int k = 0; k < 3; k++)
                    wrong += raw[(size_t)i * frame_bytes + (size_t)((y * w + x) * 3 + k)] !=
                             bmp[54 + (size_t)(((h - 1 - y) * w + x) * 3 + (2 - k))];
        EXPECT_EQ(wrong, 0) << "frame " << i;
    }
    fs::remove_all(dir);
}

// ffmpeg failing in the middle of a render, after taking two frames: status
// 1, its last message in the error line, and nothing left of the video. (The
// stand-in makes the trial's one frame as a working ffmpeg would.)
TEST(RenderVideo, EncoderFailingMidwayEndsWithStatusOneAndNoFile)
{
    const std::string dir = make_temp_dir();
    const std::string bin =
        make_stand_in(dir, "head -c 115200 > \"$out\"\n[ $(stat -c %s \"$out\") -lt 115200 ] && exit 0\n"
                           "echo 'stand-in: disc full' >&2\nexit 1");
    fs::create_directories(dir + "/out");
    const ProcessResult r = run_process(
        ZIRN_BINARY,
        {"--render", dir + "/out/show.mp4", "--mode", "160x120", "--fps", "30", "--from", "3", "--to", "3.3"},
        with_stand_in(bin));
    EXPECT_EQ(r.exit_code, 1) << r.err;
    EXPECT_NE(r.err.find("zirn: ffmpeg failed (exit status 1): stand-in: disc full"), std::string::npos) << r.err;
    EXPECT_TRUE(fs::is_empty(dir + "/out"));
    fs::remove_all(dir);
}

TEST(RenderVideo, MissingFfmpegEndsWithMessageAndNoFile)
{
    const std::string dir = make_temp_dir();
    ProcessOptions options = in_source_dir();
    // A search path holding no ffmpeg.
    options.set_env = {"PATH=" + dir};
    const ProcessResult r = run_process(
        ZIRN_BINARY, {"--render", dir + "/show.mp4", "--mode", "160x120", "--fps", "30", "--from", "3", "--to", "3.1"},
        options);
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_NE(r.err.find("zirn: ffmpeg not found"), std::string::npos) << r.err;
    EXPECT_TRUE(fs::is_empty(dir));
    fs::remove_all(dir);
}

// A video target already there is the user's file or another render's: it
// is refused unless --overwrite is given, a part's file as well; and one that
// turns up while the video is made (the stand-in writes it before ending) is
// kept, the new video dropped, never a half-written one in its place.
TEST(RenderVideo, ExistingFileIsKeptUnlessOverwrite)
{
    struct Case {
        const char* what;
        bool there;                      // show.mp4 holds "mine" before the render
        std::vector<std::string> extra;  // more arguments
        const char* also;                // more of the stand-in's script
        int status;
        const char* says;  // what the message says after the file's name
        const char* kept;  // show.mp4's content after, or null for the rendered bytes
    };
    const Case cases[] = {
        {"refused", true, {}, "", 1, " already exists; give --overwrite to write over it\n", "mine"},
        {"a part refused",
         true,
         {"--part", "1/2"},
         "",
         1,
         " already exists; give --overwrite to write over it\n",
         "mine"},
        {"overwritten", true, {"--overwrite"}, "", 0, nullptr, nullptr},
        {"appeared meanwhile",
         false,
         {},
         "echo theirs > \"$(dirname \"$out\")/show.mp4\"",
         1,
         " appeared while the video was made; give --overwrite to write over it\n",
         "theirs\n"},
        {"appeared, overwritten",
         false,
         {"--overwrite"},
         "echo theirs > \"$(dirname \"$out\")/show.mp4\"",
         0,
         nullptr,
         nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string dir = make_temp_dir();
        const std::string bin = make_stand_in(dir, std::string("cat > \"$out\"\n") + c.also);
        const std::string target = dir + "/show.mp4";
        if (c.there) std::ofstream(target) << "mine";
        std::vector<std::string> args = {"--render", target,   "--mode", "160x120", "--fps",
                                         "30",       "--from", "3",      "--to",    "3.1"};
        args.insert(args.end(), c.extra.begin(), c.extra.end());
        const ProcessResult r = run_process(ZIRN_BINARY, args, with_stand_in(bin));
        EXPECT_EQ(r.exit_code, c.status) << r.err;
        if (c.says) {
            EXPECT_NE(r.err.find("zirn: " + target + c.says), std::string::npos) << r.err;
        }
        const std::vector<uint8_t> bytes = read_bytes(target);
        if (c.kept) {
            EXPECT_EQ(std::string(bytes.begin(), bytes.end()), c.kept);
        } else {
            EXPECT_EQ(bytes.size(), (size_t)160 * 120 * 3 * 20) << "not the 20 frames rendered";
        }
        EXPECT_EQ(other_files(dir, {"show.mp4", "bin"}), std::vector<std::string>());
        fs::remove_all(dir);
    }
}

// Ctrl+C or a closed terminal (SIGHUP): the frames drawn so far make a
// complete shorter video, ffmpeg ends with us, and no temporary file stays behind.
TEST(RenderVideo, InterruptKeepsTheFramesRenderedAndNothingElse)
{
    for (const int signal_number : {SIGINT, SIGHUP}) {
        SCOPED_TRACE(strsignal(signal_number));
        const std::string dir = make_temp_dir();
        ProcessOptions options = in_source_dir();
        options.interrupt_after_s = 6.0;
        options.interrupt_signal = signal_number;
        const ProcessResult r = run_process(
            ZIRN_BINARY,
            {"--render", dir + "/show.mkv", "--mode", "160x120", "--fps", "30", "--from", "2", "--to", "12"}, options);
        EXPECT_EQ(r.exit_code, 130) << r.err;
        long long drawn = -1;
        long long total = -1;
        const size_t at = r.err.find("zirn: interrupted after ");
        ASSERT_NE(at, std::string::npos) << r.err;
        ASSERT_EQ(sscanf(r.err.c_str() + at, "zirn: interrupted after %lld of %lld", &drawn, &total), 2);
        EXPECT_LT(drawn, total);
        EXPECT_EQ(other_files(dir, {"show.mkv"}), std::vector<std::string>());
        if (drawn > 0) {
            EXPECT_EQ(probe(dir + "/show.mkv",
                            {"-select_streams", "v:0", "-count_frames", "-show_entries", "stream=nb_read_frames"}),
                      std::to_string(drawn) + "\n");
            EXPECT_NEAR(audio_end_s(dir + "/show.mkv"), (double)drawn / 30.0, 0.05);
        }
        // No ffmpeg of ours left running on the file.
        const ProcessResult left = run_process("/usr/bin/pgrep", {"-f", dir});
        EXPECT_EQ(left.out, "");
        fs::remove_all(dir);
    }
}

// A float WAV file holding a tone, with NaN, infinities and samples far
// beyond full scale among its samples (any program may write such a file).
void write_float_wav(const std::string& path)
{
    std::vector<float> samples;
    for (int i = 0; i < 44100 * 6; i++) {
        float v = (float)(0.3 * sin(2.0 * M_PI * 220.0 * i / 44100.0));
        if (i % 1000 == 7) v = NAN;
        if (i % 1000 == 300) v = INFINITY;
        if (i % 1000 == 600) v = -1e30f;
        samples.push_back(v);
        samples.push_back(i % 1000 == 900 ? 40.0f : v);
    }
    std::ofstream out(path, std::ios::binary);
    auto u32 = [&](uint32_t v) { out.write((const char*)&v, 4); };
    auto u16 = [&](uint16_t v) { out.write((const char*)&v, 2); };
    const uint32_t bytes = (uint32_t)(samples.size() * 4);
    out.write("RIFF", 4);
    u32(36 + bytes);
    out.write("WAVEfmt ", 8);
    u32(16);
    u16(3);
    u16(2);
    u32(44100);
    u32(44100 * 8);
    u16(8);
    u16(32);
    out.write("data", 4);
    u32(bytes);
    out.write((const char*)samples.data(), bytes);
}

// The track of a video through a named pipe, through standard input, and a
// float WAV holding NaN and infinities: the video is made with the samples
// the program read and decoded once (ffmpeg never opens the track), its
// audio as long as its picture.
TEST(RenderVideo, TrackFromAPipeOrStdinOrOutOfRangeMakesTheVideo)
{
    const std::string dir = make_temp_dir();
    const std::string tone = dir + "/tone.wav";
    ASSERT_EQ(run_process("/usr/bin/ffmpeg", {"-v", "error", "-f", "lavfi", "-i", "sine=frequency=300:duration=8",
                                              "-ac", "2", "-ar", "44100", tone})
                  .exit_code,
              0);
    const std::string fifo = dir + "/pipe.wav";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const std::string odd = dir + "/nan.wav";
    write_float_wav(odd);
    const std::string span = " --mode 64x48 --fps 10 --from 0 --to 0.5";
    struct Case {
        const char* what;
        std::string command;  // through sh -c
    };
    const Case cases[] = {
        {"named pipe", "cat '" + tone + "' > '" + fifo + "' & exec '" + ZIRN_BINARY + "' --render '" + dir +
                           "/show.mp4' --track '" + fifo + "'" + span},
        {"standard input",
         "cat '" + tone + "' | exec '" + ZIRN_BINARY + "' --render '" + dir + "/show.mp4' --track /dev/stdin" + span},
        {"NaN and infinities",
         std::string("exec '") + ZIRN_BINARY + "' --render '" + dir + "/show.mp4' --track '" + odd + "'" + span},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ProcessOptions options = in_source_dir();
        options.timeout_s = 120.0;
        const ProcessResult r = run_process("/bin/sh", {"-c", c.command}, options);
        ASSERT_EQ(r.exit_code, 0) << r.err;
        const std::string out = dir + "/show.mp4";
        EXPECT_EQ(probe(out, {"-show_entries", "format=nb_streams"}), "2\n");
        const std::string frames =
            probe(out, {"-select_streams", "v:0", "-count_frames", "-show_entries", "stream=nb_read_frames"});
        EXPECT_NEAR(audio_end_s(out), atof(frames.c_str()) / 10.0, 0.05);
        EXPECT_EQ(other_files(dir, {"show.mp4", "tone.wav", "pipe.wav", "nan.wav"}), std::vector<std::string>());
        fs::remove(out);
    }
    fs::remove_all(dir);
}

// ffmpeg waiting on something that never comes (the stand-in reads no
// frame): a quit signal ends it and the program within a second or two (a
// second of grace for ffmpeg to take a frame), status 130, nothing left
// behind and no process of ours running. The signal goes once the stand-in
// has started and the render has had a second to fill the pipe.
TEST(RenderVideo, QuitWhileFfmpegWaitsEndsEverythingAtOnce)
{
    struct Case {
        const char* signal_name;
        const char* stand_in;
    };
    // The stand-in waits for good in the real run (after making the trial's
    // frame as a working ffmpeg would), or already in the trial before the
    // first frame.
    const char* waits_in_the_run = "if [ -e \"$(dirname \"$out\")/../tried\" ]; then\n"
                                   "  touch \"$(dirname \"$out\")/../started\"\n  exec sleep 600\nfi\n"
                                   "touch \"$(dirname \"$out\")/../tried\"\ncat > \"$out\"";
    const char* waits_in_the_trial = "touch \"$(dirname \"$out\")/../started\"\nexec sleep 600";
    const Case cases[] = {
        {"TERM", waits_in_the_run},
        {"INT", waits_in_the_run},
        {"TERM", waits_in_the_trial},
    };
    for (const Case& c : cases) {
        const char* signal_name = c.signal_name;
        SCOPED_TRACE(std::string(signal_name) + (c.stand_in == waits_in_the_run ? " in the run" : " in the trial"));
        const std::string dir = make_temp_dir();
        const std::string bin = make_stand_in(dir, c.stand_in);
        fs::create_directories(dir + "/out");
        const std::string script = "'" + std::string(ZIRN_BINARY) + "' --render '" + dir +
                                   "/out/show.mkv' --mode 640x480 --fps 30 --to 3 2> '" + dir +
                                   "/err' & pid=$!\n"
                                   "while [ ! -e '" +
                                   dir +
                                   "/started' ]; do sleep 0.1; done\n"
                                   "sleep 1\n"
                                   "kill -" +
                                   signal_name +
                                   " $pid\n"
                                   "from=$(date +%s%N)\n"
                                   "wait $pid; status=$?\n"
                                   "echo $status $(( ($(date +%s%N) - from) / 1000000 ))\n";
        ProcessOptions options = with_stand_in(bin);
        options.timeout_s = 120.0;
        const ProcessResult r = run_process("/bin/sh", {"-c", script}, options);
        int status = -1;
        long ms = -1;
        ASSERT_EQ(sscanf(r.out.c_str(), "%d %ld", &status, &ms), 2) << r.out << r.err;
        std::ifstream in(dir + "/err");
        const std::string err((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        EXPECT_EQ(status, 130) << err;
        EXPECT_LT(ms, 1000 * (1.0 + VIDEO_QUIT_GRACE_S)) << err;
        EXPECT_NE(err.find("zirn: interrupted; ffmpeg was ended and nothing was kept"), std::string::npos) << err;
        EXPECT_TRUE(fs::is_empty(dir + "/out"));
        const ProcessResult left = run_process("/usr/bin/pgrep", {"-f", "sleep 600"});
        EXPECT_EQ(left.out, "");
        fs::remove_all(dir);
    }
}

}  // namespace

namespace {

// A span between two frame steps holds no frame: an error that says why, not
// a success with nothing written, for a folder and a video alike.
TEST(RenderSpanCheck, SpanBetweenFrameStepsIsAnError)
{
    const std::string dir = make_temp_dir();
    // At 60 fps frames are 1/384 pattern apart: 0.7 falls between 268 and 269.
    for (const std::string& target : {dir + "/frames", dir + "/show.mkv"}) {
        const ProcessResult r = run_process(
            ZIRN_BINARY, {"--render", target, "--mode", "160x120", "--fps", "60", "--from", "0.7", "--to", "0.7"},
            in_source_dir());
        EXPECT_EQ(r.exit_code, 1) << target;
        EXPECT_NE(r.err.find("zirn: no frame lies between pattern 0.7 and 0.7"), std::string::npos) << r.err;
        EXPECT_FALSE(fs::exists(dir + "/show.mkv"));
    }
    fs::remove_all(dir);
}

}  // namespace
