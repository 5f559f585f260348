// Video capture through the ffmpeg program: what ffprobe finds in the file,
// what happens when ffmpeg is missing or fails, and (through a stand-in
// program that keeps the bytes it is given) that the writing thread hands
// over every frame whole, in order and the right way up.
#include "capture/capture.h"
#include "tests/process.h"

#include <gtest/gtest.h>
#include <algorithm>
#include <cmath>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

std::string make_temp_dir()
{
    char path[] = "/tmp/zirn-video-test-XXXXXX";
    return mkdtemp(path) ? path : "";
}

bool file_exists(const std::string& path)
{
    struct stat st {};
    return stat(path.c_str(), &st) == 0;
}

std::string probe(const std::string& file, const std::vector<std::string>& what)
{
    std::vector<std::string> args = {"-v", "error"};
    args.insert(args.end(), what.begin(), what.end());
    args.push_back("-of");
    args.push_back("default=noprint_wrappers=1:nokey=1");
    args.push_back(file);
    return run_process("/usr/bin/ffprobe", args).out;
}

// Four seconds of a 440 Hz tone, interleaved stereo at 44100 Hz: the track's
// decoded samples as the program hands them over.
std::vector<int16_t> make_track()
{
    std::vector<int16_t> samples;
    for (int i = 0; i < 4 * 44100; i++) {
        const int16_t v = (int16_t)lround(8000.0 * sin(2.0 * M_PI * 440.0 * i / 44100.0));
        samples.push_back(v);
        samples.push_back(v);
    }
    return samples;
}

struct VideoCase {
    const char* name;
    int width;
    int height;
    int64_t fps_num;
    int64_t fps_den;
    int frames;
    const char* rate_text;
};

TEST(Video, ProbedStreamsMatchWhatWasAsked)
{
    const std::string dir = make_temp_dir();
    const std::vector<int16_t> track = make_track();
    const VideoCase cases[] = {
        {"clip.mkv", 64, 48, 30, 1, 12, "30/1"},
        {"clip.mp4", 96, 72, 60000, 1001, 9, "60000/1001"},
    };
    for (const VideoCase& c : cases) {
        const std::string out = dir + "/" + c.name;
        VideoPipe video;
        // From 0.5 s of the track on.
        ASSERT_TRUE(video_open(video, out.c_str(), c.width, c.height, c.fps_num, c.fps_den, track.data() + 2 * 22050,
                               (int64_t)track.size() / 2 - 22050, (double)c.frames * c.fps_den / c.fps_num));
        const size_t frame_bytes = (size_t)c.width * c.height * 4;
        for (int i = 0; i < c.frames; i++) {
            uint8_t* frame = video_next_frame(video);
            ASSERT_NE(frame, nullptr);
            for (size_t k = 0; k < frame_bytes; k++) frame[k] = (uint8_t)(k * 7 + i * 13);
            video_queue_frame(video);
        }
        ASSERT_TRUE(video_close(video, true));
        ASSERT_TRUE(file_exists(out));
        EXPECT_FALSE(file_exists(video.temp_path));
        EXPECT_EQ(probe(out, {"-show_entries", "format=nb_streams"}), "2\n") << c.name;
        EXPECT_EQ(probe(out, {"-select_streams", "v:0", "-show_entries", "stream=width,height,pix_fmt,codec_name"}),
                  "h264\n" + std::to_string(c.width) + "\n" + std::to_string(c.height) + "\nyuv420p\n")
            << c.name;
        EXPECT_EQ(probe(out, {"-select_streams", "v:0", "-count_frames", "-show_entries", "stream=nb_read_frames"}),
                  std::to_string(c.frames) + "\n")
            << c.name;
        EXPECT_EQ(probe(out, {"-select_streams", "v:0", "-show_entries", "stream=r_frame_rate"}),
                  std::string(c.rate_text) + "\n")
            << c.name;
        // The audio track ends with the last frame: last packet's start plus its length.
        const std::string packets =
            probe(out, {"-select_streams", "a:0", "-show_entries", "packet=pts_time,duration_time"});
        double last_start = 0.0;
        double last_length = 0.0;
        size_t pos = 0;
        for (int field = 0; pos < packets.size(); field++) {
            const size_t end = packets.find('\n', pos);
            const double v = atof(packets.substr(pos, end - pos).c_str());
            if (field % 2 == 0)
                last_start = v;
            else
                last_length = v;
            pos = end == std::string::npos ? packets.size() : end + 1;
        }
        const double expected = (double)c.frames * c.fps_den / c.fps_num;
        EXPECT_NEAR(last_start + last_length, expected, 0.05) << c.name;
    }
    std::filesystem::remove_all(dir);
}

