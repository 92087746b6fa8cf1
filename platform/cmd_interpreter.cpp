/*
 * Carries out the two cmd.exe forms the header names with std::filesystem calls instead of a
 * shell. runCmdExe matches the split arguments word by word, then hands the folder text to
 * makeDirectory or deleteFiles. Each of these maps the folder through toHostPath and turns a
 * PathError or a filesystem error code into a one-line CmdResult with exit code 1. Any other
 * argument list goes to refused, which echoes the joined words.
 */
#include "platform/cmd_interpreter.h"

#include "platform/paths.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <string_view>

namespace platform {

namespace {

namespace fs = std::filesystem;

bool sameWord(std::string_view a, std::string_view b)
{
    // Bytes pass through unsigned char before tolower, since a negative char value is outside what
    // tolower accepts; "/C" matches "/c", and words of different lengths never match.
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

std::string joined(const std::vector<std::string>& args)
{
    std::string out;
    for (const auto& a : args) {
        if (!out.empty())
            out += ' ';
        out += a;
    }
    return out;
}

CmdResult refused(const std::vector<std::string>& args)
{
    return { 1, "cmd.exe: 不支持的命令: " + joined(args) };
}

CmdResult makeDirectory(const std::string& dir)
{
    fs::path host;
    try {
        host = toHostPath(dir);
    } catch (const PathError& e) {
        return { 1, std::string("mkdir: ") + e.what() };
    }
    std::error_code ec;
    // symlink_status is used, so an existing file or a link, even one whose target is missing,
    // counts as present and is refused rather than created over.
    if (fs::exists(fs::symlink_status(host, ec)))
        return { 1, "子目录或文件 " + dir + " 已经存在。" };
    fs::create_directories(host, ec);
    if (ec)
        return { 1, "mkdir " + dir + ": " + ec.message() };
    return {};
}

// Removes every non-folder entry below `root`. Links are never followed:
// a link to a folder is left alone, any other link goes as a link.
CmdResult deleteFiles(const std::string& pattern, const std::string& dir)
{
    fs::path root;
    try {
        root = toHostPath(dir);
    } catch (const PathError& e) {
        return { 1, std::string("del: ") + e.what() };
    }
    std::error_code ec;
    if (!fs::is_directory(root, ec))
        return { 1, "找不到 " + pattern };

    CmdResult result;
    // Only the first failure is kept. The walk goes on after it, so one file that cannot be
    // removed does not stop the rest.
    auto fail = [&](const fs::path& p, const std::error_code& err) {
        if (result.exitCode == 0)
            result = { 1, "del: " + toWindowsPath(p) + ": " + err.message() };
    };

    fs::recursive_directory_iterator it(root, fs::directory_options::skip_permission_denied, ec);
    if (ec)
        return { 1, "del: " + pattern + ": " + ec.message() };
    for (const fs::recursive_directory_iterator end; it != end; it.increment(ec)) {
        if (ec) {
            fail(root, ec);
            break;
        }
        std::error_code stEc;
        const fs::file_status own = it->symlink_status(stEc);
        if (stEc || fs::is_directory(own))
            continue;
        if (fs::is_symlink(own) && fs::is_directory(it->status(stEc)))
            continue;
        std::error_code rmEc;
        // remove returning false with no error means the entry was already gone, which is not
        // counted as a failure.
        if (!fs::remove(it->path(), rmEc) && rmEc)
            fail(it->path(), rmEc);
    }
    return result;
}

} // namespace

CmdResult runCmdExe(const std::vector<std::string>& args)
{
    if (args.size() == 3 && sameWord(args[0], "/c") && sameWord(args[1], "mkdir"))
        return makeDirectory(args[2]);

    if (args.size() == 6 && sameWord(args[0], "/c") && sameWord(args[1], "del") && sameWord(args[2], "/s")
        && sameWord(args[3], "/f") && sameWord(args[4], "/q")) {
        const std::string& pattern = args[5];
        constexpr std::string_view kAll = "\\*.*";
        // The pattern must be longer than the suffix: "D:\out\*.*" gives the folder "D:\out",
        // while a bare "\*.*" with no folder before it is refused.
        if (pattern.size() > kAll.size() && pattern.compare(pattern.size() - kAll.size(), kAll.size(), kAll) == 0)
            return deleteFiles(pattern, pattern.substr(0, pattern.size() - kAll.size()));
    }
    return refused(args);
}

} // namespace platform
