// Video capture: raw frames piped to the ffmpeg program, encoded H.264 and
// muxed with the matching span of the track's decoded samples (handed over
// as a temporary WAV file: a track read from a pipe cannot be read again,
// and ffmpeg would decode a file otherwise than we did), written under a temporary name
// and renamed into place only when everything succeeded. A thread of its own
// writes the frames into the pipe, so the renderer draws the next frame while
// ffmpeg takes in the last one instead of waiting on a full pipe.
#include "capture/capture.h"
#include "platform/platform.h"  // child programs, files

#include <atomic>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>  // whether a video's name is taken
#include <string>
#include <vector>

// Whether the name ends in the suffix, letters compared without case.
static bool ends_with_nocase(const char* name, size_t n, const char* suffix)
{
    const size_t k = strlen(suffix);
    if (n <= k) return false;
    for (size_t i = 0; i < k; i++)
        if (tolower((unsigned char)name[n - k + i]) != tolower((unsigned char)suffix[i])) return false;
    return true;
}

// Which container a file name asks for: "mp4", "matroska" or null.
const char* video_container(const char* path)
{
    const size_t n = strlen(path);
    if (ends_with_nocase(path, n, ".mp4")) return "mp4";
    if (ends_with_nocase(path, n, ".mkv")) return "matroska";
    return nullptr;
}

std::string temporary_name(const std::string& final_path)
{
    const size_t slash = final_path.find_last_of("/\\");
    const std::string folder = slash == std::string::npos ? "" : final_path.substr(0, slash + 1);
    const std::string base = slash == std::string::npos ? final_path : final_path.substr(slash + 1);
    return folder + "." + base + "." + std::to_string(current_process_id()) + ".part";
}

bool video_name_free(const std::string& path, bool replace)
{
    std::error_code ignored;
    if (replace || !std::filesystem::exists(std::filesystem::symlink_status(path, ignored))) return true;
    fprintf(stderr, "zirn: %s already exists; give --overwrite to write over it\n", printable_text(path).c_str());
    return false;
}

bool video_take_name(const std::string& temp_path, const std::string& final_path, bool replace)
{
    const char* temp = temp_path.c_str();
    const char* final_name = final_path.c_str();
    if (replace ? replace_file(temp, final_name) : rename_new_file(temp, final_name)) return true;
    const int reason = errno;
    if (reason == EEXIST && !replace)
        fprintf(stderr, "zirn: %s appeared while the video was made; give --overwrite to write over it\n",
                printable_text(final_path).c_str());
    else
        fprintf(stderr, "zirn: cannot rename %s to %s: %s\n", printable_text(temp_path).c_str(),
                printable_text(final_path).c_str(), strerror(reason));
    return false;
}

bool video_ended_by_quit = false;

static void put_le(std::vector<uint8_t>& out, uint32_t v, int bytes)
{
    for (int i = 0; i < bytes; i++) out.push_back((uint8_t)(v >> (8 * i)));
}

bool write_audio_wav(const std::string& path, const int16_t* stereo, int64_t frames)
{
    // A WAV's sizes are 32-bit: an hour of the track (635 MB) fits.
    const uint64_t data_bytes = (uint64_t)(frames > 0 ? frames : 0) * 4u;
    if (data_bytes > 0xFFFFFFFFull - 36u) {
        errno = EFBIG;
        return false;
    }
    std::vector<uint8_t> header;
    header.insert(header.end(), {'R', 'I', 'F', 'F'});
    put_le(header, (uint32_t)(36u + data_bytes), 4);
    header.insert(header.end(), {'W', 'A', 'V', 'E', 'f', 'm', 't', ' '});
    put_le(header, 16, 4);
    put_le(header, 1, 2);  // PCM
    put_le(header, 2, 2);  // stereo
    put_le(header, SOUND_MIX_RATE, 4);
    put_le(header, SOUND_MIX_RATE * 4, 4);
    put_le(header, 4, 2);
    put_le(header, 16, 2);
    header.insert(header.end(), {'d', 'a', 't', 'a'});
    put_le(header, (uint32_t)data_bytes, 4);
    // "x": created new, never through a link or over a file.
    FILE* f = fopen(path.c_str(), "wbx");
    if (!f) return false;
    bool ok = fwrite(header.data(), 1, header.size(), f) == header.size();
    // The samples are little-endian on every platform the program builds for.
    ok = ok && (data_bytes == 0 || fwrite(stereo, 1, (size_t)data_bytes, f) == (size_t)data_bytes);
    ok = fclose(f) == 0 && ok;
    if (!ok) {
        const int cause = errno;
        remove(path.c_str());
        errno = cause;
    }
    return ok;
}

