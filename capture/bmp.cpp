// The 24-bit BMP file: 54-byte header, bottom row first, blue-green-red.
#include "capture/capture.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

static void put16(uint8_t* p, uint32_t v)
{
    p[0] = (uint8_t)v;
    p[1] = (uint8_t)(v >> 8);
}

static void put32(uint8_t* p, uint32_t v)
{
    p[0] = (uint8_t)v;
    p[1] = (uint8_t)(v >> 8);
    p[2] = (uint8_t)(v >> 16);
    p[3] = (uint8_t)(v >> 24);
}

bool write_bmp(const char* path, int width, int height, const uint8_t* bgr_rows, bool exclusive)
{
    // "x": fail rather than replace a file that is already there.
    FILE* f = fopen(path, exclusive ? "wbx" : "wb");
    if (!f) return false;
    // Rows are padded to whole 4-byte words; the show's own widths need none.
    const uint32_t row_bytes = (uint32_t)width * 3u;
    const uint32_t padded_row = (row_bytes + 3u) & ~3u;
    const uint32_t image_size = padded_row * (uint32_t)height;
    uint8_t header[54];
    memset(header, 0, sizeof header);
    header[0] = 'B';
    header[1] = 'M';
    put32(header + 2, 54u + image_size);
    put32(header + 10, 54u);
    put32(header + 14, 40u);
    put32(header + 18, (uint32_t)width);
    put32(header + 22, (uint32_t)height);
    put16(header + 26, 1u);
    put16(header + 28, 24u);
    put32(header + 34, image_size);
    bool ok = fwrite(header, 1, sizeof header, f) == sizeof header;
    if (padded_row == row_bytes) {
        ok = ok && fwrite(bgr_rows, 1, image_size, f) == image_size;
    } else {
        const uint8_t zeros[3] = {0, 0, 0};
        for (int y = 0; ok && y < height; y++) {
            ok = fwrite(bgr_rows + (size_t)y * row_bytes, 1, row_bytes, f) == row_bytes;
            ok = ok && fwrite(zeros, 1, padded_row - row_bytes, f) == padded_row - row_bytes;
        }
    }
    ok = (fclose(f) == 0) && ok;
    // A file cut short (a full disc, a size limit) is no picture: it goes,
    // so that nothing half-written is left under a picture's name. errno keeps
    // the cause of the failure.
    if (!ok) {
        const int cause = errno;
        remove(path);
        errno = cause;
    }
    return ok;
}
