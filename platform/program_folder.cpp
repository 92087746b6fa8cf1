/*
 * Finds the running executable's folder from the /proc/self/exe link and lists the places a
 * private file may lie relative to it.
 */
#include "platform/program_folder.h"

#include <system_error>

namespace platform {

std::filesystem::path programFolder()
{
    std::error_code error;
    const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error)
        return {};
    return self.parent_path();
}

std::vector<std::filesystem::path> privateFileCandidates(const std::filesystem::path& fileName)
{
    const std::filesystem::path folder = programFolder();
    if (folder.empty())
        return {};
    // For a program in /opt/x/bin, the second candidate is under /opt/x/lib, normalised lexically.
    return {folder / fileName, (folder.parent_path() / "lib" / "norvel-seal" / fileName).lexically_normal()};
}

} // namespace platform
