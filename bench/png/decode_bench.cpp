// OpenPNG of every photo into an off-screen picture box, drawing included,
// against libpng (png_read_image to 8-bit RGB or RGBA), libspng, stb_image
// and, when built with it, Wuffs (to 4-byte pixels) on the same files in the
// same run. Prints the best and the median ms per image of each and our
// speed relative to each peer (above 1: we are faster).
//
//   build/bin/png_decode_bench [runs [name [decoder]]]
//   build/bin/png_decode_bench memory [loads [name]]
//
// Default 15 runs per image; only images whose name holds `name` ("" for
// all). With `decoder` (OpenPNG, libpng, libspng, stb, Wuffs) that one alone
// runs and nothing is printed: for /usr/bin/time -v (peak memory of a loop
// of loads into one box) or callgrind.
//
// `memory` runs each decoder on each image in a process of its own, `loads`
// times (default 10) into one box, and prints how far the peak resident
// size rose above the process's size before the first load, divided by the
// decoded picture's bytes (4 a pixel): 1.00 is one picture's worth. A last
// row loads all the images in turn into one box, over the largest picture.

#include "platform/qt/picture_box_qt.h"
#include "png/load_png.h"

#ifdef NORVEL_HAVE_WUFFS
#include "bench/png/wuffs_peer.h"
#endif

#include <png.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <spng.h>
#include <stb/stb_image.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

namespace {

std::vector<uint8_t> readFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

size_t sink = 0; // keeps the decoders' output alive

// One box for all runs of an image, as a viewer keeps its box.
std::shared_ptr<platform::QtPictureBox> box;

void ours(const std::string& path)
{
    png::LoadPNG loader;
    loader.PicBox(box);
    loader.OpenPNG(path);
    sink += box->Picture() ? box->Picture()->pixels.size() : 0;
}

void libpng(const std::string& path)
{
    FILE* file = std::fopen(path.c_str(), "rb");
    // Warnings (an sRGB profile libpng knows as wrong) would bury the table.
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr,
                                             [](png_structp, png_const_charp) {});
    png_infop info = png_create_info_struct(png);
    std::vector<uint8_t> pixels;
    std::vector<png_bytep> rows;
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_read_struct(&png, &info, nullptr);
        std::fclose(file);
        std::fprintf(stderr, "libpng failed on %s\n", path.c_str());
        std::exit(1);
    }
    png_init_io(png, file);
    png_read_info(png, info);
    png_set_expand(png);
    png_set_strip_16(png);
    png_set_interlace_handling(png);
    png_read_update_info(png, info);
    const size_t rowBytes = png_get_rowbytes(png, info);
    const uint32_t height = png_get_image_height(png, info);
    pixels.resize(rowBytes * height);
    for (uint32_t y = 0; y < height; ++y)
        rows.push_back(pixels.data() + rowBytes * y);
    png_read_image(png, rows.data());
    png_read_end(png, nullptr);
    png_destroy_read_struct(&png, &info, nullptr);
    std::fclose(file);
    sink += pixels.size();
}

void libspng(const std::string& path)
{
    const std::vector<uint8_t> bytes = readFile(path);
    spng_ctx* ctx = spng_ctx_new(0);
    spng_set_png_buffer(ctx, bytes.data(), bytes.size());
    spng_ihdr ihdr{};
    spng_get_ihdr(ctx, &ihdr);
    const bool alpha = ihdr.color_type == SPNG_COLOR_TYPE_TRUECOLOR_ALPHA ||
                       ihdr.color_type == SPNG_COLOR_TYPE_GRAYSCALE_ALPHA;
    const int format = alpha ? SPNG_FMT_RGBA8 : SPNG_FMT_RGB8;
    size_t size = 0;
    spng_decoded_image_size(ctx, format, &size);
    std::vector<uint8_t> pixels(size);
    if (spng_decode_image(ctx, pixels.data(), size, format, 0) != 0) {
        std::fprintf(stderr, "libspng failed on %s\n", path.c_str());
        std::exit(1);
    }
    spng_ctx_free(ctx);
    sink += pixels.size();
}

