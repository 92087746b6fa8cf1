/*
 * Finds the password for protected PDFs. A named password file takes precedence over the
 * environment variable; its bytes must number at most 4096 and must not be empty once one line end
 * is stripped.
 */
#include "stamp/documents/password.h"

#include "stamp/core/error.h"
#include "stamp/core/files.h"

#include <cstdlib>

namespace stamp {

namespace {

// Far more than any password; a larger file is surely the wrong one.
constexpr size_t kLongestPassword = 4096;

} // namespace

std::string passwordFromFile(std::span<const uint8_t> file, const std::string& label)
{
    if (file.size() > kLongestPassword)
        throw StampError(label + ": is too long to be a password file (more than " +
                         std::to_string(kLongestPassword) + " bytes)");
    std::string password(file.begin(), file.end());
    // Only one line end is stripped: "pw\r\n" gives "pw", "pw\n\n" keeps "pw\n", and spaces stay
    // part of the password.
    if (!password.empty() && password.back() == '\n') {
        password.pop_back();
        if (!password.empty() && password.back() == '\r')
            password.pop_back();
    }
    if (password.empty())
        throw StampError(label + ": the password file is empty");
    return password;
}

void loadPassword(Options& o)
{
    if (!o.passwordFile.empty()) {
        o.password = passwordFromFile(readWholeFile(o.passwordFile, o.passwordFile), o.passwordFile);
        return;
    }
    // When the variable is unset, o.password keeps whatever it held.
    if (const char* given = std::getenv(kPasswordVariable))
        o.password = given;
}

} // namespace stamp
