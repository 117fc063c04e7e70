// Loading the shared 48K tapes with fast tape on through the program's real main loop (headless),
// from start-up until the program on the tape starts: wall and CPU time, emulated time over them,
// and the share of T-states the loader acceleration skipped. Each load runs in a process of its own,
// as a user's start of the program with the tape: the loader snapshot made on first use is in it.
// Usage: bench_tape_load [--slow] [tape ...]   (tapes below the shared media folder or absolute;
//        default: every shared 48K tape; --slow: fast tape off, for comparison)
#include "bench/tape_programs.h"
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <unistd.h>
#include <vector>

int main(int argc, char** argv) {
    bool fast_tape = true;
    std::vector<std::string> tapes;
    for (int i = 1; i < argc; i++) {
        if (!strcmp(argv[i], "--slow")) fast_tape = false;
        else tapes.push_back(argv[i][0] == '/' ? argv[i] : std::string(ORVANTIC_SHARED) + "/media/" + argv[i]);
    }
    if (tapes.empty())
        for (const shared_tape& t : shared_48k_tapes) tapes.push_back(std::string(ORVANTIC_SHARED) + "/media/" + t.path);
    int missed = 0;
    for (const std::string& tape : tapes) {
        if (access(tape.c_str(), R_OK)) {
            printf("%s: cannot be read (%s)\n", tape.c_str(), strerror(errno));
            missed++;
            continue;
        }
        const tape_start s = load_to_program(tape, fast_tape);
        const double emulated = (double)s.passes * 69888 / 3500000;
        const double skipped_share = s.passes ? (double)s.skipped / ((double)s.passes * 69888) : 0;
        printf("%s: %s fast_tape=%d passes=%d emulated_s=%.1f wall_s=%.3f cpu_s=%.3f speed=%.0fx (wall) %.0fx (CPU) "
               "skipped=%.0f%%\n",
               tape.c_str(), s.reached ? "program started" : "NOT started", fast_tape, s.passes, emulated, s.wall_s,
               s.cpu_s, emulated / s.wall_s, emulated / s.cpu_s, 100 * skipped_share);
        missed += !s.reached;
    }
    return missed ? 2 : 0;
}
