// Cost of drawing the whole interface once: the settings panel and the browser button, the tape
// strip over a loaded tape, and a notification, into a cleared layer, as a frame does when
// anything on it changes; then the cost of an idle pass with the panels hidden.
// Usage: bench_ui_draw [frames]
#include "frontend/menu.h"
#include "frontend/ui.h"
#include "machine/machine.h"
#include "machine/ports.h"
#include "media/tape_deck.h"
#include "support/startup.h"
#include "bench/bench_clock.h"
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

int main(int argc, char** argv) {
    const int frames = argc > 1 ? atoi(argv[1]) : 20000;
    headless = 1;
    boot(48, 0);
    ui = bitmap_new(APP_W, APP_H);
    // A tape of 1000 entries, a third played and running; the pointer over a settings row.
    std::vector<tape_pulse> pulses(1000, tape_pack(1, 2168, 0, 'p'));
    voc = pulses.data();
    voc_len = 1000;
    voc_pos = 333;
    mic_on = 1;
    for (int i = 0; i < 384; i += 3) tape_preview[i] = 1;
    mouse_sample = {370, 62, 0, 0, 0, 0, 1};
    ui_notify_hold("A notification#on two lines", 1e6);
    const int rounds = std::max(1, frames / 1000);
    std::vector<double> used;
    for (int r = 0; r < rounds; r++) {
        const double start = cpu_seconds();
        for (int i = 0; i < 1000; i++) {
            ui_frame_begin();
            bitmap_clear(ui, 0);
            ui_layer = ui;
            draw_ui();
            ui_notify_draw();
        }
        used.push_back(cpu_seconds() - start);
    }
    std::sort(used.begin(), used.end());
    printf("interface drawn %d x 1000 times: best=%.1f us median=%.1f us per frame (CPU time)\n", rounds,
           used.front() * 1000, used[used.size() / 2] * 1000);
    // Idle: the pointer in the middle, no tape, the notice gone; the layer is left as it is.
    voc = nullptr;
    voc_len = 0;
    mic_on = 0;
    ui_notify("");
    mouse_sample = {192, 152, 0, 0, 0, 0, 1};
    for (int i = 0; i < 100; i++) ui_frame();
    const uint32_t generation = ui->generation;
    const double start = cpu_seconds();
    for (int i = 0; i < frames; i++) ui_frame();
    printf("idle pass with the panels hidden: %.2f us per frame, layer %s\n", (cpu_seconds() - start) / frames * 1e6,
           ui->generation == generation ? "untouched" : "redrawn");
    return 0;
}
