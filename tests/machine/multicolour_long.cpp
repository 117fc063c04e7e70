// A multicolour engine from the shared media, line by line: with exact timing every paper line of the
// picture shows the attributes (and pixels) the ULA fetched for it, which the engine rewrites between
// the lines; drawn a line at a time, lines show attributes written for another line.
#include "machine/contention.h"
#include "machine/display.h"
#include "machine/machine.h"
#include "media/media.h"
#include "media/state.h"
#include "support/bitmap.h"
#include "support/settings.h"
#include <gtest/gtest.h>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

namespace {

// What the ULA fetched for one frame: a pixel byte and an attribute per cell of each paper line.
struct fetched {
    uint8_t pixels[192][32], attributes[192][32];
};

// Runs the frame after the current state T-state by T-state, as the frame driver does (INT rising
// after the split line's first part), and keeps each cell's bytes as they are when the ULA reads
// them. The +1 of the attribute: the ULA reads a cell's pixel byte, then its attribute.
fetched fetches_of_next_frame(const contention_model& m) {
    fetched f{};
    frame_new();
    const uint64_t start = ticks;
    auto step_to = [&](int phase) {
        while ((int)(ticks - start) < phase) run(1);
    };
    zx_int = 0;
    step_to(m.first_part);
    zx_int = 1;
    const uint8_t* screen = mem + 5 * 0x4000;
    for (int y = 0; y < 192; y++)
        for (int c = 0; c < 32; c++) {
            const int fetch = m.fetch_start + 4 + y * m.line + (c >> 1) * 8 + (c & 1) * 2;
            step_to(fetch - 1);
            f.pixels[y][c] = screen[((y & 0xC0) << 5) + ((y & 7) << 8) + ((y & 0x38) << 2) + c];
            step_to(fetch);
            f.attributes[y][c] = screen[0x1800 + (y >> 3) * 32 + c];
        }
    step_to(ZX_TS);
    return f;
}

// The cells of paper line y whose picture differs from the fetched bytes.
int cells_unlike(const fetched& f, int y) {
    int unlike = 0;
    for (int c = 0; c < 32; c++) {
        const uint8_t a = f.attributes[y][c];
        int ink = (a & 7) | ((a >> 3) & 8), paper = ((a >> 3) & 7) | ((a >> 3) & 8);
        if ((a & 0x80) && ZXFlashFlag) std::swap(ink, paper);
        bool same = true;
        for (int x = 0; x < 8; x++) {
            const bool set = f.pixels[y][c] & (0x80 >> x);
            same &= app->pix[(56 + y) * APP_W + 64 + c * 8 + x] == ZXPalette[set ? ink : paper];
        }
        unlike += !same;
    }
    return unlike;
}

}  // namespace

TEST(multicolour, nirvana_lines_show_what_the_ula_fetched_for_them) {
    const int saved_exact = ZX_EXACT, saved_rf = ZX_RF;
    ZX_RF = 0;
    ZX_EXACT = 0;
    boot(48, 0);
    ASSERT_NE(loadfile((std::string(ORVANTIC_SHARED) + "/media/tape/tap/nirvana.tap").c_str(), 1), 0);
    for (int i = 0; i < 5500; i++) frame(0, 1);  // the tape loads and the demo starts racing the beam
    const contention_model& m = *contention_of(48, 0);
    for (int exact : {1, 0}) {
        ZX_EXACT = exact;
        quicksave(0);
        frame(1, 1);
        quickload(0);
        const fetched f = fetches_of_next_frame(m);
        int lines_unlike = 0, lines_multicolour = 0;
        for (int y = 0; y < 192; y++) {
            const int unlike = cells_unlike(f, y);
            lines_unlike += unlike > 0;
            if (exact) {
                EXPECT_EQ(unlike, 0) << "paper line " << y;
            }
            if (y % 8 && memcmp(f.attributes[y], f.attributes[y - 1], 32)) lines_multicolour++;
        }
        if (exact) {
            EXPECT_GT(lines_multicolour, 40) << "the engine rewrites attributes within character rows";
        } else {
            EXPECT_GT(lines_unlike, 0) << "drawn a line at a time";
        }
    }
    eject();
    ZX_EXACT = saved_exact;
    ZX_RF = saved_rf;
    contention_on = 0;
}
