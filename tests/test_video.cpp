// Video capture through the ffmpeg program: what ffprobe finds in the file,
// what happens when ffmpeg is missing or fails, and (through a stand-in
// program that keeps the bytes it is given) that the writing thread hands
// over every frame whole, in order and the right way up.
#include "capture/capture.h"
#include "tests/process.h"

#include <gtest/gtest.h>
#include <algorithm>
#include <cstdlib>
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

// A short tone the tests mux as the track.
std::string make_track(const std::string& dir)
{
    const std::string track = dir + "/track.mp3";
    ProcessResult r = run_process("/usr/bin/ffmpeg", {"-v", "error", "-f", "lavfi", "-i",
                                                      "sine=frequency=440:duration=4:sample_rate=44100", "-ac", "2",
                                                      "-c:a", "libmp3lame", "-b:a", "128k", "-y", track});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    return track;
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
    const std::string track = make_track(dir);
    const VideoCase cases[] = {
        {"clip.mkv", 64, 48, 30, 1, 12, "30/1"},
        {"clip.mp4", 96, 72, 60000, 1001, 9, "60000/1001"},
    };
    for (const VideoCase& c : cases) {
        const std::string out = dir + "/" + c.name;
        VideoPipe video;
        ASSERT_TRUE(video_open(video, out.c_str(), c.width, c.height, c.fps_num, c.fps_den, 0.5,
                               (double)c.frames * c.fps_den / c.fps_num, track.c_str()));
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
    const bool opened = video_open(video, out.c_str(), 64, 48, 30, 1, 0.0, 1.0, "/nonexistent.mp3");
    const std::string err = testing::internal::GetCapturedStderr();
    setenv("PATH", saved_path.c_str(), 1);
    EXPECT_FALSE(opened);
    EXPECT_NE(err.find("zirn: ffmpeg not found"), std::string::npos) << err;
    EXPECT_FALSE(file_exists(out));
    std::filesystem::remove_all(dir);
}

TEST(Video, FfmpegFailureLeavesNothingUnderEitherName)
{
    // A track that does not exist makes ffmpeg fail after it started.
    const std::string dir = make_temp_dir();
    const std::string out = dir + "/clip.mp4";
    VideoPipe video;
    ASSERT_TRUE(video_open(video, out.c_str(), 64, 48, 30, 1, 0.0, 1.0, (dir + "/missing.mp3").c_str()));
    for (int i = 0; i < 30; i++) {
        uint8_t* frame = video_next_frame(video);
        if (!frame) break;
        std::fill(frame, frame + 64 * 48 * 4, 128);
        video_queue_frame(video);
    }
    testing::internal::CaptureStderr();
    EXPECT_FALSE(video_close(video, true));
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("zirn: ffmpeg failed"), std::string::npos) << err;
    EXPECT_FALSE(file_exists(out));
    EXPECT_FALSE(file_exists(video.temp_path));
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
    ASSERT_TRUE(video_open(video, out.c_str(), width, height, 30, 1, 0.0, 1.0, "/nonexistent.mp3"));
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
        ASSERT_TRUE(video_open(video, out.c_str(), 640, 480, 30, 1, 0.0, 1.0, "/nonexistent.mp3"));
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

TEST(Video, OnlyMp4AndMkvAreVideos)
{
    EXPECT_STREQ(video_container("a/b.mp4"), "mp4");
    EXPECT_STREQ(video_container("B.MKV"), "matroska");
    EXPECT_EQ(video_container("frames"), nullptr);
    EXPECT_EQ(video_container("x.avi"), nullptr);
    EXPECT_EQ(video_container(".mp4"), nullptr);
}

}  // namespace
