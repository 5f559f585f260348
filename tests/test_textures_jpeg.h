// Fixture pictures for the texture and asset tests: small JPEG files written
// with libjpeg into a scratch folder, and the folder itself.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <jpeglib.h>
#include <string>
#include <vector>

namespace fixtures {

struct Picture {
    int width = 8;
    int height = 8;
    // JCS_RGB (3 samples a pixel), JCS_GRAYSCALE (1) or JCS_CMYK (4).
    J_COLOR_SPACE space = JCS_RGB;
    bool progressive = false;
    // One pixel's samples (the first 1, 3 or 4), repeated over the whole picture.
    uint8_t colour[4] = {200, 10, 10, 0};
    // Rows from lower_from on (counted from the top) take lower_colour instead; -1: none.
    int lower_from = -1;
    uint8_t lower_colour[4] = {0, 0, 0, 0};
};

inline int samples_per_pixel(J_COLOR_SPACE space)
{
    return space == JCS_GRAYSCALE ? 1 : space == JCS_CMYK ? 4 : 3;
}

// Writes a one-colour picture at quality 100, so it decodes within a step or
// two of the colour it was given.
inline void write_jpeg(const std::string& path, const Picture& picture)
{
    FILE* out = fopen(path.c_str(), "wb");
    ASSERT_NE(out, nullptr) << path;
    jpeg_compress_struct cinfo;
    jpeg_error_mgr errors;
    cinfo.err = jpeg_std_error(&errors);
    jpeg_create_compress(&cinfo);
    jpeg_stdio_dest(&cinfo, out);
    const int samples = samples_per_pixel(picture.space);
    cinfo.image_width = (JDIMENSION)picture.width;
    cinfo.image_height = (JDIMENSION)picture.height;
    cinfo.input_components = samples;
    cinfo.in_color_space = picture.space;
    jpeg_set_defaults(&cinfo);
    jpeg_set_quality(&cinfo, 100, TRUE);
    if (picture.progressive) jpeg_simple_progression(&cinfo);
    jpeg_start_compress(&cinfo, TRUE);
    std::vector<uint8_t> row((size_t)picture.width * (size_t)samples);
    while (cinfo.next_scanline < cinfo.image_height) {
        const bool lower = picture.lower_from >= 0 && (int)cinfo.next_scanline >= picture.lower_from;
        const uint8_t* colour = lower ? picture.lower_colour : picture.colour;
        for (size_t i = 0; i < row.size(); i++) row[i] = colour[i % (size_t)samples];
        JSAMPROW line = row.data();
        jpeg_write_scanlines(&cinfo, &line, 1);
    }
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    fclose(out);
}

inline std::string read_bytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void write_bytes(const std::string& path, const std::string& bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
}

// Keeps the first part of a file: a JPEG cut off in the middle of its data.
inline void truncate_file(const std::string& path, size_t keep)
{
    write_bytes(path, read_bytes(path).substr(0, keep));
}

// A scratch folder with a data/ subfolder. Death-test children leave through
// exit(), so the folder of the running process is also removed at exit.
inline std::string& current_scratch()
{
    static std::string dir;
    return dir;
}

inline void remove_current_scratch()
{
    std::error_code ignored;
    if (!current_scratch().empty()) std::filesystem::remove_all(current_scratch(), ignored);
    current_scratch().clear();
}

inline std::string make_scratch()
{
    static bool registered = false;
    if (!registered) {
        // The folder's name must outlive the handler: made first, destroyed last.
        current_scratch();
        atexit(remove_current_scratch);
        registered = true;
    }
    remove_current_scratch();
    char pattern[] = "/tmp/zirn-textures-XXXXXX";
    const char* dir = mkdtemp(pattern);
    EXPECT_NE(dir, nullptr);
    current_scratch() = dir ? dir : "/tmp";
    std::filesystem::create_directories(current_scratch() + "/data");
    return current_scratch();
}

}  // namespace fixtures
