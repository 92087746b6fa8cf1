#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace testsupport {

namespace fs = std::filesystem;

// A fresh folder under the system temp folder, removed with everything in it.
class TempDir {
public:
    explicit TempDir(const std::string& prefix = "norvel-test-");
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const fs::path& path() const { return m_path; }
    fs::path operator/(const std::string& name) const { return m_path / name; }
    // Sorted names inside the folder, or inside its sub-folder `folder`.
    std::vector<std::string> names(const std::string& folder = "") const;

private:
    fs::path m_path;
};

// Drive D: of this process is a fresh folder until the object goes; the
// drive it named before comes back then.
class TempDriveD {
public:
    TempDriveD();
    ~TempDriveD();
    TempDriveD(const TempDriveD&) = delete;
    TempDriveD& operator=(const TempDriveD&) = delete;
    const fs::path& root() const { return m_dir.path(); }

private:
    TempDir m_dir;
    std::optional<std::string> m_previous;
};

} // namespace testsupport