void stb(const std::string& path)
{
    int w = 0, h = 0, n = 0;
    stbi_uc* pixels = stbi_load(path.c_str(), &w, &h, &n, 0);
    if (!pixels) {
        std::fprintf(stderr, "stb_image failed on %s\n", path.c_str());
        std::exit(1);
    }
    sink += static_cast<size_t>(w) * static_cast<size_t>(h) * static_cast<size_t>(n);
    stbi_image_free(pixels);
}

#ifdef NORVEL_HAVE_WUFFS
void wuffs(const std::string& path)
{
    const std::vector<uint8_t> bytes = readFile(path);
    const size_t made = norvel_wuffs_decode_png(bytes.data(), bytes.size());
    if (made == 0) {
        std::fprintf(stderr, "Wuffs failed on %s\n", path.c_str());
        std::exit(1);
    }
    sink += made;
}
#endif

using Decoder = void (*)(const std::string&);

struct Peer {
    const char* name;
    Decoder decode;
};

// OpenPNG first; the ratios are against it.
const std::vector<Peer>& decoders()
{
    static const std::vector<Peer> all = {
        {"OpenPNG", ours}, {"libpng", libpng}, {"libspng", libspng}, {"stb", stb},
#ifdef NORVEL_HAVE_WUFFS
        {"Wuffs", wuffs},
#endif
    };
    return all;
}

// The decoders take turns run after run, so a busy machine slows them
// alike; each one's best and median run are kept.
struct Timing {
    double best = 0;
    double median = 0;
};

std::vector<Timing> timeAll(const std::vector<Peer>& decoders, const std::string& path, int runs)
{
    std::vector<std::vector<double>> times(decoders.size());
    for (const Peer& peer : decoders)
        peer.decode(path); // warm up
    for (int i = 0; i < runs; ++i) {
        for (size_t d = 0; d < decoders.size(); ++d) {
            const auto start = std::chrono::steady_clock::now();
            decoders[d].decode(path);
            times[d].push_back(
                std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
        }
    }
    std::vector<Timing> result;
    for (auto& t : times) {
        std::sort(t.begin(), t.end());
        result.push_back({t.front(), t[t.size() / 2]});
    }
    return result;
}

// Peak resident size of this process so far, in bytes.
double peakResident()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_maxrss) * 1024.0;
}

// Width x height x 4 from the IHDR that opens every PNG.
double pictureBytes(const std::string& path)
{
    const std::vector<uint8_t> head = readFile(path);
    if (head.size() < 24)
        return 0;
    auto be32 = [&](size_t at) {
        return double(uint32_t{head[at]} << 24 | uint32_t{head[at + 1]} << 16 | uint32_t{head[at + 2]} << 8 |
                      head[at + 3]);
    };
    return be32(16) * be32(20) * 4.0;
}

// One decoder, `loads` times on one image into one box, in a child process:
// its peak resident size above where it started, over the picture's bytes.
// Negative when the child failed.
double memoryRatio(const Peer& peer, const std::vector<std::string>& paths, int loads)
{
    int fds[2];
    if (pipe(fds) != 0)
        return -1;
    const pid_t child = fork();
    if (child == 0) {
        close(fds[0]);
        // The child starts with its parent's pages: the peak is measured from
        // a fresh high-water mark, the size before the first load.
        const double before = peakResident();
        box = std::make_shared<platform::QtPictureBox>(false);
        for (int i = 0; i < loads; ++i)
            for (const std::string& path : paths)
                peer.decode(path);
        const double rise = peakResident() - before;
        const bool written = write(fds[1], &rise, sizeof rise) == static_cast<ssize_t>(sizeof rise);
        _exit(written && sink != 0 ? 0 : 1);
    }
    close(fds[1]);
    double rise = -1;
    if (child < 0 || read(fds[0], &rise, sizeof rise) != static_cast<ssize_t>(sizeof rise))
        rise = -1;
    close(fds[0]);
    int status = 0;
    if (child > 0)
        waitpid(child, &status, 0);
    double picture = 0;
    for (const std::string& path : paths)
        picture = std::max(picture, pictureBytes(path));
    return rise < 0 || picture <= 0 ? -1 : rise / picture;
}

