// The window kit's layer composition under an X server: the layers blended on the GPU show exactly
// what the CPU blend of the same layers gives, and a layer is uploaded again only when it changed.
#include "kits/host/host.h"
#include "support/bitmap.h"
#include <gtest/gtest.h>
#include <cstdlib>
#include <string>
#include <unistd.h>
#include <vector>

#define STB_IMAGE_IMPLEMENTATION
#define STB_IMAGE_STATIC
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-function"
#include <stb/stb_image.h>
#pragma GCC diagnostic pop

// The window as presented, read back at one window pixel per canvas pixel (the window is at scale 1).
static std::vector<uint32_t> window_picture() {
    std::string path = testing::TempDir() + "layers_" + std::to_string(getpid()) + ".png";
    if (!host_sdl.screenshot_window(path.c_str())) return {};
    int w = 0, h = 0, channels = 0;
    stbi_uc* pixels = stbi_load(path.c_str(), &w, &h, &channels, 4);
    unlink(path.c_str());
    if (!pixels) return {};
    std::vector<uint32_t> picture;
    if (w == APP_W && h == APP_H) picture.assign((uint32_t*)pixels, (uint32_t*)pixels + w * h);
    stbi_image_free(pixels);
    return picture;
}

// Colours with the alpha the window shows (always opaque).
static uint32_t opaque(uint32_t c) { return c | 0xFF000000u; }

TEST(window_layers, gpu_blend_matches_the_cpu_blend) {
    if (!getenv("DISPLAY")) GTEST_SKIP() << "no X server (the test command runs one with xvfb-run)";
    ASSERT_EQ(host_sdl.open(APP_W, APP_H, 1, "orvantic layers"), 1) << host_error;
    bitmap_t* picture = bitmap_new(APP_W, APP_H);
    bitmap_t* dim = bitmap_new(APP_W, APP_H);
    bitmap_t* marks = bitmap_new(APP_W, APP_H);
    // A picture of every level of every channel, a half-black veil and marks of assorted alphas.
    for (int i = 0; i < APP_W * APP_H; i++) picture->pix[i] = rgba(i & 255, (i >> 8) & 255, (i * 7) & 255);
    bitmap_changed(picture);
    bitmap_clear(dim, rgba(0, 0, 0, 128));
    for (int i = 0; i < APP_W * APP_H; i += 3) marks->pix[i] = rgba(255 - (i & 255), 40, i & 255, (i / 3) & 255);
    bitmap_changed(marks);

    host_layer layers[3] = {{picture->pix, picture->generation}, {dim->pix, dim->generation}, {marks->pix, marks->generation}};
    host_sdl.present_layers(layers, 3);
    bitmap_t* expected = bitmap_new(APP_W, APP_H);
    std::copy(picture->pix, picture->pix + APP_W * APP_H, expected->pix);
    bitmap_blend(expected, dim, 0, 0);
    bitmap_blend(expected, marks, 0, 0);
    std::vector<uint32_t> shown = window_picture();
    ASSERT_EQ(shown.size(), size_t(APP_W * APP_H));
    int wrong = 0;
    for (int i = 0; i < APP_W * APP_H; i++) wrong += shown[i] != opaque(expected->pix[i]);
    EXPECT_EQ(wrong, 0) << "pixel 1: shown " << std::hex << shown[1] << ", blended " << opaque(expected->pix[1]);

    // A layer moved (the overlay picture being dragged): drawn at its place, cut at the edges.
    host_layer moved[2] = {{picture->pix, picture->generation, 0, 0}, {marks->pix, marks->generation, 17, -5}};
    host_sdl.present_layers(moved, 2);
    std::copy(picture->pix, picture->pix + APP_W * APP_H, expected->pix);
    bitmap_blend(expected, marks, 17, -5);
    shown = window_picture();
    ASSERT_EQ(shown.size(), size_t(APP_W * APP_H));
    wrong = 0;
    for (int i = 0; i < APP_W * APP_H; i++) wrong += shown[i] != opaque(expected->pix[i]);
    EXPECT_EQ(wrong, 0) << "the moved layer";

    // The picture alone: no composition.
    host_sdl.present_layers(layers, 1);
    shown = window_picture();
    ASSERT_EQ(shown.size(), size_t(APP_W * APP_H));
    EXPECT_EQ(shown[1000], opaque(picture->pix[1000]));

    // Pixels changed without a new generation are not uploaded; a new generation brings them.
    picture->pix[1000] = rgba(1, 2, 3);
    host_sdl.present_layers(layers, 1);
    EXPECT_NE(window_picture()[1000], opaque(rgba(1, 2, 3))) << "the unchanged mark kept the old upload";
    bitmap_changed(picture);
    layers[0].generation = picture->generation;
    host_sdl.present_layers(layers, 1);
    EXPECT_EQ(window_picture()[1000], opaque(rgba(1, 2, 3)));

    EXPECT_GT(host_sdl.refresh_rate(), 0);
    host_sdl.close();
    EXPECT_EQ(host_sdl.refresh_rate(), 0);
    for (bitmap_t* b : {picture, dim, marks, expected}) bitmap_free(b);
}
