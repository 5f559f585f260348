// JPEG pictures into RGB rows with libjpeg, one scanline at a time. Reading
// reports every failure of the file or of its data as a message naming it;
// decoding ends the show with that message.
#include "platform/platform.h"

#include <csetjmp>  // jpeglib.h needs size_t and FILE declared first
#include <cstdio>
#include <cstring>
#include <jpeglib.h>
#include <jerror.h>  // the warning codes

// libjpeg's standard error manager, the file name its messages carry, and
// where a failure jumps back to (libjpeg's documented way out of its calls).
struct PictureErrors {
    jpeg_error_mgr manager;
    const char* file = nullptr;  // as data_file_label names it
    void (*standard_emit)(j_common_ptr, int) = nullptr;
    char* message = nullptr;
    size_t message_size = 0;
    jmp_buf failed;
};

[[noreturn]] static void fail_with_libjpeg_text(j_common_ptr cinfo)
{
    PictureErrors* errors = reinterpret_cast<PictureErrors*>(cinfo->err);
    char text[JMSG_LENGTH_MAX];
    (*cinfo->err->format_message)(cinfo, text);
    snprintf(errors->message, errors->message_size, "%s: %s", errors->file, text);
    longjmp(errors->failed, 1);
}

// In place of the standard manager's print-and-exit(1): the message goes
// back to the caller, which ends the show where a person can see it.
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
        case JWRN_BOGUS_PROGRESSION: fail_with_libjpeg_text(cinfo);
        default: break;
        }
    }
    const PictureErrors* errors = reinterpret_cast<const PictureErrors*>(cinfo->err);
    errors->standard_emit(cinfo, msg_level);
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

// The decoder's state lives in one record so that the jump back from a
// libjpeg failure finds everything to release, whatever stage it reached.
struct PictureRead {
    jpeg_decompress_struct cinfo;
    PictureErrors errors;
    FILE* input = nullptr;
    uint8_t* picture = nullptr;
};

// Everything after the file is open; jumps back into read_picture on failure.
static void read_jpeg(PictureRead& r, const char* file, int max_side, int& width, int& height)
{
    jpeg_decompress_struct& cinfo = r.cinfo;
    jpeg_stdio_src(&cinfo, r.input);
    jpeg_read_header(&cinfo, TRUE);

    // Three bytes per pixel whatever the picture holds: libjpeg turns
    // greyscale into RGB itself; CMYK it can only hand over as it is.
    const bool cmyk = cinfo.jpeg_color_space == JCS_CMYK || cinfo.jpeg_color_space == JCS_YCCK;
    cinfo.out_color_space = cmyk ? JCS_CMYK : JCS_RGB;
    // Refused before a byte of it is allocated: the header alone may claim 65500 x 65500.
    if (cinfo.image_width > (JDIMENSION)max_side || cinfo.image_height > (JDIMENSION)max_side) {
        snprintf(r.errors.message, r.errors.message_size, "%s: this GL does not accept a %ld x %ld texture", file,
                 (long)cinfo.image_width, (long)cinfo.image_height);
        longjmp(r.errors.failed, 1);
    }
    jpeg_start_decompress(&cinfo);
    if (cinfo.output_components != (cmyk ? 4 : 3)) {
        snprintf(r.errors.message, r.errors.message_size, "%s: %d colour components, not %d", file,
                 cinfo.output_components, cmyk ? 4 : 3);
        longjmp(r.errors.failed, 1);
    }

    const int w = (int)cinfo.output_width;
    const int h = (int)cinfo.output_height;
    JSAMPARRAY row =
        (*cinfo.mem->alloc_sarray)((j_common_ptr)&cinfo, JPOOL_IMAGE, cinfo.output_width * cinfo.output_components, 1);
    const size_t row_bytes = (size_t)w * 3;
    r.picture = new uint8_t[row_bytes * (size_t)h];
    while (cinfo.output_scanline < cinfo.output_height) {
        const size_t y = cinfo.output_scanline;
        // The stdio source never suspends: each call delivers a line, or the
        // data ran out and the warning above jumped out.
        if (jpeg_read_scanlines(&cinfo, row, 1) != 1) {
            snprintf(r.errors.message, r.errors.message_size, "%s: no scanline %zu", file, y);
            longjmp(r.errors.failed, 1);
        }
        if (cmyk)
            cmyk_row_to_rgb(row[0], w, r.picture + y * row_bytes);
        else
            memcpy(r.picture + y * row_bytes, row[0], row_bytes);
    }
    jpeg_finish_decompress(&cinfo);
    width = w;
    height = h;
}

uint8_t* read_picture(const char* file, int max_side, int& width, int& height, char* message, size_t size)
{
    // Static so that its fields keep their values across the jump back.
    static PictureRead r;
    r = PictureRead();
    r.input = open_data_file(file, message, size);
    if (!r.input) return nullptr;
    // Static with r: the name the messages give, with the folder that stood for data/.
    static std::string label;
    label = data_file_label(file);
    r.cinfo.err = jpeg_std_error(&r.errors.manager);
    r.errors.file = label.c_str();
    r.errors.standard_emit = r.errors.manager.emit_message;
    r.errors.manager.error_exit = picture_error_exit;
    r.errors.manager.emit_message = picture_emit_message;
    r.errors.message = message;
    r.errors.message_size = size;
    jpeg_create_decompress(&r.cinfo);
    bool ok = false;
    if (setjmp(r.errors.failed) == 0) {
        read_jpeg(r, label.c_str(), max_side, width, height);
        ok = true;
    }
    jpeg_destroy_decompress(&r.cinfo);
    fclose(r.input);
    if (ok) return r.picture;
    delete[] r.picture;
    return nullptr;
}

uint8_t* decode_picture(const char* file, int max_side, int& width, int& height)
{
    char message[1024];
    uint8_t* picture = read_picture(file, max_side, width, height, message, sizeof message);
    if (!picture) fatal_error(message);
    return picture;
}
