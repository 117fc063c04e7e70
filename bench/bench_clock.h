// Clocks for the benchmarks: CPU time of this process, so that other work on a shared machine
// does not skew the figures; wall time; and the peak resident size so far.
#pragma once
#include <chrono>
#include <ctime>
#include <sys/resource.h>

inline double cpu_seconds() {
    timespec t;
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return t.tv_sec + t.tv_nsec / 1e9;
}

inline double wall_seconds() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

inline long peak_rss_kib() {
    rusage usage;
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}
