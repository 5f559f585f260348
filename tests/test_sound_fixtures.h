// Small MP3 tracks made for the sound and music tests: PCM written here,
// encoded by the ffmpeg command line (libmp3lame) into a temporary folder.
#pragma once

#include "tests/process.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>
#include <vector>

// Files made by the fixtures; removed, with their folder, when the program
// exits. Both records live on the heap and are never freed, so the exit
// handler below still finds them after the program's statics are gone.
inline std::vector<std::string>& fixture_files()
{
    static std::vector<std::string>* files = new std::vector<std::string>();
    return *files;
}

inline std::string& fixture_folder()
{
    static std::string* dir = new std::string();
    return *dir;
}

// The process that made the folder; a forked child (a death test) that exits
// must not remove its parent's files.
inline pid_t& fixture_owner()
{
    static pid_t owner = 0;
    return owner;
}

inline void remove_fixture_files()
{
    if (getpid() != fixture_owner()) return;
    for (const std::string& f : fixture_files()) remove(f.c_str());
    if (!fixture_folder().empty()) remove(fixture_folder().c_str());
}

// A folder for this program's files, made on first use.
inline const std::string& fixture_dir()
{
    std::string& dir = fixture_folder();
    if (dir.empty()) {
        char pattern[] = "/tmp/zirn_sound_XXXXXX";
        const char* made = mkdtemp(pattern);
        dir = made ? made : "";
        if (made) {
            fixture_owner() = getpid();
            atexit(remove_fixture_files);
        }
    }
    return dir;
}

// Interleaved stereo PCM at the given rate: a sine of the given peak (0..1).
inline std::vector<int16_t> sine_pcm(double hz, double seconds, double peak, int rate = 44100)
{
    const int64_t frames = (int64_t)(seconds * rate);
    std::vector<int16_t> pcm((size_t)frames * 2, 0);
    for (int64_t i = 0; i < frames; i++) {
        const int16_t v = (int16_t)std::lround(std::sin(2.0 * M_PI * hz * (double)i / rate) * peak * 32767.0);
        pcm[2 * i] = v;
        pcm[2 * i + 1] = v;
    }
    return pcm;
}

// Kick drums: a pitch sweep from 150 Hz down to 50 Hz decaying over about
// 80 ms, peaking at peak_db dBFS, starting at the given times in seconds.
inline std::vector<int16_t> kicks_pcm(const std::vector<double>& starts, double seconds, double peak_db)
{
    const int rate = 44100;
    const int64_t frames = (int64_t)(seconds * rate);
    std::vector<double> mix((size_t)frames, 0.0);
    const int kick_frames = rate / 4;
    std::vector<double> kick((size_t)kick_frames, 0.0);
    double phase = 0.0;
    double loudest = 0.0;
    for (int i = 0; i < kick_frames; i++) {
        const double t = (double)i / rate;
        phase += 2.0 * M_PI * (50.0 + 100.0 * std::exp(-t / 0.03)) / rate;
        kick[(size_t)i] = std::sin(phase) * std::exp(-t / 0.08);
        loudest = std::fmax(loudest, std::fabs(kick[(size_t)i]));
    }
    const double peak = std::pow(10.0, peak_db / 20.0) / loudest;
    for (double start : starts) {
        const int64_t at = (int64_t)std::llround(start * rate);
        for (int i = 0; i < kick_frames && at + i < frames; i++) mix[(size_t)(at + i)] += kick[(size_t)i] * peak;
    }
    std::vector<int16_t> pcm((size_t)frames * 2, 0);
    for (int64_t i = 0; i < frames; i++) {
        const double v = std::fmax(-1.0, std::fmin(1.0, mix[(size_t)i]));
        pcm[2 * i] = pcm[2 * i + 1] = (int16_t)std::lround(v * 32767.0);
    }
    return pcm;
}

