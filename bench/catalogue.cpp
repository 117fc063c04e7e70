// The game catalogue: loading and indexing the whole "Orvantic.db" (read, inflate, index), then
// loose lookups of typed titles and file names, each averaged over many runs.
// Usage: bench_catalogue [Orvantic.db]   (default: the one beside the program, in the build folder)
// Peak memory: /usr/bin/time -v bench_catalogue
#include "library/catalogue.h"
#include "bench/bench_clock.h"
#include <cstdio>
#include <string>

int main(int argc, char** argv) {
    const std::string file = argc > 1 ? argv[1] : std::string(ORVANTIC_BUILD) + "/Orvantic.db";
    headless = 1;
    double wall = wall_seconds(), cpu = cpu_seconds();
    if (!zxdb_init(file.c_str()) || !zxdb_loaded()) {
        fprintf(stderr, "bench_catalogue: cannot load %s\n", file.c_str());
        return 1;
    }
    printf("load and index: %.1f ms wall, %.1f ms CPU; %d keys, %.1f MiB of text; peak resident %ld KiB\n",
           (wall_seconds() - wall) * 1e3, (cpu_seconds() - cpu) * 1e3, zxdb_count(), zxdb_alloc_len / 1048576.0,
           peak_rss_kib());

    const char* names[] = {"manic miner", "Head over Heels", "knight lore", "the hobbit", "Rambo III", "jet set willy",
                           "ManicMiner(1983)(Bug-Byte).tzx.zip", "Rambo3.z80", "Hobbit, The (1982).tap", "#2259"};
    constexpr int runs = 200;
    for (const char* name : names) {
        double start = cpu_seconds();
        const char* found = "";
        for (int i = 0; i < runs; i++) {
            zxdb_t r = zxdb_search(name);
            found = r.id ? "found" : "not found";
            zxdb_free(r);
        }
        printf("zxdb_search %-36s %7.3f ms CPU (%s)\n", name, (cpu_seconds() - start) * 1e3 / runs, found);
    }
    return 0;
}
