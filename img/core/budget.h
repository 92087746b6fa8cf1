#pragma once

// How much memory one run may hold. A file announces its size in a few
// header bytes; the size is checked against this before anything that large
// is allocated. A run that does several things at once (pages on several
// threads, a seal scaled for each resolution) shares one budget among them:
// each takes a reservation for what it is about to hold and gives it back
// when done, so that together they never hold more than the budget.

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>

namespace img {

// 1 GiB unless NORVEL_IMG_MEMORY_LIMIT says otherwise: a number of bytes,
// optionally followed by K, M or G (KiB, MiB, GiB). Throws ImgError when
// the variable is set to something else. On a thread that holds a
// ThreadShare, that share instead.
uint64_t memoryBudget();

// Throws ImgError naming `label` when `bytes` are more than the budget;
// `what` says what they would hold ("30000x30000 pixels").
void checkBudget(uint64_t bytes, const std::string& label, const std::string& what);

// "12 MiB", or "4096 bytes" below a mebibyte.
std::string memoryText(uint64_t bytes);

class MemoryBudget;

// Bytes held from a MemoryBudget until released or destroyed. Move only.
class Reservation {
public:
    Reservation() = default;
    Reservation(Reservation&& other) noexcept;
    Reservation& operator=(Reservation&& other) noexcept;
    Reservation(const Reservation&) = delete;
    Reservation& operator=(const Reservation&) = delete;
    ~Reservation() { release(); }

    uint64_t bytes() const { return m_bytes; }
    void release();

private:
    friend class MemoryBudget;
    Reservation(MemoryBudget* budget, uint64_t bytes)
        : m_budget(budget)
        , m_bytes(bytes)
    {
    }
    MemoryBudget* m_budget = nullptr;
    uint64_t m_bytes = 0;
};

// The memory a whole run may hold at once, shared by its threads.
class MemoryBudget {
public:
    explicit MemoryBudget(uint64_t total);
    MemoryBudget(const MemoryBudget&) = delete;
    MemoryBudget& operator=(const MemoryBudget&) = delete;

    uint64_t total() const { return m_total; }

    // Waits until `bytes` fit beside what the others hold, first come first
    // served. Throws ImgError naming `label` when they could never fit (more
    // than the whole budget). A thread must hold at most one reservation it
    // waited for, or two threads could wait for each other.
    Reservation reserve(uint64_t bytes, const std::string& label, const std::string& what);

    // Without waiting: throws ImgError naming `label` when `bytes` do not fit
    // beside what is held now. For the one thread that prepares a run.
    Reservation reserveNow(uint64_t bytes, const std::string& label, const std::string& what);

    uint64_t held() const;
    // The most ever held at once.
    uint64_t peak() const;
    // Reservations waiting for room.
    int waiting() const;

private:
    friend class Reservation;
    void give(uint64_t bytes);
    [[noreturn]] void refuse(uint64_t bytes, uint64_t room, const std::string& label, const std::string& what) const;

    const uint64_t m_total;
    mutable std::mutex m_mutex;
    std::condition_variable m_freed;
    uint64_t m_held = 0;
    uint64_t m_peak = 0;
    uint64_t m_nextTicket = 0; // first come first served
    uint64_t m_serving = 0;
    int m_waiting = 0;
};

// While alive, memoryBudget() on this thread answers `bytes`: what the
// decoders check a single picture against becomes the thread's share of
// the run. Shares do not nest.
class ThreadShare {
public:
    explicit ThreadShare(uint64_t bytes);
    ~ThreadShare();
    ThreadShare(const ThreadShare&) = delete;
    ThreadShare& operator=(const ThreadShare&) = delete;
};

} // namespace img
