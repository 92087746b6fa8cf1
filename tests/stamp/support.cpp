#include "support.h"

#include "img/codecs/jpeg_io.h"
#include "img/codecs/picture_codec.h"
#include "img/codecs/png_io.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <spawn.h>
#include <stdexcept>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace stamptest {

TempDir::TempDir()
{
    std::string pattern = (fs::temp_directory_path() / "norvel-stamp-test-XXXXXX").string();
    if (!::mkdtemp(pattern.data()))
        throw std::runtime_error("cannot make a temporary folder");
    m_path = pattern;
}

TempDir::~TempDir()
{
    std::error_code ec;
    fs::remove_all(m_path, ec);
}

std::vector<std::string> TempDir::names(const std::string& folder) const
{
    std::vector<std::string> out;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(folder.empty() ? m_path : m_path / folder, ec))
        out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
}

std::vector<uint8_t> bytes(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void writeBytes(const fs::path& path, const std::vector<uint8_t>& data)
{
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(data.data()), std::streamsize(data.size()));
}

RunResult run(const std::vector<std::string>& argv)
{
    char outName[] = "/tmp/norvel-stamp-out-XXXXXX";
    char errName[] = "/tmp/norvel-stamp-err-XXXXXX";
    const int outFd = ::mkstemp(outName);
    const int errFd = ::mkstemp(errName);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, outFd, 1);
    posix_spawn_file_actions_adddup2(&actions, errFd, 2);
    std::vector<char*> args;
    for (const std::string& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid = 0;
    RunResult r;
    if (posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ) == 0) {
        int status = 0;
        ::waitpid(pid, &status, 0);
        r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    posix_spawn_file_actions_destroy(&actions);
    ::close(outFd);
    ::close(errFd);
    auto text = [](const char* name) {
        const std::vector<uint8_t> b = bytes(name);
        ::unlink(name);
        return std::string(b.begin(), b.end());
    };
    r.out = text(outName);
    r.err = text(errName);
    return r;
}

RunResult runStamp(const std::vector<std::string>& args)
{
    std::vector<std::string> argv{NORVEL_STAMP_EXE};
    argv.insert(argv.end(), args.begin(), args.end());
    return run(argv);
}

img::RgbaImage solid(int width, int height, uint8_t r, uint8_t g, uint8_t b, uint8_t a)
{
    img::RgbaImage image;
    image.width = width;
    image.height = height;
    image.hasAlpha = a != 255;
    image.rgba.resize(size_t(width) * height * 4);
    for (size_t i = 0; i < image.rgba.size(); i += 4) {
        image.rgba[i] = r;
        image.rgba[i + 1] = g;
        image.rgba[i + 2] = b;
        image.rgba[i + 3] = a;
    }
    return image;
}

img::RgbaImage bands(int width, int height, const std::vector<uint32_t>& rgb)
{
    img::RgbaImage image = solid(width, height, 0, 0, 0);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const uint32_t c = rgb[size_t(x) * rgb.size() / size_t(width)];
            uint8_t* p = image.pixel(x, y);
            p[0] = uint8_t(c >> 16);
            p[1] = uint8_t(c >> 8);
            p[2] = uint8_t(c);
        }
    return image;
}

void writePng(const img::RgbaImage& image, const fs::path& path)
{
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f)
        throw std::runtime_error("cannot write " + path.string());
    img::encodePng(image, f, path.string());
    std::fclose(f);
}

void writeJpeg(const img::RgbaImage& image, const fs::path& path, int quality)
{
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f)
        throw std::runtime_error("cannot write " + path.string());
    img::JpegEncodeOptions options;
    options.quality = quality;
    img::encodeJpeg(image, f, options, path.string());
    std::fclose(f);
}

img::RgbaImage readPicture(const fs::path& path) { return img::decodePicture(bytes(path), path.string()); }

img::RgbaImage paper(int width, int height, unsigned seed)
{
    img::RgbaImage image = solid(width, height, 0, 0, 0);
    unsigned state = seed * 2654435761u + 1;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            state = state * 1103515245u + 12345u;
            const int noise = int(state >> 27) - 16;
            uint8_t* p = image.pixel(x, y);
            p[0] = uint8_t(std::clamp(200 + (x * 40) / width + noise, 0, 255));
            p[1] = uint8_t(std::clamp(190 + (y * 50) / height + noise, 0, 255));
            p[2] = uint8_t(std::clamp(180 + ((x + y) * 30) / (width + height) + noise, 0, 255));
        }
    return image;
}

} // namespace stamptest
