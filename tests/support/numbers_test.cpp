/*
 * Checks fnv1a against known 64-bit hash values, and checks that time_ns counts nanoseconds from a
 * starting point that each thread sets with its own first call.
 */
#include "support/util.h"
#include <gtest/gtest.h>
#include <chrono>
#include <cstring>
#include <thread>

TEST(numbers_fnv1a, published_vectors) {
  EXPECT_EQ(fnv1a("", 0), 0xcbf29ce484222325ull);
  EXPECT_EQ(fnv1a("a", 1), 0xaf63dc4c8601ec8cull);
  EXPECT_EQ(fnv1a("foobar", 6), 0x85944171f73967e8ull);
}

TEST(numbers_time_ns, counts_from_each_threads_first_call) {
  uint64_t first = time_ns();
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  uint64_t later = time_ns();
  // 30 ms is 30,000,000 ns, the least the sleep can add.
  EXPECT_GE(later - first, 30000000u);
  uint64_t worker_first = ~0ull;
  std::thread worker([&] { worker_first = time_ns(); });
  worker.join();
  // The worker's first reading is taken right after its clock started, so it is smaller than the
  // 30 ms or more measured on the main thread.
  EXPECT_LT(worker_first, later - first);  // the worker's clock started at its own first call
}
