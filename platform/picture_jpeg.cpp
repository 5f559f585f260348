// JPEG pictures into RGB rows with libjpeg, one scanline at a time; every
// failure of the file or of its data ends the show with a message naming it.
#include "platform/platform.h"

#include <cassert>
#include <csetjmp>  // jpeglib.h needs size_t and FILE declared first
#include <cstdio>
#include <cstring>
#include <jpeglib.h>
#include <jerror.h>  // the warning codes

// libjpeg's standard error manager with the file name its messages carry.
struct PictureErrors {
    jpeg_error_mgr manager;
    const char* file = nullptr;
    void (*standard_emit)(j_common_ptr, int) = nullptr;
};

[[noreturn]] static void fail_with_libjpeg_text(j_common_ptr cinfo)
{
    const PictureErrors* errors = reinterpret_cast<const PictureErrors*>(cinfo->err);
    char text[JMSG_LENGTH_MAX];
    (*cinfo->err->format_message)(cinfo, text);
    char message[1024];
    snprintf(message, sizeof message, "%s: %s", errors->file, text);
    fatal_error(message);
}

// In place of the standard manager's print-and-exit(1): the show ends with
// the message a person at the desktop can see, and exit code 0.
static void picture_error_exit(j_common_ptr cinfo)
{
    fail_with_libjpeg_text(cinfo);
}

// libjpeg only warns when the data run out or are corrupt, and then pads the
// picture with grey or repeats; such a picture is refused like an unreadable
// one. Warnings that leave the pixels intact keep libjpeg's own handling.
static void picture_emit_message(j_common_ptr cinfo, int msg_level)
{
    if (msg_level < 0) {
        switch (cinfo->err->msg_code) {
        case JWRN_JPEG_EOF:
        case JWRN_HIT_MARKER:
        case JWRN_HUFF_BAD_CODE:
        case JWRN_ARITH_BAD_CODE:
        case JWRN_MUST_RESYNC:
        case JWRN_NOT_SEQUENTIAL:
        case JWRN_BOGUS_PROGRESSION:
            fail_with_libjpeg_text(cinfo);
        default:
            break;
        }
    }
    const PictureErrors* errors = reinterpret_cast<const PictureErrors*>(cinfo->err);
    errors->standard_emit(cinfo, msg_level);
}

static void report_side_limit(const char* file, long width, long height)
{
    char message[1024];
    snprintf(message, sizeof message, "%s: this GL does not accept a %ld x %ld texture", file, width,
             height);
    fatal_error(message);
}

// CMYK pictures come from Adobe software with inverted inks (255 = no ink);
// this is the conversion libjpeg-turbo's own tools use for them.
static void cmyk_row_to_rgb(const JSAMPLE* cmyk, int width, uint8_t* rgb)
{
    for (int x = 0; x < width; x++) {
        const int k = cmyk[4 * x + 3];
        for (int c = 0; c < 3; c++) rgb[3 * x + c] = (uint8_t)((cmyk[4 * x + c] * k + 127) / 255);
    }
}

uint8_t* decode_picture(const char* file, int max_side, int& width, int& height)
{
    char message[1024];
    FILE* input = open_data_file(file, message, sizeof message);
    if (!input) fatal_error(message);

    jpeg_decompress_struct cinfo;
    PictureErrors errors;
    cinfo.err = jpeg_std_error(&errors.manager);
    errors.file = file;
    errors.standard_emit = errors.manager.emit_message;
    errors.manager.error_exit = picture_error_exit;
    errors.manager.emit_message = picture_emit_message;
    jpeg_create_decompress(&cinfo);
    jpeg_stdio_src(&cinfo, input);
    jpeg_read_header(&cinfo, TRUE);

    // Three bytes per pixel whatever the picture holds: libjpeg turns
    // greyscale into RGB itself; CMYK it can only hand over as it is.
    const bool cmyk = cinfo.jpeg_color_space == JCS_CMYK || cinfo.jpeg_color_space == JCS_YCCK;
    cinfo.out_color_space = cmyk ? JCS_CMYK : JCS_RGB;
    // Refused before a byte of it is allocated: the header alone may claim 65500 x 65500.
    if (cinfo.image_width > (JDIMENSION)max_side || cinfo.image_height > (JDIMENSION)max_side)
        report_side_limit(file, (long)cinfo.image_width, (long)cinfo.image_height);
    jpeg_start_decompress(&cinfo);
    assert(cinfo.output_components == (cmyk ? 4 : 3));

    const int w = (int)cinfo.output_width;
    const int h = (int)cinfo.output_height;
    JSAMPARRAY row = (*cinfo.mem->alloc_sarray)((j_common_ptr)&cinfo, JPOOL_IMAGE,
                                                cinfo.output_width * cinfo.output_components, 1);
    const size_t row_bytes = (size_t)w * 3;
    uint8_t* picture = new uint8_t[row_bytes * (size_t)h];
    while (cinfo.output_scanline < cinfo.output_height) {
        const size_t y = cinfo.output_scanline;
        // The stdio source never suspends: each call delivers a line, or the
        // data ran out and the warning above has ended the program.
        const JDIMENSION lines = jpeg_read_scanlines(&cinfo, row, 1);
        assert(lines == 1);
        (void)lines;
        if (cmyk)
            cmyk_row_to_rgb(row[0], w, picture + y * row_bytes);
        else
            memcpy(picture + y * row_bytes, row[0], row_bytes);
    }

    width = w;
    height = h;
    jpeg_finish_decompress(&cinfo);
    jpeg_destroy_decompress(&cinfo);
    fclose(input);
    return picture;
}
