// The settings dialog on a virtual X display (xvfb-run), driven by xdotool:
// its controls, layout and icon, and what Enter, Escape, clicks and the close
// box do, in this program's own start_up and in the real zirn program.
#include "tests/process.h"
#include "app/app.h"
#include "assets/assets.h"
#include "platform/platform.h"
#include "render/render.h"

#include <GL/gl.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

// The dialog as this process shows it, printed once from the dialog's own
// loop: the window, then one line per visible control.
static void describe_dialog_window(GtkWindow* window, FILE* out)
{
    GtkWidget* top = GTK_WIDGET(window);
    int x = 0;
    int y = 0;
    gdk_window_get_origin(gtk_widget_get_window(top), &x, &y);
    GdkWindow* root = gdk_get_default_root_window();
    GtkWidget* default_widget = gtk_window_get_default_widget(window);
    GtkWidget* focus = gtk_window_get_focus(window);
    fprintf(out,
            "dialog title=%s x=%d y=%d width=%d height=%d screen=%dx%d icon=%d modal=%d resizable=%d "
            "default=%s focus=%s\n",
            gtk_window_get_title(window), x, y, gtk_widget_get_allocated_width(top),
            gtk_widget_get_allocated_height(top), gdk_window_get_width(root), gdk_window_get_height(root),
            gtk_window_get_icon(window) != nullptr, (int)gtk_window_get_modal(window),
            (int)gtk_window_get_resizable(window),
            default_widget && GTK_IS_BUTTON(default_widget) ? gtk_button_get_label(GTK_BUTTON(default_widget)) : "-",
            focus && GTK_IS_BUTTON(focus) ? gtk_button_get_label(GTK_BUTTON(focus)) : "-");
    GList* children = gtk_container_get_children(GTK_CONTAINER(gtk_bin_get_child(GTK_BIN(window))));
    for (GList* item = children; item; item = item->next) {
        GtkWidget* child = GTK_WIDGET(item->data);
        if (!gtk_widget_get_visible(child)) continue;
        int cx = 0;
        int cy = 0;
        gtk_widget_translate_coordinates(child, top, 0, 0, &cx, &cy);
        const char* label = GTK_IS_FRAME(child)    ? gtk_frame_get_label(GTK_FRAME(child))
                            : GTK_IS_BUTTON(child) ? gtk_button_get_label(GTK_BUTTON(child))
                                                   : "-";
        const int active = GTK_IS_TOGGLE_BUTTON(child) ? gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(child)) : -1;
        // The first member of a radio group names the group.
        const char* group = "-";
        if (GTK_IS_RADIO_BUTTON(child)) {
            GSList* members = gtk_radio_button_get_group(GTK_RADIO_BUTTON(child));
            group = gtk_button_get_label(GTK_BUTTON(g_slist_last(members)->data));
        }
        fprintf(out, "control kind=%s label=%s active=%d group=%s x=%d y=%d width=%d height=%d\n",
                G_OBJECT_TYPE_NAME(child), label ? label : "-", active, group, cx, cy,
                gtk_widget_get_allocated_width(child), gtk_widget_get_allocated_height(child));
    }
    g_list_free(children);
    fflush(out);
}

// Polled by the dialog's loop until the dialog is mapped and laid out; then
// describes it and creates the file the driving script waits for.
static gboolean describe_dialog_when_shown(gpointer)
{
    GList* windows = gtk_window_list_toplevels();
    GtkWindow* dialog = nullptr;
    for (GList* item = windows; item; item = item->next) {
        GtkWindow* window = GTK_WINDOW(item->data);
        const char* title = gtk_window_get_title(window);
        if (title && strcmp(title, "ZIRN") == 0 && gtk_widget_get_mapped(GTK_WIDGET(window)) &&
            gtk_widget_get_allocated_width(GTK_WIDGET(window)) > 1)
            dialog = window;
    }
    g_list_free(windows);
    if (!dialog) return G_SOURCE_CONTINUE;
    describe_dialog_window(dialog, stdout);
    // The script finds the controls to click in the same lines; written
    // under another name and renamed, so it never reads half a file.
    const char* ready = getenv("ZIRN_READY");
    if (ready) {
        const std::string part = std::string(ready) + ".part";
        FILE* file = fopen(part.c_str(), "w");
        if (file) {
            describe_dialog_window(dialog, file);
            fclose(file);
            rename(part.c_str(), ready);
        }
    }
    return G_SOURCE_REMOVE;
}

