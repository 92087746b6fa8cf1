#pragma once

#include <string>
#include <vector>

namespace testsupport {

struct RunResult {
    int status = -1; // exit status, 128 + the signal that ended it, or -1 when it did not start
    std::string out;
    std::string err;
};

// Runs argv[0] (looked up on PATH unless it has a slash) without a shell and
// waits for it. Each of `environment` ("NAME=value") replaces or adds one
// variable of this process's environment for the child.
RunResult run(const std::vector<std::string>& argv, const std::vector<std::string>& environment = {});

} // namespace testsupport
