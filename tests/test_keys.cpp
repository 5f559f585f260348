// The window procedure's key table: seeks, yaw, quit, overlay toggle and the
// two capture commands, through both key-down and character messages.
#include "app/app.h"
#include "audio/audio.h"
#include "capture/capture.h"
#include "platform/platform.h"
#include "render/render.h"  // yrot
#include "tests/gl_context.h"
#include "tests/test_sound_fixtures.h"

#include <gtest/gtest.h>
#include <GL/gl.h>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

// A music clock the paging keys read and move.
float fake_clock = 0.0f;
// Targets handed to fake_seek_music, oldest first, in patterns.
std::vector<float> seeks;

float fake_music_time()
{
    return fake_clock;
}

int fake_seek_music(float pattern_time)
{
    seeks.push_back(pattern_time);
    // Moving the clock as well lets a repeated paging key start from the previous target.
    fake_clock = pattern_time;
    return 1;
}

// Puts a fake clock and seek behind the two function pointers the paging keys use, and runs each
// test in its own temporary directory so that captures are numbered from zero.
class Keys : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The capture commands need a frame to read and a directory to write in.
        open_test_context(16, 12);
        glClearColor(0.5f, 0.5f, 0.5f, 1.0f);
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        ASSERT_NE(getcwd(old_dir, sizeof old_dir), nullptr);
        // mkdtemp replaces the X characters in place, so this must be a writable array and not a
        // pointer to a literal.
        char pattern[] = "/tmp/zirn_keys_XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        temp_dir = pattern;
        ASSERT_EQ(chdir(temp_dir.c_str()), 0);
        // Both pointers are saved before they are replaced; KeysOnTheMusic later relies on finding
        // the real functions there.
        saved_clock = key_music_time;
        saved_seek = key_seek_music;
        key_music_time = fake_music_time;
        key_seek_music = fake_seek_music;
        fake_clock = 0.0f;
        seeks.clear();
        info_overlay_on = 0;
        yrot = 0.0f;
    }
    void TearDown() override
    {
        key_music_time = saved_clock;
        key_seek_music = saved_seek;
        // The process leaves the temporary directory before that directory is deleted.
        ASSERT_EQ(chdir(old_dir), 0);
        const std::string remove = "rm -rf '" + temp_dir + "'";
        ASSERT_EQ(system(remove.c_str()), 0);
    }
    float (*saved_clock)() = nullptr;
    int (*saved_seek)(float) = nullptr;
    char old_dir[4096] = {0};
    std::string temp_dir;
};

// Calls the procedure directly, past the message queue. The default lparam of 1 means a repeat
// count of one with the previous-state bit clear, which is a fresh key press.
intptr_t send(uint32_t message, uintptr_t wparam, intptr_t lparam = 1)
{
    return window_proc(main_window, message, wparam, lparam);
}

// What one message did, as changes to the state it may touch.
struct Effect {
    int overlay = 0;  // times the overlay was toggled
    int screenshots = 0;
    int focus_shots = 0;
    // Compared exactly, which works because the steps of 1.0 are represented without rounding.
    float yrot = 0.0f;
    int quits = 0;
    int seeks = 0;
};

struct KeyCase {
    const char* name;
    uint32_t message;
    uintptr_t wparam;
    Effect effect;
};

