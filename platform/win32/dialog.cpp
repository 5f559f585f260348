// The settings dialog's window on Win32: dialog resource 101 of the program,
// run modally before any window of the show exists.
#include "platform/platform.h"

#include <windows.h>

// Control ids of dialog resource 101.
enum : int {
    ID_RUN = 1000,
    ID_FULLSCREEN = 1003,
    ID_MODE_640X480 = 1004,
    ID_MODE_800X600 = 1005,
    ID_MODE_1024X768 = 1006,
    ID_LOOP = 1007,
};

static void set_check(HWND dialog, int id, bool on)
{
    CheckDlgButton(dialog, id, on ? BST_CHECKED : BST_UNCHECKED);
}

static bool checked(HWND dialog, int id)
{
    return IsDlgButtonChecked(dialog, id) != 0;
}

// lParam of WM_INITDIALOG carries the caller's buttons; the dialog keeps
// the pointer in its user data until it ends.
static INT_PTR CALLBACK settings_dialog_proc(HWND dialog, UINT message, WPARAM wparam, LPARAM lparam)
{
    switch (message) {
    case WM_INITDIALOG: {
        SetWindowLongPtrA(dialog, GWLP_USERDATA, (LONG_PTR)lparam);
        const DialogButtons& buttons = *(const DialogButtons*)lparam;
        set_check(dialog, ID_MODE_640X480, buttons.mode_640x480);
        set_check(dialog, ID_MODE_800X600, buttons.mode_800x600);
        set_check(dialog, ID_MODE_1024X768, buttons.mode_1024x768);
        set_check(dialog, ID_FULLSCREEN, buttons.fullscreen);
        set_check(dialog, ID_LOOP, buttons.loop);
        return TRUE;
    }
    case WM_COMMAND: {
        // Escape and the close box arrive as IDCANCEL, the Exit button's id;
        // Enter presses the default button, Run.
        const int id = LOWORD(wparam);
        if (id == IDCANCEL) {
            EndDialog(dialog, 0);
        } else if (id == ID_RUN) {
            DialogButtons& buttons = *(DialogButtons*)GetWindowLongPtrA(dialog, GWLP_USERDATA);
            buttons.mode_640x480 = checked(dialog, ID_MODE_640X480);
            buttons.mode_800x600 = checked(dialog, ID_MODE_800X600);
            buttons.mode_1024x768 = checked(dialog, ID_MODE_1024X768);
            buttons.fullscreen = checked(dialog, ID_FULLSCREEN);
            buttons.loop = checked(dialog, ID_LOOP);
            EndDialog(dialog, 1);
        }
        return TRUE;
    }
    case WM_DESTROY: return TRUE;
    default: return FALSE;
    }
}

int run_settings_dialog(DialogButtons& buttons)
{
    const INT_PTR result = DialogBoxParamA(GetModuleHandleA(nullptr), MAKEINTRESOURCEA(101), nullptr,
                                           settings_dialog_proc, (LPARAM)&buttons);
    if (result == 0) return 0;
    return result == 1 ? 1 : -1;
}
