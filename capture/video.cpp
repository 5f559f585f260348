// Video capture: raw frames piped to the ffmpeg program, encoded H.264 and
// muxed with the matching span of the track, written under a temporary name
// and renamed into place only when everything succeeded.
#include "capture/capture.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <spawn.h>
#include <string>
#include <strings.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

// Which container a file name asks for: "mp4", "matroska" or null.
const char* video_container(const char* path)
{
    const size_t n = strlen(path);
    if (n > 4 && strcasecmp(path + n - 4, ".mp4") == 0) return "mp4";
    if (n > 4 && strcasecmp(path + n - 4, ".mkv") == 0) return "matroska";
    return nullptr;
}

// Hidden file beside the final one, so the rename never crosses file systems.
static std::string temporary_name(const std::string& final_path)
{
    const size_t slash = final_path.rfind('/');
    const std::string folder = slash == std::string::npos ? "" : final_path.substr(0, slash + 1);
    const std::string base = slash == std::string::npos ? final_path : final_path.substr(slash + 1);
    return folder + "." + base + "." + std::to_string((long)getpid()) + ".part";
}

static std::string format_seconds(double seconds)
{
    char text[64] = {0};
    snprintf(text, sizeof text, "%.6f", seconds);
    return text;
}

// The last non-empty line ffmpeg wrote, for a one-line error message.
static std::string last_log_line(const std::string& log_path)
{
    std::string last;
    FILE* f = fopen(log_path.c_str(), "r");
    if (!f) return last;
    char line[1024];
    while (fgets(line, sizeof line, f)) {
        size_t n = strlen(line);
        while (n > 0 && (line[n - 1] == '\n' || line[n - 1] == '\r' || line[n - 1] == ' ')) line[--n] = 0;
        if (n > 0) last = line;
    }
    fclose(f);
    return last;
}

bool video_open(VideoPipe& video, const char* path, int width, int height, int64_t fps_num, int64_t fps_den,
                double audio_from_s, double duration_s, const char* audio_file)
{
    video = VideoPipe();
    const char* container = video_container(path);
    if (!container) {
        fprintf(stderr, "zirn: %s: a video file must end in .mp4 or .mkv\n", path);
        return false;
    }
    video.final_path = path;
    video.temp_path = temporary_name(video.final_path);
    char log_template[] = "/tmp/zirn-ffmpeg-XXXXXX";
    const int log_fd = mkstemp(log_template);
    if (log_fd < 0) {
        fprintf(stderr, "zirn: cannot create a log file for ffmpeg: %s\n", strerror(errno));
        return false;
    }
    video.log_path = log_template;

    int pipe_fds[2] = {-1, -1};
    if (pipe(pipe_fds) != 0) {
        fprintf(stderr, "zirn: cannot create a pipe to ffmpeg: %s\n", strerror(errno));
        close(log_fd);
        unlink(video.log_path.c_str());
        return false;
    }
    // Our end must not leak into the child, or ffmpeg never sees the end of its input.
    fcntl(pipe_fds[1], F_SETFD, FD_CLOEXEC);

    // Arguments go to ffmpeg as a list, never through a shell: file names are data.
    const std::string size = std::to_string(width) + "x" + std::to_string(height);
    const std::string rate = std::to_string((long long)fps_num) + "/" + std::to_string((long long)fps_den);
    std::vector<std::string> args = {
        "ffmpeg", "-hide_banner", "-nostdin", "-loglevel", "error", "-y",
        "-f", "rawvideo", "-pix_fmt", "rgb24", "-s", size, "-framerate", rate, "-i", "pipe:0",
        "-ss", format_seconds(audio_from_s), "-t", format_seconds(duration_s), "-i", audio_file,
        "-map", "0:v:0", "-map", "1:a:0",
        // Fine lines and flat dark areas: a low CRF keeps them clean. The
        // veryfast preset costs a third of medium's processor time per frame,
        // which the renderer needs more, for a file of about the same size here.
        "-c:v", "libx264", "-preset", "veryfast", "-crf", "17", "-pix_fmt", "yuv420p",
        "-c:a", "aac", "-b:a", "192k",
        // The picture sets the length: a render stopped early still has sound and picture in step.
        "-t", format_seconds(duration_s), "-shortest", "-f", container};
    if (strcmp(container, "mp4") == 0) {
        args.push_back("-movflags");
        args.push_back("+faststart");
    }
    args.push_back(video.temp_path);
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(&a[0]);
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipe_fds[0], 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, log_fd, 2);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    // Its own process group: Ctrl+C in the terminal reaches us, and we end ffmpeg in order.
    posix_spawnattr_setpgroup(&attributes, 0);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
    pid_t pid = 0;
    const int status = posix_spawnp(&pid, "ffmpeg", &actions, &attributes, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    close(pipe_fds[0]);
    close(log_fd);
    if (status != 0) {
        close(pipe_fds[1]);
        unlink(video.log_path.c_str());
        if (status == ENOENT)
            fprintf(stderr, "zirn: ffmpeg not found: install ffmpeg to render videos\n");
        else
            fprintf(stderr, "zirn: cannot start ffmpeg: %s\n", strerror(status));
        return false;
    }
    // A dead ffmpeg must show up as a failed write, not kill us.
    signal(SIGPIPE, SIG_IGN);
    video.pid = pid;
    video.fd = pipe_fds[1];
    video.width = width;
    video.height = height;
    return true;
}

bool video_write_frame(VideoPipe& video, const uint8_t* rgb_top_first)
{
    if (video.fd < 0) return false;
    const size_t total = (size_t)video.width * (size_t)video.height * 3u;
    size_t done = 0;
    while (done < total) {
        const ssize_t n = write(video.fd, rgb_top_first + done, total - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += (size_t)n;
    }
    return true;
}

bool video_close(VideoPipe& video, bool keep)
{
    if (video.fd >= 0) close(video.fd);
    video.fd = -1;
    bool ok = keep;
    if (video.pid > 0) {
        int status = 0;
        while (waitpid(video.pid, &status, 0) < 0 && errno == EINTR) {
        }
        video.pid = 0;
        if (keep && !(WIFEXITED(status) && WEXITSTATUS(status) == 0)) {
            const std::string why = last_log_line(video.log_path);
            if (WIFEXITED(status))
                fprintf(stderr, "zirn: ffmpeg failed (exit status %d)%s%s\n", WEXITSTATUS(status),
                        why.empty() ? "" : ": ", why.c_str());
            else
                fprintf(stderr, "zirn: ffmpeg was ended by signal %d\n", WTERMSIG(status));
            ok = false;
        }
    }
    if (ok && rename(video.temp_path.c_str(), video.final_path.c_str()) != 0) {
        fprintf(stderr, "zirn: cannot rename %s to %s: %s\n", video.temp_path.c_str(), video.final_path.c_str(),
                strerror(errno));
        ok = false;
    }
    if (!ok) unlink(video.temp_path.c_str());
    if (!video.log_path.empty()) unlink(video.log_path.c_str());
    video.log_path.clear();
    return ok;
}
