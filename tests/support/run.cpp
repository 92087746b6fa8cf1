#include "tests/support/run.h"

#include "tests/support/files.h"

#include <spawn.h>
#include <string_view>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace testsupport {

namespace {

bool overridden(std::string_view variable, const std::vector<std::string>& environment)
{
    const std::string_view name = variable.substr(0, variable.find('=') + 1);
    for (const std::string& e : environment)
        if (std::string_view(e).substr(0, e.find('=') + 1) == name)
            return true;
    return false;
}

std::string takeText(const char* name)
{
    const std::vector<std::uint8_t> b = readBytes(name);
    ::unlink(name);
    return std::string(b.begin(), b.end());
}

} // namespace

RunResult run(const std::vector<std::string>& argv, const std::vector<std::string>& environment)
{
    char outName[] = "/tmp/norvel-test-out-XXXXXX";
    char errName[] = "/tmp/norvel-test-err-XXXXXX";
    const int outFd = ::mkstemp(outName);
    const int errFd = ::mkstemp(errName);

    std::vector<char*> args;
    for (const std::string& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);

    std::vector<std::string> envStore;
    for (char** e = environ; *e; ++e)
        if (!overridden(*e, environment))
            envStore.emplace_back(*e);
    envStore.insert(envStore.end(), environment.begin(), environment.end());
    std::vector<char*> envp;
    for (std::string& e : envStore)
        envp.push_back(e.data());
    envp.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, outFd, 1);
    posix_spawn_file_actions_adddup2(&actions, errFd, 2);
    pid_t pid = 0;
    RunResult r;
    if (posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), envp.data()) == 0) {
        int status = 0;
        ::waitpid(pid, &status, 0);
        r.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    posix_spawn_file_actions_destroy(&actions);
    ::close(outFd);
    ::close(errFd);
    r.out = takeText(outName);
    r.err = takeText(errName);
    return r;
}

} // namespace testsupport
