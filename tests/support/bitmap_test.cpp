// Bitmaps: the change marks composition relies on to upload a layer only when it changed.
#include "support/bitmap.h"
#include <gtest/gtest.h>

TEST(Bitmap, NewBitmapIsBlank) {
    bitmap_t* b = bitmap_new(4, 3);
    EXPECT_TRUE(bitmap_blank(b));
    for (int i = 0; i < 12; i++) EXPECT_EQ(b->pix[i], 0u);
    bitmap_free(b);
}

TEST(Bitmap, DrawingMarksTheBitmapChanged) {
    bitmap_t* b = bitmap_new(4, 3);
    uint32_t before = b->generation;
    b->pix[5] = rgba(1, 2, 3);
    bitmap_changed(b);
    EXPECT_NE(b->generation, before);
    EXPECT_FALSE(bitmap_blank(b));
    bitmap_free(b);
}

TEST(Bitmap, ClearingToTheColourItHoldsChangesNothing) {
    bitmap_t* b = bitmap_new(4, 3);
    uint32_t before = b->generation;
    bitmap_clear(b, 0);
    EXPECT_EQ(b->generation, before) << "a new bitmap is already transparent";
    bitmap_clear(b, rgba(0, 0, 0, 128));
    EXPECT_NE(b->generation, before);
    EXPECT_FALSE(bitmap_blank(b)) << "half-transparent black darkens what is under it";
    EXPECT_EQ(b->pix[11], rgba(0, 0, 0, 128));
    uint32_t dimmed = b->generation;
    bitmap_clear(b, rgba(0, 0, 0, 128));
    EXPECT_EQ(b->generation, dimmed);
    b->pix[0] = rgba(9, 9, 9);
    bitmap_changed(b);
    bitmap_clear(b, rgba(0, 0, 0, 128));
    EXPECT_EQ(b->pix[0], rgba(0, 0, 0, 128)) << "drawn pixels are cleared again";
    bitmap_clear(b, 0);
    EXPECT_TRUE(bitmap_blank(b));
    bitmap_free(b);
}

TEST(Bitmap, BlendingMarksTheDestinationAndSkipsBlankSources) {
    bitmap_t* under = bitmap_new(2, 2);
    bitmap_t* over = bitmap_new(2, 2);
    bitmap_clear(under, rgba(200, 100, 0));
    uint32_t before = under->generation;
    bitmap_blend(under, over, 0, 0);
    EXPECT_EQ(under->generation, before) << "a blank layer changes nothing";
    over->pix[3] = rgba(0, 0, 255, 255);
    bitmap_changed(over);
    bitmap_blend(under, over, 0, 0);
    EXPECT_NE(under->generation, before);
    EXPECT_EQ(under->pix[3], rgba(0, 0, 255));
    EXPECT_EQ(under->pix[0], rgba(200, 100, 0));
    bitmap_free(under);
    bitmap_free(over);
}
