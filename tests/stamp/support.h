#pragma once

#include "img/core/rgba_image.h"

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace stamptest {

namespace fs = std::filesystem;

const fs::path kShipped = fs::path(NORVEL_TESTDATA) / "stamp";

// A fresh folder under the system temp folder, removed with everything in it.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const fs::path& path() const { return m_path; }
    fs::path operator/(const std::string& name) const { return m_path / name; }
    std::vector<std::string> names(const std::string& folder = "") const; // sorted

private:
    fs::path m_path;
};

struct RunResult {
    int status = -1; // exit status, or -1 when it did not exit normally
    std::string out;
    std::string err;
};

// Runs a program (no shell) and waits for it.
RunResult run(const std::vector<std::string>& argv);
RunResult runStamp(const std::vector<std::string>& args); // norvel-stamp with these arguments

std::vector<uint8_t> bytes(const fs::path& path);
void writeBytes(const fs::path& path, const std::vector<uint8_t>& data);

img::RgbaImage solid(int width, int height, uint8_t r, uint8_t g, uint8_t b, uint8_t a = 255);
// Columns in bands of the given colours, left to right, opaque.
img::RgbaImage bands(int width, int height, const std::vector<uint32_t>& rgb);
void writePng(const img::RgbaImage& image, const fs::path& path);
void writeJpeg(const img::RgbaImage& image, const fs::path& path, int quality = 85);
img::RgbaImage readPicture(const fs::path& path);

// A page with detail in every block: gradients and a little texture.
img::RgbaImage paper(int width, int height, unsigned seed);

} // namespace stamptest
