// Host kit without a display: the null backend's input and messages, and PNG writing read back.
#include "kits/host/host.h"
#include <gtest/gtest.h>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#define STB_IMAGE_IMPLEMENTATION
#define STB_IMAGE_STATIC
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-function"
#include <stb/stb_image.h>
#pragma GCC diagnostic pop

// Makes a fresh folder under gtest's temporary directory, or returns an empty string when mkdtemp
// fails, which each test checks before use.
static std::string temp_folder() {
  std::string pattern = testing::TempDir() + "host_test_XXXXXX";
  const char* made = mkdtemp(pattern.data());
  return made ? std::string(made) + "/" : std::string();
}

TEST(host_png, written_pixels_read_back_unchanged) {
  std::string folder = temp_folder();
  ASSERT_FALSE(folder.empty());
  const int width = 5, height = 3;
  std::vector<uint32_t> canvas(width * height);
  // Every byte differs per pixel: for i = 2 the word is 0x8022FD02, so byte 0 is 0x02, byte 1 is
  // 0xFD, byte 2 is 0x22 and alpha is 0x80.
  for (int i = 0; i < width * height; i++) canvas[i] = 0x80000000u | uint32_t(i * 17) << 16 | uint32_t(255 - i) << 8 | uint32_t(i);
  canvas[0] = 0xFF0000FFu;  // opaque red: R is the first byte in memory
  canvas[width * height - 1] = 0x00FFFFFFu;  // transparent white keeps its alpha
  std::string path = folder + "canvas.png";
  ASSERT_EQ(host_save_png(path.c_str(), canvas.data(), width, height), 1);

  int read_width = 0, read_height = 0, channels = 0;
  // Asking stb for 4 channels yields RGBA bytes, while channels reports what the file itself
  // holds, so 4 shows that alpha was written.
  stbi_uc* pixels = stbi_load(path.c_str(), &read_width, &read_height, &channels, 4);
  ASSERT_NE(pixels, nullptr);
  EXPECT_EQ(read_width, width);
  EXPECT_EQ(read_height, height);
  EXPECT_EQ(channels, 4);
  EXPECT_EQ(pixels[0], 255);
  EXPECT_EQ(pixels[1], 0);
  EXPECT_EQ(pixels[2], 0);
  EXPECT_EQ(pixels[3], 255);
  // Byte n of each pixel read back must equal bits 8n to 8n+7 of its canvas word, so R comes from
  // the low byte and alpha from the high byte.
  for (int i = 0; i < width * height; i++)
    for (int byte = 0; byte < 4; byte++)
      EXPECT_EQ(pixels[i * 4 + byte], canvas[i] >> (8 * byte) & 0xFF) << "pixel " << i << " byte " << byte;
  stbi_image_free(pixels);
  unlink(path.c_str());
  rmdir(folder.c_str());
}

TEST(host_png, refuses_what_it_cannot_write) {
  uint32_t pixel = 0xFFFFFFFFu;
  // A missing folder, zero width, null pixels and a null path must each return 0.
  EXPECT_EQ(host_save_png("/nonexistent-folder/x.png", &pixel, 1, 1), 0);
  std::string folder = temp_folder();
  ASSERT_FALSE(folder.empty());
  std::string path = folder + "x.png";
  EXPECT_EQ(host_save_png(path.c_str(), &pixel, 0, 1), 0);
  EXPECT_EQ(host_save_png(path.c_str(), nullptr, 1, 1), 0);
  EXPECT_EQ(host_save_png(nullptr, &pixel, 1, 1), 0);
  struct stat info;
  // None of the refused calls may leave x.png behind.
  EXPECT_NE(stat(path.c_str(), &info), 0) << "a refused write left a file";
  rmdir(folder.c_str());
}

// Screenshots go through a temporary file: where none can be made beside the picture (here a
// name too long for the temporary name), the old picture stays as it was.
TEST(host_png, a_failed_write_keeps_the_old_picture) {
  std::string folder = temp_folder();
  ASSERT_FALSE(folder.empty());
  // The name itself can be created, but the test relies on the temporary name built from it being
  // refused.
  const std::string path = folder + std::string(250, 'p');
  FILE* file = fopen(path.c_str(), "w");
  ASSERT_NE(file, nullptr);
  fputs("old picture", file);
  fclose(file);
  uint32_t pixel = 0xFFFFFFFFu;
  EXPECT_EQ(host_save_png(path.c_str(), &pixel, 1, 1), 0);
  char kept[32] = {};
  file = fopen(path.c_str(), "r");
  ASSERT_NE(file, nullptr);
  // Eleven is the length of "old picture"; fread stops at end of file, and the zeroed buffer stays
  // terminated for the string compare.
  EXPECT_EQ(fread(kept, 1, sizeof(kept) - 1, file), 11u);
  fclose(file);
  EXPECT_STREQ(kept, "old picture");
  unlink(path.c_str());
  rmdir(folder.c_str());
}

