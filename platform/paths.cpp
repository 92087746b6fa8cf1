/*
 * Translates drive-letter paths to host paths and back. isDrivePath and driveRoot recognise a
 * drive. toHostPath splits the rest of the path itself and settles ".." within the drive before
 * joining it onto the drive's root. nameExists and resolveUserPath build on toHostPath.
 * toWindowsPath goes the other way, naming a host path through the drive whose root matches the
 * most leading components.
 */
#include "platform/paths.h"

#include <cctype>
#include <cstdlib>
#include <vector>

namespace platform {

namespace fs = std::filesystem;

bool isDrivePath(std::string_view path)
{
    // A letter and a colon are required. "C:foo" is refused, because the third character must be a
    // separator or absent.
    if (path.size() < 2 || !std::isalpha(static_cast<unsigned char>(path[0])) || path[1] != ':')
        return false;
    return path.size() == 2 || path[2] == '\\' || path[2] == '/';
}

std::optional<fs::path> driveRoot(char letter)
{
    // Only Z and D are known drives; upper-casing the letter lets "d:" work as well.
    switch (std::toupper(static_cast<unsigned char>(letter))) {
    case 'Z':
        return fs::path("/");
    case 'D': {
        // D: tries the environment variable first, then HOME. An empty value counts as unset, and
        // with neither set the drive is unknown.
        const char* d = std::getenv("NORVEL_DRIVE_D");
        if (d && *d)
            return fs::path(d).lexically_normal();
        const char* home = std::getenv("HOME");
        if (home && *home)
            return fs::path(home).lexically_normal();
        return std::nullopt;
    }
    default:
        return std::nullopt;
    }
}

fs::path toHostPath(std::string_view windowsPath)
{
    if (!isDrivePath(windowsPath))
        throw PathError("not a drive path: " + std::string(windowsPath));
    auto root = driveRoot(windowsPath[0]);
    if (!root)
        throw PathError("unknown drive " + std::string(windowsPath.substr(0, 2)) + " in " + std::string(windowsPath));

    // Walk the components ourselves so ".." is judged against the drive,
    // not against whatever the host folder's parents are.
    std::vector<std::string> parts;
    // Components start after "X:", and either slash splits them, so "D:\a/b" yields a and b.
    std::string_view rest = windowsPath.substr(2);
    size_t i = 0;
    // Running while i <= size also handles the last component after the final separator; i = size
    // + 1 ends the loop. "D:" alone yields no parts and maps to the root.
    while (i <= rest.size()) {
        size_t j = rest.find_first_of("\\/", i);
        if (j == std::string_view::npos)
            j = rest.size();
        std::string_view part = rest.substr(i, j - i);
        // For "D:\a\..\..\b", the first ".." pops a; the second finds no parts left and throws.
        if (part == "..") {
            if (parts.empty())
                throw PathError("path climbs out of its drive: " + std::string(windowsPath));
            parts.pop_back();
        } else if (!part.empty() && part != ".") {
            parts.emplace_back(part);
        }
        i = j + 1;
    }
    fs::path out = *root;
    for (const auto& p : parts)
        out /= p;
    return out;
}

fs::path resolveUserPath(std::string_view path)
{
    if (isDrivePath(path))
        return toHostPath(path);
    // Any other text is taken as a host path as it stands, relative or absolute.
    return fs::path(std::string(path));
}

bool nameExists(std::string_view windowsPath, bool includeDirectories)
{
    try {
        std::error_code ec;
        // With the error_code form, a missing file becomes false instead of an exception, and the
        // catch below turns a mapping failure into false too.
        const auto status = fs::status(toHostPath(windowsPath), ec);
        if (ec)
            return false;
        return fs::is_regular_file(status) || (includeDirectories && fs::is_directory(status));
    } catch (const PathError&) {
        return false;
    }
}

namespace {

// Number of components of `root` that prefix `p`, or -1 when it is no prefix.
int prefixDepth(const fs::path& root, const fs::path& p)
{
    auto r = root.begin();
    auto q = p.begin();
    int depth = 0;
    // Root components are compared with p's in order, skipping the empty one a trailing separator
    // leaves. Root "/home/u" against "/home/u/x" gives depth 3, since "/" counts as a component.
    for (; r != root.end(); ++r, ++q) {
        if (r->empty())
            continue; // trailing separator
        if (q == p.end() || *r != *q)
            return -1;
        ++depth;
    }
    return depth;
}

} // namespace

std::string toWindowsPath(const fs::path& hostPath)
{
    fs::path p = fs::absolute(hostPath).lexically_normal();
    char best = 0;
    int bestDepth = -1;
    fs::path bestRoot;
    // Z comes first and is replaced only by a strictly deeper match, so Z wins ties. With D at
    // /home/u, "/home/u/x" matches Z at depth 1 and D at depth 3, giving "D:\x".
    for (char letter : {'Z', 'D'}) {
        auto root = driveRoot(letter);
        if (!root)
            continue;
        int depth = prefixDepth(*root, p);
        if (depth > bestDepth) {
            best = letter;
            bestDepth = depth;
            bestRoot = *root;
        }
    }
    std::string out;
    out += best;
    out += ":\\";
    // Parts are joined with backslashes, skipping "." and empty ones. The drive root itself
    // becomes "D:\", because its relative path is ".".
    fs::path rel = p.lexically_relative(bestRoot);
    bool first = true;
    for (const auto& part : rel) {
        std::string s = part.string();
        if (s.empty() || s == ".")
            continue;
        if (!first)
            out += '\\';
        out += s;
        first = false;
    }
    return out;
}

} // namespace platform
