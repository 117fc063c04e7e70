// Loading a shared 48K tape through the program's real main loop (headless) until the program on it
// starts: the benchmark of fast loading and the test that it changes nothing share this.
#pragma once
#include "frontend/app.h"
#include "kits/host/host.h"
#include "machine/machine.h"
#include "media/tape_deck.h"
#include "support/settings.h"
#include "support/startup.h"
#include "machine/loader_skip.h"
#include "bench/bench_clock.h"
#include <cstdint>
#include <cstring>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

struct shared_tape {
    const char* path;     // below the shared media folder
    const char* what;
};

// The 48K tapes of the shared media whose programs start by themselves. The shared media hold no
// program with a loader of its own (the unit tests of the loader acceleration bring theirs); the
// turbo-timing TZX is read by the ROM's loader at timings of its own.
inline constexpr shared_tape shared_48k_tapes[] = {
    {"tape/tap/JBA11MSK.tap", "ROM loader, standard speed, 38 KB"},
    {"tape/tzx/DreamWalker48.tzx", "ROM loader, standard speed, 47 KB"},
    {"tape/tap/KnightsDemonsDX.tap", "ROM loader, standard speed, 34 KB"},
    {"tape/tap/SUNBUCKET_000.tap", "ROM loader, standard speed, 44 KB"},
    {"tape/tzx/editionnamegame.tzx", "ROM loader, standard speed, 46 KB"},
    {"tape/tzx/ranas_suicidas.tzx", "ROM loader, standard speed, BASIC game"},
    {"tape/tap/nirvana.tap", "ROM loader, standard speed, 13 KB"},
    {"synthetic/tape/JBA11MSK.pzx", "PZX pulses of the 38 KB tape"},
    {"synthetic/tape/JBA11MSK_v2_zrle.csw", "CSW recording of the 38 KB tape"},
    {"synthetic/tape/tzx_id11_turbo_oddtiming.tzx", "TZX turbo blocks at odd timings, BASIC"},
};

// The machine at the end of the loop pass in which the program on the tape started: the deck has
// played the tape's last block and stopped, and the CPU runs code in RAM (or, for a program in
// BASIC, 100 passes have gone by since).
struct tape_start {
    bool reached = false;
    int passes = 0;
    double wall_s = 0, cpu_s = 0;
    uint64_t ticks = 0;
    z80_t cpu{};
    std::vector<uint8_t> ram;
    uint64_t skipped = 0;     // T-states the loader acceleration skipped (in a process of its own)
};

namespace tape_programs {
inline int passes, finished_at;
inline tape_start* result;

inline bool program_started() {
    passes++;
    if (!voc_len || mic_on) return false;
    int last_signal = voc_len - 1;
    while (last_signal > 0 && (voc[last_signal].kind == pulse_pause || voc[last_signal].kind == pulse_stop)) last_signal--;
    if (voc_pos <= last_signal) return false;
    if (!finished_at) finished_at = passes;
    if (cpu.pc < 0x4000 && passes - finished_at < 100) return false;
    result->reached = true;
    result->ticks = ticks;
    result->cpu = cpu;
    result->ram.assign(mem, mem + 0x40000);
    return true;
}
}  // namespace tape_programs

// Runs the main loop headless on a 48K with the tape on its command line, fast tape on or off,
// until the program starts or `passes_max` passes have run. In this process: what earlier runs left
// behind (the loader snapshot made on first use, counters of the deck) goes into this one.
inline tape_start load_to_program_here(const std::string& tape, bool fast_tape, int passes_max = 40000) {
    static std::string argument;
    static char name[] = "orvantic";
    static char* argv[3];
    argument = tape;
    argv[0] = name;
    argv[1] = argument.data();
    argv[2] = nullptr;
    init_argcv(2, argv);
    headless = 1;
    ZX_FASTTAPE = fast_tape;
    tape_start start;
    tape_programs::passes = tape_programs::finished_at = 0;
    tape_programs::result = &start;
    app_stop_when = tape_programs::program_started;
    const double wall = wall_seconds(), used = cpu_seconds();
    app_run(&host_null, 48, passes_max, false);
    start.wall_s = wall_seconds() - wall;
    start.cpu_s = cpu_seconds() - used;
    start.passes = tape_programs::passes;
    app_stop_when = nullptr;
    return start;
}

// The same in a process of its own, forked from this one, so that every load starts from the same
// program state, as a user's run of the program does.
inline tape_start load_to_program(const std::string& tape, bool fast_tape, int passes_max = 40000) {
    int channel[2];
    tape_start start;
    if (pipe(channel)) return start;
    const pid_t child = fork();
    if (child < 0) return start;
    auto transfer = [](int fd, void* data, size_t size, bool out) {
        for (size_t done = 0; done < size;) {
            const ssize_t n = out ? write(fd, (char*)data + done, size - done) : read(fd, (char*)data + done, size - done);
            if (n <= 0) return false;
            done += (size_t)n;
        }
        return true;
    };
    if (child == 0) {
        close(channel[0]);
        const uint64_t skipped_before = loader_skip_skipped;   // what this process skipped before the fork
        // A fresh start counts frames from 0, and the deck's stop check every 50th frame follows that
        // count: frames the parent ran before (tests in its own process) would move where the tape stops.
        tape_frames = 0;
        tape_start s = load_to_program_here(tape, fast_tape, passes_max);
        uint64_t skipped = loader_skip_skipped - skipped_before;
        s.ram.resize(0x40000);
        bool ok = transfer(channel[1], &s.reached, sizeof s.reached, true) && transfer(channel[1], &s.passes, sizeof s.passes, true) &&
                  transfer(channel[1], &s.wall_s, sizeof s.wall_s, true) && transfer(channel[1], &s.cpu_s, sizeof s.cpu_s, true) &&
                  transfer(channel[1], &s.ticks, sizeof s.ticks, true) && transfer(channel[1], &s.cpu, sizeof s.cpu, true) &&
                  transfer(channel[1], s.ram.data(), s.ram.size(), true) &&
                  transfer(channel[1], &skipped, sizeof skipped, true);
        _exit(ok ? 0 : 1);
    }
    close(channel[1]);
    start.ram.resize(0x40000);
    uint64_t skipped = 0;
    bool ok = transfer(channel[0], &start.reached, sizeof start.reached, false) && transfer(channel[0], &start.passes, sizeof start.passes, false) &&
              transfer(channel[0], &start.wall_s, sizeof start.wall_s, false) && transfer(channel[0], &start.cpu_s, sizeof start.cpu_s, false) &&
              transfer(channel[0], &start.ticks, sizeof start.ticks, false) && transfer(channel[0], &start.cpu, sizeof start.cpu, false) &&
              transfer(channel[0], start.ram.data(), start.ram.size(), false) && transfer(channel[0], &skipped, sizeof skipped, false);
    close(channel[0]);
    int status = 0;
    waitpid(child, &status, 0);
    if (!ok || !WIFEXITED(status) || WEXITSTATUS(status)) return tape_start{};
    start.skipped = skipped;
    return start;
}
