/*
 * Starts programs for tests with posix_spawnp, capturing stdout and stderr in temporary files that
 * are read back and deleted when the result is taken. spawn builds the argument list and a merged
 * environment, redirects descriptors 1 and 2, and resets the signal mask and the handling of
 * ending signals. Started records whether waitpid has reaped the child, so that the exit status is
 * recorded once, and its destructor kills and reaps a child nobody waited for.
 */
#include "tests/support/run.h"

#include "tests/support/files.h"

#include <csignal>
#include <spawn.h>
#include <string_view>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace testsupport {

namespace {

bool overridden(std::string_view variable, const std::vector<std::string>& environment)
{
    // The trailing '=' is kept in the name, so PATH=... does not match PATHEXT=....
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

int statusOf(int waitStatus)
{
    // A child killed by SIGKILL (9) gives 137.
    return WIFEXITED(waitStatus) ? WEXITSTATUS(waitStatus) : 128 + WTERMSIG(waitStatus);
}

// Starts argv[0] with its output into the files named (mkstemp patterns,
// filled in); 0 when it did not start.
pid_t spawn(const std::vector<std::string>& argv, const std::vector<std::string>& environment, std::string& outName,
            std::string& errName)
{
    outName = "/tmp/norvel-test-out-XXXXXX";
    errName = "/tmp/norvel-test-err-XXXXXX";
    // mkstemp fills in the XXXXXX of the string in place, which is why the names come back through
    // the references.
    const int outFd = ::mkstemp(outName.data());
    const int errFd = ::mkstemp(errName.data());

    std::vector<char*> args;
    for (const std::string& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);

    std::vector<std::string> envStore;
    for (char** e = environ; *e; ++e)
        if (!overridden(*e, environment))
            envStore.emplace_back(*e);
    // Inherited variables with the same names were dropped above, so each override appears only
    // once.
    envStore.insert(envStore.end(), environment.begin(), environment.end());
    std::vector<char*> envp;
    for (std::string& e : envStore)
        envp.push_back(e.data());
    envp.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // In the child, the capture files become stdout and stderr; the parent closes its own
    // descriptors after spawning.
    posix_spawn_file_actions_adddup2(&actions, outFd, 1);
    posix_spawn_file_actions_adddup2(&actions, errFd, 2);
    // The program starts with nothing blocked and the signals that end it
    // at their defaults, whatever this process inherited.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t none, ending;
    sigemptyset(&none);
    sigemptyset(&ending);
    for (int s : {SIGINT, SIGTERM, SIGHUP, SIGPIPE})
        sigaddset(&ending, s);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setsigdefault(&attributes, &ending);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    pid_t pid = 0;
    // On failure pid stays 0, which Started treats as already ended.
    if (posix_spawnp(&pid, args[0], &actions, &attributes, args.data(), envp.data()) != 0)
        pid = 0;
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    ::close(outFd);
    ::close(errFd);
    return pid;
}

} // namespace

RunResult run(const std::vector<std::string>& argv, const std::vector<std::string>& environment)
{
    Started started(argv, environment);
    return started.wait();
}

Started::Started(const std::vector<std::string>& argv, const std::vector<std::string>& environment)
{
    m_pid = spawn(argv, environment, m_outName, m_errName);
    // Marking a failed start as ended keeps kill and waitpid away from pid 0, which would mean the
    // whole process group.
    m_ended = m_pid == 0;
}

Started::~Started()
{
    if (!m_ended) {
        ::kill(m_pid, SIGKILL);
        int status = 0;
        ::waitpid(m_pid, &status, 0);
    }
    ::unlink(m_outName.c_str());
    ::unlink(m_errName.c_str());
}

bool Started::running()
{
    if (m_ended)
        return false;
    int status = 0;
    // With WNOHANG, waitpid returns 0 while the child still runs.
    if (::waitpid(m_pid, &status, WNOHANG) != m_pid)
        return true;
    m_ended = true;
    m_status = statusOf(status);
    return false;
}

void Started::signal(int signal)
{
    if (!m_ended)
        ::kill(m_pid, signal);
}

bool Started::stop()
{
    if (m_ended)
        return false;
    ::kill(m_pid, SIGSTOP);
    int status = 0;
    // WUNTRACED makes waitpid report the stop. If the child ended first, its exit is reaped here,
    // and the status is recorded below.
    if (::waitpid(m_pid, &status, WUNTRACED) != m_pid)
        return false;
    if (WIFSTOPPED(status))
        return true;
    m_ended = true;
    m_status = statusOf(status);
    return false;
}

RunResult Started::wait()
{
    if (!m_ended) {
        int status = 0;
        ::waitpid(m_pid, &status, 0);
        m_ended = true;
        m_status = statusOf(status);
    }
    RunResult r;
    // A program that never started reports -1, whatever m_status holds.
    r.status = m_pid == 0 ? -1 : m_status;
    // takeText deletes the files, so a second wait returns empty output.
    r.out = takeText(m_outName.c_str());
    r.err = takeText(m_errName.c_str());
    return r;
}

} // namespace testsupport