// The message kind matters as much as the code, because codes overlap: 'i' is also VK_NUMPAD9
// (0x69), 's' is VK_F4 (0x73) and 'f' is VK_NUMPAD6 (0x66). Letter keys carry the capital's code,
// so they do nothing. The high-byte rows make sure that the whole value is compared, not just its
// low seven bits.
const KeyCase KEY_CASES[] = {
    {"char i toggles the overlay", WM_CHAR, 'i', {1, 0, 0, 0.0f, 0, 0}},
    {"char s takes a screenshot", WM_CHAR, 's', {0, 1, 0, 0.0f, 0, 0}},
    {"char f takes a focus shot", WM_CHAR, 'f', {0, 0, 1, 0.0f, 0, 0}},
    {"keypad 9 toggles the overlay", WM_KEYDOWN, VK_NUMPAD9, {1, 0, 0, 0.0f, 0, 0}},
    {"F4 takes a screenshot", WM_KEYDOWN, VK_F4, {0, 1, 0, 0.0f, 0, 0}},
    {"keypad 6 takes a focus shot", WM_KEYDOWN, VK_NUMPAD6, {0, 0, 1, 0.0f, 0, 0}},
    {"capital I", WM_CHAR, 'I', {}},
    {"capital S", WM_CHAR, 'S', {}},
    {"capital F", WM_CHAR, 'F', {}},
    {"letter key I", WM_KEYDOWN, 0x49, {}},
    {"letter key S", WM_KEYDOWN, 0x53, {}},
    {"letter key F", WM_KEYDOWN, 0x46, {}},
    {"high byte over i", WM_CHAR, 0x80 | 'i', {}},
    {"high byte over s", WM_CHAR, 0x80 | 's', {}},
    {"high byte over f", WM_KEYDOWN, 0x80 | 'f', {}},
    {"key-up of keypad 9", WM_KEYUP, VK_NUMPAD9, {}},
    {"Alt+F4 is left to the default handling", WM_SYSKEYDOWN, VK_F4, {}},
    {"Escape quits", WM_KEYDOWN, VK_ESCAPE, {0, 0, 0, 0.0f, 1, 0}},
    {"Escape as a character", WM_CHAR, VK_ESCAPE, {}},
    {"left arrow", WM_KEYDOWN, VK_LEFT, {0, 0, 0, 1.0f, 0, 0}},
    {"right arrow", WM_KEYDOWN, VK_RIGHT, {0, 0, 0, -1.0f, 0, 0}},
    {"up arrow", WM_KEYDOWN, VK_UP, {}},
    {"left arrow's code as a character", WM_CHAR, VK_LEFT, {}},
    {"Page Up", WM_KEYDOWN, VK_PRIOR, {0, 0, 0, 0.0f, 0, 1}},
    {"Page Down", WM_KEYDOWN, VK_NEXT, {0, 0, 0, 0.0f, 0, 1}},
    {"Home", WM_KEYDOWN, VK_HOME, {0, 0, 0, 0.0f, 0, 1}},
    {"End", WM_KEYDOWN, VK_END, {}},
    {"Page Down's code as a character", WM_CHAR, VK_NEXT, {}},
};

TEST_F(Keys, EachKeyAndCharacterDoesWhatTheTableSays)
{
    // The rows share one fixture and the counters keep running, so each row is judged by the
    // difference it makes.
    for (const KeyCase& c : KEY_CASES) {
        SCOPED_TRACE(c.name);
        const int overlay_before = info_overlay_on;
        const int screenshots_before = screenshot_count;
        const int focus_before = focus_shot_count;
        const float yrot_before = yrot;
        const int quits_before = quit_requested.load();
        const size_t seeks_before = seeks.size();
        // The result is 0 for handled and ignored messages alike.
        EXPECT_EQ(send(c.message, c.wparam), 0);
        // The flag is 0 or 1, so 1 - overlay_before is its flipped value.
        EXPECT_EQ(info_overlay_on, c.effect.overlay ? 1 - overlay_before : overlay_before);
        EXPECT_EQ(screenshot_count - screenshots_before, c.effect.screenshots);
        EXPECT_EQ(focus_shot_count - focus_before, c.effect.focus_shots);
        EXPECT_EQ(yrot - yrot_before, c.effect.yrot);
        EXPECT_EQ(quit_requested.load() - quits_before, c.effect.quits);
        EXPECT_EQ(seeks.size() - seeks_before, (size_t)c.effect.seeks);
    }
    // Each capture command wrote its own file.
    EXPECT_EQ(access("zor00000.bmp", F_OK), 0);
    // Four rows capture something: s, f, F4 and keypad 6. Screenshots and focus shots share one
    // run of numbers, so the last file is 00003.
    EXPECT_EQ(access("zor00003.bmp", F_OK), 0);
    EXPECT_NE(access("zor00004.bmp", F_OK), 0);
}

