// The zirn program on virtual X desktops (xvfb-run), driven by xdotool: a
// 16-bit desktop ends start-up with the colour-depth message, keys typed on
// the show's window act as the desktop delivers them (Alt, Ctrl, NumLock),
// and the picture follows the window resized and switched to fullscreen.
#include "tests/process.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <sstream>
#include <string>
#include <unistd.h>
#include <utility>
#include <vector>

namespace {

// Runs "$@" on the display and waits (bounded) for its windows: every
// top-level window captioned ZIRN is told apart by its window type, as SDL
// sets it (SDL's error box names itself in UTF-8 only, which xdotool's
// search by name does not read). The error box (a dialog window) is answered
// as ZIRN_BOX_ANSWER says: Return (the default) typed on it, or the signal
// named (TERM, INT, HUP) sent to the program while the box is up; "box" is
// printed. On the show's window the xdotool key groups in ZIRN_KEYS are typed
// one group at a time, each followed by a pause (a group size=WxH resizes the
// window as a user would; shot=WxH takes screenshots until one is that size),
// and the line "typed" is printed. Ends with the program's exit status (137
// when it had to be killed).
const char* const DRIVE_SCRIPT = R"SH(
# The size of the newest zor*.bmp, as WxH (a bottom-up BMP's height is
# positive, a top-down one's negative).
newest_size() {
  f=$(ls zor*.bmp 2>/dev/null | sort | tail -n 1)
  [ -n "$f" ] || return
  echo "$(od -An -td4 -j18 -N4 "$f" | tr -d ' -')x$(od -An -td4 -j22 -N4 "$f" | tr -d ' -')"
}
# Takes screenshots ("s") until one is WxH, the program's own evidence that it
# draws at that size: a frame drawn before the window's change reached the
# program is still the old size, however long that takes on a busy machine.
# Prints "shot WxH", or "no shot WxH" after a minute.
shot() {
  start=$(date +%s)
  while [ $(( $(date +%s) - start )) -lt 60 ]; do
    before=$(ls zor*.bmp 2>/dev/null | wc -l)
    xdotool key s
    # The screenshot is written between frames: wait for it.
    k=0
    while [ "$(ls zor*.bmp 2>/dev/null | wc -l)" -eq "$before" ] && [ $k -lt 100 ]; do sleep 0.1; k=$((k + 1)); done
    if [ "$(newest_size)" = "$1" ]; then echo "shot $1"; return; fi
  done
  echo "no shot $1 (the last $(newest_size))"
}
# The program starts once the desktop answers, as on a real desktop: started
# at once, it found no X server about one run in twenty, though one answered
# a moment later.
tries=0
until xwininfo -root >/dev/null 2>&1 || [ $tries -ge 100 ]; do sleep 0.1; tries=$((tries + 1)); done
"$@" &
pid=$!
n=0
done_keys=""
answer="${ZIRN_BOX_ANSWER:-Return}"
while kill -0 $pid 2>/dev/null && [ $n -lt 900 ]; do
  for id in $(xwininfo -root -children 2>/dev/null | awk '/^ +0x/ {print $1}'); do
    props="$(xprop -id $id _NET_WM_NAME _NET_WM_WINDOW_TYPE 2>/dev/null)"
    case "$props" in *'"ZIRN"'*) ;; *) continue ;; esac
    xwininfo -id $id 2>/dev/null | grep -q IsViewable || continue
    case "$props" in
      *_NET_WM_WINDOW_TYPE_DIALOG*)
        echo "box"
        if [ "$answer" = Return ]; then
          timeout 10 xdotool windowfocus --sync $id
          xdotool key Return
        else
          kill -s "$answer" $pid
        fi
        sleep 0.5 ;;
      # The show's window says NORMAL; a window whose type cannot be read
      # yet is looked at again on the next round.
      *_NET_WM_WINDOW_TYPE_NORMAL*)
        if [ -z "$done_keys" ] && [ -n "${ZIRN_KEYS:-}" ]; then
          done_keys=yes
          timeout 10 xdotool windowfocus --sync $id
          sleep 1
          for group in $ZIRN_KEYS; do
            case "$group" in
              size=*) xdotool windowsize $id $(echo "${group#size=}" | tr x ' ') ;;
              shot=*) shot "${group#shot=}" ;;
              *) xdotool key $(echo "$group" | tr ',' ' ') ;;
            esac
            sleep 0.7
          done
          echo "typed"
        fi ;;
    esac
  done
  sleep 0.1
  n=$((n + 1))