static void report_window_at_exit()
{
    printf("exit-window %s\n", main_window ? "open" : "none");
    fflush(stdout);
}

// Not a test of its own: the dialog tests start this program again inside
// the virtual display with ZIRN_START_UP_CHILD holding the command line.
TEST(StartUpChild, StartUpInsideTheVirtualDisplay)
{
    const char* line = getenv("ZIRN_START_UP_CHILD");
    if (!line) GTEST_SKIP() << "run only by the dialog tests, inside a virtual display";
    std::vector<std::string> words = {"zirn"};
    std::istringstream split(line);
    for (std::string word; split >> word;) words.push_back(word);
    std::vector<char*> argv;
    for (std::string& word : words) argv.push_back(&word[0]);
    ASSERT_EQ(parse_command_line((int)argv.size(), argv.data(), command_line), 0);

    atexit(report_window_at_exit);
    g_timeout_add(20, describe_dialog_when_shown, nullptr);
    window_settle_ms = 0;
    start_up();
    printf("settings fullscreen=%d width=%d height=%d loop=%d\n", (int)fullscreen, screen_width, screen_height,
           (int)loop_music);
    printf("window fullscreen=%d frame=%dx%d\n",
           (SDL_GetWindowFlags(main_window) & SDL_WINDOW_FULLSCREEN_DESKTOP) == SDL_WINDOW_FULLSCREEN_DESKTOP,
           frame_width, frame_height);
    fflush(stdout);
    // The show's window stays until the driving script has seen it.
    const std::string shown = std::string(getenv("ZIRN_READY") ? getenv("ZIRN_READY") : "") + ".shown";
    for (int i = 0; i < 400 && access(shown.c_str(), F_OK) != 0; i++) sleep_ms(50);
    close_window();
}

// Sends the dialog's close box: WM_DELETE_WINDOW, as a window manager does.
static const char* const CLOSE_BOX_PY = R"PY(
import ctypes, sys
x = ctypes.CDLL('libX11.so.6')
x.XOpenDisplay.restype = ctypes.c_void_p
x.XOpenDisplay.argtypes = [ctypes.c_char_p]
x.XInternAtom.restype = ctypes.c_ulong
x.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
x.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long, ctypes.c_void_p]
x.XFlush.argtypes = [ctypes.c_void_p]
x.XCloseDisplay.argtypes = [ctypes.c_void_p]
class ClientMessage(ctypes.Structure):
    _fields_ = [('type', ctypes.c_int), ('serial', ctypes.c_ulong), ('send_event', ctypes.c_int),
                ('display', ctypes.c_void_p), ('window', ctypes.c_ulong), ('message_type', ctypes.c_ulong),
                ('format', ctypes.c_int), ('data', ctypes.c_long * 5)]
class Event(ctypes.Union):
    _fields_ = [('xclient', ClientMessage), ('pad', ctypes.c_long * 24)]
d = x.XOpenDisplay(None)
e = Event()
e.xclient.type = 33
e.xclient.window = int(sys.argv[1])
e.xclient.message_type = x.XInternAtom(d, b'WM_PROTOCOLS', 0)
e.xclient.format = 32
e.xclient.data[0] = x.XInternAtom(d, b'WM_DELETE_WINDOW', 0)
x.XSendEvent(d, e.xclient.window, 0, 0, ctypes.byref(e))
x.XFlush(d)
x.XCloseDisplay(d)
)PY";

