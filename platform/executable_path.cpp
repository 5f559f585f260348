// The running program's own path, on Linux from /proc/self/exe.
#include "platform/platform.h"

#include <climits>
#include <unistd.h>

std::string executable_path()
{
    char path[PATH_MAX];
    const ssize_t length = readlink("/proc/self/exe", path, sizeof path - 1);
    // A path that filled the buffer may have been cut short.
    if (length <= 0 || (size_t)length >= sizeof path - 1) return std::string();
    return std::string(path, (size_t)length);
}