TEST_F(Keys, OverlayToggleFlipsBackAndForth)
{
    send(WM_CHAR, 'i');
    EXPECT_EQ(info_overlay_on, 1);
    // Keypad 9 undoes what the character did, so both routes act on the same flag.
    send(WM_KEYDOWN, VK_NUMPAD9);
    EXPECT_EQ(info_overlay_on, 0);
}

// ---------------------------------------------------------------------------
// Keys as SDL delivers them, through the message queue to the window
// procedure, as the main loop passes them on.

// One key typed: the modifier keys go down first and up last; text is what
// SDL types for it (none for Ctrl+letter or the keypad with NumLock off).
void push_key_event(uint32_t type, SDL_Keycode key, uint16_t mod)
{
    SDL_Event event{};
    event.type = type;
    event.key.type = type;
    event.key.windowID = SDL_GetWindowID(main_window);
    event.key.state = type == SDL_KEYDOWN ? SDL_PRESSED : SDL_RELEASED;
    event.key.keysym.sym = key;
    // Looked up through the current keyboard layout, so that key and scancode agree.
    event.key.keysym.scancode = SDL_GetScancodeFromKey(key);
    event.key.keysym.mod = mod;
    // SDL returns 1 only when the event was queued; 0 means a filter dropped it. A failed ASSERT
    // leaves just this helper, not the calling test.
    ASSERT_EQ(SDL_PushEvent(&event), 1) << SDL_GetError();
}

void push_typed(SDL_Keycode key, uint16_t mod, const char* text)
{
    // The locks are states, not held keys: they go into the modifier field but get no press or
    // release of their own.
    const uint16_t locks = mod & (KMOD_NUM | KMOD_CAPS);
    const struct {
        uint16_t bit;
        SDL_Keycode key;
    } modifier_keys[] = {{KMOD_LSHIFT, SDLK_LSHIFT}, {KMOD_LCTRL, SDLK_LCTRL}, {KMOD_LALT, SDLK_LALT}};
    // Modifier state as it stands after each event. With NumLock and Shift it goes from NUM to NUM
    // plus LSHIFT on the press, and back to NUM on the release.
    uint16_t held = locks;
    // The bit is added before the event is pushed, so a modifier's own key-down already reports
    // it. Right Alt is not in the list and therefore shows up only in the typed key's modifiers.
    for (const auto& m : modifier_keys)
        if (mod & m.bit) push_key_event(SDL_KEYDOWN, m.key, held |= m.bit);
    push_key_event(SDL_KEYDOWN, key, mod);
    // The text event sits between the key's down and up, which is where the expected character
    // messages appear.
    if (text) {
        SDL_Event event{};
        event.type = SDL_TEXTINPUT;
        event.text.windowID = SDL_GetWindowID(main_window);
        snprintf(event.text.text, sizeof event.text.text, "%s", text);
        ASSERT_EQ(SDL_PushEvent(&event), 1) << SDL_GetError();
    }
    push_key_event(SDL_KEYUP, key, mod);
    // Here the bit is cleared first, so a modifier's key-up no longer reports itself as held.
    for (const auto& m : modifier_keys)
        if (mod & m.bit) push_key_event(SDL_KEYUP, m.key, held &= (uint16_t)~m.bit);
}

// Every queued message to the window procedure; the messages, in order.
std::vector<Message> deliver_queued()
{
    // Hands the messages straight to window_proc instead of dispatch_message, and keeps a copy of
    // each for tests that compare the sequence.
    std::vector<Message> delivered;
    Message message;
    while (peek_message(message)) {
        delivered.push_back(message);
        window_proc(main_window, message.message, message.wparam, message.lparam);
    }
    return delivered;
}