TEST(Video, MissingFfmpegGivesMessageAndNoFile)
{
    const std::string dir = make_temp_dir();
    const std::string out = dir + "/clip.mkv";
    const std::string saved_path = getenv("PATH") ? getenv("PATH") : "";
    setenv("PATH", dir.c_str(), 1);
    VideoPipe video;
    testing::internal::CaptureStderr();
    const bool opened = video_open(video, out.c_str(), 64, 48, 30, 1, nullptr, 0, 1.0);
    const std::string err = testing::internal::GetCapturedStderr();
    setenv("PATH", saved_path.c_str(), 1);
    EXPECT_FALSE(opened);
    EXPECT_NE(err.find("zirn: ffmpeg not found"), std::string::npos) << err;
    EXPECT_FALSE(file_exists(out));
    std::filesystem::remove_all(dir);
}

TEST(Video, FfmpegFailureLeavesNothingUnderEitherName)
{
    // A size H.264 in yuv420p cannot take makes ffmpeg fail after it started.
    const std::string dir = make_temp_dir();
    const std::string out = dir + "/clip.mp4";
    const std::vector<int16_t> track = make_track();
    VideoPipe video;
    ASSERT_TRUE(video_open(video, out.c_str(), 63, 47, 30, 1, track.data(), (int64_t)track.size() / 2, 1.0));
    const std::string audio_path = video.audio_path;
    EXPECT_TRUE(file_exists(audio_path));
    for (int i = 0; i < 30; i++) {
        uint8_t* frame = video_next_frame(video);
        if (!frame) break;
        std::fill(frame, frame + 63 * 47 * 4, 128);
        video_queue_frame(video);
    }
    testing::internal::CaptureStderr();
    EXPECT_FALSE(video_close(video, true));
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("zirn: ffmpeg failed"), std::string::npos) << err;
    EXPECT_FALSE(file_exists(out));
    EXPECT_FALSE(file_exists(video.temp_path));
    EXPECT_FALSE(file_exists(audio_path));
    std::filesystem::remove_all(dir);
}

// A stand-in for ffmpeg, named ffmpeg in its own folder: a shell script
// whose body sees the output file (the last argument) as $out.
std::string make_stand_in(const std::string& dir, const std::string& body)
{
    const std::string folder = dir + "/bin";
    std::filesystem::create_directories(folder);
    const std::string path = folder + "/ffmpeg";
    std::ofstream(path) << "#!/bin/sh\nfor out; do :; done\n" << body << "\n";
    std::filesystem::permissions(path, std::filesystem::perms::owner_all);
    return folder;
}

std::vector<uint8_t> read_bytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The PATH for the duration of a test: the stand-in's folder first.
struct SearchPath {
    std::string saved = getenv("PATH") ? getenv("PATH") : "";
    explicit SearchPath(const std::string& first) { setenv("PATH", (first + ":" + saved).c_str(), 1); }
    ~SearchPath() { setenv("PATH", saved.c_str(), 1); }
};

// A pixel's byte that tells frame, row, column and channel apart.
uint8_t frame_byte(int frame, int row, int column, int channel)
{
    return (uint8_t)(frame * 37 + row * 11 + column * 5 + channel * 3);
}