// Runs "$@" on the display, finds the first window captioned ZIRN (the
// dialog has the dialog window type, the show's window the normal one),
// waits for ZIRN_READY when set, does ZIRN_ACTION to the dialog (an xdotool key name, "close", or "click" and
// the labels of the controls to click in turn), then watches
// for the show's window until the program ends; with ZIRN_STOP_ON_SHOW=1 the
// program is asked to end (SIGTERM) once that window is there. Every wait is
// bounded, so the whole run ends within about two minutes.
static const char* const DRIVE_SCRIPT = R"SH(
# The program starts once the desktop answers, as on a real desktop: started
# at once, it found no X server about one run in twenty, though one answered
# a moment later.
tries=0
until xwininfo -root >/dev/null 2>&1 || [ $tries -ge 100 ]; do sleep 0.1; tries=$((tries + 1)); done
"$@" &
pid=$!
dialog=""
show=""
n=0
while [ $n -lt 400 ] && [ -z "$dialog$show" ] && kill -0 $pid 2>/dev/null; do
  for id in $(xdotool search --onlyvisible --name '^ZIRN$' 2>/dev/null); do
    # A window whose type cannot be read yet (xprop failed, or the property
    # is not there) is looked at again on the next round, not taken for the
    # show's: the show's window says NORMAL.
    case "$(xprop -id $id _NET_WM_WINDOW_TYPE 2>/dev/null)" in
      *DIALOG*) dialog=$id ;;
      *NORMAL*) show=$id ;;
    esac
  done
  sleep 0.1
  n=$((n + 1))
done
echo "first dialog=${dialog:-none} show=${show:-none}"
if [ -n "$show" ] && [ "${ZIRN_STOP_ON_SHOW:-0}" = 1 ]; then kill -TERM $pid; fi
if [ -n "$dialog" ]; then
  eval "$(xdotool getwindowgeometry --shell $dialog)"
  echo "dialog-geometry x=$X y=$Y width=$WIDTH height=$HEIGHT"
  n=0
  while [ -n "${ZIRN_READY:-}" ] && [ ! -e "$ZIRN_READY" ] && [ $n -lt 200 ]; do sleep 0.1; n=$((n + 1)); done
  timeout 10 xdotool windowfocus --sync $dialog
  case "$ZIRN_ACTION" in
    close) python3 -c "$ZIRN_CLOSE_PY" $dialog ;;
    click\ *)
      for label in ${ZIRN_ACTION#click }; do
        line=$(grep " label=$label " "$ZIRN_READY")
        cx=$(echo "$line" | sed 's/.* x=\([0-9]*\) y=\([0-9]*\) width=\([0-9]*\) height=\([0-9]*\)$/\1 + \3 \/ 2/')
        cy=$(echo "$line" | sed 's/.* x=\([0-9]*\) y=\([0-9]*\) width=\([0-9]*\) height=\([0-9]*\)$/\2 + \4 \/ 2/')
        xdotool mousemove --sync $((X + $cx)) $((Y + $cy)) click 1
        sleep 0.2
      done ;;
    *) xdotool key "$ZIRN_ACTION" ;;
  esac
fi
n=0
while kill -0 $pid 2>/dev/null && [ $n -lt 600 ]; do
  if [ -z "$show" ]; then
    for id in $(xdotool search --onlyvisible --name '^ZIRN$' 2>/dev/null); do
      if [ "$id" != "$dialog" ]; then
        show=$id
        present=no
        if [ -n "$dialog" ] && xwininfo -id $dialog 2>/dev/null | grep -q IsViewable; then present=yes; fi
        echo "show-window dialog-present=$present"
        if [ -n "${ZIRN_READY:-}" ]; then : > "$ZIRN_READY.shown"; fi
        if [ "${ZIRN_STOP_ON_SHOW:-0}" = 1 ]; then kill -TERM $pid; fi
      fi
    done
  fi
  sleep 0.1
  n=$((n + 1))
done
kill -KILL $pid 2>/dev/null
wait $pid
echo "exit $?"
)SH";

// The program this test runs in.
static std::string own_program()
{
    char path[4096] = {0};
    const ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
    return n > 0 ? std::string(path, (size_t)n) : std::string();
}

struct DisplayRun {
    ProcessResult process;
    std::vector<std::string> lines;  // standard output, line by line
};

