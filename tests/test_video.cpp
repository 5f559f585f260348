// Video capture through the ffmpeg program: what ffprobe finds in the file,
// and what happens when ffmpeg is missing or fails.
#include "capture/capture.h"
#include "tests/process.h"

#include <gtest/gtest.h>
#include <cstdlib>
#include <filesystem>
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
                                                      "sine=frequency=440:duration=4:sample_rate=44100", "-ac",
                                                      "2", "-c:a", "libmp3lame", "-b:a", "128k", "-y", track});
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
        std::vector<uint8_t> frame((size_t)c.width * c.height * 3);
        for (int i = 0; i < c.frames; i++) {
            for (size_t k = 0; k < frame.size(); k++) frame[k] = (uint8_t)(k * 7 + i * 13);
            ASSERT_TRUE(video_write_frame(video, frame.data(), false));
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
            if (field % 2 == 0) last_start = v; else last_length = v;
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
    std::vector<uint8_t> frame(64 * 48 * 3, 128);
    for (int i = 0; i < 30 && video_write_frame(video, frame.data(), false); i++) {
    }
    testing::internal::CaptureStderr();
    EXPECT_FALSE(video_close(video, true));
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("zirn: ffmpeg failed"), std::string::npos) << err;
    EXPECT_FALSE(file_exists(out));
    EXPECT_FALSE(file_exists(video.temp_path));
    std::filesystem::remove_all(dir);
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
