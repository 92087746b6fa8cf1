/*
 * Creates temporary folders for tests with mkdtemp and removes them recursively on destruction.
 * TempDriveD points NORVEL_DRIVE_D at such a folder and, when destroyed, restores the variable's
 * earlier value or unsets it.
 */
#include "tests/support/temp_dir.h"

#include <algorithm>
#include <cstdlib>
#include <stdexcept>
#include <system_error>

namespace testsupport {

TempDir::TempDir(const std::string& prefix)
{
    std::string pattern = (fs::temp_directory_path() / (prefix + "XXXXXX")).string();
    if (!::mkdtemp(pattern.data()))
        throw std::runtime_error("cannot make a temporary folder");
    m_path = pattern;
}

TempDir::~TempDir()
{
    std::error_code ec;
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    fs::remove_all(m_path, ec);
}

std::vector<std::string> TempDir::names(const std::string& folder) const
{
    std::vector<std::string> out;
    std::error_code ec;
    // With an error_code, a missing folder gives an empty list instead of an exception.
    for (const auto& e : fs::directory_iterator(folder.empty() ? m_path : m_path / folder, ec))
        out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
}

// m_dir is built before the variable changes, so a failed mkdtemp throws and leaves the
// environment untouched.
TempDriveD::TempDriveD() : m_dir("norvel-drive-d-")
{
    if (const char* old = std::getenv("NORVEL_DRIVE_D"))
        m_previous = old;
    ::setenv("NORVEL_DRIVE_D", m_dir.path().c_str(), 1);
}

TempDriveD::~TempDriveD()
{
    if (m_previous)
        ::setenv("NORVEL_DRIVE_D", m_previous->c_str(), 1);
    else
        ::unsetenv("NORVEL_DRIVE_D");
}

} // namespace testsupport
