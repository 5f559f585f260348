// The page around the show: its address's parameters, the picture-by-picture
// loop of the browser, and what the page keeps of a still or saves as a PNG.
#include "platform/platform.h"

#include <emscripten.h>

#include <cstdlib>

// Returns 0 for an absent parameter, else text on the program's heap that the caller frees. The
// size is in UTF-8 bytes plus the ending zero: "é" needs 3.
EM_JS(char*, page_parameter_text, (const char* name), {
    const value = new URLSearchParams(window.location.search).get(UTF8ToString(name));
    if (value == null) return 0;
    const size = lengthBytesUTF8(value) + 1;
    const text = _malloc(size);
    stringToUTF8(value, text, size);
    return text;
});

// An absent parameter and an empty one both give an empty string; page_has_parameter tells them
// apart.
std::string page_parameter(const char* name)
{
    char* text = page_parameter_text(name);
    if (!text) return std::string();
    std::string value(text);
    // The text came from _malloc on the same heap, and value holds its own copy by now.
    free(text);
    return value;
}

EM_JS(int, page_parameter_named, (const char* name),
      { return new URLSearchParams(window.location.search).has(UTF8ToString(name)) ? 1 : 0; });

bool page_has_parameter(const char* name)
{
    return page_parameter_named(name) != 0;
}

// Returns at once, with step called later, so whatever step uses must outlive the caller's locals.
void run_page_loop(void (*step)())
{
    // 0: at the browser's own picture rate; false: main returns to the browser.
    emscripten_set_main_loop(step, 0, 0);
}

EM_JS(void, page_show_ended, (), {
    if (typeof zirnShowEnded == 'function') zirnShowEnded();
});

// The loop is cancelled before the page hears of the end; the step that called this still runs on
// to its return.
void stop_page_loop()
{
    emscripten_cancel_main_loop();
    page_show_ended();
}

// slice copies the pixels out of the program's memory, so the caller's buffer may change or go
// afterwards.
EM_JS(void, page_keep_still, (const uint8_t* rgba, int width, int height), {
    Module['zirnStill'] = {width : width, height : height, rgba : HEAPU8.slice(rgba, rgba + width * height * 4)};
    if (typeof zirnStillReady == 'function') zirnStillReady();
});

void page_still_ready(const uint8_t* rgba, int width, int height)
{
    page_keep_still(rgba, width, height);
}

EM_JS(void, page_offer_png, (const uint8_t* rgba, int width, int height, const char* name), {
    // The rows turned top first, drawn on a canvas of their own, saved by its own encoder.
    const canvas = document.createElement('canvas');
    canvas.width = width;
    canvas.height = height;
    const context = canvas.getContext('2d');
    const image = context.createImageData(width, height);
    for (let y = 0; y < height; y++) {
        // The input has its bottom row first: with a height of 3, row 0 of the picture reads row
        // 2.
        const from = rgba + (height - 1 - y) * width * 4;
        image.data.set(HEAPU8.subarray(from, from + width * 4), y * width * 4);
    }
    for (let i = 3; i < image.data.length; i += 4) image.data[i] = 255;
    context.putImageData(image, 0, 0);
    const file = UTF8ToString(name);
    canvas.toBlob(
        function(blob) {
            // Runs after page_offer_png has returned, which is why the name was turned into a
            // JavaScript string beforehand.
            const link = document.createElement('a');
            link.href = URL.createObjectURL(blob);
            link.download = file;
            document.body.appendChild(link);
            link.click();
            link.remove();
            // The address stays valid for a second so that the download can start from it.
            setTimeout(
                function() { URL.revokeObjectURL(link.href); }, 1000);
        },
        'image/png');
});

void page_save_png(const uint8_t* rgba, int width, int height, const char* name)
{
    page_offer_png(rgba, width, height, name);
}

EM_JS(void, page_keep_report, (const char* name, const char* json), {
    const key = UTF8ToString(name);
    if (!Module['zirnReport']) Module['zirnReport'] = {};
    Module['zirnReport'][key] = JSON.parse(UTF8ToString(json));
    if (typeof zirnReportReady == 'function') zirnReportReady(key);
});

void page_report(const char* name, const char* json)
{
    page_keep_report(name, json);
}
