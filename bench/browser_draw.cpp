// Cost of one frame of the game browser over the full catalogue: a page of text rows, pages of
// 9, 36 and 144 thumbnails, the local folder list; and of building a tab's list.
// Usage: bench_browser_draw [CATALOGUE [frames]]  (default: the catalogue the setup built)
#include "frontend/browser.h"
#include "frontend/ui.h"
#include "library/catalogue.h"
#include "library/flags.h"
#include "machine/ports.h"
#include "support/settings.h"
#include "support/startup.h"
#include "bench/bench_clock.h"
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

// Best and median CPU time of one frame, over rounds of 100 frames.
static void measure(const char* what, int frames, int mode) {
    std::vector<double> used;
    for (int r = 0; r < std::max(1, frames / 100); r++) {
        const double start = cpu_seconds();
        for (int i = 0; i < 100; i++) {
            ui_frame_begin();
            bitmap_clear(ui, rgba(0, 0, 0, 128));
            ui_layer = ui;
            game_browser(mode);
        }
        used.push_back((cpu_seconds() - start) / 100);
    }
    std::sort(used.begin(), used.end());
    printf("%-34s best=%7.1f us median=%7.1f us per frame (CPU time)\n", what, used.front() * 1e6, used[used.size() / 2] * 1e6);
}

int main(int argc, char** argv) {
    const char* path = argc > 1 ? argv[1] : ORVANTIC_BUILD "/Orvantic.db";
    const int frames = argc > 2 ? atoi(argv[2]) : 2000;
    headless = 1;
    flags_file = "/dev/null";  // no bookmarks, and none written
    if (!zxdb_init(path) || !zxdb_loaded()) {
        fprintf(stderr, "bench_browser_draw: no catalogue in %s (the setup builds one)\n", path);
        return 1;
    }
    ui = bitmap_new(APP_W, APP_H);
    active = 1;
    mouse_sample = {200, 100, 0, 0, 0, 0, 1};   // over a row, as while reading the list
    tab = strchr(tabs, 'S');
    double start = cpu_seconds();
    game_browser(2);
    printf("building the S tab's list of %zu games: %.2f ms (CPU time)\n", list.size(), (cpu_seconds() - start) * 1e3);
    measure("text rows, 22 per page", frames, 2);
    for (int columns : {3, 6, 12}) {
        thumbnails = columns;
        prev = nullptr;
        measure(columns == 3 ? "thumbnails, 9 per page" : columns == 6 ? "thumbnails, 36 per page" : "thumbnails, 144 per page",
                frames, 2);
    }
    // A page never shown: each screen is asked for once through the catalogue, a few a frame,
    // then read from the table.
    double worst = 0, sum = 0;
    int counted = 0;
    for (int p = 1; p <= 5; p++) {
        page = p;
        for (int frame = 0; frame < 40; frame++, counted++) {
            ui_frame_begin();
            start = cpu_seconds();
            game_browser(2);
            const double used = cpu_seconds() - start;
            worst = std::max(worst, used);
            sum += used;
        }
    }
    printf("first 40 frames of a new page of 144: mean=%7.1f us worst=%7.1f us (CPU time)\n", sum / counted * 1e6, worst * 1e6);
    for (int i = 0; i < 300; i++) {
        games.push_back("./games/Some Game Title " + std::to_string(i) + ".tzx");
        dbgames.push_back(i % 4);
    }
    numgames = int(games.size());
    measure("local folder list, 23 rows", frames, 1);
    return 0;
}
