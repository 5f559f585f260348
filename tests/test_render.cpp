// Offline rendering end to end: the zirn program run with --render on the
// committed data. Same arguments give the same bytes, a frame rendered alone
// is the frame of a render from an earlier start, the files are named and
// counted as promised, nothing needs a display or a sound device, and a few
// whole frames of the show match the reference pictures in tests/reference.
//
// Reference pictures: tests/reference/NAME.bmp.gz, 320 x 240 frames at seed 1
// and 60 frames per second, compared within a small tolerance (Mesa versions
// may round differently). After an intended change of the picture, or of the
// data, rewrite them with
//     ZIRN_UPDATE_REFERENCES=1 ctest -R ReferenceFrames     (in a build folder)
// and look at the new pictures before committing them; the run also rewrites
// tests/reference/made_from.txt with the data commit they were made from.
#include "tests/process.h"

#include <gtest/gtest.h>
#include <SDL.h>
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ostream>
#include <string>
#include <vector>

namespace {

const std::string SOURCE_DIR = ZIRN_SOURCE_DIR;
const std::string REFERENCE_DIR = SOURCE_DIR + "/tests/reference";

bool have_data()
{
    return access((SOURCE_DIR + "/data/test1.mp3").c_str(), R_OK) == 0;
}

std::vector<uint8_t> read_file(const std::string& path)
{
    std::vector<uint8_t> bytes;
    FILE* f = fopen(path.c_str(), "rb");
    if (!f) return bytes;
    uint8_t buffer[65536];
    size_t n = 0;
    while ((n = fread(buffer, 1, sizeof buffer, f)) > 0) bytes.insert(bytes.end(), buffer, buffer + n);
    fclose(f);
    return bytes;
}

// The names in a folder, sorted.
std::vector<std::string> list_folder(const std::string& folder)
{
    std::vector<std::string> names;
    DIR* d = opendir(folder.c_str());
    if (!d) return names;
    while (dirent* e = readdir(d)) {
        const std::string name = e->d_name;
        if (name != "." && name != "..") names.push_back(name);
    }
    closedir(d);
    std::sort(names.begin(), names.end());
    return names;
}

void remove_folder(const std::string& folder)
{
    for (const std::string& name : list_folder(folder)) unlink((folder + "/" + name).c_str());
    rmdir(folder.c_str());
}

// A fresh folder under the test's temporary directory; removed by the fixture.
std::string make_temp_folder()
{
    std::string pattern = testing::TempDir() + "zirn_render_XXXXXX";
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    if (!mkdtemp(name.data())) return std::string();
    return std::string(name.data());
}

// One zirn --render run with --mode, --fps, --from, --to and --seed.
struct Render {
    const char* mode;
    const char* fps;
    const char* from;
    const char* to;
    const char* seed;
};

ProcessResult run_render(const std::string& folder, const Render& r, const ProcessOptions& base = ProcessOptions())
{
    ProcessOptions options = base;
    options.working_dir = SOURCE_DIR;  // the program reads data/ from its working directory
    options.timeout_s = 300.0;
    return run_process(
        ZIRN_BINARY,
        {"--render", folder, "--mode", r.mode, "--fps", r.fps, "--from", r.from, "--to", r.to, "--seed", r.seed},
        options);
}

std::string describe(const ProcessResult& result)
{
    return "exit " + std::to_string(result.exit_code) + ", signal " + std::to_string(result.signal) +
           "\nstderr: " + result.err;
}

// A 24-bit BMP as the program writes it: its size and its BGR rows.
struct Picture {
    int width = 0;
    int height = 0;
    std::vector<uint8_t> bgr;  // rows bottom first, no padding
};

uint32_t le32(const std::vector<uint8_t>& b, size_t at)
{
    return (uint32_t)b[at] | (uint32_t)b[at + 1] << 8 | (uint32_t)b[at + 2] << 16 | (uint32_t)b[at + 3] << 24;
}

bool parse_bmp(const std::vector<uint8_t>& file, Picture& picture)
{
    if (file.size() < 54 || file[0] != 'B' || file[1] != 'M') return false;
    const uint32_t offset = le32(file, 10);
    const int width = (int)le32(file, 18);
    const int height = (int)le32(file, 22);
    const int bits = file[28] | file[29] << 8;
    if (bits != 24 || width <= 0 || height <= 0) return false;
    const size_t stride = ((size_t)width * 3u + 3u) & ~(size_t)3u;
    if (file.size() < offset + stride * (size_t)height) return false;
    picture.width = width;
    picture.height = height;
    picture.bgr.resize((size_t)width * (size_t)height * 3u);
    for (int y = 0; y < height; y++)
        std::copy_n(&file[offset + stride * (size_t)y], (size_t)width * 3u, &picture.bgr[(size_t)y * width * 3u]);
    return true;
}

std::string frame_name(int index)
{
    char name[32] = {0};
    snprintf(name, sizeof name, "frame_%06d.bmp", index);
    return name;
}

class RenderRun : public ::testing::Test {
protected:
    std::vector<std::string> folders;