int memoryTable(int loads, const std::vector<std::filesystem::path>& files)
{
    // Libraries and the first allocations of each decoder are in place
    // before any child starts, so they count in no child's rise.
    for (const Peer& peer : decoders()) {
        box = std::make_shared<platform::QtPictureBox>(false);
        peer.decode(NORVEL_TESTDATA "/photos/Transparency.png");
    }
    box.reset();
    std::printf("peak memory above the start / picture bytes, %d loads into one box\n%-36s %9s", loads, "image",
                "MB");
    for (const Peer& peer : decoders())
        std::printf(" %9s", peer.name);
    std::printf("\n");
    int failed = 0;
    auto row = [&](const std::string& name, const std::vector<std::string>& paths) {
        double picture = 0;
        for (const std::string& path : paths)
            picture = std::max(picture, pictureBytes(path));
        std::printf("%-36s %9.1f", name.c_str(), picture / 1e6);
        for (const Peer& peer : decoders()) {
            const double ratio = memoryRatio(peer, paths, loads);
            failed += ratio < 0;
            std::printf(" %8.2fx", ratio);
        }
        std::printf("\n");
        std::fflush(stdout);
    };
    std::vector<std::string> all;
    for (const auto& file : files) {
        row(file.stem().string(), {file.string()});
        all.push_back(file.string());
    }
    // A viewer going through pictures of many sizes with one box: over the
    // largest picture.
    if (all.size() > 1)
        row("(all in turn, one box)", all);
    return failed != 0;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc > 1 && std::string(argv[1]) == "memory") {
        const int loads = argc > 2 ? std::max(1, std::atoi(argv[2])) : 10;
        std::vector<std::filesystem::path> files;
        for (const auto& entry : std::filesystem::directory_iterator(NORVEL_TESTDATA "/photos"))
            if (entry.path().extension() == ".png" &&
                (argc < 4 || entry.path().stem().string().find(argv[3]) != std::string::npos))
                files.push_back(entry.path());
        std::sort(files.begin(), files.end());
        return memoryTable(loads, files);
    }
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 15;
    std::vector<std::filesystem::path> files;
    for (const auto& entry : std::filesystem::directory_iterator(NORVEL_TESTDATA "/photos"))
        if (entry.path().extension() == ".png" &&
            (argc < 3 || entry.path().stem().string().find(argv[2]) != std::string::npos))
            files.push_back(entry.path());
    std::sort(files.begin(), files.end());
    if (argc > 3) {
        for (const Peer& peer : decoders()) {
            if (peer.name != std::string(argv[3]))
                continue;
            for (const auto& file : files) {
                box = std::make_shared<platform::QtPictureBox>(false);
                for (int i = 0; i < runs; ++i)
                    peer.decode(file.string());
            }
            return sink == 0;
        }
        std::fprintf(stderr, "no decoder named %s\n", argv[3]);
        return 2;
    }
    std::vector<std::vector<Timing>> timings;
    for (const auto& file : files) {
        box = std::make_shared<platform::QtPictureBox>(false);
        timings.push_back(timeAll(decoders(), file.string(), runs));
    }

    const std::vector<Peer>& peers = decoders();
    for (const bool best : {true, false}) {
        std::printf("\n%-36s", best ? "image (best ms)" : "image (median ms)");
        for (const Peer& peer : peers)
            std::printf(" %9s", peer.name);
        for (size_t d = 1; d < peers.size(); ++d)
            std::printf(" %9s", ("vs " + std::string(peers[d].name).substr(0, 6)).c_str());
        std::printf("\n");
        std::vector<double> logSum(peers.size(), 0.0);
        for (size_t i = 0; i < files.size(); ++i) {
            const Timing* t = timings[i].data();
            auto ms = [&](size_t d) { return best ? t[d].best : t[d].median; };
            std::printf("%-36s", files[i].stem().string().c_str());
            for (size_t d = 0; d < peers.size(); ++d)
                std::printf(" %9.2f", ms(d));
            for (size_t d = 1; d < peers.size(); ++d) {
                std::printf(" %8.2fx", ms(d) / ms(0));
                logSum[d] += std::log(ms(d) / ms(0));
            }
            std::printf("\n");
        }
        // Above 1: OpenPNG is faster than the peer.
        std::printf("%-36s%*s", "geometric mean of the ratios", static_cast<int>(10 * peers.size()), "");
        for (size_t d = 1; d < peers.size(); ++d)
            std::printf(" %8.2fx", std::exp(logSum[d] / static_cast<double>(files.size())));
        std::printf("\n");
    }
    return sink == 0;
}
