// The data folder search: which folder stands for "data/" in the show's file
// names. Portable apart from executable_path (executable_path.cpp).
#include "platform/platform.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <sys/stat.h>  // fstat: a folder opens for reading
#include <system_error>

// Set by the build for this file alone: the data folder relative to the
// folder holding the installed program ("../share/zirn/data"), and the build
// and source trees for a program that was never installed.
#ifndef ZIRN_DATA_FROM_BINDIR
#define ZIRN_DATA_FROM_BINDIR "../share/zirn/data"
#endif
#ifndef ZIRN_BUILD_DIR
#define ZIRN_BUILD_DIR ""
#endif
#ifndef ZIRN_SOURCE_DATA_DIR
#define ZIRN_SOURCE_DATA_DIR ""
#endif

namespace fs = std::filesystem;

static const char DATA_PREFIX[] = "data/";
static const size_t DATA_PREFIX_LENGTH = sizeof DATA_PREFIX - 1;
static const char WORKING_DATA[] = "./data";

static bool is_folder(const std::string& path)
{
    std::error_code error;
    return !path.empty() && fs::is_directory(path, error);
}

// True when path lies inside folder (both absolute, compared after
// resolving "..", symbolic links and doubled separators).
static bool lies_inside(const fs::path& path, const fs::path& folder)
{
    std::error_code error;
    const fs::path p = fs::weakly_canonical(path, error);
    if (error) return false;
    const fs::path f = fs::weakly_canonical(folder, error);
    if (error || f.empty()) return false;
    auto pi = p.begin();
    for (auto fi = f.begin(); fi != f.end(); ++fi, ++pi) {
        // A trailing separator shows up as one empty element.
        if (fi->empty()) continue;
        if (pi == p.end() || *pi != *fi) return false;
    }
    return true;
}

std::vector<std::string> data_places()
{
    std::vector<std::string> places;
    places.push_back(WORKING_DATA);
    const char* named = getenv("ZIRN_DATA");
    if (named && *named) {
        // Absolute, so the path handed on (to ffmpeg, too) cannot be read as an option or a protocol.
        std::error_code error;
        const fs::path folder = fs::absolute(named, error);
        places.push_back(error ? std::string(named) : folder.lexically_normal().string());
    }
    const std::string program = executable_path();
    if (!program.empty()) {
        const fs::path program_folder = fs::path(program).parent_path();
        places.push_back((program_folder / ZIRN_DATA_FROM_BINDIR).lexically_normal().string());
        if (*ZIRN_BUILD_DIR && *ZIRN_SOURCE_DATA_DIR && lies_inside(program_folder, ZIRN_BUILD_DIR))
            places.push_back(ZIRN_SOURCE_DATA_DIR);
    }
    return places;
}

// The first place that exists, or empty.
static std::string data_folder(const std::vector<std::string>& places)
{
    for (const std::string& place : places)
        if (is_folder(place)) return place;
    return std::string();
}

static bool is_data_name(const char* name)
{
    return name && strncmp(name, DATA_PREFIX, DATA_PREFIX_LENGTH) == 0 && name[DATA_PREFIX_LENGTH] != '\0';
}

std::string data_file_path(const char* name)
{
    if (!is_data_name(name)) return name ? name : "";
    const std::string folder = data_folder(data_places());
    // The working folder's own data/ keeps the name as written.
    if (folder.empty() || folder == WORKING_DATA) return name;
    return (fs::path(folder) / (name + DATA_PREFIX_LENGTH)).string();
}

std::string data_not_found_text(const char* name)
{
    std::string text = std::string(name ? name : "") + " not found";
    if (!is_data_name(name)) return text;
    const std::vector<std::string> places = data_places();
    const std::string folder = data_folder(places);
    if (folder == WORKING_DATA) return text;
    text += " (looked in ";
    if (!folder.empty()) {
        text += folder;
    } else {
        for (size_t i = 0; i < places.size(); i++) text += (i ? ", " : "") + places[i];
    }
    return text + ")";
}

std::string data_file_label(const char* name)
{
    const std::string text = name ? name : "";
    if (!is_data_name(name)) return text;
    const std::string folder = data_folder(data_places());
    if (folder.empty() || folder == WORKING_DATA) return text;
    return text + " (in " + folder + ")";
}

FILE* open_data_file(const char* name, char* message, size_t size)
{
    FILE* file = fopen(data_file_path(name).c_str(), "rb");
    int reason = file ? 0 : errno;
    // A folder opens for reading here, and only its reads fail.
    struct stat status;
    if (file && fstat(fileno(file), &status) == 0 && S_ISDIR(status.st_mode)) {
        fclose(file);
        file = nullptr;
        reason = EISDIR;
    }
    if (file) return file;
    if (reason == ENOENT)
        snprintf(message, size, "%s", data_not_found_text(name).c_str());
    else
        snprintf(message, size, "%s: %s", data_file_label(name).c_str(), strerror(reason));
    return nullptr;
}
