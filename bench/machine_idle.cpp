// Speed of the whole machine idling in BASIC, headless: emulated time over wall time.
// Usage: bench_machine_idle [model] [frames]
#include "machine/machine.h"
#include "support/startup.h"
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <sys/resource.h>

int main(int argc, char** argv) {
    int model = argc > 1 ? atoi(argv[1]) : 48;
    int frames = argc > 2 ? atoi(argv[2]) : 5000;
    headless = 1;
    boot(model, 0);
    for (int i = 0; i < 100; i++) frame(1, 1);  // through the ROM's start-up
    // CPU time of this process, so that other work on the machine does not skew the figure.
    auto cpu_seconds = [] {
        timespec t;
        clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
        return t.tv_sec + t.tv_nsec / 1e9;
    };
    auto start = std::chrono::steady_clock::now();
    double cpu_start = cpu_seconds();
    for (int i = 0; i < frames; i++) frame(1, 1);
    double used = cpu_seconds() - cpu_start;
    double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    double emulated = (double)frames * ZX_TS / ZX_FREQ;
    struct rusage usage;
    getrusage(RUSAGE_SELF, &usage);
    printf("model=%d frames=%d emulated_s=%.2f cpu_s=%.3f wall_s=%.3f speed=%.1fx (per CPU second) "
           "tstates_per_s=%.0f peak_rss_kib=%ld\n",
           model, frames, emulated, used, wall, emulated / used, (double)frames * ZX_TS / used, usage.ru_maxrss);
    return 0;
}