// Full-size frames, so that one fills the pipe and the queue fills behind
// it while the stand-in sleeps: the renderer's side must wait for free slots
// (and wrap around them three times) without losing, repeating or reordering
// a frame, and each frame arrives as ffmpeg's raw frame: top row first, three
// bytes a pixel, the fourth byte of GL's pixel left out. Each frame is
// filled only after the one before was queued, so a frame handed back before
// it was written would show up as the later frame's bytes.
TEST(Video, WriterHandsOverEveryFrameWholeAndInOrder)
{
    const std::string dir = make_temp_dir();
    const SearchPath path(make_stand_in(dir, "sleep 0.4\ncat > \"$out\""));
    const int width = 640;
    const int height = 480;
    const int frames = 3 * VIDEO_QUEUE_FRAMES;
    const std::string out = dir + "/clip.mkv";
    VideoPipe video;
    ASSERT_TRUE(video_open(video, out.c_str(), width, height, 30, 1, nullptr, 0, 1.0));
    for (int i = 0; i < frames; i++) {
        uint8_t* frame = video_next_frame(video);
        ASSERT_NE(frame, nullptr) << "frame " << i;
        // GL's rows: the bottom one first.
        for (int y = 0; y < height; y++)
            for (int x = 0; x < width; x++)
                for (int c = 0; c < 4; c++)
                    frame[((size_t)(height - 1 - y) * width + x) * 4 + c] = c < 3 ? frame_byte(i, y, x, c) : 0x5A;
        video_queue_frame(video);
    }
    ASSERT_TRUE(video_close(video, true));
    const std::vector<uint8_t> got = read_bytes(out);
    ASSERT_EQ(got.size(), (size_t)width * height * 3 * frames);
    int wrong_bytes = 0;
    int first_wrong = -1;
    for (int i = 0; i < frames; i++)
        for (int y = 0; y < height; y++)
            for (int x = 0; x < width; x++)
                for (int c = 0; c < 3; c++)
                    if (got[(((size_t)i * height + y) * width + x) * 3 + c] != frame_byte(i, y, x, c)) {
                        if (first_wrong < 0) first_wrong = i;
                        wrong_bytes++;
                    }
    EXPECT_EQ(wrong_bytes, 0) << "first in frame " << first_wrong;
    std::filesystem::remove_all(dir);
}

// ffmpeg giving up in the middle of a video: the renderer's side learns of it
// within a queue's length, closing reports it in one line, and no file stays
// under either name, whether ffmpeg said it failed or not.
TEST(Video, EncoderGivingUpMidwayFailsAndLeavesNothing)
{
    struct Case {
        const char* name;
        const char* body;     // reads two 640x480 frames, then ends
        const char* message;  // what closing says
    };
    const Case cases[] = {
        {"fails", "head -c 1843200 > \"$out\"\necho 'stand-in: gave up' >&2\nexit 1",
         "zirn: ffmpeg failed (exit status 1): stand-in: gave up"},
        {"ends as if done", "head -c 1843200 > \"$out\"\nexit 0", "zirn: ffmpeg stopped reading frames before the end"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string dir = make_temp_dir();
        const SearchPath path(make_stand_in(dir, c.body));
        const std::string out = dir + "/clip.mp4";
        VideoPipe video;
        ASSERT_TRUE(video_open(video, out.c_str(), 640, 480, 30, 1, nullptr, 0, 1.0));
        const std::string temp_path = video.temp_path;
        // Two frames taken, one in the pipe, one being written, the queue full:
        // a few more and the queue must say no.
        int accepted = 0;
        while (accepted < 40) {
            uint8_t* frame = video_next_frame(video);
            if (!frame) break;
            std::fill(frame, frame + 640 * 480 * 4, 200);
            video_queue_frame(video);
            accepted++;
        }
        EXPECT_GE(accepted, 2);
        EXPECT_LE(accepted, 4 + VIDEO_QUEUE_FRAMES);
        EXPECT_EQ(video_next_frame(video), nullptr) << "a failure must stay a failure";
        testing::internal::CaptureStderr();
        EXPECT_FALSE(video_close(video, true));
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_NE(err.find(c.message), std::string::npos) << err;
        EXPECT_FALSE(file_exists(out));
        EXPECT_FALSE(file_exists(temp_path));
        std::filesystem::remove_all(dir);
    }
}

// ffmpeg that never reads its input (waiting on something that never
// comes): a quit signal ends the wait for a free frame, ffmpeg and the video
// within a second, and nothing is left, neither the video nor its audio.
TEST(Video, QuitWhileFfmpegTakesNoFrameEndsItWithinASecond)
{
    const std::string dir = make_temp_dir();
    const SearchPath path(make_stand_in(dir, "exec sleep 600"));
    const std::string out = dir + "/clip.mkv";
    const std::vector<int16_t> track = make_track();
    VideoPipe video;
    ASSERT_TRUE(video_open(video, out.c_str(), 640, 480, 30, 1, track.data(), (int64_t)track.size() / 2, 1.0));
    const std::string temp_path = video.temp_path;
    const std::string audio_path = video.audio_path;
    const long pid = (long)video.child.process;
    std::thread quit([] {
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        quit_requested.fetch_add(1);
    });
    int accepted = 0;
    for (; accepted < 100; accepted++) {
        uint8_t* frame = video_next_frame(video);
        if (!frame) break;
        std::fill(frame, frame + 640 * 480 * 4, 50);
        video_queue_frame(video);
    }
    const auto asked = std::chrono::steady_clock::now();
    quit.join();
    EXPECT_LT(accepted, 100) << "the renderer's side never waited";
    // The render was cut short: it asks to keep what it has.
    EXPECT_FALSE(video_close(video, true));
    const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - asked).count();
    quit_requested.store(0);
    EXPECT_TRUE(video_ended_by_quit);
    EXPECT_LT(took, 1.0 + VIDEO_QUIT_GRACE_S);
    EXPECT_FALSE(file_exists(out));
    EXPECT_FALSE(file_exists(temp_path));
    EXPECT_FALSE(file_exists(audio_path));
    EXPECT_NE(kill((pid_t)pid, 0), 0) << "ffmpeg is still there";
    std::filesystem::remove_all(dir);
}

