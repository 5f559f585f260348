// The running program's own path, on Windows from GetModuleFileName.
#include "platform/platform.h"

#include <windows.h>

std::string executable_path()
{
    char path[MAX_PATH * 4];
    const DWORD length = GetModuleFileNameA(nullptr, path, sizeof path);
    // A path that filled the buffer was cut short.
    if (length == 0 || length >= sizeof path) return std::string();
    return std::string(path, (size_t)length);
}