done
kill -KILL $pid 2>/dev/null
wait $pid
echo "exit $?"
)SH";

struct DesktopRun {
    ProcessResult process;
    std::vector<std::string> files;          // zor*.bmp left in the working directory
    std::vector<std::pair<int, int>> sizes;  // their pictures' sizes, in the order of their names
};

std::pair<int, int> bmp_size(const std::string& path);

// zirn --no-dialog --windowed in a fresh working directory holding the data,
// on a virtual screen of the given depth (and size), with no window manager.
DesktopRun run_on_desktop(int depth, const std::string& keys, const std::string& box_answer = "Return",
                          const std::string& screen = "1024x768")
{
    char pattern[] = "/tmp/zirn_desktop_XXXXXX";
    DesktopRun run;
    if (!mkdtemp(pattern)) return run;
    const std::string dir = pattern;
    const std::string data = std::string(ZIRN_SOURCE_DIR) + "/data";
    if (symlink(data.c_str(), (dir + "/data").c_str()) != 0) return run;
    ProcessOptions options;
    options.working_dir = dir;
    options.timeout_s = 150.0;
    options.unset_env = {"SDL_VIDEODRIVER", "DISPLAY", "WAYLAND_DISPLAY"};
    options.set_env = {"ZIRN_KEYS=" + keys, "ZIRN_BOX_ANSWER=" + box_answer, "SDL_AUDIODRIVER=dummy"};
    std::vector<std::string> args = {"-a",
                                     "-n",
                                     std::to_string(x_server_number()),
                                     "-s",
                                     "-screen 0 " + screen + "x" + std::to_string(depth),
                                     "sh",
                                     "-c",
                                     DRIVE_SCRIPT,
                                     "sh",
                                     ZIRN_BINARY,
                                     "--no-dialog",
                                     "--windowed",
                                     "--seed",
                                     "1"};
    run.process = run_process(find_program("xvfb-run"), args, options);
    // A virtual server now and then refuses the program's first connection
    // though it answers the drive script (about one run in forty): the
    // program then ends with "Init failed!" before any window. One more run
    // on a fresh server tells that apart from a program that cannot start.
    if (run.process.err.find("ZIRN: Init failed!") != std::string::npos) {
        args[2] = std::to_string(x_server_number());
        run.process = run_process(find_program("xvfb-run"), args, options);
    }
    if (DIR* d = opendir(dir.c_str())) {
        while (dirent* entry = readdir(d)) {
            const std::string name = entry->d_name;
            if (name.compare(0, 3, "zor") == 0) run.files.push_back(name);
        }
        closedir(d);
    }
    std::sort(run.files.begin(), run.files.end());
    for (const std::string& name : run.files) run.sizes.push_back(bmp_size(dir + "/" + name));
    const std::string remove = "rm -rf '" + dir + "'";
    EXPECT_EQ(system(remove.c_str()), 0);
    return run;
}

class VirtualDesktop : public ::testing::Test {
protected:
    void SetUp() override
    {
        for (const char* tool : {"xvfb-run", "xdotool", "xprop", "xwininfo"})
            if (find_program(tool).empty()) GTEST_SKIP() << "needs xvfb-run, xdotool, xprop and xwininfo";
    }
};