    void SetUp() override
    {
        if (!have_data()) GTEST_SKIP() << "no data/ folder with the track in " << SOURCE_DIR;
    }
    void TearDown() override
    {
        for (const std::string& f : folders) remove_folder(f);
    }
    std::string folder()
    {
        const std::string f = make_temp_folder();
        EXPECT_FALSE(f.empty());
        folders.push_back(f);
        return f;
    }
};

// Every frame step from 0 is analysed and directed, drawn or not, so the same
// arguments give the same files; another seed paces the show differently.
TEST_F(RenderRun, SameArgumentsGiveIdenticalFiles)
{
    const Render render = {"160x120", "10", "2.5", "2.55", "1"};
    const std::string a = folder();
    const std::string b = folder();
    const std::string c = folder();
    const ProcessResult ra = run_render(a, render);
    ASSERT_EQ(ra.exit_code, 0) << describe(ra);
    const ProcessResult rb = run_render(b, render);
    ASSERT_EQ(rb.exit_code, 0) << describe(rb);
    Render other = render;
    other.seed = "2";
    const ProcessResult rc = run_render(c, other);
    ASSERT_EQ(rc.exit_code, 0) << describe(rc);

    const std::vector<std::string> names = list_folder(a);
    ASSERT_EQ(names.size(), 4u);  // steps 160..163 of 64 per pattern
    EXPECT_EQ(list_folder(b), names);
    int same_as_other_seed = 0;
    for (const std::string& name : names) {
        const std::vector<uint8_t> fa = read_file(a + "/" + name);
        EXPECT_FALSE(fa.empty()) << name;
        EXPECT_TRUE(fa == read_file(b + "/" + name)) << name << " differs between two equal runs";
        same_as_other_seed += fa == read_file(c + "/" + name);
    }
    EXPECT_EQ(same_as_other_seed, 0) << "seed 2 rendered the same frames as seed 1";
}

// The frame at P rendered alone equals frame P of a render that started
// earlier and drew the frames before it: nothing carries over from one drawn
// frame to the next (GL state, the glow's textures, the read-back).
TEST_F(RenderRun, FrameAloneEqualsFrameOfAnEarlierStart)
{
    struct Case {
        const char* what;
        const char* fps;
        const char* at;
        const char* earlier;
        int frames;  // of the earlier start, up to and including the one at P
    };
    const Case cases[] = {
        {"opening logo", "10", "1.0", "0.90625", 7},
        {"scene group", "10", "3.0", "2.90625", 7},
        // After scene frames with the glow: the box's tint must not come out
        // with the glow's last colour.
        {"end of the groups", "1", "20.0", "19.6875", 3},
        {"closing logo", "10", "21.0", "20.90625", 7},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string alone = folder();
        const std::string run = folder();
        const ProcessResult ra = run_render(alone, {"160x120", c.fps, c.at, c.at, "1"});
        ASSERT_EQ(ra.exit_code, 0) << describe(ra);
        const ProcessResult rb = run_render(run, {"160x120", c.fps, c.earlier, c.at, "1"});
        ASSERT_EQ(rb.exit_code, 0) << describe(rb);
        ASSERT_EQ(list_folder(alone).size(), 1u);
        ASSERT_EQ(list_folder(run).size(), (size_t)c.frames);
        const std::vector<uint8_t> single = read_file(alone + "/" + frame_name(0));
        const std::vector<uint8_t> last = read_file(run + "/" + frame_name(c.frames - 1));
        ASSERT_FALSE(single.empty());
        if (single != last) {
            Picture p;
            Picture q;
            ASSERT_TRUE(parse_bmp(single, p));
            ASSERT_TRUE(parse_bmp(last, q));
            long sum_p = 0;
            long sum_q = 0;
            for (uint8_t v : p.bgr) sum_p += v;
            for (uint8_t v : q.bgr) sum_q += v;
            ADD_FAILURE() << "frame at " << c.at << " differs: mean level " << (double)sum_p / p.bgr.size()
                          << " alone, " << (double)sum_q / q.bgr.size() << " after earlier frames";
        }
    }
}

// Frames DIR/frame_000000.bmp ... in order, one per step of the span, each a
// 24-bit BMP of the mode's size; a progress line on standard error; nothing
// on standard output.
TEST_F(RenderRun, FrameCountNamesAndFormat)
{
    struct Case {
        Render render;
        int frames;
        int width;
        int height;
    };
    const Case cases[] = {
        {{"160x120", "10", "1.0", "1.1", "1"}, 7, 160, 120},  // steps 64..70 of 64 per pattern
        {{"162x100", "20", "0", "0.05", "3"}, 7, 162, 100},   // steps 0..6 of 128; rows padded to 488 bytes
    };
    // A span that holds no step is an error (RenderSpanCheck in test_render_video.cpp).
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.render.mode << " at " << c.render.fps << " fps from " << c.render.from
                                        << " to " << c.render.to);
        const std::string out = folder();
        const ProcessResult r = run_render(out, c.render);
        ASSERT_EQ(r.exit_code, 0) << describe(r);
        EXPECT_EQ(r.out, "");
        const std::string done = "frame " + std::to_string(c.frames) + " of " + std::to_string(c.frames);
        EXPECT_NE(r.err.find(done), std::string::npos) << r.err;
        std::vector<std::string> expected;
        for (int i = 0; i < c.frames; i++) expected.push_back(frame_name(i));
        EXPECT_EQ(list_folder(out), expected);
        const size_t stride = ((size_t)c.width * 3u + 3u) & ~(size_t)3u;
        for (const std::string& name : expected) {
            const std::vector<uint8_t> file = read_file(out + "/" + name);
            EXPECT_EQ(file.size(), 54u + stride * (size_t)c.height) << name;
            Picture p;
            ASSERT_TRUE(parse_bmp(file, p)) << name;
            EXPECT_EQ(p.width, c.width) << name;
            EXPECT_EQ(p.height, c.height) << name;
        }
    }
}

