// What the browser has none of: child programs and the settings dialog's
// window (the page's start panel stands for it). Each call says so; the
// files the show writes go to the page's memory file system.
#include "platform/platform.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <unistd.h>

// The page's start panel asks instead, before the program starts.
int run_settings_dialog(DialogButtons&)
{
    return -1;
}

bool start_child(ChildProgram& child, const std::vector<std::string>& args, const char*, std::string& why)
{
    child = ChildProgram();
    why = "not found: " + (args.empty() ? std::string("a program") : args[0]) + " (the browser runs no programs)";
    return false;
}

bool write_to_child(ChildProgram&, const void*, size_t)
{
    return false;
}

int wait_for_child(ChildProgram& child, int* signal_number)
{
    child = ChildProgram();
    if (signal_number) *signal_number = 0;
    return -1;
}

long current_process_id()
{
    return 1;
}

bool make_temporary_file(const char* prefix, std::string& path)
{
    std::string name = std::string("/tmp/") + prefix + "XXXXXX";
    const int fd = mkstemp(&name[0]);
    if (fd < 0) return false;
    close(fd);
    path = name;
    return true;
}

bool replace_file(const char* from, const char* to)
{
    return rename(from, to) == 0;
}

// One thread and the page's own memory: nothing can take the name between the look and the rename.
bool rename_new_file(const char* from, const char* to)
{
    if (access(to, F_OK) == 0) {
        errno = EEXIST;
        return false;
    }
    return rename(from, to) == 0;
}

// Only split renders (not made in the browser) ask for a digest.
bool file_digest(const char*, std::string&)
{
    return false;
}

// Nor a track's: the digest tells the parts of a split render apart, which
// the page never makes. No state is made, so the sound library hashes nothing.
Sha256State* sha256_begin()
{
    return nullptr;
}

void sha256_add(Sha256State*, const void*, size_t) {}

std::string sha256_end(Sha256State*)
{
    return std::string();
}