bool make_temporary_video(const std::string& temp_path, const std::string& final_path)
{
    std::error_code error;
    if (std::filesystem::is_directory(final_path, error)) {
        fprintf(stderr, "zirn: %s is a folder; a video cannot take its name\n", printable_text(final_path).c_str());
        return false;
    }
    // A file of this name is an earlier process's with our process id, left
    // by a kill that could not be answered: ours to replace.
    remove(temp_path.c_str());
    FILE* f = fopen(temp_path.c_str(), "wbx");
    if (f && fclose(f) == 0) return true;
    const int reason = errno;
    if (f) remove(temp_path.c_str());
    const size_t slash = final_path.find_last_of("/\\");
    const std::string folder = slash == std::string::npos ? "." : final_path.substr(0, slash == 0 ? 1 : slash);
    fprintf(stderr, "zirn: cannot write %s in the folder %s: %s\n", printable_text(final_path).c_str(),
            printable_text(folder).c_str(), strerror(reason));
    return false;
}

static std::string format_seconds(double seconds)
{
    char text[64] = {0};
    snprintf(text, sizeof text, "%.6f", seconds);
    return text;
}

std::string last_log_line(const std::string& log_path)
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

struct VideoWriter {
    std::mutex lock;                  // guards everything below but the frames' bytes
    std::condition_variable changed;  // a frame queued or sent, a failure, the end
    // VIDEO_QUEUE_FRAMES frames of four bytes a pixel, bottom row first, used
    // in turn. The bytes of a queued frame belong to the writing thread, those
    // of the free ones to the caller of video_next_frame.
    std::vector<std::vector<uint8_t>> slots;
    // The frame being written as ffmpeg takes it: three bytes a pixel, top
    // row first (writing thread only).
    std::vector<uint8_t> raw;
    size_t next_sent = 0;   // the slot the thread writes next
    size_t queued = 0;      // slots filled and not yet written whole
    bool ending = false;    // no more frames come; the thread stops when the queue is empty
    bool dropping = false;  // the queue is given up: the thread stops after the frame it writes
    bool failed = false;    // a write failed: ffmpeg ended or stopped reading
    bool finished = false;  // the thread has returned
    uint64_t sent = 0;      // frames written whole, to see ffmpeg take them
    std::thread thread;
};

// GL's rows (bottom first, four bytes a pixel) into ffmpeg's raw frame (top
// first, red, green, blue).
static void to_raw_frame(const uint8_t* rgba, int width, int height, uint8_t* rgb)
{
    for (int y = 0; y < height; y++) {
        const uint8_t* from = rgba + (size_t)(height - 1 - y) * (size_t)width * 4u;
        uint8_t* to = rgb + (size_t)y * (size_t)width * 3u;
        for (int x = 0; x < width; x++, from += 4, to += 3) {
            to[0] = from[0];
            to[1] = from[1];
            to[2] = from[2];
        }
    }
}

// The writing thread: queued frames into the pipe, oldest first, until the
// end, a failure or the queue being given up. Converting and writing happen
// without the lock held; the slot stays queued until written whole.
static void write_frames(VideoPipe* video)
{
    VideoWriter& w = *video->writer;
    std::unique_lock<std::mutex> hold(w.lock);
    struct Finish {
        VideoWriter& w;
        ~Finish()
        {
            w.finished = true;
            w.changed.notify_all();
        }
    } finish{w};
    for (;;) {
        w.changed.wait(hold, [&w] { return w.queued > 0 || w.ending || w.dropping; });
        if (w.dropping || w.queued == 0) return;
        const uint8_t* frame = w.slots[w.next_sent].data();
        hold.unlock();
        to_raw_frame(frame, video->width, video->height, w.raw.data());
        const bool ok = write_to_child(video->child, w.raw.data(), w.raw.size());
        hold.lock();
        if (!ok) {
            w.failed = true;
            w.queued = 0;
            w.changed.notify_all();
            return;
        }
        w.next_sent = (w.next_sent + 1) % w.slots.size();
        w.queued--;
        w.sent++;
        w.changed.notify_all();
    }
}