struct TypedCase {
    const char* name;
    SDL_Keycode key;
    uint16_t mod;
    // Null means that no text event is sent at all.
    const char* text;
    Effect effect;
    float seek_to;  // where the one seek went (when effect.seeks is 1)
};

// The clock stands at 3.7 for each row, so Page Down goes to 4.0, Page Up to 2.0 and Home to 0.0.
// The Alt rows do send their text and still must have no effect, whereas the Ctrl rows have no
// text to send.
const TypedCase TYPED_CASES[] = {
    {"s", SDLK_s, 0, "s", {0, 1, 0, 0.0f, 0, 0}, 0},
    {"f", SDLK_f, 0, "f", {0, 0, 1, 0.0f, 0, 0}, 0},
    {"i", SDLK_i, 0, "i", {1, 0, 0, 0.0f, 0, 0}, 0},
    {"Alt+s", SDLK_s, KMOD_LALT, "s", {}, 0},
    {"Alt+f", SDLK_f, KMOD_LALT, "f", {}, 0},
    {"Alt+i", SDLK_i, KMOD_LALT, "i", {}, 0},
    {"right Alt+s", SDLK_s, KMOD_RALT, "s", {}, 0},
    {"Ctrl+s", SDLK_s, KMOD_LCTRL, nullptr, {}, 0},
    {"Ctrl+f", SDLK_f, KMOD_LCTRL, nullptr, {}, 0},
    {"Ctrl+i", SDLK_i, KMOD_LCTRL, nullptr, {}, 0},
    {"Shift+s", SDLK_s, KMOD_LSHIFT, "S", {}, 0},
    {"F4", SDLK_F4, 0, nullptr, {0, 1, 0, 0.0f, 0, 0}, 0},
    {"Page Down", SDLK_PAGEDOWN, 0, nullptr, {0, 0, 0, 0.0f, 0, 1}, 4.0f},
    // NumLock off: the keypad is the navigation keys printed on it.
    {"keypad 9, NumLock off", SDLK_KP_9, 0, nullptr, {0, 0, 0, 0.0f, 0, 1}, 2.0f},
    {"keypad 3, NumLock off", SDLK_KP_3, 0, nullptr, {0, 0, 0, 0.0f, 0, 1}, 4.0f},
    {"keypad 7, NumLock off", SDLK_KP_7, 0, nullptr, {0, 0, 0, 0.0f, 0, 1}, 0.0f},
    {"keypad 4, NumLock off", SDLK_KP_4, 0, nullptr, {0, 0, 0, 1.0f, 0, 0}, 0},
    {"keypad 6, NumLock off", SDLK_KP_6, 0, nullptr, {0, 0, 0, -1.0f, 0, 0}, 0},
    {"keypad 8, NumLock off", SDLK_KP_8, 0, nullptr, {}, 0},
    {"keypad 5, NumLock off", SDLK_KP_5, 0, nullptr, {}, 0},
    {"keypad 1, NumLock off", SDLK_KP_1, 0, nullptr, {}, 0},
    // NumLock on: keypad 9 and 6 carry the codes of "i" and "f".
    {"keypad 9, NumLock on", SDLK_KP_9, KMOD_NUM, "9", {1, 0, 0, 0.0f, 0, 0}, 0},
    {"keypad 6, NumLock on", SDLK_KP_6, KMOD_NUM, "6", {0, 0, 1, 0.0f, 0, 0}, 0},
    {"keypad 3, NumLock on", SDLK_KP_3, KMOD_NUM, "3", {}, 0},
    {"keypad 7, NumLock on", SDLK_KP_7, KMOD_NUM, "7", {}, 0},
    {"keypad 4, NumLock on", SDLK_KP_4, KMOD_NUM, "4", {}, 0},
    // Shift over NumLock gives the navigation keys back while it is held.
    {"Shift+keypad 9, NumLock on", SDLK_KP_9, KMOD_NUM | KMOD_LSHIFT, nullptr, {0, 0, 0, 0.0f, 0, 1}, 2.0f},
    {"Alt+keypad 9, NumLock on", SDLK_KP_9, KMOD_NUM | KMOD_LALT, nullptr, {}, 0},
    // What the desktop typed decides, not SDL's NumLock modifier, which on X
    // can start out the wrong way round.
    {"keypad 6 typing nothing, SDL's NumLock on", SDLK_KP_6, KMOD_NUM, nullptr, {0, 0, 0, -1.0f, 0, 0}, 0},
    {"keypad 9 typing 9, SDL's NumLock off", SDLK_KP_9, 0, "9", {1, 0, 0, 0.0f, 0, 0}, 0},
};

