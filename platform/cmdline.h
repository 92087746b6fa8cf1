#pragma once

// Command lines as Windows programs receive them: one text that the
// started program splits into arguments itself.

#include <string>
#include <string_view>
#include <vector>

namespace platform {

// Splits by the rules of the Microsoft C runtime and CommandLineToArgvW:
// blanks and tabs separate arguments outside double quotes; 2n backslashes
// before a quote give n backslashes and the quote opens or closes a quoted
// part; 2n+1 backslashes before a quote give n backslashes and a literal
// quote; "" inside a quoted part is a literal quote; other backslashes are
// literal. The first argument (the program) ends at the first blank outside
// quotes, and its backslashes are always literal. Leading blanks are skipped;
// an empty or blank line gives no arguments.
std::vector<std::string> splitCommandLine(std::string_view commandLine);

// Returns `arg` unchanged when it is not empty and has no blank, tab or
// double quote; otherwise quotes it so that splitCommandLine gives it back
// intact as an argument after the program.
std::string quoteArgument(std::string_view arg);

} // namespace platform
