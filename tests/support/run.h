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

// A program started as run() starts it and left running, for tests that
// signal it on the way. A program still running when the object goes is
// killed and waited for.
class Started {
public:
    explicit Started(const std::vector<std::string>& argv, const std::vector<std::string>& environment = {});
    ~Started();
    Started(const Started&) = delete;
    Started& operator=(const Started&) = delete;

    // 0 when it did not start.
    int pid() const { return m_pid; }
    // False once it has ended; its result is then kept for wait().
    bool running();
    // Sends `signal` to it while it runs.
    void signal(int signal);
    // Stops it (SIGSTOP) and waits until it is stopped; false when it ended
    // first. SIGCONT lets it go on.
    bool stop();
    // Waits for its end.
    RunResult wait();

private:
    int m_pid = 0;
    bool m_ended = false;
    int m_status = -1;
    std::string m_outName, m_errName;
};

} // namespace testsupport
