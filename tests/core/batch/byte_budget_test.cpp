/*
 * Checks how ByteBudget shares out a fixed number of bytes among callers that block in acquire
 * until their share is free. The threaded tests either queue waiters one at a time with
 * awaitWaiters, so that used() and release act on a known queue, or let many threads compete and
 * count what they hold. An oversized request is released with the same size it was acquired with.
 * A grant that does not come makes a test hang in join instead of failing an expectation.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <random>
#include <thread>
#include <vector>

#include "core/batch/byte_budget.h"

namespace quenlo::core {
namespace {

// Waits (without a time limit) until `budget` has `count` waiters.
void awaitWaiters(const ByteBudget& budget, int count) {
  while (budget.waitingCount() != count) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

TEST(ByteBudget, FitsAtOnce) {
  ByteBudget budget(100);
  budget.acquire(60);
  budget.acquire(40);
  EXPECT_EQ(budget.used(), 100);
  budget.release(100);
  EXPECT_EQ(budget.used(), 0);
  budget.acquire(500);  // more than the capacity reserves the capacity
  EXPECT_EQ(budget.used(), 100);
  budget.release(500);
  EXPECT_EQ(budget.used(), 0);
  // A negative size reserves nothing. Were it added, used() would fall to -5 and later callers
  // could hold 105 bytes.
  budget.acquire(-5);
  EXPECT_EQ(budget.used(), 0);
}

TEST(ByteBudget, GrantsStrictlyInArrivalOrder) {
  ByteBudget budget(100);
  budget.acquire(70);
  std::mutex orderMutex;
  std::vector<int> order;
  std::thread fifty([&] {
    budget.acquire(50);
    std::lock_guard lock(orderMutex);
    order.push_back(50);
  });
  // The second thread may start only once the 50 is queued; otherwise either could arrive first.
  awaitWaiters(budget, 1);
  // 70 + 20 would fit, but the 50 ahead of it waits.
  std::thread twenty([&] {
    budget.acquire(20);
    std::lock_guard lock(orderMutex);
    order.push_back(20);
  });
  awaitWaiters(budget, 2);
  EXPECT_EQ(budget.used(), 70);
  {
    std::lock_guard lock(orderMutex);
    EXPECT_TRUE(order.empty());
  }
  // Both fit now, 50 + 20 = 70, so either thread may reach orderMutex first; the sequence in order
  // is therefore not compared.
  budget.release(70);
  fifty.join();
  twenty.join();
  EXPECT_EQ(budget.used(), 70);
  EXPECT_EQ(budget.waitingCount(), 0);
}

TEST(ByteBudget, AWaiterThatDoesNotFitKeepsLaterOnesWaiting) {
  ByteBudget budget(100);
  budget.acquire(70);
  std::thread fifty([&] { budget.acquire(50); });
  awaitWaiters(budget, 1);
  std::thread sixty([&] { budget.acquire(60); });
  awaitWaiters(budget, 2);
  budget.release(70);  // grants 50; 50 + 60 does not fit, so 60 keeps waiting
  fifty.join();
  EXPECT_EQ(budget.used(), 50);
  EXPECT_EQ(budget.waitingCount(), 1);
  budget.release(50);
  sixty.join();
  EXPECT_EQ(budget.used(), 60);
}

// A request for 1,000,000 is cut to the capacity of 1, so the budget acts as a mutex.
TEST(ByteBudget, CapacityOneRunsOneAtATime) {
  ByteBudget budget(1);
  std::atomic<int> running{0};
  std::atomic<int> most{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i) {
    threads.emplace_back([&] {
      for (int round = 0; round < 50; ++round) {
        budget.acquire(1'000'000);
        const int now = ++running;
        int seen = most.load();
        // Raises most to now. A failed exchange reloads seen, so the loop ends once another thread
        // has stored a value at least as large.
        while (now > seen && !most.compare_exchange_weak(seen, now)) {
        }
        std::this_thread::yield();
        // The count must drop before the release, or the next thread granted could see 2 running.
        --running;
        budget.release(1'000'000);
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(most.load(), 1);
  EXPECT_EQ(budget.used(), 0);
}

TEST(ByteBudget, RandomSizesNeverExceedTheCapacityAndAllFinish) {
  constexpr int64_t capacity = 1000;
  ByteBudget budget(capacity);
  std::atomic<int64_t> reserved{0};
  std::atomic<bool> exceeded{false};
  std::atomic<int> finished{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 12; ++t) {
    threads.emplace_back([&, t] {
      // Seeding with the thread number gives each thread its own sequence of sizes, the same on
      // every run.
      std::mt19937 random(t);
      std::uniform_int_distribution<int64_t> size(1, 1500);
      for (int round = 0; round < 200; ++round) {
        const int64_t want = size(random);
        // Mirrors the cut made by acquire: a want of 1500 holds 1000.
        const int64_t held = std::min(want, capacity);
        budget.acquire(want);
        // fetch_add returns the sum before the addition, so held is added again to get the sum
        // including this thread.
        if (reserved.fetch_add(held) + held > capacity) exceeded = true;
        std::this_thread::yield();
        reserved.fetch_sub(held);
        budget.release(want);
      }
      ++finished;
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_FALSE(exceeded.load());
  EXPECT_EQ(finished.load(), 12);
  EXPECT_EQ(budget.used(), 0);
  EXPECT_EQ(budget.waitingCount(), 0);
}

TEST(ByteBudget, HugeCapacityDoesNotOverflow) {
  const int64_t largest = std::numeric_limits<int64_t>::max();
  ByteBudget budget(largest);
  budget.acquire(largest - 1);
  std::thread waiter([&] { budget.acquire(2); });
  awaitWaiters(budget, 1);  // largest - 1 + 2 would wrap around; it must wait
  budget.release(largest - 1);
  waiter.join();
  EXPECT_EQ(budget.used(), 2);
}

}  // namespace
}  // namespace quenlo::core
