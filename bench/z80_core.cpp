// Bare Z80 core speed: ZEXDOC's code on a flat 64 KiB RAM, one z80_tick per T-state with the
// memory requests serviced as the machine does, or with --fast whole instructions, many per call, on
// the instruction-stepped path. Runs a few rounds and prints emulated T-states per second of CPU time
// (the machine is often shared) and of wall time.
// Usage: bench_z80_core [--fast] [T-states per round]
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "bench/bench_clock.h"
#include "kits/z80/z80.h"
#include "kits/z80/z80_fast.h"

static uint8_t mem[65536];

struct flat_bus {
    static uint8_t peek(uint16_t a) { return mem[a]; }
    static uint8_t fetch(uint16_t a, int) { return mem[a]; }
    static uint8_t read(uint16_t a, int) { return mem[a]; }
    static void write(uint16_t a, uint8_t v, int) { mem[a] = v; }
    static uint8_t in(uint16_t, int) { return 0xFF; }
    static void out(uint16_t, uint8_t, int) {}
};

// One T-state of the T-state core with its memory request served.
static inline uint64_t tick(z80_t& cpu, uint64_t pins) {
    pins = z80_tick(&cpu, pins);
    if (pins & Z80_MREQ) {
        if (pins & Z80_RD) pins = z80_set_data(pins, mem[z80_get_addr(pins)]);
        else if (pins & Z80_WR) mem[z80_get_addr(pins)] = z80_get_data(pins);
    }
    return pins;
}

// `tstates` or a few more (whole instructions).
static uint64_t run_fast(z80_t& cpu, uint64_t& pins, uint64_t tstates) {
    flat_bus bus;
    uint64_t t = 0;
    while (t < tstates) {
        const int budget = (int)std::min<uint64_t>(tstates - t, 1 << 20);
        const int n = z80_fast_run(&cpu, pins, budget, bus, [](uint16_t) { return false; });
        t += (uint64_t)n;
        if (!n) {  // a long prefix run, or the round's last instruction: the T-state core takes it
            do {
                pins = tick(cpu, pins);
                t++;
            } while (!z80_instruction_end(&cpu));
        }
    }
    return t;
}

static bool load_program(const std::string& path) {
    FILE* f = fopen(path.c_str(), "rb");
    if (!f) return false;
    const size_t n = fread(mem + 0x100, 1, sizeof mem - 0x100, f);
    fclose(f);
    return n > 0;
}

int main(int argc, char** argv) {
    const bool fast = argc > 1 && !strcmp(argv[1], "--fast");
    if (fast) argc--, argv++;
    const uint64_t tstates = argc > 1 ? strtoull(argv[1], nullptr, 10) : 200000000ull;
    const std::string path = std::string(ORVANTIC_SHARED) + "/testdata/cpu/zex/zexdoc.com";
    if (!load_program(path)) {
        fprintf(stderr, "cannot read %s\n", path.c_str());
        return 1;
    }
    mem[5] = 0xC9;  // BDOS entry: RET (the output is not wanted here)
    mem[6] = 0x00;
    mem[7] = 0xF0;  // stack top

    z80_t cpu;
    z80_init(&cpu);
    uint64_t pins = z80_prefetch(&cpu, 0x0100);
    const int rounds = 5;
    double best_cpu = 1e30, total_wall = 0;
    for (int round = 0; round < rounds; round++) {
        const double wall_start = wall_seconds();
        const double cpu_start = cpu_seconds();
        if (fast) run_fast(cpu, pins, tstates);
        for (uint64_t t = 0; !fast && t < tstates; t++) pins = tick(cpu, pins);
        const double cpu_used = cpu_seconds() - cpu_start;
        total_wall += wall_seconds() - wall_start;
        if (cpu_used < best_cpu) best_cpu = cpu_used;
    }
    printf("z80_core%s: %d rounds of %llu T-states (%llu instructions in all)\n", fast ? " --fast" : "", rounds, (unsigned long long)tstates,
           (unsigned long long)cpu.opcount);
    printf("  best round: %.1f million T-states per CPU second (%.1f x a 3.5 MHz Z80)\n", tstates / best_cpu / 1e6,
           tstates / best_cpu / 3.5e6);
    printf("  wall clock: %.1f million T-states per second\n", rounds * tstates / total_wall / 1e6);
    return 0;
}