TEST_F(Keys, TypedKeysActAsTheDesktopDeliversThem)
{
    // Empties the queue first, so that events left from opening the window are not counted with
    // the first row.
    deliver_queued();
    for (const TypedCase& c : TYPED_CASES) {
        SCOPED_TRACE(c.name);
        // Set again for each row, because the fake seek of an earlier paging row has moved it.
        fake_clock = 3.7f;
        const int overlay_before = info_overlay_on;
        const int screenshots_before = screenshot_count;
        const int focus_before = focus_shot_count;
        const float yrot_before = yrot;
        // Makes seeks[0] the target of this row.
        seeks.clear();
        push_typed(c.key, c.mod, c.text);
        deliver_queued();
        EXPECT_EQ(info_overlay_on, c.effect.overlay ? 1 - overlay_before : overlay_before);
        EXPECT_EQ(screenshot_count - screenshots_before, c.effect.screenshots);
        EXPECT_EQ(focus_shot_count - focus_before, c.effect.focus_shots);
        EXPECT_EQ(yrot - yrot_before, c.effect.yrot);
        // Fatal, since the element read next must exist.
        ASSERT_EQ(seeks.size(), (size_t)c.effect.seeks);
        if (c.effect.seeks) {
            EXPECT_EQ(seeks[0], c.seek_to);
        }
    }
}

struct SequenceCase {
    const char* name;
    SDL_Keycode key;
    uint16_t mod;
    const char* text;
    // Message kind and wparam in order of delivery.
    std::vector<std::pair<uint32_t, uintptr_t>> messages;
};

TEST_F(Keys, TypedKeysBecomeTheDesktopsMessages)
{
    // Key messages carry the virtual key, always the capital 'S', while the character message
    // carries what was typed. Ctrl+s brings no text from SDL, so its character has to be made from
    // the key itself: 0x13 is 19, the place of S in the alphabet. Keys pressed with Alt arrive as
    // system messages, and so does F10, whose code is 0x79.
    const SequenceCase cases[] = {
        {"s", SDLK_s, 0, "s", {{WM_KEYDOWN, 'S'}, {WM_CHAR, 's'}, {WM_KEYUP, 'S'}}},
        {"Alt+s: system keys and a system character",
         SDLK_s,
         KMOD_LALT,
         "s",
         {{WM_SYSKEYDOWN, VK_MENU},
          {WM_SYSKEYDOWN, 'S'},
          {WM_SYSCHAR, 's'},
          {WM_SYSKEYUP, 'S'},
          {WM_SYSKEYUP, VK_MENU}}},
        {"Ctrl+s: its control character",
         SDLK_s,
         KMOD_LCTRL,
         nullptr,
         {{WM_KEYDOWN, VK_CONTROL}, {WM_KEYDOWN, 'S'}, {WM_CHAR, 0x13}, {WM_KEYUP, 'S'}, {WM_KEYUP, VK_CONTROL}}},
        {"keypad 9, NumLock off", SDLK_KP_9, 0, nullptr, {{WM_KEYDOWN, VK_PRIOR}, {WM_KEYUP, VK_PRIOR}}},
        {"keypad 9, NumLock on",
         SDLK_KP_9,
         KMOD_NUM,
         "9",
         {{WM_KEYDOWN, VK_NUMPAD9}, {WM_CHAR, '9'}, {WM_KEYUP, VK_NUMPAD9}}},
        {"keypad point, NumLock off", SDLK_KP_PERIOD, 0, nullptr, {{WM_KEYDOWN, VK_DELETE}, {WM_KEYUP, VK_DELETE}}},
        {"F10 is a system key", SDLK_F10, 0, nullptr, {{WM_SYSKEYDOWN, 0x79}, {WM_SYSKEYUP, 0x79}}},
    };
    deliver_queued();
    for (const SequenceCase& c : cases) {
        SCOPED_TRACE(c.name);
        push_typed(c.key, c.mod, c.text);
        const std::vector<Message> delivered = deliver_queued();
        std::vector<std::pair<uint32_t, uintptr_t>> got;
        // The lparam is left out of the comparison.
        for (const Message& m : delivered) got.push_back({m.message, m.wparam});
        EXPECT_EQ(got, c.messages);
    }
}

