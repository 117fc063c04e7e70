// The 64-bit FNV-1a hash and the per-thread nanosecond clock.
#include "support/util.h"
#include <ctime>

uint64_t fnv1a(const void* data, size_t length) {
  const unsigned char* p = (const unsigned char*)data;
  uint64_t hash = 0xcbf29ce484222325ull;
  for (size_t i = 0; i < length; i++) hash = (hash ^ p[i]) * 0x100000001b3ull;
  return hash;
}

static uint64_t clock_now() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC_RAW, &ts);
  return uint64_t(ts.tv_sec) * 1000000000ull + uint64_t(ts.tv_nsec);
}

uint64_t time_ns() {
  static thread_local uint64_t start = clock_now();  // each thread counts from its first call
  return clock_now() - start;
}
