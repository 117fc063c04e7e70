// RF mode over small known pictures: ghosting, scan lines, colour bleed, group dimming and noise.
#include "frontend/rf.h"
#include "support/settings.h"
#include <gtest/gtest.h>
#include <vector>

namespace {

constexpr uint32_t grey = rgba(240, 240, 240);

uint32_t rgb_of(uint32_t pixel) { return rgba_r(pixel) << 16 | rgba_g(pixel) << 8 | rgba_b(pixel); }

struct rf_fixture : ::testing::Test {
    int saved_rf = ZX_RF;
    bitmap_t* picture = bitmap_new(APP_W, APP_H);
    void SetUp() override {
        ZX_RF = 1;
        rf_reset();
    }
    void TearDown() override {
        ZX_RF = saved_rf;
        rf_reset();
        bitmap_free(picture);
    }
    uint32_t& at(int x, int y) { return picture->pix[y * APP_W + x]; }
    // Grey border; the paper in stripes three pixels wide, yellow then blue.
    void draw_stripes() {
        for (int y = 0; y < APP_H; y++)
            for (int x = 0; x < APP_W; x++) {
                const bool paper = x >= 64 && x < 320 && y >= 56 && y < 248;
                at(x, y) = !paper ? grey : (x / 3) % 2 ? rgba(0, 0, 255) : rgba(255, 255, 0);
            }
        bitmap_changed(picture);
    }
    void draw_grey() {
        std::fill(picture->pix, picture->pix + APP_W * APP_H, grey);
        bitmap_changed(picture);
    }
};

// Columns 62 to 97 of the first two paper rows after one RF frame. Row 56 is a scan line as well.
// Group 0 starts at column 65 and the odd groups at 64 + 8k (column 64 and 80 are left alone), blue
// comes from two pixels left, red and green a quarter from one pixel left, odd groups are a little
// darker, and pixels 1, 2, 13, 14, 26, 27 ... of the noise sequence darker still.
constexpr uint32_t row56[36] = {
    0xEBEBEB, 0xEBEBEB, 0x0010F9, 0x000FE8, 0xF9F0F9, 0xF9F03E, 0xF9F000, 0x3E4800, 0x001000, 0x0010F9, 0xB8B6B8, 0xF6EDF6,
    0xF6E93D, 0x000F00, 0x0011AE, 0x000FE9, 0xB6B6F6, 0xF6EDF6, 0xF9F000, 0x3E483D, 0x001000, 0x0010F9, 0xF9F0F9, 0xF9F03E,
    0xF9F000, 0x3E4800, 0x0E1D00, 0x000E00, 0xAEACAE, 0xF6EDF6, 0xF6E500, 0x000F00, 0x0012B8, 0x0010F6, 0xF9F000, 0xF9F03D};
constexpr uint32_t row57[36] = {
    0xF0F0F0, 0xF0F0F0, 0x0000FF, 0x0000FB, 0xFFFFFF, 0xFFFF3F, 0xF2F200, 0x3B3B00, 0x000000, 0x0000FF, 0xBDBDBD, 0xFCFCFC,
    0xFCFC3E, 0x000000, 0x0000BD, 0x0000FC, 0xBCBCFC, 0xFCFCFC, 0xFFFF00, 0x3B3B3B, 0x000000, 0x0000FF, 0xFFFFFF, 0xFFFF3F,
    0xFFFF00, 0x3F3F00, 0x0E0E00, 0x000000, 0xBDBDBD, 0xFCFCFC, 0xFCFC00, 0x000000, 0x0000B3, 0x0000FC, 0xFFFF00, 0xFFFF3F};

TEST_F(rf_fixture, scan_lines_bleed_dimming_and_noise_on_a_striped_picture) {
    draw_stripes();
    rf_frame(picture);
    for (int i = 0; i < 36; i++) {
        EXPECT_EQ(rgb_of(at(62 + i, 56)), row56[i]) << "row 56 column " << 62 + i;
        EXPECT_EQ(rgb_of(at(62 + i, 57)), row57[i]) << "row 57 column " << 62 + i;
    }
    EXPECT_EQ(rgb_of(at(100, 54)), 0xEBEBEBu) << "scan line: value x 0.98";
    EXPECT_EQ(at(100, 55), grey) << "odd rows outside the paper are left alone";
    EXPECT_EQ(at(330, 57), grey);
    EXPECT_EQ(at(100, 249), grey);
    for (int i = 0; i < APP_W * APP_H; i++) ASSERT_EQ(rgba_a(picture->pix[i]), 255) << i;
}

TEST_F(rf_fixture, a_still_picture_stays_and_a_moving_one_leaves_a_halving_trail) {
    const int x = 10, y = 1;  // border, odd row: only the ghosting touches it
    std::vector<uint32_t> seen;
    for (int frame = 0; frame < 5; frame++) {
        draw_grey();
        if (frame == 1) at(x, y) = rgba(255, 255, 255);  // a white dot for one frame
        if (frame == 2) at(x, y) = rgba(0, 0, 0);        // then a black one
        rf_frame(picture);
        if (frame == 3) rf_frame(picture);               // a frame that drew nothing changes nothing
        seen.push_back(rgb_of(at(x, y)));
        EXPECT_EQ(rgb_of(at(x + 1, y)), 0xF0F0F0u) << "constant pixels keep their colour, frame " << frame;
        EXPECT_EQ(rgb_of(at(x, y - 1)), 0xEBEBEBu) << "scan lines do not build up, frame " << frame;
    }
    // 240; (255 + 240) / 2; (0 + 247) / 2; then back towards 240 halving the difference.
    EXPECT_EQ(seen, (std::vector<uint32_t>{0xF0F0F0, 0xF7F7F7, 0x7B7B7B, 0xB5B5B5, 0xD2D2D2}));

    // Off for a frame, then on again: the first frame after does not mix in the old trail.
    ZX_RF = 0;
    draw_grey();
    at(x, y) = rgba(0, 0, 0);
    rf_frame(picture);
    EXPECT_EQ(rgb_of(at(x, y)), 0u) << "RF off leaves the picture alone";
    ZX_RF = 1;
    draw_grey();
    rf_frame(picture);
    EXPECT_EQ(rgb_of(at(x, y)), 0xF0F0F0u);
}

}  // namespace
