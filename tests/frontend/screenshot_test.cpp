// Screenshots: numbering from 0000, files already there kept, and the bytes written are the
// displayed screen and the canvas.
#include "frontend/screenshot.h"
#include "machine/machine.h"
#include "support/bitmap.h"
#include "support/startup.h"
#include "support/user_paths.h"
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

namespace {

// readfile returns a heap buffer that is freed here; a missing file reads as "(none)", so an
// expectation fails with a readable value.
std::string read_text(const std::string& path) {
    int length = 0;
    char* bytes = readfile(path.c_str(), &length);
    std::string text = bytes ? std::string(bytes, length) : std::string("(none)");
    free(bytes);
    return text;
}

TEST(screenshot, numbers_from_zero_and_never_overwrites_earlier_pictures) {
    const char* name = "screenshot-test";
    auto path = [&](int number, const char* ending) {
        char file[64];
        // Numbers are four hex digits; each picture is written as both an .scr and a .png under
        // the same number.
        snprintf(file, sizeof file, "%s-%04x.%s", name, number, ending);
        return user_path(user_pictures, file);
    };
    // Removes numbers 0 to 3 with both endings so that earlier runs cannot shift the numbering.
    for (int n = 0; n < 4; n++) unlink(path(n, "scr").c_str()), unlink(path(n, "png").c_str());
    // With number 0 taken by a .png and number 1 by an .scr, the next shot must use 2: a number
    // counts as used when either file exists.
    ASSERT_TRUE(writefile(path(0, "png").c_str(), "kept", 4));  // an earlier run's pictures
    ASSERT_TRUE(writefile(path(1, "scr").c_str(), "also", 4));

    boot(128, 0);
    port_0x7ffd(0x08);  // the screen in bank 7
    // A byte pattern that differs from a plain screen, so the .scr contents can be traced to bank
    // 7.
    for (int i = 0; i < 6912; i++) mem[7 * 0x4000 + i] = uint8_t(i * 7);
    for (int i = 0; i < APP_W * APP_H; i++) app->pix[i] = rgba(uint8_t(i), uint8_t(i >> 8), uint8_t(i >> 16));

    EXPECT_EQ(screenshot(name), 1);
    EXPECT_EQ(read_text(path(0, "png")), "kept");
    EXPECT_EQ(read_text(path(1, "scr")), "also");
    EXPECT_EQ(read_text(path(2, "scr")), std::string((const char*)mem + 7 * 0x4000, 6912)) << "the displayed screen";
    int w = 0, h = 0, channels = 0;
    // Decoded as 4 channels, so the bytes can be compared with app->pix directly; this holds only
    // if the png's byte order matches the canvas in memory.
    stbi_uc* pixels = stbi_load(path(2, "png").c_str(), &w, &h, &channels, 4);
    ASSERT_NE(pixels, nullptr);
    EXPECT_EQ(w, APP_W);
    EXPECT_EQ(h, APP_H);
    EXPECT_EQ(memcmp(pixels, app->pix, APP_W * APP_H * 4), 0) << "the canvas";
    stbi_image_free(pixels);

    EXPECT_EQ(screenshot(name), 1);
    // Bytes 1 to 3 of any PNG file are the letters of the signature.
    EXPECT_EQ(read_text(path(3, "png")).substr(1, 3), "PNG") << "the next number";
    for (int n = 0; n < 4; n++) unlink(path(n, "scr").c_str()), unlink(path(n, "png").c_str());
    // Boots again so the paging change does not leak into other tests.
    boot(128, 0);
}

}  // namespace
