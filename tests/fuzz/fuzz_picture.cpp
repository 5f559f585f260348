// Fuzz target: JPEG pictures through the same reading the textures use. Any
// input must end in a picture or a message naming the file, never a crash.
#include "tests/fuzz/fuzz.h"
#include "platform/platform.h"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

// The picture reader takes a file name, as the show's data are files.
static const std::string& input_file()
{
    static const std::string name = [] {
        const char* dir = getenv("TMPDIR");
        return std::string(dir && *dir ? dir : "/tmp") + "/zirn-fuzz-picture-" + std::to_string(getpid()) + ".jpg";
    }();
    return name;
}

// Smaller than a GL's limit so that each input stays quick; the limit's
// handling is the same.
static const int MAX_SIDE = 2048;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string& name = input_file();
    FILE* file = fopen(name.c_str(), "wb");
    if (!file) return 0;
    if (size > 0) fwrite(data, 1, size, file);  // an empty input has no data pointer
    fclose(file);
    char message[1024] = {0};
    int width = 0;
    int height = 0;
    uint8_t* picture = read_picture(name.c_str(), MAX_SIDE, width, height, message, sizeof message);
    if (picture) {
        // Touch the first and last pixel: a short buffer shows under the sanitizer.
        volatile uint8_t sum = picture[0] + picture[(size_t)width * (size_t)height * 3 - 1];
        (void)sum;
        if (fuzz_report) printf("%d x %d picture\n", width, height);
        delete[] picture;
    } else if (fuzz_report) {
        printf("%s\n", message);
    }
    remove(name.c_str());
    return 0;
}
