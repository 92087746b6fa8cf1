#pragma once

// Drive-letter paths over the host file system.
//
// The rest of the program speaks Windows-form paths ("D:\norvelImage\1.jpg").
// Drive Z: is the host's root; drive D: is the folder named by NORVEL_DRIVE_D,
// or the user's home folder when that is unset. Every file access goes
// through toHostPath(); a path that climbs out of its drive is refused.

#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace platform {

class PathError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// True for "X:" followed by nothing, "\" or "/".
bool isDrivePath(std::string_view path);

// Host folder of a drive letter (either case), or nothing for an unknown drive.
std::optional<std::filesystem::path> driveRoot(char letter);

// Maps a drive-letter path to the host path. Throws PathError for an unknown
// drive, a path without a drive, or ".." climbing above the drive's root.
std::filesystem::path toHostPath(std::string_view windowsPath);

// Like toHostPath for drive-letter paths; any other text is taken as a host
// path as it stands. Used by tools that accept both forms.
std::filesystem::path resolveUserPath(std::string_view path);

// Looks a drive-letter name up: an ordinary file, or with
// `includeDirectories` a folder too. A name that cannot be mapped is not found.
bool nameExists(std::string_view windowsPath, bool includeDirectories);

// Names a host path through the drive whose root is its longest match,
// in Windows form with backslashes ("D:\scan\a.jpg", "Z:\tmp", "D:\").
// The path is made absolute and normalised lexically first.
std::string toWindowsPath(const std::filesystem::path& hostPath);

} // namespace platform