// Alt+F4 from the keyboard closes the window through the default handling:
// the procedure hears WM_DESTROY and the quit message follows.
TEST_F(Keys, TypedAltF4ClosesTheWindow)
{
    // A window of the show's own procedure, which hears WM_DESTROY from the default handling.
    close_test_context();
    ASSERT_NE(open_window(false, 16, 12, 32, 32, "ZIRN", 0, 0, window_proc), nullptr);
    // The whole keystroke is queued before the first message is taken out, which fixes the order
    // expected below.
    push_typed(SDLK_F4, KMOD_LALT, nullptr);
    const int screenshots_before = screenshot_count;
    std::vector<uint32_t> kinds;
    Message message;
    while (peek_message(message)) {
        kinds.push_back(message.message);
        // Dispatched to the window's own procedure, because the closing has to come about through
        // the default handling.
        dispatch_message(message);
    }
    // The pairs are Alt and F4 going down, then both coming up. WM_CLOSE comes behind them because
    // the releases were already queued when the F4 press was dispatched. WM_DESTROY is absent
    // because it reaches the procedure without passing through this queue.
    const std::vector<uint32_t> expected = {WM_SYSKEYDOWN, WM_SYSKEYDOWN, WM_SYSKEYUP, WM_SYSKEYUP, WM_CLOSE, WM_QUIT};
    EXPECT_EQ(kinds, expected);
    // F4 alone takes a screenshot; with Alt it must not.
    EXPECT_EQ(screenshot_count, screenshots_before);
    close_window();  // the next test opens a fresh one
}

struct SeekCase {
    float now;
    uintptr_t key;
    float target;
};

TEST_F(Keys, PagingSeeksToWholePatterns)
{
    // The target is the integer part of the clock plus or minus one: 3.7 becomes 3 and then 2 or
    // 4. From exactly 3.0 the results are the same. At 0.5 Page Up asks for -1.0, so the key
    // handling itself does not clamp.
    const SeekCase cases[] = {
        {3.7f, VK_PRIOR, 2.0f}, {3.7f, VK_NEXT, 4.0f}, {0.5f, VK_PRIOR, -1.0f}, {0.5f, VK_NEXT, 1.0f},
        {3.0f, VK_PRIOR, 2.0f}, {3.0f, VK_NEXT, 4.0f}, {17.99f, VK_HOME, 0.0f},
    };
    for (const SeekCase& c : cases) {
        SCOPED_TRACE(testing::Message() << "at " << c.now << " key " << c.key);
        fake_clock = c.now;
        seeks.clear();
        send(WM_KEYDOWN, c.key);
        ASSERT_EQ(seeks.size(), 1u);
        EXPECT_EQ(seeks[0], c.target);
    }
}

