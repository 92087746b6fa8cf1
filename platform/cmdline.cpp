/*
 * Splits a Windows command line into arguments, and quotes single arguments so that
 * splitCommandLine reads quoteArgument's output back as the same text. Both walk the text once and
 * count runs of backslashes, because what a run means depends on whether a double quote follows
 * it.
 */
#include "platform/cmdline.h"

namespace platform {

namespace {

bool isBlank(char c) { return c == ' ' || c == '\t'; }

} // namespace

std::vector<std::string> splitCommandLine(std::string_view line)
{
    std::vector<std::string> args;
    std::size_t i = 0;
    const std::size_t n = line.size();
    while (i < n && isBlank(line[i]))
        ++i;
    if (i == n)
        return args;

    // The program name: quotes group, backslashes are plain characters.
    {
        std::string prog;
        bool quoted = false;
        // Quotes only toggle grouping and are dropped: "C:\Program Files\a.exe" -x gives the
        // program C:\Program Files\a.exe.
        for (; i < n && (quoted || !isBlank(line[i])); ++i) {
            if (line[i] == '"')
                quoted = !quoted;
            else
                prog += line[i];
        }
        args.push_back(std::move(prog));
    }

    for (;;) {
        while (i < n && isBlank(line[i]))
            ++i;
        if (i == n)
            break;
        std::string arg;
        bool quoted = false;
        while (i < n && (quoted || !isBlank(line[i]))) {
            if (line[i] == '\\') {
                std::size_t slashes = 0;
                while (i < n && line[i] == '\\') {
                    ++slashes;
                    ++i;
                }
                // Three backslashes and then a quote, as in a\\\"b, give one backslash and a
                // literal quote: a\"b.
                if (i < n && line[i] == '"') {
                    arg.append(slashes / 2, '\\');
                    if (slashes % 2 == 1) {
                        arg += '"';
                        ++i;
                    }
                    // An even count leaves the quote to the branch below.
                } else {
                    arg.append(slashes, '\\');
                }
                continue;
            }
            if (line[i] == '"') {
                // Inside quotes, a doubled quote is one literal quote and keeps the part open:
                // "a""b" gives a"b.
                if (quoted && i + 1 < n && line[i + 1] == '"') {
                    arg += '"';
                    i += 2;
                } else {
                    quoted = !quoted;
                    ++i;
                }
                continue;
            }
            arg += line[i];
            ++i;
        }
        // The argument is pushed even when empty, so "" on its own gives one empty argument.
        args.push_back(std::move(arg));
    }
    return args;
}

std::string quoteArgument(std::string_view arg)
{
    // An empty argument is quoted as "" so that it is not lost when the line is split.
    if (!arg.empty() && arg.find_first_of(" \t\"") == std::string_view::npos)
        return std::string(arg);

    std::string out = "\"";
    std::size_t slashes = 0;
    for (char c : arg) {
        if (c == '\\') {
            ++slashes;
            continue;
        }
        if (c == '"') {
            // Backslashes before a quote are doubled, and the quote escaped.
            out.append(2 * slashes + 1, '\\');
        } else {
            out.append(slashes, '\\');
        }
        out += c;
        slashes = 0;
    }
    // Backslashes before the closing quote are doubled.
    out.append(2 * slashes, '\\');
    out += '"';
    return out;
}

} // namespace platform