static void start_writer(VideoPipe& video)
{
    video.writer = new VideoWriter();
    VideoWriter& w = *video.writer;
    const size_t pixels = (size_t)video.width * (size_t)video.height;
    w.slots.assign(VIDEO_QUEUE_FRAMES, std::vector<uint8_t>(pixels * 4u));
    w.raw.resize(pixels * 3u);
    w.thread = std::thread(write_frames, &video);
}

std::vector<std::string> video_codec_args(bool lossless)
{
    // FFV1 keeps every pixel: the frames decode to what was drawn. Otherwise
    // fine lines and flat dark areas: a low CRF keeps them clean. The
    // veryfast preset costs a third of medium's processor time per frame,
    // which the renderer needs more, for a file of about the same size here.
    if (lossless) return {"-c:v", "ffv1", "-level", "3", "-pix_fmt", "bgr0"};
    return {"-c:v", "libx264", "-preset", "veryfast", "-crf", "17", "-pix_fmt", "yuv420p"};
}

const char* const VIDEO_AUDIO_ARGS[] = {"-c:a", "aac", "-b:a", "192k"};

bool video_open(VideoPipe& video, const char* path, int width, int height, int64_t fps_num, int64_t fps_den,
                const int16_t* audio, int64_t audio_frames, double duration_s)
{
    VideoSettings settings;
    settings.width = width;
    settings.height = height;
    settings.fps_num = fps_num;
    settings.fps_den = fps_den;
    settings.audio = audio;
    settings.audio_frames = audio_frames;
    settings.duration_s = duration_s;
    return video_open_with(video, path, settings);
}

// The trial encode: one black frame, and the audio over its length, through
// ffmpeg with the video's own arguments into the video's temporary file.
// The samples are 16-bit whole numbers, which the audio encoder takes
// whatever they are: what can fail is opening the encoders and the container
// with these settings, and that shows on the first frame as on the last.
// Bounded by quit signals. False with ffmpeg's reason in why.
static bool try_encoding(const std::vector<std::string>& args, const VideoSettings& settings,
                         const std::string& log_path, std::string& why)
{
    ChildProgram child;
    if (!start_child(child, args, log_path.c_str(), why)) return false;
    const std::vector<uint8_t> black((size_t)settings.width * (size_t)settings.height * 3u, 0);
    // Written from a thread of its own: a frame larger than the pipe waits
    // for ffmpeg to read, and a quit signal must still end the wait.
    std::atomic<bool> written{false};
    std::thread writer([&] {
        write_to_child(child, black.data(), black.size());
        written = true;
    });
    bool killed = false;
    while (!written.load()) {
        if (quit_requested.load() != 0 && !killed) {
            kill_child(child);
            killed = true;
        }
        sleep_ms(10);
    }
    writer.join();
    int signal_number = 0;
    const int status = wait_for_child(child, &signal_number);
    if (status == 0 && !killed) return true;
    if (killed || status == CHILD_ENDED_BY_QUIT) {
        video_ended_by_quit = true;
        why = "interrupted";
        return false;
    }
    why = printable_text(last_log_line(log_path));
    if (why.empty()) why = status > 0 ? "exit status " + std::to_string(status) : "ended by a signal";
    return false;
}

// ffmpeg's arguments for a video of the settings lasting duration_s.
static std::vector<std::string> ffmpeg_args(const VideoSettings& settings, const char* container,
                                            const VideoPipe& video, double duration_s)
{
    // Arguments go to ffmpeg as a list, never through a shell: file names are data.
    const std::string size = std::to_string(settings.width) + "x" + std::to_string(settings.height);
    const std::string rate =
        std::to_string((long long)settings.fps_num) + "/" + std::to_string((long long)settings.fps_den);
    std::vector<std::string> args = {"ffmpeg",     "-hide_banner", "-nostdin", "-loglevel", "error", "-y",
                                     "-f",         "rawvideo",     "-pix_fmt", "rgb24",     "-s",    size,
                                     "-framerate", rate,           "-i",       "pipe:0"};
    if (settings.audio)
        args.insert(args.end(), {"-f", "wav", "-i", video.audio_path, "-map", "0:v:0", "-map", "1:a:0"});
    const std::vector<std::string> codec = video_codec_args(settings.lossless);
    args.insert(args.end(), codec.begin(), codec.end());
    if (settings.audio) {
        args.insert(args.end(), std::begin(VIDEO_AUDIO_ARGS), std::end(VIDEO_AUDIO_ARGS));
        // The picture sets the length: a render stopped early still has sound and picture in step.
        args.insert(args.end(), {"-t", format_seconds(duration_s), "-shortest"});
    }
    for (const auto& tag : settings.tags) {
        args.push_back("-metadata");
        args.push_back(tag.first + "=" + tag.second);
    }
    args.insert(args.end(), {"-f", container});
    if (strcmp(container, "mp4") == 0) {
        // Our own tags are kept only when asked for.
        args.push_back("-movflags");
        args.push_back(settings.tags.empty() ? "+faststart" : "+faststart+use_metadata_tags");
    }
    args.push_back(video.temp_path);
    return args;
}

