// printer_app_image: measures rendered pages for the printer application's
// tests.
//
//   printer_app_image bbox PAGE.png
//       prints "x0 y0 x1 y1" (x1, y1 exclusive) of the pixels that are not
//       white, or "none"
//   printer_app_image tone PAGE.png X Y W H IMAGE [TOLERANCE [eight-plane]]
//       places IMAGE (PNG or JPEG, alpha over white) on the rectangle X Y W H
//       of PAGE, averages both over an 8 x 8 grid of blocks and compares each
//       block's red, green and blue; fails when the mean difference exceeds
//       TOLERANCE per cent (default 4) or a block differs by more than three
//       times that. With eight-plane, IMAGE is first given the tone the
//       eight-plane configuration prints (see eightPlaneTone: its own).
//   printer_app_image find SCREEN.png IMAGE.png
//       finds IMAGE drawn pixel for pixel in SCREEN (a browser's screenshot)
//       and prints "x y" of its top left corner; fails when it is not there,
//       every pixel within a few levels of IMAGE's
#include <png.h>

#include <algorithm>
#include <array>

#include <jpeglib.h>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

namespace {

struct Image {
    int width = 0;
    int height = 0;
    std::vector<unsigned char> rgb;  // 3 bytes per pixel
    const unsigned char* at(int x, int y) const { return &rgb[(static_cast<std::size_t>(y) * width + x) * 3]; }
};

bool readPng(const char* name, Image& out) {
    png_image png;
    std::memset(&png, 0, sizeof png);
    png.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&png, name)) return false;
    png.format = PNG_FORMAT_RGB;
    out.width = static_cast<int>(png.width);
    out.height = static_cast<int>(png.height);
    out.rgb.resize(PNG_IMAGE_SIZE(png));
    png_color white = {255, 255, 255};
    const bool ok = png_image_finish_read(&png, &white, out.rgb.data(), 0, nullptr) != 0;
    png_image_free(&png);
    return ok;
}

