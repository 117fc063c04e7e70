// The settings panel and the tape strip: where the pointer opens them, what a click posts,
// seeking, and an interface layer left alone while nothing changes.
#include "frontend/commands.h"
#include "frontend/menu.h"
#include "frontend/ui.h"
#include "kits/host/host.h"
#include "library/catalogue.h"
#include "machine/machine.h"
#include "machine/ports.h"
#include "media/tape_deck.h"
#include <gtest/gtest.h>
#include <vector>

namespace {

// Each test draws on a fresh full-canvas ui layer, and the shared globals that ui_frame reads or
// writes are reset on both sides of the test.
class menu : public ::testing::Test {
protected:
    void SetUp() override {
        ui = bitmap_new(APP_W, APP_H);
        active = 0;
        cmdkey = 0;
        ui_notify_text[0] = 0;
    }
    void TearDown() override {
        bitmap_free(ui);
        ui = nullptr;
        active = 0;
        cmdkey = 0;
        // voc points into a vector that is local to a test, so the tape globals are cleared before
        // that storage goes away.
        voc = nullptr;
        voc_len = voc_pos = mic_on = 0;
        mouse_sample = {};
    }
    // Frames with the pointer at (x, y), long enough for the panels to settle.
    void frames(int x, int y, int buttons = 0, int count = 40, int shape = HOST_ARROW) {
        for (int i = 0; i < count; i++) {
            // Bit 0 of buttons becomes the left button; right and middle stay 0.
            mouse_sample = {x, y, buttons & 1, 0, 0, buttons, shape};
            ui_frame();
        }
    }
    // The panel counts as shown when the pixel at (380, 150) is at least 180 opaque.
    bool panel_shown() const { return rgba_a(ui->pix[150 * APP_W + 380]) >= 180; }
};

TEST_F(menu, pointer_near_an_edge_opens_the_panels) {
    // x 57 and 327 open the panels while 58 and 326 do not, which fixes both thresholds to the
    // pixel.
    const struct {
        int x, shape, browser, shown;
    } cases[] = {
        {57, HOST_ARROW, 0, 1}, {327, HOST_ARROW, 0, 1}, {58, HOST_ARROW, 0, 0}, {326, HOST_ARROW, 0, 0},
        {0, HOST_HIDDEN, 0, 0},  // a hidden pointer counts as the centre
        {380, HOST_ARROW, 1, 0}, // not while the browser is open
    };
    for (const auto& c : cases) {
        active = c.browser;
        frames(c.x, 150, 0, 40, c.shape);
        EXPECT_EQ(panel_shown(), bool(c.shown)) << c.x << " shape " << c.shape << " browser " << c.browser;
        // Forty frames at the centre close the panel again before the next case.
        frames(192, 150, 0, 40);
    }
}

TEST_F(menu, a_click_on_a_row_posts_its_command_and_holding_full_throttle_repeats) {
    // (342, 63) is the AY row: hovering only posts its tooltip.
    frames(342, 63);
    EXPECT_EQ(cmdkey, 0u) << "hovering posts nothing";
    EXPECT_STREQ(ui_notify_text, "- Toggle AY core -\n0:off, 1:fast, 2:accurate");
    frames(342, 63, 1, 1);
    EXPECT_EQ(cmdkey, uint32_t('AY'));
    cmdkey = 0;
    frames(342, 63, 1, 1);
    EXPECT_EQ(cmdkey, 0u) << "one command per click";
    // Releasing the button for one frame lets the next press count as a new click.
    frames(342, 63, 0, 1);
    for (int i = 0; i < 3; i++) {
        cmdkey = 0;
        // The F1 row at (345, 19) posts on every frame while held, unlike the AY row.
        frames(345, 19, 1, 1);
        EXPECT_EQ(cmdkey, uint32_t('F1')) << "every frame while held";
    }
    cmdkey = 0;
    frames(345, 19, 0, 1);
    EXPECT_EQ(cmdkey, 0u);
}

TEST_F(menu, pentagon_row_only_on_the_128) {
    const int model = ZX;
    for (int z : {128, 48}) {
        ZX = z;
        frames(380, 150);
        int ink = 0;
        for (int y = 215; y < 223; y++)
            for (int x = 340; x < 360; x++) ink += ui->pix[y * APP_W + x] == ui_ff;
        EXPECT_EQ(ink > 0, z == 128) << z;
        frames(192, 150);
    }
    ZX = model;
}

TEST_F(menu, dragging_on_the_tape_strip_seeks) {
    // A thousand identical pulses; only the count matters for the seek arithmetic.
    std::vector<tape_pulse> pulses(1000, tape_pack(1, 2168, 0, 'p'));
    voc = pulses.data();
    voc_len = 1000;
    frames(192, 300);
    EXPECT_EQ(voc_pos, 0) << "no button, no seeking";
    EXPECT_EQ(ui->pix[297 * APP_W + 0], rgba(255, 255, 255)) << "the strip is up, its pointer at the start";
    frames(192, 300, 1, 1);
    // The position is x / 384 of the last pulse index: 192 / 384 × 999 = 499.5, truncated to 499.
    EXPECT_EQ(voc_pos, int(192 / 384.0 * 999));
    frames(383, 300, 1, 1);
    // 383 / 384 × 999 = 996.4, so 996.
    EXPECT_EQ(voc_pos, int(383 / 384.0 * 999));
    frames(192, 150, 0, 40);
    EXPECT_EQ(rgba_a(ui->pix[300 * APP_W + 10]), 0) << "the strip hides when the pointer leaves and the tape stands";
}

TEST_F(menu, an_unchanged_interface_is_not_redrawn) {
    // Sixty frames let every animation settle, so the following identical frames have nothing left
    // to change.
    frames(192, 150, 0, 60);
    const uint32_t generation = ui->generation;
    frames(192, 150, 0, 10);
    EXPECT_EQ(ui->generation, generation);
    frames(380, 150, 0, 1);
    EXPECT_NE(ui->generation, generation) << "moving to the edge redraws";
}

TEST_F(menu, information_column_tells_the_loaded_entry) {
    // Rows of the information column are 12 pixels apart from y 29, each posting one field as its
    // tooltip; an empty field gives "-  -".
    ZXDB = zxdb_new("7|1985|Title|Alias||A-,ZX-Spectrum 48K|7.25|12Arcade: Maze\n@CCoder@@MMusician@@Qx\n");
    const struct {
        int y;
        const char* tooltip;
    } rows[] = {
        {29, "- 7 -"}, {41, "- Title -"}, {53, "- 1985 -"}, {65, "-  -"}, {77, "- Arcade: Maze -"},
        {89, "- 7.25 -"}, {101, "- ZX-Spectrum 48K -"}, {113, "- Code: Coder -"}, {125, "- Music: Musician -"},
        {137, "- x -"},
    };
    for (const auto& row : rows) {
        ui_notify_text[0] = 0;
        frames(10, row.y);
        EXPECT_STREQ(ui_notify_text, row.tooltip) << row.y;
    }
    // Once the entry is freed, hovering the column posts nothing.
    ZXDB = zxdb_free(ZXDB);
    ui_notify_text[0] = 0;
    frames(10, 41);
    EXPECT_STREQ(ui_notify_text, "") << "no entry, no column";
}

}  // namespace
