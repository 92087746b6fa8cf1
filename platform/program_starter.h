#pragma once

// Starting a program from one Windows-style command line without waiting
// for it. The window talks to this interface only, so tests can pass a
// recording fake.

#include <functional>
#include <string>

namespace platform {

struct ProgramExit {
    bool started = false;       // false: could not be started (not found, not executable)
    int exitCode = -1;          // exit status when it ran to the end
    bool crashed = false;       // ended by a signal
    std::string firstErrorLine; // first line of its error output, or why it could not start
};

using ProgramDone = std::function<void(const ProgramExit&)>;

class ProgramStarter {
public:
    virtual ~ProgramStarter() = default;

    // Starts `commandLine` with no window and returns at once; `done` (may be
    // empty) runs later on the caller's (GUI) thread when the program has ended.
    virtual void Shell(const std::string& commandLine, ProgramDone done = {}) = 0;
};

} // namespace platform