// Encodes 44.1 kHz stereo PCM with the given ffmpeg codec arguments to
// fixture_dir()/name and returns the path, or "" when ffmpeg is missing or
// failed (or took longer than timeout_s seconds).
inline std::string encode_pcm(const std::vector<int16_t>& pcm, const std::string& name,
                              const std::vector<std::string>& codec, double timeout_s = 60.0, int rate = 44100,
                              int channels = 2)
{
    const std::string raw = fixture_dir() + "/" + name + ".raw";
    const std::string out = fixture_dir() + "/" + name;
    FILE* file = fopen(raw.c_str(), "wb");
    if (!file) return "";
    fwrite(pcm.data(), sizeof(int16_t), pcm.size(), file);
    fclose(file);
    std::vector<std::string> args = {
        "-hide_banner",           "-loglevel", "error", "-y", "-f", "s16le", "-ar", std::to_string(rate), "-ac",
        std::to_string(channels), "-i",        raw};
    args.insert(args.end(), codec.begin(), codec.end());
    args.push_back(out);
    ProcessOptions options;
    options.timeout_s = timeout_s;
    const ProcessResult r = run_process("/usr/bin/ffmpeg", args, options);
    remove(raw.c_str());
    fixture_files().push_back(out);
    return r.exit_code == 0 ? out : "";
}

// Encodes PCM (interleaved, the given channels and rate) to fixture_dir()/name
// as a 192 kbit/s MP3 and returns the path, or "" when ffmpeg is missing or failed.
inline std::string encode_mp3(const std::vector<int16_t>& pcm, const std::string& name, int rate = 44100,
                              int channels = 2)
{
    return encode_pcm(pcm, name, {"-c:a", "libmp3lame", "-b:a", "192k"}, 60.0, rate, channels);
}

// Reads a whole file into memory.
inline std::vector<char> read_file_bytes(const std::string& path)
{
    std::vector<char> bytes;
    FILE* file = fopen(path.c_str(), "rb");
    if (!file) return bytes;
    char chunk[65536];
    size_t got = 0;
    while ((got = fread(chunk, 1, sizeof chunk, file)) > 0) bytes.insert(bytes.end(), chunk, chunk + got);
    fclose(file);
    return bytes;
}

// Rewrites the frame count in the Xing/Info header that LAME puts in an MP3's
// first frame (a big-endian count after the "Xing" or "Info" tag and its
// flags, present when flag bit 0 is set). Returns false when there is none.
inline bool claim_frame_count(std::vector<char>& mp3, uint32_t frames)
{
    for (size_t i = 0; i + 12 <= mp3.size(); i++) {
        const bool tag = memcmp(&mp3[i], "Xing", 4) == 0 || memcmp(&mp3[i], "Info", 4) == 0;
        if (!tag || !(mp3[i + 7] & 1)) continue;
        for (int b = 0; b < 4; b++) mp3[i + 8 + (size_t)b] = (char)(frames >> (24 - 8 * b));
        return true;
    }
    return false;
}

// The frame count a Xing/Info header states, or -1 without one.
inline int64_t stated_frame_count(const std::vector<char>& mp3)
{
    for (size_t i = 0; i + 12 <= mp3.size(); i++) {
        const bool tag = memcmp(&mp3[i], "Xing", 4) == 0 || memcmp(&mp3[i], "Info", 4) == 0;
        if (!tag || !(mp3[i + 7] & 1)) continue;
        int64_t n = 0;
        for (int b = 0; b < 4; b++) n = n << 8 | (uint8_t)mp3[i + 8 + (size_t)b];
        return n;
    }
    return -1;
}

// Writes bytes to fixture_dir()/name and returns the path.
inline std::string write_fixture(const std::vector<char>& bytes, const std::string& name)
{
    const std::string path = fixture_dir() + "/" + name;
    FILE* file = fopen(path.c_str(), "wb");
    if (!file) return "";
    fwrite(bytes.data(), 1, bytes.size(), file);
    fclose(file);
    fixture_files().push_back(path);
    return path;
}
