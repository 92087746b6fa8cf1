#pragma once

// Where the running program lives, for programs that keep parts of
// themselves in files beside them or under PREFIX/lib/norvel-seal.

#include <filesystem>
#include <vector>

namespace platform {

// The folder holding the running program's executable; empty when the
// system cannot tell.
std::filesystem::path programFolder();

// Where a private part named `fileName` may lie, in the order to try:
// beside the program (the build tree), then in PREFIX/lib/norvel-seal
// when the program is PREFIX/bin/name (an installed tree).
std::vector<std::filesystem::path> privateFileCandidates(const std::filesystem::path& fileName);

} // namespace platform
