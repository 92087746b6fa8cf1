#include "platform/temporary_file.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

namespace platform {

namespace {

constexpr int kTerminationSignals[] = {SIGINT, SIGTERM, SIGHUP};

// The list is a plain doubly linked list of the files themselves, guarded by
// a spin lock that a signal handler may take: only lock-free atomics and
// async-signal-safe calls are used while it is held.
static_assert(std::atomic<bool>::is_always_lock_free);
static_assert(std::atomic<pid_t>::is_always_lock_free);
std::atomic<bool> g_listBusy {false};
TemporaryFile* g_first = nullptr;
// The process that asked for the removal; a child forked from it (which
// inherits the handlers) leaves its parent's files alone.
std::atomic<pid_t> g_owner {0};

sigset_t terminationSignals()
{
    sigset_t set;
    ::sigemptyset(&set);
    for (int s : kTerminationSignals)
        ::sigaddset(&set, s);
    return set;
}

void takeList()
{
    while (g_listBusy.exchange(true, std::memory_order_acquire)) {
    }
}

// The list, held: a termination signal waits in this thread, and a handler
// running in another waits for the list. Nothing held may allocate.
class ListHeld {
public:
    ListHeld()
    {
        const sigset_t set = terminationSignals();
        ::pthread_sigmask(SIG_BLOCK, &set, &m_previous);
        takeList();
    }
    ~ListHeld()
    {
        const int err = errno;
        g_listBusy.store(false, std::memory_order_release);
        ::pthread_sigmask(SIG_SETMASK, &m_previous, nullptr);
        errno = err;
    }
    ListHeld(const ListHeld&) = delete;
    ListHeld& operator=(const ListHeld&) = delete;

private:
    sigset_t m_previous;
};

} // namespace

struct TemporaryList {
    static void add(TemporaryFile& f)
    {
        f.m_previous = nullptr;
        f.m_next = g_first;
        if (g_first)
            g_first->m_previous = &f;
        g_first = &f;
        f.m_listed = true;
    }

    static void drop(TemporaryFile& f)
    {
        if (f.m_previous)
            f.m_previous->m_next = f.m_next;
        else
            g_first = f.m_next;
        if (f.m_next)
            f.m_next->m_previous = f.m_previous;
        f.m_previous = f.m_next = nullptr;
        f.m_listed = false;
    }

    // The handler: remove every listed file, keep the list held so that no
    // thread lists another before the end, and end as the signal would.
    static void onTermination(int signal)
    {
        if (::getpid() == g_owner.load()) {
            takeList();
            for (const TemporaryFile* f = g_first; f; f = f->m_next)
                ::unlink(f->m_path.c_str());
        }
        struct sigaction byDefault {};
        byDefault.sa_handler = SIG_DFL;
        ::sigemptyset(&byDefault.sa_mask);
        ::sigaction(signal, &byDefault, nullptr);
        // Blocked while the handler runs, so delivered as it returns.
        ::raise(signal);
    }
};

TemporaryFile::~TemporaryFile() { remove(); }

int TemporaryFile::create(std::string pattern)
{
    remove();
    m_path = std::move(pattern);
    ListHeld held;
    const int fd = ::mkostemp(m_path.data(), O_CLOEXEC);
    if (fd >= 0)
        TemporaryList::add(*this);
    return fd;
}

int TemporaryFile::renameTo(const std::string& target, unsigned flags)
{
    if (!m_listed) {
        errno = ENOENT;
        return -1;
    }
    ListHeld held;
    const int result = ::renameat2(AT_FDCWD, m_path.c_str(), AT_FDCWD, target.c_str(), flags);
    if (result == 0)
        TemporaryList::drop(*this);
    return result;
}

void TemporaryFile::remove()
{
    if (!m_listed)
        return;
    ListHeld held;
    ::unlink(m_path.c_str());
    TemporaryList::drop(*this);
}

void removeTemporariesOnTermination()
{
    g_owner.store(::getpid());
    struct sigaction handler {};
    handler.sa_handler = &TemporaryList::onTermination;
    handler.sa_mask = terminationSignals();
    for (int s : kTerminationSignals) {
        struct sigaction current {};
        if (::sigaction(s, nullptr, &current) == 0 && current.sa_handler == SIG_IGN)
            continue;
        ::sigaction(s, &handler, nullptr);
    }
}

} // namespace platform