// Runs command on a fresh virtual display as DRIVE_SCRIPT describes.
// A child of this program hands shake through ZIRN_READY; the show itself is
// asked to end once its window is there.
static DisplayRun run_on_virtual_display(const std::vector<std::string>& command, const std::string& action, bool child,
                                         const std::vector<std::string>& environment)
{
    static int runs = 0;  // written only here: each run asks for its own ready file
    const std::string ready = "/tmp/zirn_dialog_ready_" + std::to_string(getpid()) + "_" + std::to_string(runs++);
    unlink(ready.c_str());
    unlink((ready + ".shown").c_str());
    ProcessOptions options;
    options.working_dir = ZIRN_SOURCE_DIR;
    options.timeout_s = 170.0;
    options.unset_env = {"SDL_VIDEODRIVER", "DISPLAY", "WAYLAND_DISPLAY", "ZIRN_READY", "ZIRN_START_UP_CHILD"};
    options.set_env = {"ZIRN_ACTION=" + action, std::string("ZIRN_STOP_ON_SHOW=") + (child ? "0" : "1"),
                       std::string("ZIRN_CLOSE_PY=") + CLOSE_BOX_PY};
    if (child) options.set_env.push_back("ZIRN_READY=" + ready);
    for (const std::string& entry : environment) options.set_env.push_back(entry);
    std::vector<std::string> args = {
        "-a", "-n", std::to_string(x_server_number()), "-s", "-screen 0 1280x1024x24", "sh", "-c", DRIVE_SCRIPT, "sh"};
    for (const std::string& word : command) args.push_back(word);
    DisplayRun run;
    run.process = run_process(find_program("xvfb-run"), args, options);
    unlink(ready.c_str());
    unlink((ready + ".shown").c_str());
    unlink((ready + ".part").c_str());
    std::istringstream out(run.process.out);
    for (std::string line; std::getline(out, line);) run.lines.push_back(line);
    return run;
}

// The lines that start with the word, in order.
static std::vector<std::string> lines_of(const DisplayRun& run, const std::string& word)
{
    std::vector<std::string> found;
    for (const std::string& line : run.lines)
        if (line.compare(0, word.size() + 1, word + " ") == 0) found.push_back(line);
    return found;
}

// The key=value words of a line.
static std::map<std::string, std::string> fields(const std::string& line)
{
    std::map<std::string, std::string> values;
    std::istringstream words(line);
    for (std::string word; words >> word;) {
        const size_t eq = word.find('=');
        if (eq != std::string::npos) values[word.substr(0, eq)] = word.substr(eq + 1);
    }
    return values;
}

static int number(std::map<std::string, std::string>& values, const char* key)
{
    return atoi(values[key].c_str());
}

class VirtualDisplay : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (find_program("xvfb-run").empty() || find_program("xdotool").empty() || find_program("xprop").empty() ||
            find_program("xwininfo").empty())
            GTEST_SKIP() << "needs xvfb-run, xdotool, xprop and xwininfo";
    }
    // Text of the run for failure messages.
    static std::string transcript(const DisplayRun& run)
    {
        return "stdout:\n" + run.process.out + "stderr:\n" + run.process.err;
    }
    // The test program itself doing start_up with the given command line.
    DisplayRun start_up_child(const std::string& command_line_text, const std::string& action)
    {
        return run_on_virtual_display({own_program(), "--gtest_filter=StartUpChild.*"}, action, true,
                                      // A test program would otherwise pick the offscreen driver.
                                      {"ZIRN_START_UP_CHILD=" + command_line_text, "SDL_VIDEODRIVER=x11"});
    }
    // The program on the display: every run must have found a display to run on.
    void expect_ran(const DisplayRun& run)
    {
        ASSERT_EQ(lines_of(run, "first").size(), 1u) << transcript(run);
        ASSERT_EQ(lines_of(run, "exit").size(), 1u) << transcript(run);
    }
};

