#pragma once

// The password that opens protected PDFs: read from a file (--password-file)
// or from the environment (NORVEL_PDF_PASSWORD), never taken from the
// command line, where every user of the machine can read it.

#include "stamp/core/options.h"

#include <span>
#include <string>

namespace stamp {

constexpr const char* kPasswordVariable = "NORVEL_PDF_PASSWORD";

// The password in a password file's bytes: all of them but one line end
// ("\n" or "\r\n") at the end. Throws StampError naming `label` for an empty
// file or one too long to be a password.
std::string passwordFromFile(std::span<const uint8_t> file, const std::string& label);

// Sets options.password from options.passwordFile, or else from the
// environment variable; leaves it empty when neither gives one. Throws
// StampError when the file cannot be read.
void loadPassword(Options& options);

} // namespace stamp
