// Cost of a run-ahead pass (hidden frame, save to slot 10, shown frame, load slot 10) against a
// normal shown frame, on the 48K and the 128K idling in BASIC. CPU time of this process, so
// other work on the machine does not skew the figures.
// Usage: bench_runahead [frames]
#include "machine/machine.h"
#include "machine/sound.h"
#include "media/state.h"
#include "support/startup.h"
#include "bench/bench_clock.h"
#include <cstdio>
#include <cstdlib>
#include <initializer_list>

static void normal_pass() {
    do_audio = 1;
    frame(1, 1);
}

static void runahead_pass() {
    do_audio = 1;
    frame(-1, 1);
    quicksave(10);
    do_audio = 0;
    frame(1, 1);
    quickload(10);
}

static void slots_only() {
    quicksave(10);
    quickload(10);
}

static double seconds_per_pass(void (*pass)(), int passes) {
    const double start = cpu_seconds();
    for (int i = 0; i < passes; i++) pass();
    return (cpu_seconds() - start) / passes;
}

int main(int argc, char** argv) {
    const int passes = argc > 1 ? atoi(argv[1]) : 1000;
    headless = 1;
    int worst = 0;
    for (int model : {48, 128}) {
        boot(model, 0);
        for (int i = 0; i < 100; i++) frame(1, 1);  // through the ROM's start-up
        seconds_per_pass(runahead_pass, passes / 10);  // warm caches and the slot
        const double normal = seconds_per_pass(normal_pass, passes);
        const double ahead = seconds_per_pass(runahead_pass, passes);
        const double slots = seconds_per_pass(slots_only, passes);
        const double ratio = ahead / normal;
        printf("model=%d passes=%d normal_us=%.0f runahead_us=%.0f save_load_us=%.1f ratio=%.2fx goal<=2.2x %s\n",
               model, passes, normal * 1e6, ahead * 1e6, slots * 1e6, ratio, ratio <= 2.2 ? "met" : "MISSED");
        worst |= ratio > 2.2;
    }
    return worst;
}