TEST_F(Keys, HeldPageDownRepeatsTheSeek)
{
    fake_clock = 0.5f;
    // Bit 30 of lparam says that the key was already down, which marks an auto-repeat; the low
    // bits hold a repeat count of one.
    const intptr_t repeat = 1 | ((intptr_t)1 << 30);
    send(WM_KEYDOWN, VK_NEXT);
    send(WM_KEYDOWN, VK_NEXT, repeat);
    send(WM_KEYDOWN, VK_NEXT, repeat);
    // Each repeat pages on from where the last seek left the clock: 0.5, then 1, 2 and 3.
    EXPECT_EQ(seeks, (std::vector<float>{1.0f, 2.0f, 3.0f}));
}

TEST_F(Keys, ClosingTheWindowPostsTheQuitMessage)
{
    send(WM_DESTROY, 0, 0);
    Message message;
    // The loop passes over other queued messages and ends at WM_QUIT or when the queue is empty.
    bool quit_seen = false;
    while (!quit_seen && peek_message(message)) quit_seen = message.message == WM_QUIT;
    EXPECT_TRUE(quit_seen);
}

// The paging keys on the real music clock (the fixed-step one): a track of
// a little over four patterns, 150 beats per minute.
struct MusicPageCase {
    // Clock before the key and position expected after it, both in milliseconds.
    double now_ms;
    uintptr_t key;
    int after_ms;
};

TEST(KeysOnTheMusic, PagingMovesThePlayPositionByWholePatterns)
{
    // This test runs without the Keys fixture and needs the real clock and seek behind the
    // pointers.
    ASSERT_EQ(key_music_time, music_time);
    ASSERT_EQ(key_seek_music, seek_music);
    // 27 seconds of stereo silence at 44100 Hz. At 150 beats per minute a beat lasts 400 ms and a
    // pattern 6400 ms, so the track is about 4.2 patterns long.
    const std::string track = encode_mp3(std::vector<int16_t>((size_t)44100 * 27 * 2, 0), "pages.mp3");
    ASSERT_FALSE(track.empty());
    start_music_offline(track.c_str(), 150.0f);
    // 23680 ms is 3.7 patterns, so Page Down lands on 4 * 6400 = 25600. From there the next one
    // asks for 32000 ms, beyond the track, and ends at 27000.
    const MusicPageCase cases[] = {
        {23680.0, VK_NEXT, 25600},   // 3.7 patterns: Page Down to 4.0
        {23680.0, VK_PRIOR, 12800},  // Page Up to 2.0
        {3200.0, VK_PRIOR, 0},       // 0.5: Page Up to -1.0, which the library holds at the start
        {3200.0, VK_NEXT, 6400},    {6399.0, VK_NEXT, 6400},  // 0.99984 patterns: its integer part is 0
        {25600.0, VK_NEXT, 27000},                            // past the end: held at the end
        {17000.0, VK_HOME, 0},
    };
    for (const MusicPageCase& c : cases) {
        // Sets the start position anew, so that no row depends on where the previous one ended.
        set_music_clock_ms(c.now_ms);
        window_proc(nullptr, WM_KEYDOWN, c.key, 1);
        EXPECT_EQ(music_time_ms(), c.after_ms) << c.now_ms << " ms, key " << c.key;
    }
    // Reached even when rows fail, since EXPECT_EQ carries on after a failure.
    stop_music();
}

TEST(IntegerPart, TruncatesTowardZero)
{
    // The -1.5 row tells truncation from rounding down, which would give -2.
    const float cases[][2] = {{3.7f, 3.0f}, {0.5f, 0.0f}, {4.0f, 4.0f}, {-1.5f, -1.0f}, {0.0f, 0.0f}};
    for (const auto& c : cases) EXPECT_EQ(integer_part(c[0]), c[1]) << c[0];
}

}  // namespace