// One frame of zirn --render target with the extra arguments.
ProcessResult render_one_frame(const std::string& target, const std::vector<std::string>& extra,
                               ProcessOptions options = ProcessOptions())
{
    options.working_dir = SOURCE_DIR;
    std::vector<std::string> args = {"--render", target,   "--mode", "160x120", "--fps",
                                     "10",       "--from", "1.0",    "--to",    "1.0"};
    args.insert(args.end(), extra.begin(), extra.end());
    return run_process(ZIRN_BINARY, args, options);
}

void write_text(const std::string& path, const char* text)
{
    FILE* f = fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr) << path;
    fputs(text, f);
    fclose(f);
}

std::string read_text(const std::string& path)
{
    const std::vector<uint8_t> bytes = read_file(path);
    return std::string(bytes.begin(), bytes.end());
}

// A render never replaces or removes a file it did not write: a folder that
// already holds frame files (the user's own, or another render's, which would
// be mixed with these) is refused unless --overwrite is given. Other files in
// the folder are no concern of the render.
TEST_F(RenderRun, FolderHoldingFrameFilesIsRefusedUnlessOverwrite)
{
    struct Case {
        std::vector<const char*> present;  // files in the folder before the render
        std::vector<std::string> extra;
        int status;
        const char* named;  // the frame file the refusal names
    };
    const Case cases[] = {
        {{"frame_000000.bmp"}, {}, 1, "frame_000000.bmp"},
        {{"notes.txt", "frame_000007.bmp", "frame_000003.bmp"}, {}, 1, "frame_000003.bmp"},
        {{"frame_1234567.bmp"}, {}, 1, "frame_1234567.bmp"},
        {{"frame_000000.bmp"}, {"--overwrite"}, 0, nullptr},
        {{"notes.txt", "frame_0.bmp", "frame_000000.bmp.txt"}, {}, 0, nullptr},
    };
    for (const Case& c : cases) {
        const std::string out = folder();
        std::string label;
        for (const char* name : c.present) {
            write_text(out + "/" + name, name);
            label += std::string(name) + " ";
        }
        for (const std::string& e : c.extra) label += e + " ";
        SCOPED_TRACE(label);
        const ProcessResult r = render_one_frame(out, c.extra);
        ASSERT_EQ(r.exit_code, c.status) << describe(r);
        for (const char* name : c.present) {
            const bool replaced = c.status == 0 && std::string(name) == frame_name(0);
            if (!replaced) {
                EXPECT_EQ(read_text(out + "/" + name), name) << name << " was changed";
            }
        }
        if (c.named) {
            EXPECT_NE(r.err.find("zirn: " + out + " already holds frame files (" + out + "/" + c.named +
                                 "); give --overwrite to write over them\n"),
                      std::string::npos)
                << r.err;
            EXPECT_EQ(list_folder(out).size(), c.present.size()) << "the refused render wrote a file";
        } else {
            Picture p;
            EXPECT_TRUE(parse_bmp(read_file(out + "/" + frame_name(0)), p)) << "no frame written";
        }
    }
}

