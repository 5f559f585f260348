// Pictures decoded with the Windows Imaging Component into RGB rows; every
// failure of the file or of its data ends the show with a message naming it.
#include "platform/platform.h"

#include <windows.h>
#include <wincodec.h>

#include <cstdio>
#include <cstring>

[[noreturn]] static void fail(const char* file, const char* why, HRESULT result)
{
    char message[1024];
    snprintf(message, sizeof message, "%s: %s (error 0x%08lx)", file, why, (unsigned long)result);
    fatal_error(message);
}

// The imaging factory, made on first use and kept for the run (written only here).
static IWICImagingFactory* imaging_factory(const char* file)
{
    static IWICImagingFactory* factory = nullptr;
    if (factory) return factory;
    // S_FALSE and RPC_E_CHANGED_MODE both leave COM usable on this thread.
    CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    const HRESULT result = CoCreateInstance(CLSID_WICImagingFactory, nullptr, CLSCTX_INPROC_SERVER,
                                            IID_IWICImagingFactory, (void**)&factory);
    if (FAILED(result)) fail(file, "the imaging component is not available", result);
    return factory;
}

uint8_t* decode_picture(const char* file, int max_side, int& width, int& height)
{
    FILE* probe = fopen(file, "rb");
    if (!probe) {
        char message[1024];
        snprintf(message, sizeof message, "%s not found", file);
        fatal_error(message);
    }
    fclose(probe);

    IWICImagingFactory* factory = imaging_factory(file);
    wchar_t wide_name[MAX_PATH * 2] = {};
    if (!MultiByteToWideChar(CP_ACP, 0, file, -1, wide_name, (int)(sizeof wide_name / sizeof wide_name[0])))
        fail(file, "the file name is too long", E_INVALIDARG);

    IWICBitmapDecoder* decoder = nullptr;
    HRESULT result =
        factory->CreateDecoderFromFilename(wide_name, nullptr, GENERIC_READ, WICDecodeMetadataCacheOnDemand, &decoder);
    if (FAILED(result)) fail(file, "not a picture this program can decode", result);
    IWICBitmapFrameDecode* frame = nullptr;
    result = decoder->GetFrame(0, &frame);
    if (FAILED(result)) fail(file, "the picture has no frame", result);
    UINT w = 0;
    UINT h = 0;
    result = frame->GetSize(&w, &h);
    if (FAILED(result) || w == 0 || h == 0) fail(file, "the picture has no size", result);
    // Refused before a byte of it is allocated.
    if (w > (UINT)max_side || h > (UINT)max_side) {
        char message[1024];
        snprintf(message, sizeof message, "%s: this GL does not accept a %u x %u texture", file, w, h);
        fatal_error(message);
    }

    // Three bytes per pixel whatever the picture holds: the converter turns
    // greyscale and CMYK into BGR, which is then swapped into RGB.
    IWICBitmapSource* bgr = nullptr;
    result = WICConvertBitmapSource(GUID_WICPixelFormat24bppBGR, frame, &bgr);
    if (FAILED(result)) fail(file, "the picture cannot be converted to colour", result);
    const UINT stride = w * 3;
    const UINT bytes = stride * h;
    uint8_t* picture = new uint8_t[bytes];
    result = bgr->CopyPixels(nullptr, stride, bytes, picture);
    if (FAILED(result)) fail(file, "the picture's data are damaged", result);
    for (UINT i = 0; i < bytes; i += 3) {
        const uint8_t blue = picture[i];
        picture[i] = picture[i + 2];
        picture[i + 2] = blue;
    }
    bgr->Release();
    frame->Release();
    decoder->Release();
    width = (int)w;
    height = (int)h;
    return picture;
}