TEST(host_null, opens_without_display_and_never_closes) {
  // With no display, the global host is expected to be the null backend.
  EXPECT_EQ(host, &host_null);
  ASSERT_EQ(host->open(384, 304, 2, "Orvantic 128"), 1);
  EXPECT_EQ(host->closed(), 0);
  std::vector<uint32_t> canvas(384 * 304);
  host->present(canvas.data());
  EXPECT_EQ(host->closed(), 0);
  // Null asks for the current title without changing it, so the title given to open comes back.
  EXPECT_STREQ(host->title(nullptr), "Orvantic 128");
  EXPECT_EQ(host->screenshot_window("never-written.png"), 0);
  host->close();
}

TEST(host_null, title_copy_is_cut_at_127_bytes) {
  std::string long_title(300, 'x');
  EXPECT_EQ(std::string(host_null.title(long_title.c_str())), std::string(127, 'x'));
  EXPECT_STREQ(host_null.title("Orvantic 48 - Manic.tap"), "Orvantic 48 - Manic.tap");
}

TEST(host_null, keys_are_pressed_for_one_poll_and_held_until_released) {
  // Clearing first keeps keys held by earlier tests out of this one.
  host_null.key_clear();
  host_null_key('A', 1);
  host_null_key(HK_RSHIFT, 1);
  EXPECT_FALSE(host_null.key_held('A')) << "injected keys wait for the next poll";
  host_null.poll();
  EXPECT_TRUE(host_null.key_held('A'));
  EXPECT_TRUE(host_null.key_pressed('A'));
  EXPECT_TRUE(host_null.key_held(HK_SHIFT)) << "either side counts as Shift";
  EXPECT_FALSE(host_null.key_held(HK_LSHIFT));
  EXPECT_FALSE(host_null.key_held(HK_CONTROL));
  host_null.poll();
  EXPECT_TRUE(host_null.key_held('A'));
  EXPECT_FALSE(host_null.key_pressed('A'));
  host_null_key('A', 0);
  host_null.poll();
  EXPECT_FALSE(host_null.key_held('A'));
  EXPECT_FALSE(host_null.key_pressed('A'));
  host_null.key_clear();
  host_null.poll();
  EXPECT_FALSE(host_null.key_held(HK_SHIFT)) << "cleared keys stay up";
  // Codes outside 0 to HK_COUNT - 1 read as not held.
  EXPECT_FALSE(host_null.key_held(-1));
  EXPECT_FALSE(host_null.key_held(HK_COUNT));
  EXPECT_EQ(host_null.read_char(), 0);
}

TEST(host_null, drops_come_out_in_order_then_empty) {
  // Drops come out first in, first out, and an empty queue gives an empty string.
  EXPECT_EQ(host_null.drop(), "");
  host_null_drop("/games/one.tzx");
  host_null_drop("/games/two.z80");
  EXPECT_EQ(host_null.drop(), "/games/one.tzx");
  EXPECT_EQ(host_null.drop(), "/games/two.z80");
  EXPECT_EQ(host_null.drop(), "");
}

TEST(host_null, pointer_and_shape) {
  host_null_pointer(192, 152, HOST_LEFT | HOST_MIDDLE);
  int x = -1, y = -1;
  EXPECT_EQ(host_null.pointer(&x, &y), HOST_LEFT | HOST_MIDDLE);
  EXPECT_EQ(x, 192);
  EXPECT_EQ(y, 152);
  EXPECT_EQ(host_null.pointer_shape(HOST_HAND), HOST_HAND);
  // Out-of-range shapes such as -1 and 9 leave the current shape set and return it.
  EXPECT_EQ(host_null.pointer_shape(-1), HOST_HAND);
  EXPECT_EQ(host_null.pointer_shape(9), HOST_HAND) << "an unknown shape changes nothing";
  EXPECT_EQ(host_null.pointer_shape(HOST_ARROW), HOST_ARROW);
}

TEST(host_null, message_box_goes_to_stderr_once_per_line) {
  testing::internal::CaptureStderr();
  // A message that already ends in a newline gets no second one; each is printed as title, colon,
  // text.
  host_null.message_box("Warning", "cannot open 'x.bin' file\n");
  host_null.message_box("Warning", "Error exporting state");
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "Warning: cannot open 'x.bin' file\nWarning: Error exporting state\n");
}

TEST(host_null, elapsed_measures_real_time) {
  // The first call sets the starting point, so the second returns roughly the 20 ms slept; the
  // one-second bound allows for slow machines.
  host_null.elapsed();
  usleep(20000);
  double seconds = host_null.elapsed();
  EXPECT_GE(seconds, 0.019);
  EXPECT_LT(seconds, 1.0);
}