// The box is shown (install-deps brings the X fonts SDL draws it with) and
// answered: with Return, or with a quit signal while it is up, which ends the
// program at once with the status answering would have given.
TEST_F(VirtualDesktop, SixteenBitDesktopEndsStartUpWithTheColourDepthMessage)
{
    for (const char* answer : {"Return", "TERM", "HUP"}) {
        SCOPED_TRACE(answer);
        const DesktopRun run = run_on_desktop(16, "", answer);
        const std::string transcript = "stdout:\n" + run.process.out + "stderr:\n" + run.process.err;
        EXPECT_NE(run.process.err.find("ZIRN: Failed to initialize 32bpp mode, buy some decent hardware asshole!\n"),
                  std::string::npos)
            << transcript;
        EXPECT_EQ(run.process.err.find("Init failed"), std::string::npos) << transcript;
        EXPECT_NE(run.process.out.find("box\n"), std::string::npos) << "the error box was not shown\n" << transcript;
        EXPECT_NE(run.process.out.find("exit 0\n"), std::string::npos) << transcript;
    }
}

// Alt with a letter and Ctrl with a letter do nothing; with NumLock off (as
// the virtual server starts) keypad 6 and 9 are Right and Page Up; "s" takes a
// screenshot; with NumLock on keypad 6 takes a depth-of-field shot.
TEST_F(VirtualDesktop, TypedKeysOnTheShow)
{
    const DesktopRun run =
        run_on_desktop(24, "alt+s alt+f alt+i ctrl+s ctrl+f KP_Right KP_Prior s Num_Lock KP_Right Escape");
    const std::string transcript = "stdout:\n" + run.process.out + "stderr:\n" + run.process.err;
    EXPECT_NE(run.process.out.find("typed\n"), std::string::npos) << transcript;
    EXPECT_NE(run.process.out.find("exit 0\n"), std::string::npos) << transcript;
    EXPECT_EQ(run.files, (std::vector<std::string>{"zor00000.bmp", "zor00001.bmp"})) << transcript;
}

// Width and height of a BMP file's picture (0 x 0 when it cannot be read).
std::pair<int, int> bmp_size(const std::string& path)
{
    unsigned char header[26] = {0};
    FILE* f = fopen(path.c_str(), "rb");
    if (!f) return {0, 0};
    const size_t got = fread(header, 1, sizeof header, f);
    fclose(f);
    if (got != sizeof header) return {0, 0};
    auto read32 = [&](int at) {
        return (int32_t)((uint32_t)header[at] | (uint32_t)header[at + 1] << 8 | (uint32_t)header[at + 2] << 16 |
                         (uint32_t)header[at + 3] << 24);
    };
    return {read32(18), std::abs(read32(22))};
}

// The live window resized mid-show draws at its new size (a screenshot is the
// render target, so its size is the size drawn at); F11 makes it fullscreen
// over the whole 1280 x 1024 screen with no window manager, the picture 480
// high at the screen's 5:4 (600 x 480), and F11 again puts the window back as
// it was. Each size is waited for as the program shows it, not for a fixed time.
TEST_F(VirtualDesktop, ResizedAndFullscreenWindowDrawsAtItsNewSize)
{
    const DesktopRun run = run_on_desktop(24, "size=1000x500 shot=1000x500 F11 shot=600x480 F11 shot=1000x500 Escape",
                                          "Return", "1280x1024");
    const std::string transcript = "stdout:\n" + run.process.out + "stderr:\n" + run.process.err;
    EXPECT_NE(run.process.out.find("shot 1000x500\nshot 600x480\nshot 1000x500\ntyped\n"), std::string::npos)
        << transcript;
    EXPECT_NE(run.process.out.find("exit 0\n"), std::string::npos) << transcript;
    // Every screenshot is a whole picture (one may be of a frame drawn while
    // the window changed).
    for (const std::pair<int, int>& size : run.sizes) EXPECT_TRUE(size.first > 0 && size.second > 0) << transcript;
}

}  // namespace
