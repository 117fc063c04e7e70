// Speed of the 128K playing AY music, headless: the tune's own player code runs on the Z80 and
// writes the AY every frame. Prints emulated time over CPU time for each AY core.
// Usage: bench_ay_music [file.ay] [frames]
#include "media/media.h"
#include "machine/machine.h"
#include "machine/sound.h"
#include "support/startup.h"
#include "bench/bench_clock.h"
#include <cstdio>
#include <cstdlib>
#include <string>

int main(int argc, char** argv) {
    const std::string tune = argc > 1 ? argv[1] : std::string(ORVANTIC_SHARED) + "/media/music/ay/Dies_irae.ay";
    const int frames = argc > 2 ? atoi(argv[2]) : 5000;
    const char* names[4] = {"off", "fast (renderer)", "accurate (register model)", "both"};
    headless = 1;
    for (int core : {2, 1, 3, 0}) {
        boot(128, 0);
        ZX_AY = core;
        if (!loadfile(tune.c_str(), 0)) {
            fprintf(stderr, "bench_ay_music: cannot load %s\n", tune.c_str());
            return 1;
        }
        for (int i = 0; i < 50; i++) frame(1, 1);  // the player starts
        const double start = cpu_seconds();
        for (int i = 0; i < frames; i++) frame(1, 1);
        const double used = cpu_seconds() - start;
        const double emulated = (double)frames * ZX_TS / ZX_FREQ;
        printf("ZX_AY %d %-26s model=%d frames=%d speed=%.1fx real time (per CPU second) tstates_per_s=%.0f\n",
               core, names[core], ZX, frames, emulated / used, (double)frames * ZX_TS / used);
    }
    printf("peak_rss_kib=%ld\n", peak_rss_kib());
    return 0;
}