// Written over a longer earlier render, the folder holds this render's
// frames only: the frame files past its last frame go, and nothing else does
// (names that only look alike, links, folders, other files). A part of a
// split render keeps the other parts' frames and clears only past the whole
// render's last frame.
TEST_F(RenderRun, OverwriteRemovesTheEarlierRendersLaterFramesOnly)
{
    struct Case {
        const char* what;
        std::vector<std::string> extra;  // after --overwrite and a span of two frames
        std::vector<int> kept_frames;    // old frame files that must stay
    };
    const Case cases[] = {
        {"whole render", {}, {}},
        {"first of two parts", {"--part", "1/2"}, {1}},
    };
    const std::vector<const char*> others = {"notes.txt", "frame_0000003.bmp", "frame_000004.bmp.txt", "frame_12.bmp",
                                             "frame_000005.BMP"};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string out = folder();
        for (int i = 0; i < 5; i++) write_text(out + "/" + frame_name(i), "old");
        write_text(out + "/frame_1000000.bmp", "old");
        for (const char* name : others) write_text(out + "/" + name, name);
        ASSERT_EQ(symlink("notes.txt", (out + "/frame_000006.bmp").c_str()), 0);
        ASSERT_EQ(mkdir((out + "/frame_000007.bmp").c_str(), 0755), 0);
        std::vector<std::string> args = {"--render", out,   "--mode", "160x120",  "--fps",      "10",
                                         "--from",   "1.0", "--to",   "1.015625", "--overwrite"};
        args.insert(args.end(), c.extra.begin(), c.extra.end());
        ProcessOptions options;
        options.working_dir = SOURCE_DIR;
        const ProcessResult r = run_process(ZIRN_BINARY, args, options);
        ASSERT_EQ(r.exit_code, 0) << describe(r);

        std::vector<std::string> expected = {frame_name(0), "frame_000006.bmp", "frame_000007.bmp"};
        for (const char* name : others) expected.push_back(name);
        if (c.extra.empty()) expected.push_back(frame_name(1));
        for (int i : c.kept_frames) expected.push_back(frame_name(i));
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(list_folder(out), expected);
        Picture p;
        EXPECT_TRUE(parse_bmp(read_file(out + "/" + frame_name(0)), p)) << "frame 0 is not the new frame";
        for (int i : c.kept_frames) EXPECT_EQ(read_text(out + "/" + frame_name(i)), "old");
        for (const char* name : others) EXPECT_EQ(read_text(out + "/" + name), name);
        EXPECT_EQ(read_text(out + "/notes.txt"), "notes.txt");
        rmdir((out + "/frame_000007.bmp").c_str());
    }
}

