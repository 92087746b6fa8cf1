/*
 * Turns the environment's limit, or a thread's share, into a byte budget, and lets the threads of
 * one run hold reservations against a shared MemoryBudget. reserve queues callers by ticket so
 * each waits its turn until its bytes fit, while reserveNow takes or refuses at once. A
 * Reservation hands its bytes back through give, which wakes the waiters. A ThreadShare sets the
 * thread-local share that memoryBudget answers before it reads the environment.
 */
#include "img/core/budget.h"

#include "img/core/error.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <string_view>

namespace img {

namespace {

constexpr uint64_t kDefaultBudget = static_cast<uint64_t>(1) << 30;
constexpr const char* kVariable = "NORVEL_IMG_MEMORY_LIMIT";

// Takes digits and then an optional unit, with no space between them. For example, "512M" gives
// 512 << 20 = 536870912. It fails on no digits, an unknown unit, or a value too large for 64 bits.
bool parseSize(std::string_view text, uint64_t& bytes)
{
    uint64_t value = 0;
    size_t i = 0;
    for (; i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])); ++i) {
        // Checked before multiplying: any value up to this bound still fits after value * 10 + 9.
        if (value > (UINT64_MAX - 9) / 10)
            return false;
        value = value * 10 + static_cast<uint64_t>(text[i] - '0');
    }
    if (i == 0)
        return false;
    std::string_view unit = text.substr(i);
    int shift = 0;
    if (unit.empty() || unit == "B")
        shift = 0;
    else if (unit == "K" || unit == "KiB")
        shift = 10;
    else if (unit == "M" || unit == "MiB")
        shift = 20;
    else if (unit == "G" || unit == "GiB")
        shift = 30;
    else
        return false;
    // The shift must not push bits off the top.
    if (value > (UINT64_MAX >> shift))
        return false;
    bytes = value << shift;
    return true;
}

// This thread's share of a run's budget, 0 for none.
thread_local uint64_t t_share = 0;

} // namespace

std::string memoryText(uint64_t bytes)
{
    if (bytes < (static_cast<uint64_t>(1) << 20))
        return std::to_string(bytes) + " bytes";
    // Rounds up, so 1 MiB and one byte reads "2 MiB".
    return std::to_string((bytes + (1 << 20) - 1) >> 20) + " MiB";
}

uint64_t memoryBudget()
{
    // The constructor clamps a share to at least 1, so 0 here always means no share is set.
    if (t_share != 0)
        return t_share;
    const char* text = std::getenv(kVariable);
    if (!text || !*text)
        return kDefaultBudget;
    uint64_t bytes = 0;
    if (!parseSize(text, bytes))
        throw ImgError(std::string(kVariable) + ": '" + text + "' is not a size (bytes, or a number with K, M or G)");
    return bytes;
}

void checkBudget(uint64_t bytes, const std::string& label, const std::string& what)
{
    const uint64_t budget = memoryBudget();
    if (bytes > budget)
        throw ImgError(label + ": picture too large: its " + what + " need " + memoryText(bytes) + ", more than the limit of " +
                       memoryText(budget) + " (" + kVariable + ")");
}

Reservation::Reservation(Reservation&& other) noexcept
    : m_budget(other.m_budget)
    , m_bytes(other.m_bytes)
{
    other.m_budget = nullptr;
    other.m_bytes = 0;
}

Reservation& Reservation::operator=(Reservation&& other) noexcept
{
    if (this != &other) {
        release();
        m_budget = other.m_budget;
        m_bytes = other.m_bytes;
        other.m_budget = nullptr;
        other.m_bytes = 0;
    }
    return *this;
}

void Reservation::release()
{
    if (m_budget)
        m_budget->give(m_bytes);
    m_budget = nullptr;
    m_bytes = 0;
}

MemoryBudget::MemoryBudget(uint64_t total)
    : m_total(total)
{
}

void MemoryBudget::refuse(uint64_t bytes, uint64_t room, const std::string& label, const std::string& what) const
{
    std::string text = label + ": " + what + " need " + memoryText(bytes) + ", more than ";
    // Names the room left only when others hold part of the budget. Room is rounded down to whole
    // MiB so it is not overstated.
    if (room < m_total)
        text += "the " + (room < (static_cast<uint64_t>(1) << 20) ? memoryText(room) : std::to_string(room >> 20) + " MiB") +
                " left of the memory limit of " + memoryText(m_total);
    else
        text += "the memory limit of " + memoryText(m_total);
    throw ImgError(text + " (" + kVariable + ")");
}

Reservation MemoryBudget::reserve(uint64_t bytes, const std::string& label, const std::string& what)
{
    // m_total is const, so no lock is needed. Without this check, a request larger than the whole
    // budget would wait forever.
    if (bytes > m_total)
        refuse(bytes, m_total, label, what);
    std::unique_lock lock(m_mutex);
    const uint64_t ticket = m_nextTicket++;
    ++m_waiting;
    // Every path that adds to m_held keeps it at or below m_total, so this subtraction cannot
    // wrap.
    m_freed.wait(lock, [&] { return ticket == m_serving && bytes <= m_total - m_held; });
    --m_waiting;
    ++m_serving;
    m_held += bytes;
    m_peak = std::max(m_peak, m_held);
    // The next in line may fit too.
    m_freed.notify_all();
    return Reservation(this, bytes);
}

Reservation MemoryBudget::reserveNow(uint64_t bytes, const std::string& label, const std::string& what)
{
    std::lock_guard lock(m_mutex);
    // Skips the ticket queue, so it may take room ahead of threads already waiting.
    if (bytes > m_total - m_held)
        refuse(bytes, m_total - m_held, label, what);
    m_held += bytes;
    m_peak = std::max(m_peak, m_held);
    return Reservation(this, bytes);
}

void MemoryBudget::give(uint64_t bytes)
{
    {
        std::lock_guard lock(m_mutex);
        m_held -= bytes;
    }
    // Notifies after unlocking, so the woken waiters find the mutex free.
    m_freed.notify_all();
}

uint64_t MemoryBudget::held() const
{
    std::lock_guard lock(m_mutex);
    return m_held;
}

uint64_t MemoryBudget::peak() const
{
    std::lock_guard lock(m_mutex);
    return m_peak;
}

int MemoryBudget::waiting() const
{
    std::lock_guard lock(m_mutex);
    return m_waiting;
}

ThreadShare::ThreadShare(uint64_t bytes) { t_share = std::max<uint64_t>(bytes, 1); }

ThreadShare::~ThreadShare() { t_share = 0; }

} // namespace img
