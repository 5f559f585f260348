// Picture records and the baseline JPEG writer (libjpeg).
#include "tools/data_tool.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

// libjpeg's header needs FILE and size_t declared before it.
#include <jpeglib.h>

// The picture starts black, which the logo drawing relies on because it only adds light to what is
// there. The layout fixed here, three floats per pixel in rows without padding, is what pixel_at
// and write_jpeg index by.
Picture make_picture(int width, int height)
{
    Picture p;
    p.width = width;
    p.height = height;
    p.rgb.assign(size_t(width) * size_t(height) * 3, 0.0f);
    return p;
}

// Neither coordinate is checked, so both must lie inside the picture. At width 512, pixel (2, 1)
// starts at (512 + 2) * 3 = 1542.
float* pixel_at(Picture& picture, int x, int y)
{
    return &picture.rgb[(size_t(y) * size_t(picture.width) + size_t(x)) * 3];
}

bool write_jpeg(const std::string& path, const Picture& picture, int quality)
{
    FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr) {
        std::fprintf(stderr, "zirn_data: cannot write %s\n", path.c_str());
        return false;
    }
    jpeg_compress_struct cinfo;
    jpeg_error_mgr jerr;
    // The error handler has to be in place before jpeg_create_compress, which can already report
    // through it.
    cinfo.err = jpeg_std_error(&jerr);
    jpeg_create_compress(&cinfo);
    jpeg_stdio_dest(&cinfo, file);
    cinfo.image_width = JDIMENSION(picture.width);
    cinfo.image_height = JDIMENSION(picture.height);
    cinfo.input_components = 3;
    cinfo.in_color_space = JCS_RGB;
    // The defaults depend on in_color_space and overwrite the sampling factors, so the colour
    // space is set before this call and the factors after it.
    jpeg_set_defaults(&cinfo);
    jpeg_set_quality(&cinfo, quality, TRUE);
    // Full-resolution colour: thin lines and stars keep their hue.
    for (int c = 0; c < 3; ++c) {
        cinfo.comp_info[c].h_samp_factor = 1;
        cinfo.comp_info[c].v_samp_factor = 1;
    }
    // Fixed JFIF header: no density or time that could vary between runs.
    cinfo.write_JFIF_header = TRUE;
    cinfo.density_unit = 0;
    cinfo.X_density = 1;
    cinfo.Y_density = 1;
    jpeg_start_compress(&cinfo, TRUE);
    std::vector<JSAMPLE> row(size_t(picture.width) * 3);
    while (cinfo.next_scanline < cinfo.image_height) {
        const float* src = &picture.rgb[size_t(cinfo.next_scanline) * size_t(picture.width) * 3];
        for (size_t i = 0; i < row.size(); ++i) {
            float v = std::clamp(src[i], 0.0f, 1.0f);
            // Rounds to nearest: 0.5 gives 127.5 and is stored as 128.
            row[i] = JSAMPLE(std::lround(v * 255.0f));
        }
        JSAMPROW rows[1] = {row.data()};
        jpeg_write_scanlines(&cinfo, rows, 1);
    }
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    // Buffered data may fail to reach the disk only at the flush or the close, so both count
    // towards the result. fclose stands first in its condition so that it runs even after an
    // earlier failure.
    bool ok = std::fflush(file) == 0 && !std::ferror(file);
    ok = std::fclose(file) == 0 && ok;
    if (!ok) std::fprintf(stderr, "zirn_data: cannot write %s\n", path.c_str());
    return ok;
}
