// Cost of RF mode per frame: ghosting, scan lines, colour bleed and noise over the whole canvas,
// on a still picture and on two pictures shown in turn (every frame differs, so the ghosting keeps
// making new colours).
// Usage: bench_rf [frames]
#include "frontend/rf.h"
#include "machine/machine.h"
#include "support/settings.h"
#include "support/startup.h"
#include "bench/bench_clock.h"
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

static const char* const pictures[2] = {ORVANTIC_SHARED "/media/scr/tmk_goldfish_frame1.scr",
                                        ORVANTIC_SHARED "/media/scr/tmk_goldfish_frame2.scr"};

// Median and best microseconds of CPU time per frame over rounds of 100 frames.
static void measure(const char* label, const std::vector<char*>& screens, int frames) {
    const int rounds = std::max(1, frames / 100);
    std::vector<double> used;
    int shown = 0;
    for (int r = 0; r < rounds; r++) {
        double total = 0;
        for (int i = 0; i < 100; i++) {
            memcpy(mem + 5 * 0x4000, screens[shown++ % screens.size()], 6912);
            frame(1, 0);  // draws the picture without running the CPU
            const double start = cpu_seconds();
            rf_frame(app);
            total += cpu_seconds() - start;
        }
        used.push_back(total / 100);
    }
    std::sort(used.begin(), used.end());
    printf("RF %s: %d frames: best=%.1f us median=%.1f us per frame (CPU time)\n", label, rounds * 100,
           used.front() * 1e6, used[used.size() / 2] * 1e6);
}

int main(int argc, char** argv) {
    const int frames = argc > 1 ? atoi(argv[1]) : 5000;
    headless = 1;
    boot(48, 0);
    std::vector<char*> screens;
    for (const char* path : pictures) {
        int length = 0;
        char* bytes = readfile(path, &length);
        if (!bytes || length < 6912) {
            fprintf(stderr, "cannot read %s\n", path);
            return 1;
        }
        screens.push_back(bytes);
    }
    ZX_RF = 1;
    measure("still picture", {screens[0]}, frames);
    measure("two pictures in turn", screens, frames);
    for (char* bytes : screens) free(bytes);
    return 0;
}
