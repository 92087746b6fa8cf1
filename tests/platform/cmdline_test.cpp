/*
 * Tests that Windows-style command lines split into the expected arguments and that quoted
 * arguments split back to themselves. Quoting and splitting are checked against each other: every
 * argument passed through quoteArgument and joined behind a program name must come back unchanged
 * from splitCommandLine. The cases cover whitespace runs, quote grouping, backslash runs before
 * quotes, doubled quotes and the different rule for the first word.
 */
#include "platform/cmdline.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace {

using Args = std::vector<std::string>;

// One line to split and the exact argument list it must give.
struct SplitCase {
    const char* line;
    Args args;
};

TEST(SplitCommandLine, WindowsRules)
{
    // Runs of backslashes matter only before a quote: 2n backslashes give n and the quote groups,
    // while 2n+1 give n and a literal quote. For example `\\\"a` gives `\"a`. A quote left open
    // runs to the end of the line. In the first word, quotes only group and every backslash stays.
    const SplitCase cases[] = {
        { R"(img C:\seal.png -crop 60x200 D:\norvelImage\test.png)",
          { "img", R"(C:\seal.png)", "-crop", "60x200", R"(D:\norvelImage\test.png)" } },
        { R"(img C:\p1.jpg  -compose over C:\s1.png)", { "img", R"(C:\p1.jpg)", "-compose", "over", R"(C:\s1.png)" } },
        { R"(cmd.exe /c del /s /f /q D:\norvelImage\*.*)", { "cmd.exe", "/c", "del", "/s", "/f", "/q", R"(D:\norvelImage\*.*)" } },
        { "a\tb \t c", { "a", "b", "c" } },
        { "  a b  ", { "a", "b" } },
        { "", {} },
        { " \t ", {} },
        { R"(img "C:\my seal.png" x)", { "img", R"(C:\my seal.png)", "x" } },
        { R"(img a"b c"d)", { "img", "ab cd" } },
        { R"(img "a b"c"d e")", { "img", "a bcd e" } },
        { R"(img "" x)", { "img", "", "x" } },
        { "img \"a\tb\"", { "img", "a\tb" } },
        // Backslashes count only before a quote.
        { R"(img a\\b c\d)", { "img", R"(a\\b)", R"(c\d)" } },
        { R"(img \"a)", { "img", R"("a)" } },
        { R"(img \\"a b")", { "img", R"(\a b)" } },
        { R"(img \\\"a)", { "img", R"(\"a)" } },
        { R"(img \\\\"a b")", { "img", R"(\\a b)" } },
        { R"(img "a\\" b)", { "img", R"(a\)", "b" } },
        { R"(img "C:\dir\\")", { "img", R"(C:\dir\)" } },
        { R"(img "a\"b")", { "img", R"(a"b)" } },
        // A doubled quote inside quotes is one literal quote.
        { R"(img "a""b" c)", { "img", R"(a"b)", "c" } },
        { R"(img "a)", { "img", "a" } },
        // The program name keeps its backslashes; quotes only group.
        { R"("C:\Program Files\img.exe" x)", { R"(C:\Program Files\img.exe)", "x" } },
        { R"(C:\a\"b c" d)", { R"(C:\a\b c)", "d" } },
        { R"("C:\tools\\" x)", { R"(C:\tools\\)", "x" } },
    };
    for (const auto& c : cases) {
        // Names the failing line in the test output, because the loop runs every case under one
        // test.
        SCOPED_TRACE(std::string("line: ") + c.line);
        EXPECT_EQ(platform::splitCommandLine(c.line), c.args);
    }
}

struct QuoteCase {
    const char* arg;
    const char* quoted;
};

// An argument is quoted only when it is empty or holds whitespace or a quote. Inside the quotes,
// backslashes are doubled only where they come before a quote or the closing quote, so `C:\my
// dir\` becomes `"C:\my dir\\"`.
TEST(QuoteArgument, QuotesOnlyWhatWouldSplitOrChange)
{
    const QuoteCase cases[] = {
        { R"(C:\seal.png)", R"(C:\seal.png)" },
        { R"(D:\norvelImage\*.*)", R"(D:\norvelImage\*.*)" },
        { R"(a\\b)", R"(a\\b)" },
        { "60x200+940+600", "60x200+940+600" },
        { "", R"("")" },
        { R"(C:\my seal.png)", R"("C:\my seal.png")" },
        { "a\tb", "\"a\tb\"" },
        { R"(a"b)", R"("a\"b")" },
        { R"(C:\my dir\)", R"("C:\my dir\\")" },
        { R"(x \"y)", R"("x \\\"y")" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string("arg: ") + c.arg);
        EXPECT_EQ(platform::quoteArgument(c.arg), c.quoted);
    }
}

// Puts "img" first because the first word splits under its own rules, so every quoted argument is
// read as a later argument.
std::string joinQuoted(const Args& args)
{
    std::string line = "img";
    for (const auto& a : args)
        line += " " + platform::quoteArgument(a);
    return line;
}

TEST(QuoteArgument, RoundTripsThroughSplit)
{
    // Hand-picked arguments at the edges: empty, trailing backslashes, escaped quotes, a UNC-like
    // prefix, and spaces at either end.
    const Args fixed = { "plain", "", "a b", "a\tb", R"(a"b)", R"(a\)", R"(a\\)", R"(a\"b)", R"(\")",
                         R"(C:\my dir\)", R"("")", R"(\\server\share x)", "trailing ", " leading" };
    Args expected = { "img" };
    expected.insert(expected.end(), fixed.begin(), fixed.end());
    EXPECT_EQ(platform::splitCommandLine(joinQuoted(fixed)), expected);

    // Every short mix of the characters that matter.
    std::mt19937 rng(12345);
    // The five characters that affect splitting, plus one ordinary letter.
    const char alphabet[] = { 'a', ' ', '\t', '"', '\\' };
    for (int i = 0; i < 5000; ++i) {
        // One to three arguments, each of 0 to 8 characters; the fixed seed makes every run test
        // the same 5000 lines.
        Args args(1 + rng() % 3);
        for (auto& a : args)
            for (int n = static_cast<int>(rng() % 9); n > 0; --n)
                a += alphabet[rng() % std::size(alphabet)];
        Args want = { "img" };
        want.insert(want.end(), args.begin(), args.end());
        const std::string line = joinQuoted(args);
        // Stops at the first line that does not round-trip and prints it.
        ASSERT_EQ(platform::splitCommandLine(line), want) << "line: " << line;
    }
}

} // namespace