// The audio ffmpeg gets: the samples as given, in a WAV file ffmpeg decodes
// back to the same samples, created new (never through a link).
TEST(Video, AudioGoesToFfmpegAsTheSamplesGiven)
{
    const std::string dir = make_temp_dir();
    const std::vector<int16_t> track = make_track();
    const std::string wav = dir + "/audio.wav";
    ASSERT_TRUE(write_audio_wav(wav, track.data(), (int64_t)track.size() / 2));
    ProcessOptions o;
    const ProcessResult r = run_process(
        "/usr/bin/ffmpeg", {"-v", "error", "-i", wav, "-f", "s16le", "-c:a", "pcm_s16le", dir + "/back.raw"}, o);
    ASSERT_EQ(r.exit_code, 0) << r.err;
    std::ifstream in(dir + "/back.raw", std::ios::binary);
    const std::vector<char> back((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_EQ(back.size(), track.size() * 2);
    EXPECT_EQ(memcmp(back.data(), track.data(), back.size()), 0);
    ASSERT_EQ(symlink(wav.c_str(), (dir + "/link.wav").c_str()), 0);
    EXPECT_FALSE(write_audio_wav(dir + "/link.wav", track.data(), 10));
    std::filesystem::remove_all(dir);
}

// The names left in a folder.
std::vector<std::string> entries_of(const std::string& dir)
{
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(dir)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// With the trial first, a video ffmpeg can never make (here a size H.264 in
// yuv420p cannot take, which without the trial fails only once frames come:
// FfmpegFailureLeavesNothingUnderEitherName) is refused by the open itself,
// naming the file, the settings and ffmpeg's reason, and leaves nothing; one
// it can make opens as before and the trial's frame is not in it.
TEST(Video, TrialEncodeRefusesAtOpenWhatCanNeverBeMade)
{
    const std::vector<int16_t> track = make_track();
    struct Case {
        const char* name;
        int width;
        int height;
        bool lossless;
        bool audio;
        const char* refusal;  // null: the video is made
    };
    const Case cases[] = {
        {"odd.mp4", 63, 47, false, true, "(H.264 at 63x47, with the track's audio): "},
        {"odd.mkv", 64, 47, false, false, "(H.264 at 64x47, without audio): "},
        {"odd-lossless.mkv", 63, 47, true, true, nullptr},
        {"even.mp4", 64, 48, false, true, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string dir = make_temp_dir();
        const std::string out = dir + "/" + c.name;
        VideoSettings settings;
        settings.width = c.width;
        settings.height = c.height;
        settings.fps_num = 30;
        settings.lossless = c.lossless;
        settings.audio = c.audio ? track.data() : nullptr;
        settings.audio_frames = c.audio ? (int64_t)track.size() / 2 : 0;
        settings.duration_s = 0.1;
        settings.trial_first = true;
        VideoPipe video;
        testing::internal::CaptureStderr();
        const bool opened = video_open_with(video, out.c_str(), settings);
        const std::string err = testing::internal::GetCapturedStderr();
        if (c.refusal) {
            EXPECT_FALSE(opened);
            EXPECT_NE(err.find("zirn: ffmpeg cannot make " + out + " " + c.refusal), std::string::npos) << err;
            EXPECT_NE(err.find("; no frame was drawn"), std::string::npos) << err;
            EXPECT_TRUE(entries_of(dir).empty()) << entries_of(dir)[0];
            EXPECT_FALSE(video_ended_by_quit);
            std::filesystem::remove_all(dir);
            continue;
        }
        ASSERT_TRUE(opened) << err;
        for (int i = 0; i < 3; i++) {
            uint8_t* frame = video_next_frame(video);
            ASSERT_NE(frame, nullptr);
            std::fill(frame, frame + (size_t)c.width * c.height * 4, 200);
            video_queue_frame(video);
        }
        ASSERT_TRUE(video_close(video, true));
        EXPECT_EQ(entries_of(dir), std::vector<std::string>{c.name});
        EXPECT_EQ(probe(out, {"-select_streams", "v:0", "-count_frames", "-show_entries",
                              "stream=width,height,nb_read_frames"}),
                  std::to_string(c.width) + "\n" + std::to_string(c.height) + "\n3\n");
        std::filesystem::remove_all(dir);
    }
}

// ffmpeg that never reads nor ends during the trial: a quit signal ends it
// and the open at once, whether the trial's frame fitted into the pipe (the
// trial then waits for ffmpeg to end) or not (the write waits), and nothing
// is left.
TEST(Video, QuitDuringTheTrialEndsItAtOnce)
{
    const std::vector<int16_t> track = make_track();
    const int sizes[][2] = {{64, 48}, {1600, 1200}};
    for (const auto& size : sizes) {
        SCOPED_TRACE(size[0]);
        const std::string dir = make_temp_dir();
        {
            const SearchPath path(make_stand_in(dir, "exec sleep 600"));
            VideoSettings settings;
            settings.width = size[0];
            settings.height = size[1];
            settings.audio = track.data();
            settings.audio_frames = (int64_t)track.size() / 2;
            settings.duration_s = 1.0;
            settings.trial_first = true;
            std::chrono::steady_clock::time_point asked;
            std::thread quit([&asked] {
                std::this_thread::sleep_for(std::chrono::milliseconds(500));
                asked = std::chrono::steady_clock::now();
                quit_requested.fetch_add(1);
            });
            VideoPipe video;
            testing::internal::CaptureStderr();
            const bool opened = video_open_with(video, (dir + "/clip.mkv").c_str(), settings);
            const auto ended = std::chrono::steady_clock::now();
            quit.join();
            const std::string err = testing::internal::GetCapturedStderr();
            const double took = std::chrono::duration<double>(ended - asked).count();
            quit_requested.store(0);
            EXPECT_FALSE(opened);
            EXPECT_TRUE(video_ended_by_quit);
            EXPECT_EQ(err, "");
            EXPECT_LT(took, 2.0);
        }
        // The stand-in's folder alone.
        EXPECT_EQ(entries_of(dir), std::vector<std::string>{"bin"});
        std::filesystem::remove_all(dir);
    }
}

TEST(Video, OnlyMp4AndMkvAreVideos)
{
    EXPECT_STREQ(video_container("a/b.mp4"), "mp4");
    EXPECT_STREQ(video_container("B.MKV"), "matroska");
    EXPECT_EQ(video_container("frames"), nullptr);
    EXPECT_EQ(video_container("x.avi"), nullptr);
    EXPECT_EQ(video_container(".mp4"), nullptr);
}

}  // namespace