bool video_open_with(VideoPipe& video, const char* path, const VideoSettings& settings)
{
    video_ended_by_quit = false;
    video = VideoPipe();
    const char* container = video_container(path);
    if (!container) {
        fprintf(stderr, "zirn: %s: a video file must end in .mp4 or .mkv\n", printable_text(path).c_str());
        return false;
    }
    if (settings.lossless && strcmp(container, "matroska") != 0) {
        fprintf(stderr, "zirn: %s: a lossless video goes in a .mkv file\n", path);
        return false;
    }
    video.final_path = path;
    video.replace = settings.replace;
    video.temp_path = temporary_name(video.final_path);
    // Everything that could fail at the end is tried first: the folder takes
    // the video's file, and the audio is written whole.
    if (!make_temporary_video(video.temp_path, video.final_path)) return false;
    if (settings.audio) {
        video.audio_path = video.temp_path + ".wav";
        remove(video.audio_path.c_str());
        if (!write_audio_wav(video.audio_path, settings.audio, settings.audio_frames)) {
            fprintf(stderr, "zirn: cannot write the audio for %s beside it: %s\n",
                    printable_text(video.final_path).c_str(), strerror(errno));
            remove(video.temp_path.c_str());
            video.audio_path.clear();
            return false;
        }
    }
    if (!make_temporary_file("zirn-ffmpeg-", video.log_path)) {
        fprintf(stderr, "zirn: cannot create a log file for ffmpeg: %s\n", strerror(errno));
        remove(video.temp_path.c_str());
        if (!video.audio_path.empty()) remove(video.audio_path.c_str());
        return false;
    }

    std::string why;
    // The encoders and the container tried on one frame before the first is
    // drawn: a video that can never be made fails now, not after every frame.
    if (settings.trial_first &&
        !try_encoding(ffmpeg_args(settings, container, video, (double)settings.fps_den / (double)settings.fps_num),
                      settings, video.log_path, why) &&
        why.rfind("not found", 0) != 0) {
        if (!video_ended_by_quit)
            fprintf(stderr, "zirn: ffmpeg cannot make %s (%s at %dx%d, %s): %s; no frame was drawn\n",
                    printable_text(video.final_path).c_str(), settings.lossless ? "FFV1" : "H.264", settings.width,
                    settings.height, settings.audio ? "with the track's audio" : "without audio", why.c_str());
        remove(video.log_path.c_str());
        remove(video.temp_path.c_str());
        if (!video.audio_path.empty()) remove(video.audio_path.c_str());
        return false;
    }
    const std::vector<std::string> args = ffmpeg_args(settings, container, video, settings.duration_s);
    if (!start_child(video.child, args, video.log_path.c_str(), why)) {
        remove(video.log_path.c_str());
        remove(video.temp_path.c_str());
        if (!video.audio_path.empty()) remove(video.audio_path.c_str());
        if (why.rfind("not found", 0) == 0)
            fprintf(stderr, "zirn: ffmpeg not found: install ffmpeg to render videos\n");
        else
            fprintf(stderr, "zirn: cannot start ffmpeg: %s\n", why.c_str());
        return false;
    }
    video.width = settings.width;
    video.height = settings.height;
    start_writer(video);
    return true;
}

