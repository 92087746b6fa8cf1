// One memory budget for a whole run: reservations that wait their turn,
// refusals of what can never fit, and a thread's share as the decoders'
// limit.

#include "img/core/budget.h"
#include "img/core/error.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

// Until `budget` has `count` reservations waiting.
void untilWaiting(const img::MemoryBudget& budget, int count)
{
    while (budget.waiting() < count)
        std::this_thread::yield();
}

TEST(MemoryBudget, AReservationWaitsUntilTheMemoryIsGivenBack)
{
    img::MemoryBudget budget(1000);
    img::Reservation first = budget.reserve(600, "a.jpg", "its pixels");
    EXPECT_EQ(budget.held(), 600u);
    std::atomic<bool> released {false};
    std::atomic<bool> gotIt {false};
    std::thread second([&] {
        img::Reservation r = budget.reserve(600, "b.jpg", "its pixels");
        // Only once the first was given back.
        EXPECT_TRUE(released.load());
        gotIt = true;
    });
    untilWaiting(budget, 1);
    EXPECT_FALSE(gotIt.load());
    released = true;
    first.release();
    second.join();
    EXPECT_TRUE(gotIt.load());
    EXPECT_EQ(budget.held(), 0u);
    EXPECT_EQ(budget.peak(), 600u); // never both at once
}

TEST(MemoryBudget, FirstComeFirstServed)
{
    // A large reservation in line is not overtaken by small ones after it.
    img::MemoryBudget budget(1000);
    img::Reservation held = budget.reserve(500, "a", "x");
    std::vector<int> order;
    std::mutex m;
    std::thread large([&] {
        img::Reservation r = budget.reserve(900, "large", "x");
        std::lock_guard lock(m);
        order.push_back(900);
    });
    untilWaiting(budget, 1);
    std::thread small([&] {
        img::Reservation r = budget.reserve(200, "small", "x"); // not beside the large one
        std::lock_guard lock(m);
        order.push_back(200);
    });
    untilWaiting(budget, 2);
    held.release();
    large.join();
    small.join();
    EXPECT_EQ(order, (std::vector<int>{900, 200}));
    EXPECT_LE(budget.peak(), 1000u);
}

TEST(MemoryBudget, WhatCanNeverFitIsRefusedNamingTheFile)
{
    img::MemoryBudget budget(64 << 20);
    try {
        budget.reserve(100 << 20, "big.png", "its 5000x5000 pixels");
        ADD_FAILURE();
    } catch (const img::ImgError& e) {
        EXPECT_STREQ(e.what(), "big.png: its 5000x5000 pixels need 100 MiB, more than the memory limit of 64 MiB "
                               "(NORVEL_IMG_MEMORY_LIMIT)");
    }
    // Without waiting: what does not fit beside what is held now.
    img::Reservation seal = budget.reserveNow(40 << 20, "seal.png", "the seal");
    try {
        budget.reserveNow(30 << 20, "page.jpg", "the scaled seal");
        ADD_FAILURE();
    } catch (const img::ImgError& e) {
        EXPECT_STREQ(e.what(), "page.jpg: the scaled seal need 30 MiB, more than the 24 MiB left of the memory limit "
                               "of 64 MiB (NORVEL_IMG_MEMORY_LIMIT)");
    }
    EXPECT_EQ(budget.held(), static_cast<uint64_t>(40 << 20));
    img::Reservation moved = std::move(seal);
    EXPECT_EQ(moved.bytes(), static_cast<uint64_t>(40 << 20));
    moved = img::Reservation();
    EXPECT_EQ(budget.held(), 0u);
}

TEST(MemoryBudget, AThreadsShareIsWhatItsDecodersMayTake)
{
    setenv("NORVEL_IMG_MEMORY_LIMIT", "8M", 1);
    EXPECT_EQ(img::memoryBudget(), static_cast<uint64_t>(8 << 20));
    {
        const img::ThreadShare share(3 << 20);
        EXPECT_EQ(img::memoryBudget(), static_cast<uint64_t>(3 << 20));
        EXPECT_THROW(img::checkBudget(4 << 20, "p.png", "its pixels"), img::ImgError);
        EXPECT_NO_THROW(img::checkBudget(2 << 20, "p.png", "its pixels"));
        // Another thread keeps the run's own limit.
        uint64_t there = 0;
        std::thread([&] { there = img::memoryBudget(); }).join();
        EXPECT_EQ(there, static_cast<uint64_t>(8 << 20));
    }
    EXPECT_EQ(img::memoryBudget(), static_cast<uint64_t>(8 << 20));
    unsetenv("NORVEL_IMG_MEMORY_LIMIT");
}

} // namespace