// Checks the dialog's controls and layout from a child's description; the
// radio/check states expected are given as 640, 800, 1024, Fullscreen, Loop.
static void expect_dialog(const DisplayRun& run, const int (&active)[5])
{
    const std::vector<std::string> dialog_lines = lines_of(run, "dialog");
    ASSERT_EQ(dialog_lines.size(), 1u) << run.process.out;
    std::map<std::string, std::string> dialog = fields(dialog_lines[0]);
    EXPECT_EQ(dialog["title"], "ZIRN");
    EXPECT_EQ(dialog["icon"], "1");
    EXPECT_EQ(dialog["modal"], "1");
    EXPECT_EQ(dialog["resizable"], "0");
    // Enter presses Run: it is the default button.
    EXPECT_EQ(dialog["default"], "Run");
    // Small and narrow (the layout is 90 x 113 dialog units), centred on the screen.
    const int width = number(dialog, "width");
    const int height = number(dialog, "height");
    EXPECT_GT(width, 90);
    EXPECT_LT(width, 320);
    EXPECT_LT(height, 360);
    EXPECT_LT(width, height);
    EXPECT_NEAR(width * 113.0 / (height * 90.0), 1.0, 0.2);
    EXPECT_EQ(dialog["screen"], "1280x1024");
    EXPECT_NEAR(number(dialog, "x"), (1280 - width) / 2, 2);
    EXPECT_NEAR(number(dialog, "y"), (1024 - height) / 2, 2);
    // The display server sees it there too.
    const std::vector<std::string> geometry_lines = lines_of(run, "dialog-geometry");
    ASSERT_EQ(geometry_lines.size(), 1u);
    std::map<std::string, std::string> geometry = fields(geometry_lines[0]);
    EXPECT_NEAR(number(geometry, "x"), (1280 - number(geometry, "width")) / 2, 2) << geometry_lines[0];
    EXPECT_NEAR(number(geometry, "y"), (1024 - number(geometry, "height")) / 2, 2) << geometry_lines[0];

    struct Expected {
        const char* kind;
        const char* label;
        int active;
    } const expected[8] = {
        {"GtkFrame", "Display mode", -1},
        {"GtkRadioButton", "640x480", active[0]},
        {"GtkRadioButton", "800x600", active[1]},
        {"GtkRadioButton", "1024x768", active[2]},
        {"GtkCheckButton", "Fullscreen", active[3]},
        {"GtkCheckButton", "Loop", active[4]},
        {"GtkButton", "Run", -1},
        {"GtkButton", "Exit", -1},
    };
    const std::vector<std::string> control_lines = lines_of(run, "control");
    ASSERT_EQ(control_lines.size(), 8u) << run.process.out;
    std::map<std::string, std::map<std::string, std::string>> controls;
    for (const std::string& line : control_lines) {
        std::map<std::string, std::string> control = fields(line);
        // "Display mode" holds a space: the label word is "Display".
        const std::string label = control["label"] == "Display" ? "Display mode" : control["label"];
        controls[label] = control;
    }
    for (const Expected& e : expected) {
        ASSERT_EQ(controls.count(e.label), 1u) << e.label << "\n" << run.process.out;
        std::map<std::string, std::string>& c = controls[e.label];
        EXPECT_EQ(c["kind"], e.kind) << e.label;
        EXPECT_EQ(number(c, "active"), e.active) << e.label;
    }
    // The three radio buttons exclude each other: one group.
    for (const char* mode : {"640x480", "800x600", "1024x768"}) EXPECT_EQ(controls[mode]["group"], "640x480") << mode;
    // The group frames the radio buttons and check boxes, top to bottom in
    // that order; Run and Exit sit side by side below it, Run on the left.
    std::map<std::string, std::string>& frame = controls["Display mode"];
    const int fx = number(frame, "x"), fy = number(frame, "y");
    const int fw = number(frame, "width"), fh = number(frame, "height");
    int last_y = fy;
    for (const char* label : {"640x480", "800x600", "1024x768", "Fullscreen", "Loop"}) {
        std::map<std::string, std::string>& c = controls[label];
        const int x = number(c, "x"), y = number(c, "y");
        EXPECT_GT(x, fx) << label;
        EXPECT_GT(y, last_y) << label;
        EXPECT_LE(x + number(c, "width"), fx + fw) << label;
        EXPECT_LE(y + number(c, "height"), fy + fh) << label;
        last_y = y;
    }
    std::map<std::string, std::string>& run_button = controls["Run"];
    std::map<std::string, std::string>& exit_button = controls["Exit"];
    EXPECT_GE(number(run_button, "y"), fy + fh);
    EXPECT_EQ(number(run_button, "y"), number(exit_button, "y"));
    EXPECT_LT(number(run_button, "x") + number(run_button, "width"), number(exit_button, "x"));
    EXPECT_LE(number(exit_button, "x") + number(exit_button, "width"), width);
    EXPECT_LE(number(run_button, "y") + number(run_button, "height"), height);
}

TEST_F(VirtualDisplay, EnterRunsWithTheDefaults)
{
    const DisplayRun run = start_up_child("", "Return");
    expect_ran(run);
    const int active[5] = {1, 0, 0, 1, 0};
    expect_dialog(run, active);
    ASSERT_EQ(lines_of(run, "settings").size(), 1u) << transcript(run);
    // Fullscreen draws the mode's 480 lines at the 1280x1024 screen's aspect.
    EXPECT_EQ(lines_of(run, "settings")[0], "settings fullscreen=1 width=600 height=480 loop=0");
    EXPECT_EQ(lines_of(run, "window")[0], "window fullscreen=1 frame=600x480");
    // The dialog was off the screen before the show's window came.
    EXPECT_EQ(lines_of(run, "show-window"), std::vector<std::string>{"show-window dialog-present=no"})
        << transcript(run);
    EXPECT_EQ(lines_of(run, "exit")[0], "exit 0") << transcript(run);
}