uint8_t* video_next_frame(VideoPipe& video)
{
    if (!video.writer) return nullptr;
    VideoWriter& w = *video.writer;
    std::unique_lock<std::mutex> hold(w.lock);
    // A quit signal ends the wait for ffmpeg to take a frame: it may never.
    while (!(w.queued < w.slots.size() || w.failed))
        if (!w.changed.wait_for(hold, std::chrono::milliseconds(20),
                                [&w] { return w.queued < w.slots.size() || w.failed; }) &&
            quit_requested.load() != 0)
            return nullptr;
    if (w.failed || w.ending || w.dropping) return nullptr;
    return w.slots[(w.next_sent + w.queued) % w.slots.size()].data();
}

void video_queue_frame(VideoPipe& video)
{
    if (!video.writer) return;
    VideoWriter& w = *video.writer;
    std::lock_guard<std::mutex> hold(w.lock);
    // Only a frame video_next_frame gave can be queued: with a failure since,
    // it is dropped like any later one.
    if (w.failed || w.ending || w.dropping || w.queued == w.slots.size()) return;
    w.queued++;
    w.changed.notify_all();
}

// Stops the writing thread, after the queued frames when send_queued is set
// (otherwise after the frame it is writing), and frees it. A thread that
// waits on ffmpeg is freed by ending ffmpeg: at once without send_queued, and
// with it once quit_requested reaches give_up or, after a quit, ffmpeg has
// taken no frame for VIDEO_QUIT_GRACE_S. Returns whether every frame given
// was written whole.
static bool end_writer(VideoPipe& video, bool send_queued, int32_t give_up)
{
    if (!video.writer) return true;
    VideoWriter& w = *video.writer;
    if (!send_queued) kill_child(video.child);
    {
        std::unique_lock<std::mutex> hold(w.lock);
        w.ending = true;
        w.dropping = !send_queued;
        w.changed.notify_all();
        uint64_t sent = w.sent;
        auto last_taken = std::chrono::steady_clock::now();
        while (!w.finished) {
            w.changed.wait_for(hold, std::chrono::milliseconds(20));
            const auto now = std::chrono::steady_clock::now();
            if (w.sent != sent) {
                sent = w.sent;
                last_taken = now;
            }
            const int32_t quits = quit_requested.load();
            const bool stuck =
                quits > 0 && std::chrono::duration<double>(now - last_taken).count() > VIDEO_QUIT_GRACE_S;
            if (!w.finished && (quits >= give_up || stuck) && !video_ended_by_quit) {
                kill_child(video.child);
                video_ended_by_quit = true;
            }
        }
    }
    w.thread.join();
    const bool all_sent = !w.failed && w.queued == 0;
    delete video.writer;
    video.writer = nullptr;
    return all_sent;
}

bool video_close(VideoPipe& video, bool keep)
{
    video_ended_by_quit = false;
    bool ok = keep;
    // A quit signal before this is the one that cut the video short: the
    // next one gives up on it. Otherwise the first one does.
    const int32_t quits = quit_requested.load();
    const int32_t give_up = keep && quits > 0 ? quits + 1 : 1;
    // Without keep the queued frames are not worth waiting for: ffmpeg is
    // ended, and its file goes.
    const bool all_sent = end_writer(video, keep, give_up);
    if (video.child.process != 0) {
        int signal_number = 0;
        const int status = wait_for_child(video.child, &signal_number, give_up);
        if (status == CHILD_ENDED_BY_QUIT) video_ended_by_quit = true;
        if (video_ended_by_quit) {
            ok = false;
        } else if (keep && status != 0) {
            const std::string why = last_log_line(video.log_path);
            if (status > 0)
                fprintf(stderr, "zirn: ffmpeg failed (exit status %d)%s%s\n", status, why.empty() ? "" : ": ",
                        printable_text(why).c_str());
            else
                fprintf(stderr, "zirn: ffmpeg was ended by signal %d\n", signal_number);
            ok = false;
        } else if (keep && !all_sent) {
            // ffmpeg succeeded without reading every frame: a video short of
            // frames is no success either.
            fprintf(stderr, "zirn: ffmpeg stopped reading frames before the end\n");
            ok = false;
        }
    } else if (video_ended_by_quit) {
        ok = false;
    }
    ok = ok && video_take_name(video.temp_path, video.final_path, video.replace);
    if (!ok) remove(video.temp_path.c_str());
    if (!video.audio_path.empty()) remove(video.audio_path.c_str());
    video.audio_path.clear();
    if (!video.log_path.empty()) remove(video.log_path.c_str());
    video.log_path.clear();
    return ok;
}
