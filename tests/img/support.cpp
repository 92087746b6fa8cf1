#include "support.h"

#include "img/core/file_io.h"
#include "img/codecs/picture_codec.h"
#include "img/codecs/png_io.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <gtest/gtest.h>
#include <algorithm>
#include <spawn.h>
#include <sstream>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace imgtest {

TempDir::TempDir()
{
    std::string pattern = (fs::temp_directory_path() / "img_test.XXXXXX").string();
    if (!::mkdtemp(pattern.data()))
        throw std::runtime_error("mkdtemp failed");
    m_path = pattern;
}

TempDir::~TempDir()
{
    std::error_code ec;
    fs::remove_all(m_path, ec);
}

std::vector<std::string> TempDir::names() const
{
    std::vector<std::string> out;
    for (const auto& entry : fs::directory_iterator(m_path))
        out.push_back(entry.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
}

img::RgbaImage solid(int width, int height, uint8_t r, uint8_t g, uint8_t b, uint8_t a, bool hasAlpha)
{
    img::RgbaImage im;
    im.width = width;
    im.height = height;
    im.hasAlpha = hasAlpha;
    im.rgba.resize(size_t(width) * height * 4);
    for (size_t i = 0; i < im.rgba.size(); i += 4) {
        im.rgba[i] = r;
        im.rgba[i + 1] = g;
        im.rgba[i + 2] = b;
        im.rgba[i + 3] = a;
    }
    return im;
}

img::RgbaImage texture(int width, int height, unsigned seed)
{
    img::RgbaImage im = solid(width, height, 0, 0, 0, 255, false);
    unsigned state = seed * 2654435761u + 1;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            state = state * 1664525u + 1013904223u;
            const int noise = int(state >> 27) - 16;
            uint8_t* p = im.pixel(x, y);
            p[0] = uint8_t(std::clamp(60 + x * 150 / width + noise, 0, 255));
            p[1] = uint8_t(std::clamp(200 - y * 120 / height + noise, 0, 255));
            p[2] = uint8_t(std::clamp(int(100 + 60 * std::sin(x * 0.05 + y * 0.03)) + noise, 0, 255));
        }
    return im;
}

void writePng(const img::RgbaImage& image, const fs::path& path)
{
    img::AtomicOutput out(path, path.string());
    img::encodePng(image, out.stream(), path.string());
    out.commit();
}

void writeJpeg(const img::RgbaImage& image, const fs::path& path, const img::JpegEncodeOptions& options)
{
    img::AtomicOutput out(path, path.string());
    img::encodeJpeg(image, out.stream(), options, path.string());
    out.commit();
}

img::RgbaImage readPicture(const fs::path& path)
{
    return img::decodePicture(img::readFile(path, path.string()), path.string());
}

Coefficients readCoefficients(const fs::path& path)
{
    img::JpegCoefficients jpeg(img::readFile(path, path.string()), path.string());
    Coefficients out;
    out.components = jpeg.components();
    for (size_t c = 0; c < out.components.size(); ++c) {
        const img::CoefComponent& comp = out.components[c];
        std::vector<int16_t> blocks;
        for (int row = 0; row < comp.allocHeight; ++row) {
            const int16_t* r = jpeg.blockRow(int(c), row, false);
            blocks.insert(blocks.end(), r, r + size_t(comp.allocWidth) * 64);
        }
        out.blocks.push_back(std::move(blocks));
    }
    return out;
}

RunResult runImg(const std::vector<std::string>& args, const std::string& driveD)
{
    char errPath[] = "/tmp/img_test_stderr.XXXXXX";
    int errFd = ::mkstemp(errPath);
    if (errFd < 0)
        throw std::runtime_error("mkstemp failed");

    std::vector<std::string> argStore = {NORVEL_IMG_EXE};
    argStore.insert(argStore.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : argStore)
        argv.push_back(a.data());
    argv.push_back(nullptr);

    std::vector<std::string> envStore;
    for (char** e = environ; *e; ++e)
        if (driveD.empty() || std::string_view(*e).rfind("NORVEL_DRIVE_D=", 0) != 0)
            envStore.emplace_back(*e);
    if (!driveD.empty())
        envStore.push_back("NORVEL_DRIVE_D=" + driveD);
    std::vector<char*> envp;
    for (auto& e : envStore)
        envp.push_back(e.data());
    envp.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, errFd, 2);
    pid_t pid = 0;
    int rc = posix_spawn(&pid, NORVEL_IMG_EXE, &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    RunResult result;
    if (rc == 0) {
        int status = 0;
        ::waitpid(pid, &status, 0);
        result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    ::close(errFd);
    std::ifstream in(errPath);
    std::stringstream text;
    text << in.rdbuf();
    result.errorOutput = text.str();
    ::unlink(errPath);
    return result;
}

std::string testdata(const std::string& relative) { return std::string(NORVEL_TESTDATA) + "/" + relative; }

img::Options compositeOptions(const TempDir& dir, const std::string& page, const img::RgbaImage& overlay, int x, int y,
                              const std::string& out)
{
    img::Options o;
    o.mode = img::Options::Mode::Composite;
    o.input = (dir / page).string();
    o.overlay = (dir / "overlay.png").string();
    o.output = (dir / out).string();
    o.geometryWidth = overlay.width;
    o.geometryHeight = overlay.height;
    o.offsetX = x;
    o.offsetY = y;
    return o;
}

} // namespace imgtest
