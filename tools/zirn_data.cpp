// zirn_data: makes the show's data files - the track test1.mp3 and the twelve
// JPEG pictures - from nothing but code. Same output on every run.
//
//   zirn_data [--only track|pictures] [DIR]     (DIR defaults to "data")
//   zirn_data --calibrate [MP3]                 (MP3 defaults to "data/test1.mp3")
#include "tools/data_tool.h"

#include <cstdio>
#include <cstring>

namespace {

constexpr int JPEG_QUALITY = 90;
constexpr int MP3_KBPS = 192;

bool make_pictures(const std::string& dir)
{
    bool ok = write_jpeg(dir + "/metal.jpg", draw_metal(), JPEG_QUALITY);
    ok = write_jpeg(dir + "/grid.jpg", draw_grid(), JPEG_QUALITY) && ok;

    std::vector<Picture> faces = draw_backdrop();
    float mean = 0.0f;
    float worst = box_seam_error(faces.data(), &mean);
    std::printf("backdrop seams: largest difference %.6f, mean %.6f\n", double(worst), double(mean));
    // The faces are sampled from one function of direction; texels on a shared
    // edge see the same direction, so anything but rounding noise is a fault.
    if (worst > 1e-4f) {
        std::fprintf(stderr, "zirn_data: backdrop faces do not meet at the box edges\n");
        return false;
    }
    for (int k = 0; k < 6; ++k)
        ok = write_jpeg(dir + "/bgnd" + std::to_string(k + 1) + ".jpg", faces[size_t(k)], JPEG_QUALITY) && ok;

    Logo opening, closing;
    if (!draw_logos(&opening, &closing)) return false;
    ok = write_jpeg(dir + "/logo1.jpg", opening.colour, JPEG_QUALITY) && ok;
    ok = write_jpeg(dir + "/alpha1.jpg", opening.alpha, JPEG_QUALITY) && ok;
    ok = write_jpeg(dir + "/logo2.jpg", closing.colour, JPEG_QUALITY) && ok;
    ok = write_jpeg(dir + "/alpha2.jpg", closing.alpha, JPEG_QUALITY) && ok;
    return ok;
}

bool make_track(const std::string& dir)
{
    Stereo track = render_track();
    return write_mp3(dir + "/test1.mp3", track, MP3_KBPS);
}

}  // namespace

int main(int argc, char** argv)
{
    std::string dir = "data";
    bool pictures = true;
    bool track = true;
    if (argc >= 2 && std::strcmp(argv[1], "--calibrate") == 0 && argc <= 3)
        return print_calibration(argc == 3 ? argv[2] : "data/test1.mp3") ? 0 : 1;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--only") == 0 && i + 1 < argc) {
            ++i;
            pictures = std::strcmp(argv[i], "pictures") == 0;
            track = std::strcmp(argv[i], "track") == 0;
            if (!pictures && !track) {
                std::fprintf(stderr, "zirn_data: --only takes 'track' or 'pictures'\n");
                return 2;
            }
        } else if (argv[i][0] == '-') {
            std::fprintf(stderr, "usage: zirn_data [--only track|pictures] [DIR]\n"
                                 "       zirn_data --calibrate [MP3]\n");
            return 2;
        } else {
            dir = argv[i];
        }
    }
    if (pictures && !make_pictures(dir)) return 1;
    if (track && !make_track(dir)) return 1;
    return 0;
}
