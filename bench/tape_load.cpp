// Loading a standard-speed 48K tape of 38 KB headless, from loadfile until the game runs: the
// time to make the loader snapshot, then emulated time over wall and CPU time while the tape plays.
// Usage: bench_tape_load [tape]   (default: The Big Javi's Adventure, the shared TAP)
#include "media/media.h"
#include "media/tape_deck.h"
#include "media/tape_fast.h"
#include "machine/machine.h"
#include "support/settings.h"
#include "support/startup.h"
#include "bench/bench_clock.h"
#include <cstdio>
#include <string>

static int last_signal;   // the tape's last entry that is not silence

static void find_last_signal() {
    last_signal = voc_len - 1;
    while (last_signal > 0 && (voc[last_signal].kind == pulse_pause || voc[last_signal].kind == pulse_stop)) last_signal--;
}

// The deck has played the whole tape and the game's own code runs in RAM.
static bool game_running() {
    return voc_len && voc_pos > last_signal && !mic_on && cpu.pc >= 0x4000;
}

int main(int argc, char** argv) {
    const std::string tape = argc > 1 ? argv[1] : std::string(ORVANTIC_SHARED) + "/media/tape/tap/JBA11MSK.tap";
    constexpr int frames_max = 30000;
    headless = 1;
    ZX_FASTTAPE = 1;
    boot(48, 0);

    double wall = wall_seconds(), cpu = cpu_seconds();
    if (!loadfile(tape.c_str(), 1)) {
        fprintf(stderr, "bench_tape_load: cannot load %s\n", tape.c_str());
        return 1;
    }
    const double load_wall = wall_seconds() - wall, load_cpu = cpu_seconds() - cpu;
    find_last_signal();

    wall = wall_seconds(), cpu = cpu_seconds();
    uint64_t tstates = 0;
    int frames = 0, fast_frames = 0;
    for (; frames < frames_max && !game_running(); frames++) {
        fast_frames += tape_wants_fast();
        frame(1, 1);
        tstates += ZX_TS;
    }
    const double play_wall = wall_seconds() - wall, play_cpu = cpu_seconds() - cpu;
    const double emulated = (double)tstates / ZX_FREQ;
    printf("tape=%s\n", tape.c_str());
    printf("loadfile (reading, detection, loader snapshot made on first use): wall_s=%.3f cpu_s=%.3f\n", load_wall, load_cpu);
    printf("playing to the game: %s frames=%d fast_frames=%d emulated_s=%.1f wall_s=%.2f cpu_s=%.2f "
           "speed=%.1fx (wall) %.1fx (CPU) tstates_per_cpu_s=%.0f peak_rss_kib=%ld\n",
           game_running() ? "reached" : "NOT reached", frames, fast_frames, emulated, play_wall, play_cpu,
           emulated / play_wall, emulated / play_cpu, tstates / play_cpu, peak_rss_kib());
    return game_running() ? 0 : 2;
}
