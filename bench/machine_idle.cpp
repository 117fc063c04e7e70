// Speed of the whole machine idling in BASIC, headless: emulated time over wall time.
// Usage: bench_machine_idle [model] [frames] [exact timing 0|1]
#include "machine/machine.h"
#include "support/settings.h"
#include "support/startup.h"
#include "bench/bench_clock.h"
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

int main(int argc, char** argv) {
    int model = argc > 1 ? atoi(argv[1]) : 48;
    int frames = argc > 2 ? atoi(argv[2]) : 10000;
    ZX_EXACT = argc > 3 ? atoi(argv[3]) : 0;
    headless = 1;
    boot(model, 0);
    for (int i = 0; i < 100; i++) frame(1, 1);  // through the ROM's start-up
    // Rounds of 1000 frames, each timed on the wall clock: the best shows the machine's speed,
    // the median how steady the host is. The CPU time of the whole run is printed beside them.
    const int rounds = std::max(1, frames / 1000);
    std::vector<double> walls;
    const double cpu_start = cpu_seconds();
    for (int r = 0; r < rounds; r++) {
        const double wall_start = wall_seconds();
        for (int i = 0; i < 1000; i++) frame(1, 1);
        walls.push_back(wall_seconds() - wall_start);
    }
    const double cpu = cpu_seconds() - cpu_start;
    double wall = 0;
    for (double w : walls) wall += w;
    std::sort(walls.begin(), walls.end());
    double emulated = 1000.0 * ZX_TS / ZX_FREQ;
    double best = walls.front(), median = walls[walls.size() / 2];
    printf("model=%d exact=%d rounds=%d x 1000 frames: best=%.1fx median=%.1fx real time (emulated over wall time) "
           "best_tstates_per_s=%.0f wall_s=%.2f cpu_s=%.2f peak_rss_kib=%ld\n",
           model, ZX_EXACT, rounds, emulated / best, emulated / median, 1000.0 * ZX_TS / best, wall, cpu, peak_rss_kib());
    return 0;
}
