// Speed of the sound generators on a 128K clock, per AY core, with all three channels,
// noise and the envelope busy. Prints T-states per CPU second of this process and the multiple
// of real time that makes, so that other work on a shared machine does not skew the figures.
#include <cstdio>
#include "bench/bench_clock.h"
#include "machine/machine.h"
#include "machine/ports.h"
#include "machine/sound.h"

static double bench_core(int core, double seconds) {
    ZX = 128;
    ZX_FREQ = 3546894;
    sound_boot();
    sound_reset();
    ZX_AY = core;
    do_audio = 1;
    static const int registers[14] = {0x1C, 0x01, 0x9E, 0x00, 0x40, 0x02, 0x07, 0x30, 0x0F, 0x1F, 0x0C, 0x00, 0x04, 0x0E};
    for (int reg = 0; reg < 14; reg++) {
        ay_select(reg);
        ay_write(registers[reg]);
    }
    const long t_states = long(seconds * ZX_FREQ);
    const double start = cpu_seconds();
    // In spans up to each due sample, as the frame driver advances the sound.
    for (long t = 0; t < t_states;) {
        const int n = sound_ticks_to_sample();
        if (((t + n) ^ t) & ~2047L) spk ^= 0x10;   // a beeper tone too
        sound_run(n);
        t += n;
    }
    const double used = cpu_seconds() - start;
    return t_states / used;
}

int main() {
    const char* names[4] = {"off", "fast (renderer)", "accurate (register model)", "both"};
    for (int core : {2, 1, 3, 0}) {
        const double rate = bench_core(core, 20.0);
        printf("ZX_AY %d %-26s %7.1f M T-states per CPU second  %6.1fx real time\n", core, names[core], rate / 1e6, rate / 3546894);
    }
    return 0;
}
