// Seconds for one depth-of-field shot (and one screenshot) at 1024 x 768 of a
// frame with mixed depths: far background, a floor running from near to far,
// and scattered squares at random depths.
#include "capture/capture.h"
#include "app/app.h"
#include "platform/platform.h"
#include "tests/gl_context.h"

#include <GL/gl.h>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>
#include <vector>

static double seconds_since(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Needs a current GL context. The projection, the squares' spread and the depth limit used in main
// belong together, so change them together.
static void draw_mixed_depths()
{
    glClearColor(0.2f, 0.3f, 0.5f, 1.0f);
    glClearDepth(1.0);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    glEnable(GL_DEPTH_TEST);
    glDepthFunc(GL_LESS);
    glDisable(GL_CULL_FACE);
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    // With the near plane at 0.5, the view's half-width is 0.8 and its half-height 0.6 of the
    // distance; the squares below are scattered by those same factors. The floor at y = -1 enters
    // the view about 1.67 units away.
    glFrustum(-0.4, 0.4, -0.3, 0.3, 0.5, 1000.0);
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
    // A floor from 0.6 to 200 units away: every depth from near to far.
    glBegin(GL_QUADS);
    glColor3f(0.9f, 0.6f, 0.2f);
    glVertex3f(-50.0f, -1.0f, -0.6f);
    glVertex3f(50.0f, -1.0f, -0.6f);
    glColor3f(0.1f, 0.8f, 0.4f);
    glVertex3f(50.0f, -1.0f, -200.0f);
    glVertex3f(-50.0f, -1.0f, -200.0f);
    glEnd();
    // A fixed seed repeats the same squares on each run with the same C library, so timings stay
    // comparable.
    srand(7);
    glBegin(GL_QUADS);
    for (int i = 0; i < 300; i++) {
        // Distances run from 0.6 to 40.59, all beyond the near plane at 0.5; a remainder of 1000
        // gives z = -10.6.
        const float z = -(0.6f + (float)(rand() % 4000) * 0.01f);
        const float x = ((float)(rand() % 2000) / 1000.0f - 1.0f) * 0.8f * -z;
        const float y = ((float)(rand() % 2000) / 1000.0f - 1.0f) * 0.6f * -z;
        // Growing with distance cancels the perspective: each square is about 26 pixels wide on a
        // 1024-pixel screen, near or far.
        const float s = 0.02f * -z;
        glColor3f((float)(rand() % 256) / 255.0f, (float)(rand() % 256) / 255.0f, (float)(rand() % 256) / 255.0f);
        glVertex3f(x - s, y - s, z);
        glVertex3f(x + s, y - s, z);
        glVertex3f(x + s, y + s, z);
        glVertex3f(x - s, y + s, z);
    }
    glEnd();
    swap_buffers();
}

int main()
{
    open_test_context(1024, 768);
    draw_mixed_depths();

    char old_dir[4096] = {0};
    if (!getcwd(old_dir, sizeof old_dir)) return 1;
    // A writable array, because mkdtemp replaces the X's in place; afterwards it holds the
    // folder's real path, which the clean-up uses.
    char pattern[] = "/tmp/zirn_bench_capture_XXXXXX";
    if (!mkdtemp(pattern) || chdir(pattern) != 0) return 1;

    const int runs = 3;
    // Larger than any real timing, so the first run replaces it; the minimum is the run least
    // disturbed by other load.
    double best_focus = 1e9;
    double best_shot = 1e9;
    for (int i = 0; i < runs; i++) {
        auto start = std::chrono::steady_clock::now();
        take_focus_shot();
        const double focus = seconds_since(start);
        start = std::chrono::steady_clock::now();
        take_screenshot();
        const double shot = seconds_since(start);
        printf("run %d: depth-of-field shot %.3f s, screenshot %.3f s\n", i + 1, focus, shot);
        best_focus = focus < best_focus ? focus : best_focus;
        best_shot = shot < best_shot ? shot : best_shot;
    }

    // The blur alone, on the same frame.
    const size_t pixels = (size_t)1024 * 768;
    std::vector<uint8_t> rgb(pixels * 3, 0);
    std::vector<float> depth(pixels, 0.0f);
    std::vector<uint8_t> bgr(pixels * 3, 0);
    // Rows without padding, as the tightly sized vectors expect; 4, the GL's default, is put back
    // after the reads.
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(0, 0, 1024, 768, GL_RGB, GL_UNSIGNED_BYTE, rgb.data());
    glReadPixels(0, 0, 1024, 768, GL_DEPTH_COMPONENT, GL_FLOAT, depth.data());
    glPixelStorei(GL_PACK_ALIGNMENT, 4);
    size_t far = 0;
    size_t near = 0;
    for (float d : depth) {
        far += d >= 1.0f;
        // Window depth is not linear: with planes at 0.5 and 1000, 0.4276 lies about 0.87 units
        // away. The visible floor starts farther off, so only squares can count here.
        near += d < 0.4276f;
    }
    printf("frame: %.0f%% far background (radius 5.8), %.0f%% nearer than the full-radius depth (radius 9), "
           "the rest between\n",
           100.0 * (double)far / (double)pixels, 100.0 * (double)near / (double)pixels);
    double best_blur = 1e9;
    for (int i = 0; i < runs; i++) {
        const auto start = std::chrono::steady_clock::now();
        focus_blur(rgb.data(), depth.data(), 1024, 768, bgr.data());
        const double blur = seconds_since(start);
        best_blur = blur < best_blur ? blur : best_blur;
    }

    // The worst case: every pixel lit and nearer than the full-radius depth,
    // so each one is spread over the whole radius-9 disc.
    std::fill(depth.begin(), depth.end(), 0.0f);
    // Values run from 1 to 255 and wrap (index 254 gives 255, index 255 gives 1), so no channel is
    // 0. This overwrites the captured frame, so it has to follow the timings above.
    for (size_t i = 0; i < rgb.size(); i++) rgb[i] = (uint8_t)(1 + i % 255);
    const auto worst_start = std::chrono::steady_clock::now();
    focus_blur(rgb.data(), depth.data(), 1024, 768, bgr.data());
    const double worst = seconds_since(worst_start);

    printf("1024x768, best of %d: depth-of-field shot %.3f s (goal < 1.5 s), blur alone %.3f s, screenshot %.3f s\n",
           runs, best_focus, best_blur, best_shot);
    printf("blur of a frame all at radius 9 (the worst case): %.3f s\n", worst);
    // Leaves the temporary folder before it is deleted.
    if (chdir(old_dir) != 0) return 1;
    const std::string remove = std::string("rm -rf '") + pattern + "'";
    return system(remove.c_str()) == 0 ? 0 : 1;
}