TEST_F(VirtualDisplay, DialogStartsFromTheCommandLine)
{
    const DisplayRun run = start_up_child("--windowed --mode 800x600 --loop", "KP_Enter");
    expect_ran(run);
    const int active[5] = {0, 1, 0, 0, 1};
    expect_dialog(run, active);
    ASSERT_EQ(lines_of(run, "settings").size(), 1u) << transcript(run);
    EXPECT_EQ(lines_of(run, "settings")[0], "settings fullscreen=0 width=800 height=600 loop=1");
    EXPECT_EQ(lines_of(run, "window")[0], "window fullscreen=0 frame=800x600");
}

TEST_F(VirtualDisplay, ClickedControlsAreWhatRunReads)
{
    const DisplayRun run = start_up_child("--mode 800x600", "click 1024x768 Loop Fullscreen Run");
    expect_ran(run);
    const int active[5] = {0, 1, 0, 1, 0};
    expect_dialog(run, active);
    ASSERT_EQ(lines_of(run, "settings").size(), 1u) << transcript(run);
    EXPECT_EQ(lines_of(run, "settings")[0], "settings fullscreen=0 width=1024 height=768 loop=1");
    EXPECT_EQ(lines_of(run, "window")[0], "window fullscreen=0 frame=1024x768");
}

TEST_F(VirtualDisplay, EscapeEndsBeforeAnyWindowOfTheShow)
{
    const DisplayRun run = start_up_child("", "Escape");
    expect_ran(run);
    EXPECT_EQ(lines_of(run, "settings").size(), 0u) << transcript(run);
    EXPECT_EQ(lines_of(run, "exit-window"), std::vector<std::string>{"exit-window none"}) << transcript(run);
    EXPECT_EQ(lines_of(run, "show-window").size(), 0u) << transcript(run);
    EXPECT_EQ(lines_of(run, "exit")[0], "exit 0") << transcript(run);
}

// The program itself.
static DisplayRun run_zirn(const std::vector<std::string>& args, const std::string& action)
{
    std::vector<std::string> command = {ZIRN_BINARY};
    for (const std::string& a : args) command.push_back(a);
    return run_on_virtual_display(command, action, false, {});
}

TEST_F(VirtualDisplay, ProgramEnterStartsTheShowAfterTheDialogIsGone)
{
    const DisplayRun run = run_zirn({}, "Return");
    expect_ran(run);
    EXPECT_NE(lines_of(run, "first")[0].find("show=none"), std::string::npos) << transcript(run);
    EXPECT_EQ(lines_of(run, "first")[0].find("dialog=none"), std::string::npos) << transcript(run);
    EXPECT_EQ(lines_of(run, "show-window"), std::vector<std::string>{"show-window dialog-present=no"})
        << transcript(run);
}

TEST_F(VirtualDisplay, ProgramEscapeAndCloseBoxExitWithCodeZero)
{
    const bool have_python = !find_program("python3").empty();
    for (const char* action : {"Escape", "close"}) {
        if (std::string(action) == "close" && !have_python) continue;
        const DisplayRun run = run_zirn({}, action);
        expect_ran(run);
        EXPECT_EQ(lines_of(run, "first")[0].find("dialog=none"), std::string::npos) << action << transcript(run);
        EXPECT_EQ(lines_of(run, "show-window").size(), 0u) << action << transcript(run);
        EXPECT_EQ(lines_of(run, "exit")[0], "exit 0") << action << transcript(run);
    }
}

TEST_F(VirtualDisplay, ProgramWithoutDialog)
{
    const DisplayRun run = run_zirn({"--no-dialog", "--windowed"}, "Escape");
    expect_ran(run);
    EXPECT_NE(lines_of(run, "first")[0].find("dialog=none"), std::string::npos) << transcript(run);
    EXPECT_EQ(lines_of(run, "first")[0].find("show=none"), std::string::npos) << transcript(run);
}