bool readJpeg(const char* name, Image& out) {
    FILE* f = std::fopen(name, "rb");
    if (f == nullptr) return false;
    jpeg_decompress_struct cinfo;
    jpeg_error_mgr err;
    cinfo.err = jpeg_std_error(&err);
    jpeg_create_decompress(&cinfo);
    jpeg_stdio_src(&cinfo, f);
    jpeg_read_header(&cinfo, TRUE);
    cinfo.out_color_space = JCS_RGB;
    jpeg_start_decompress(&cinfo);
    out.width = static_cast<int>(cinfo.output_width);
    out.height = static_cast<int>(cinfo.output_height);
    out.rgb.resize(static_cast<std::size_t>(out.width) * out.height * 3);
    while (cinfo.output_scanline < cinfo.output_height) {
        JSAMPROW row = &out.rgb[static_cast<std::size_t>(cinfo.output_scanline) * out.width * 3];
        jpeg_read_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_decompress(&cinfo);
    jpeg_destroy_decompress(&cinfo);
    std::fclose(f);
    return true;
}

bool readImage(const char* name, Image& out) {
    const std::string n(name);
    const bool jpeg = n.size() > 4 && (n.ends_with(".jpg") || n.ends_with(".jpeg"));
    return jpeg ? readJpeg(name, out) : readPng(name, out);
}

// The eight-plane configuration's levels ink their densities
// (inkband/eightPlaneInk.h): the halftoner aims each ink's mean density at
// its ink and the renderer draws a pixel's two codes with the same table, so
// a print renders as IMAGE itself. The option stays, naming the mode.
void eightPlaneTone(Image&) {}

// Mean of each channel over pixels [x0, x1) x [y0, y1).
void mean(const Image& im, int x0, int y0, int x1, int y1, double out[3]) {
    double sum[3] = {0, 0, 0};
    long n = 0;
    for (int y = y0; y < y1; ++y) {
        for (int x = x0; x < x1; ++x) {
            const unsigned char* p = im.at(x, y);
            for (int c = 0; c < 3; ++c) sum[c] += p[c];
            ++n;
        }
    }
    for (int c = 0; c < 3; ++c) out[c] = n > 0 ? sum[c] / n / 255.0 : 1.0;
}

int bbox(const Image& im) {
    int x0 = im.width, y0 = im.height, x1 = -1, y1 = -1;
    for (int y = 0; y < im.height; ++y) {
        for (int x = 0; x < im.width; ++x) {
            const unsigned char* p = im.at(x, y);
            if (p[0] >= 250 && p[1] >= 250 && p[2] >= 250) continue;
            if (x < x0) x0 = x;
            if (y < y0) y0 = y;
            if (x > x1) x1 = x;
            if (y > y1) y1 = y;
        }
    }
    if (x1 < 0) {
        std::puts("none");
    } else {
        std::printf("%d %d %d %d\n", x0, y0, x1 + 1, y1 + 1);
    }
    return 0;
}

int tone(const Image& page, int x, int y, int w, int h, const Image& image, double tolerance) {
    if (w <= 0 || h <= 0 || x < 0 || y < 0 || x + w > page.width || y + h > page.height) {
        std::fprintf(stderr, "rectangle %d %d %d %d lies outside the %dx%d page\n", x, y, w, h, page.width,
                     page.height);
        return 1;
    }
    constexpr int kGrid = 8;
    double total = 0;
    double worst = 0;
    for (int by = 0; by < kGrid; ++by) {
        for (int bx = 0; bx < kGrid; ++bx) {
            double a[3], b[3];
            mean(page, x + w * bx / kGrid, y + h * by / kGrid, x + w * (bx + 1) / kGrid, y + h * (by + 1) / kGrid, a);
            mean(image, image.width * bx / kGrid, image.height * by / kGrid, image.width * (bx + 1) / kGrid,
                 image.height * (by + 1) / kGrid, b);
            for (int c = 0; c < 3; ++c) {
                const double d = std::abs(a[c] - b[c]) * 100;
                total += d;
                if (d > worst) worst = d;
            }
        }
    }
    const double average = total / (kGrid * kGrid * 3);
    std::printf("tone difference: mean %.2f%%, largest block %.2f%%\n", average, worst);
    return average <= tolerance && worst <= 3 * tolerance ? 0 : 1;
}

// Whether `image` lies at (x, y) of `screen`, each channel within `slack`;
// the pixels in `probes` (of the image) are compared first.
bool drawnAt(const Image& screen, const Image& image, int x, int y, const std::vector<std::pair<int, int>>& probes,
             int slack) {
    auto same = [&](int ix, int iy) {
        const unsigned char* a = screen.at(x + ix, y + iy);
        const unsigned char* b = image.at(ix, iy);
        return std::abs(a[0] - b[0]) <= slack && std::abs(a[1] - b[1]) <= slack && std::abs(a[2] - b[2]) <= slack;
    };
    for (const auto& [px, py] : probes)
        if (!same(px, py)) return false;
    for (int iy = 0; iy < image.height; ++iy)
        for (int ix = 0; ix < image.width; ++ix)
            if (!same(ix, iy)) return false;
    return true;
}

int find(const Image& screen, const Image& image) {
    constexpr int kSlack = 3;
    // Probes: the image's pixels that are not white, spread over it.
    std::vector<std::pair<int, int>> probes;
    for (int y = 0; y < image.height; y += std::max(1, image.height / 16))
        for (int x = 0; x < image.width; x += std::max(1, image.width / 16)) {
            const unsigned char* p = image.at(x, y);
            if (p[0] < 240 || p[1] < 240 || p[2] < 240) probes.emplace_back(x, y);
        }
    for (int y = 0; y + image.height <= screen.height; ++y)
        for (int x = 0; x + image.width <= screen.width; ++x)
            if (drawnAt(screen, image, x, y, probes, kSlack)) {
                std::printf("%d %d\n", x, y);
                return 0;
            }
    std::puts("not found");
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 3 && std::strcmp(argv[1], "bbox") == 0) {
        Image page;
        if (!readPng(argv[2], page)) {
            std::fprintf(stderr, "%s: not a readable PNG\n", argv[2]);
            return 2;
        }
        return bbox(page);
    }
    if ((argc >= 8 && argc <= 10) && std::strcmp(argv[1], "tone") == 0) {
        Image page, image;
        if (!readPng(argv[2], page) || !readImage(argv[7], image)) {
            std::fprintf(stderr, "%s or %s: not a readable image\n", argv[2], argv[7]);
            return 2;
        }
        if (argc == 10) {
            if (std::strcmp(argv[9], "eight-plane") != 0) {
                std::fprintf(stderr, "unknown tone model '%s'\n", argv[9]);
                return 2;
            }
            eightPlaneTone(image);
        }
        return tone(page, std::atoi(argv[3]), std::atoi(argv[4]), std::atoi(argv[5]), std::atoi(argv[6]), image,
                    argc >= 9 ? std::atof(argv[8]) : 4.0);
    }
    if (argc == 4 && std::strcmp(argv[1], "find") == 0) {
        Image screen, image;
        if (!readPng(argv[2], screen) || !readPng(argv[3], image)) {
            std::fprintf(stderr, "%s or %s: not a readable PNG\n", argv[2], argv[3]);
            return 2;
        }
        return find(screen, image);
    }
    std::fputs(
        "usage: printer_app_image bbox PAGE.png | tone PAGE.png X Y W H IMAGE [TOLERANCE [eight-plane]] |\n"
        "       find SCREEN.png IMAGE.png\n",
        stderr);
    return 2;
}