// A frame folder anyone else can write into (a cluster's shared folder): an
// entry under a frame's name that is a link or a file with other names is
// never written through, with --overwrite or without; the render names it
// and ends before drawing, and the file the entry leads to keeps its bytes.
TEST_F(RenderRun, LinksInTheFolderAreNeverWrittenThrough)
{
    struct Case {
        const char* what;
        bool hard;                       // a hard link, else a symbolic one
        std::vector<std::string> extra;  // after the span of two frames
        const char* says;                // after "zirn: OUT/frame_000000.bmp"
    };
    const Case cases[] = {
        {"symbolic link, --overwrite", false, {"--overwrite"}, " is a link; a render writes no frame through it"},
        {"hard link, --overwrite", true, {"--overwrite"}, " is a file with other names (a hard link)"},
        {"symbolic link, a part", false, {"--part", "1/2"}, " is a link; a render writes no frame through it"},
        {"hard link, a part", true, {"--part", "1/2"}, " is a file with other names (a hard link)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string out = folder();
        const std::string elsewhere = folder();
        const std::string important = elsewhere + "/important";
        write_text(important, "precious");
        const std::string entry = out + "/" + frame_name(0);
        if (c.hard)
            ASSERT_EQ(link(important.c_str(), entry.c_str()), 0);
        else
            ASSERT_EQ(symlink(important.c_str(), entry.c_str()), 0);
        std::vector<std::string> args = {"--render", out,      "--mode", "160x120", "--fps",
                                         "10",       "--from", "1.0",    "--to",    "1.015625"};
        args.insert(args.end(), c.extra.begin(), c.extra.end());
        ProcessOptions options;
        options.working_dir = SOURCE_DIR;
        const ProcessResult r = run_process(ZIRN_BINARY, args, options);
        EXPECT_EQ(r.exit_code, 1) << describe(r);
        EXPECT_NE(r.err.find("zirn: " + entry), std::string::npos) << r.err;
        EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
        EXPECT_EQ(read_text(important), "precious");
        EXPECT_EQ(list_folder(elsewhere), std::vector<std::string>{"important"});
        EXPECT_EQ(list_folder(out), std::vector<std::string>{frame_name(0)});
    }
}

// A size whose buffers the machine cannot hold (here an address-space
// limit of 3 GB against 5.6 GB for 16384x16384) is refused before the
// window opens: one line, status 1, no folder made.
TEST_F(RenderRun, SizeBeyondTheMemoryIsRefusedBeforeTheWindowOpens)
{
#ifdef __SANITIZE_ADDRESS__
    GTEST_SKIP() << "AddressSanitizer reserves terabytes of shadow memory, which the address-space limit refuses";
#endif
    const std::string out = folder() + "/frames";
    ProcessOptions options;
    options.working_dir = SOURCE_DIR;
    options.timeout_s = 30.0;
    const ProcessResult r = run_process("/bin/sh",
                                        {"-c", std::string("ulimit -v 3000000 && exec '") + ZIRN_BINARY +
                                                   "' --render '" + out + "' --mode 16384x16384"},
                                        options);
    EXPECT_EQ(r.exit_code, 1) << describe(r);
    EXPECT_EQ(r.err, "zirn: a render at 16384x16384 needs about 5.6 GB of memory; this machine has 3.1 GB\n");
    EXPECT_NE(access(out.c_str(), F_OK), 0);
}

// A folder that cannot be made, or a frame that cannot be written, is named
// with the system's reason.
TEST_F(RenderRun, FailuresToWriteSayWhy)
{
    const std::string base = folder();
    write_text(base + "/a_file", "mine");
    EXPECT_NE(render_one_frame(base + "/a_file", {})
                  .err.find("zirn: cannot make the folder " + base + "/a_file: Not a directory\n"),
              std::string::npos);
    EXPECT_NE(render_one_frame(base + "/none/frames", {})
                  .err.find("zirn: cannot make the folder " + base + "/none/frames: No such file or directory\n"),
              std::string::npos);
    EXPECT_EQ(read_text(base + "/a_file"), "mine");
    // Written as a user without root's privileges into a folder only root may write to.
    const std::string closed = folder();
    ASSERT_EQ(chmod(closed.c_str(), 0555), 0);
    ASSERT_EQ(chmod(base.c_str(), 0755), 0);
    ProcessOptions as_user;
    as_user.as_user = true;
    const ProcessResult r = render_one_frame(closed, {}, as_user);
    EXPECT_EQ(r.exit_code, 1) << describe(r);
    EXPECT_NE(r.err.find("zirn: cannot write " + closed + "/frame_000000.bmp: Permission denied\n"), std::string::npos)
        << r.err;
    chmod(closed.c_str(), 0755);
    // Control bytes of a name reach the terminal escaped.
    const ProcessResult odd = render_one_frame(base + "/a_file/\x1b[2J", {});
    EXPECT_NE(odd.err.find("zirn: cannot make the folder " + base + "/a_file/\\x1b[2J: Not a directory\n"),
              std::string::npos)
        << odd.err;
}

// Without a display and with an audio driver that would leave a file behind
// if a device were opened: the render still works, and no file appears.
TEST_F(RenderRun, NeedsNoDisplayAndOpensNoSoundDevice)
{
    const std::string out = folder();
    const std::string audio_folder = folder();
    const std::string audio_file = audio_folder + "/audio.raw";

    // The detector works: opening a device on the disk driver writes the file.
    {
        const std::string probe = audio_folder + "/probe.raw";
        setenv("SDL_DISKAUDIOFILE", probe.c_str(), 1);
        setenv("SDL_DISKAUDIODELAY", "0", 1);
        ASSERT_EQ(SDL_AudioInit("disk"), 0) << SDL_GetError();
        SDL_AudioSpec want{};
        want.freq = 44100;
        want.format = AUDIO_S16SYS;
        want.channels = 2;
        want.samples = 1024;
        SDL_AudioSpec have{};
        const SDL_AudioDeviceID device = SDL_OpenAudioDevice(nullptr, 0, &want, &have, 0);
        EXPECT_NE(device, 0u) << SDL_GetError();
        if (device) SDL_CloseAudioDevice(device);
        SDL_AudioQuit();
        unsetenv("SDL_DISKAUDIOFILE");
        EXPECT_EQ(access(probe.c_str(), F_OK), 0) << "the disk audio driver wrote no file";
        unlink(probe.c_str());
    }

    ProcessOptions options;
    options.unset_env = {"DISPLAY", "WAYLAND_DISPLAY"};
    options.set_env = {"SDL_AUDIODRIVER=disk", "SDL_DISKAUDIOFILE=" + audio_file, "SDL_DISKAUDIODELAY=0"};
    const ProcessResult r = run_render(out, {"160x120", "10", "0.5", "0.53", "1"}, options);
    ASSERT_EQ(r.exit_code, 0) << describe(r);
    EXPECT_EQ(list_folder(out).size(), 2u);
    EXPECT_NE(access(audio_file.c_str(), F_OK), 0) << "the render opened a sound device";
    // Only the progress line: no dialog or display complaints.
    EXPECT_EQ(r.err.find("Gtk"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("display"), std::string::npos) << r.err;
}

// --- Reference pictures ---------------------------------------------------

struct Reference {
    const char* name;  // tests/reference/NAME.bmp.gz
    const char* at;    // pattern time of the frame
    const char* what;
};

// Test names and failure messages show the reference by its name.
void PrintTo(const Reference& ref, std::ostream* os)
{
    *os << ref.name << " at " << ref.at;
}

// Picked on the committed data for seed 1 at 60 frames per second (see
// made_from.txt): each time shows what its name says. The group frames fall
// on bass beats after warped time 12, so the grid planes and the stripes of
// the ramp layers light up. A time must be a frame step (a multiple of 1/384).
const Reference REFERENCES[] = {
    {"opening_logo", "1.25", "the first logo's mosaic over the nearly black box"},
    {"scene_group_0", "13.9453125", "four random shells in the striped globe, grid planes"},
    {"scene_group_1", "14.6953125", "the metal blob in the belted sphere and its ripples, grid planes"},
    {"scene_group_2", "15.4453125", "plated and music spheres, terraces and discs, grid planes"},
    {"scene_group_3", "18.5703125", "the column between two ribbed spheres in the blue tube, grid planes"},
    {"closing_logo", "21.25", "the second logo over the box as it fades"},
};

// Within a tolerance: a pixel differs when a channel is off by more than
// PIXEL_TOLERANCE levels; at most DIFFERING_SHARE of the pixels may differ and
// the mean difference over all channels stays below MEAN_TOLERANCE levels.
const int PIXEL_TOLERANCE = 24;
const double DIFFERING_SHARE = 0.03;
const double MEAN_TOLERANCE = 2.0;

bool read_gz(const std::string& path, std::vector<uint8_t>& bytes)
{
    gzFile f = gzopen(path.c_str(), "rb");
    if (!f) return false;
    uint8_t buffer[65536];
    int n = 0;
    while ((n = gzread(f, buffer, sizeof buffer)) > 0) bytes.insert(bytes.end(), buffer, buffer + n);
    const bool ok = n == 0;
    gzclose(f);
    return ok;
}

bool write_gz(const std::string& path, const std::vector<uint8_t>& bytes)
{
    gzFile f = gzopen(path.c_str(), "wb9");
    if (!f) return false;
    const bool ok = gzwrite(f, bytes.data(), (unsigned)bytes.size()) == (int)bytes.size();
    return gzclose(f) == Z_OK && ok;
}

bool updating_references()
{
    const char* v = getenv("ZIRN_UPDATE_REFERENCES");
    return v && v[0] == '1';
}

// The last commit that touched data/, to record what the references show.
std::string data_commit()
{
    ProcessOptions options;
    options.working_dir = SOURCE_DIR;
    const ProcessResult r = run_process("/usr/bin/git", {"log", "-1", "--format=%H %cd", "--", "data"}, options);
    std::string line = r.exit_code == 0 ? r.out : std::string();
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
    if (line.empty()) return "data/ not committed";
    const ProcessResult dirty = run_process("/usr/bin/git", {"status", "--porcelain", "--", "data"}, options);
    if (!dirty.out.empty()) line += " (with uncommitted changes)";
    return line;
}

struct Difference {
    double share = 0.0;  // of the pixels with a channel off by more than PIXEL_TOLERANCE
    double mean = 0.0;   // levels, over every channel of every pixel
    int worst = 0;       // levels, the largest channel difference
};

Difference compare(const Picture& a, const Picture& b)
{
    Difference d;
    const size_t pixels = (size_t)a.width * (size_t)a.height;
    if (pixels == 0 || b.bgr.size() != a.bgr.size()) {
        d.share = 1.0;
        d.mean = 255.0;
        d.worst = 255;
        return d;
    }
    size_t differing = 0;
    double total = 0.0;
    for (size_t i = 0; i < pixels; i++) {
        int largest = 0;
        for (int c = 0; c < 3; c++) {
            const int diff = std::abs((int)a.bgr[i * 3 + c] - (int)b.bgr[i * 3 + c]);
            largest = std::max(largest, diff);
            total += diff;
        }
        d.worst = std::max(d.worst, largest);
        differing += largest > PIXEL_TOLERANCE;
    }
    d.share = (double)differing / (double)pixels;
    d.mean = total / (double)(pixels * 3);
    return d;
}

// The commit the program was built from (uncommitted changes not counted).
std::string head_commit()
{
    ProcessOptions options;
    options.working_dir = SOURCE_DIR;
    const ProcessResult r = run_process("/usr/bin/git", {"log", "-1", "--format=%H %cd"}, options);
    std::string line = r.exit_code == 0 ? r.out : std::string("unknown");
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
    return line;
}

class ReferenceFrames : public RenderRun, public ::testing::WithParamInterface<Reference> {};

TEST_P(ReferenceFrames, MatchWithinTolerance)
{
    const Reference& ref = GetParam();
    SCOPED_TRACE(testing::Message() << ref.name << " at " << ref.at << ": " << ref.what);
    const std::string out = folder();
    const ProcessResult r = run_render(out, {"320x240", "60", ref.at, ref.at, "1"});
    ASSERT_EQ(r.exit_code, 0) << describe(r);
    const std::vector<uint8_t> file = read_file(out + "/" + frame_name(0));
    Picture now;
    ASSERT_TRUE(parse_bmp(file, now));
    const std::string path = REFERENCE_DIR + "/" + ref.name + ".bmp.gz";

    if (updating_references()) {
        mkdir(REFERENCE_DIR.c_str(), 0777);
        ASSERT_TRUE(write_gz(path, file)) << path;
        // One line per picture, rewritten whole by each picture's update.
        std::string made;
        made += "Reference frames: zirn --render DIR --mode 320x240 --fps 60 --from P --to P --seed 1\n";
        made += "Data: " + data_commit() + "\n";
        made += "Program: " + head_commit() + "\n";
        for (const Reference& each : REFERENCES)
            made += std::string(each.name) + ".bmp.gz: P = " + each.at + ", " + each.what + "\n";
        FILE* f = fopen((REFERENCE_DIR + "/made_from.txt").c_str(), "w");
        ASSERT_NE(f, nullptr);
        fputs(made.c_str(), f);
        fclose(f);
        std::printf("wrote %s\n", path.c_str());
        return;
    }

    std::vector<uint8_t> stored_file;
    ASSERT_TRUE(read_gz(path, stored_file)) << "no reference " << path << " (ZIRN_UPDATE_REFERENCES=1 writes it)";
    Picture stored;
    ASSERT_TRUE(parse_bmp(stored_file, stored));
    ASSERT_EQ(now.width, stored.width);
    ASSERT_EQ(now.height, stored.height);

    const Difference d = compare(now, stored);
    EXPECT_LE(d.share, DIFFERING_SHARE) << "share of pixels off by more than " << PIXEL_TOLERANCE << " levels";
    EXPECT_LE(d.mean, MEAN_TOLERANCE) << "mean difference in levels (worst pixel " << d.worst << ")";
}

// The tolerance still sees a change of picture: any two of the references
// differ by more than it allows, in both measures.
TEST_F(RenderRun, ToleranceSeesAChangeOfPicture)
{
    if (updating_references()) GTEST_SKIP() << "the references are being rewritten";
    Picture pictures[6];
    int count = 0;
    for (const Reference& ref : REFERENCES) {
        std::vector<uint8_t> file;
        ASSERT_TRUE(read_gz(REFERENCE_DIR + "/" + ref.name + ".bmp.gz", file)) << ref.name;
        ASSERT_TRUE(parse_bmp(file, pictures[count])) << ref.name;
        count++;
    }
    for (int a = 0; a < count; a++) {
        for (int b = a + 1; b < count; b++) {
            const Difference d = compare(pictures[a], pictures[b]);
            EXPECT_GT(d.share, DIFFERING_SHARE) << REFERENCES[a].name << " against " << REFERENCES[b].name;
            EXPECT_GT(d.mean, MEAN_TOLERANCE) << REFERENCES[a].name << " against " << REFERENCES[b].name;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Show, ReferenceFrames, ::testing::ValuesIn(REFERENCES),
                         [](const ::testing::TestParamInfo<Reference>& info) { return std::string(info.param.name); });

}  // namespace
