// Internals shared by the Windows backend's files.
#pragma once

#include "platform/platform.h"  // includes <windows.h> on Windows

// The window's device context, kept from open_window to close_window (the
// outline font is made on it). Written only by open_window and close_window.
extern HDC window_dc;
