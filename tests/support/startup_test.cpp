/*
 * Tests the conversions between RGB and the byte-sized HSV form, the console output that turns
 * colour bytes into ANSI sequences, and how alert and die report messages. alert goes to
 * alert_sink in window mode and to stderr when headless is set. The startup_messages fixture
 * restores both after each test so that later tests see the defaults.
 */
#include "support/startup.h"
#include <gtest/gtest.h>
#include <cstdio>
#include <string>
#include <vector>

TEST(startup_colours, known_conversions_both_ways) {
  const struct {
    uint8_t r, g, b, h, s, v;
  } cases[] = {
      {255, 0, 0, 0, 255, 255},     {0, 255, 0, 60, 255, 255},   {0, 0, 255, 120, 255, 255},
      {255, 255, 0, 30, 255, 255},  {215, 0, 215, 150, 255, 215}, {0, 0, 0, 0, 0, 0},
      {255, 255, 255, 0, 0, 255},   {128, 128, 128, 0, 0, 128},
  };
  // Hue is stored as half the angle: green at 120 degrees is 60 and blue at 240 is 120, while
  // saturation and value run from 0 to 255.
  for (auto& c : cases) {
    uint8_t h, s, v, r, g, b;
    rgb2hsv(c.r, c.g, c.b, &h, &s, &v);
    EXPECT_EQ(h, c.h) << int(c.r) << "," << int(c.g) << "," << int(c.b);
    EXPECT_EQ(s, c.s);
    EXPECT_EQ(v, c.v);
    hsv2rgb(c.h, c.s, c.v, &r, &g, &b);
    EXPECT_EQ(r, c.r) << int(c.h) << "," << int(c.s) << "," << int(c.v);
    EXPECT_EQ(g, c.g);
    EXPECT_EQ(b, c.b);
  }
  uint8_t h, s, v;
  rgb2hsv(100, 50, 25, &h, &s, &v);  // truncation, not rounding: 191.25 and 10
  EXPECT_EQ(s, 191);
  EXPECT_EQ(h, 10);
}

TEST(startup_colours, hue_stays_in_range_and_round_trips_closely) {
  for (int r = 0; r < 256; r += 5)
    for (int g = 0; g < 256; g += 5)
      for (int b = 0; b < 256; b += 5) {
        uint8_t h, s, v, r2, g2, b2;
        rgb2hsv(uint8_t(r), uint8_t(g), uint8_t(b), &h, &s, &v);
        // Halving 0 to 359 degrees keeps the hue below 180.
        ASSERT_LT(h, 180) << r << "," << g << "," << b;
        hsv2rgb(h, s, v, &r2, &g2, &b2);
        // Hue has 2-degree steps (up to 255 * 2 / 60 off) and every stage truncates.
        ASSERT_NEAR(r2, r, 10) << r << "," << g << "," << b;
        ASSERT_NEAR(g2, g, 10) << r << "," << g << "," << b;
        ASSERT_NEAR(b2, b, 10) << r << "," << g << "," << b;
      }
  uint8_t h, s, v;
  rgb2hsv(255, 0, 1, &h, &s, &v);  // just below a full turn
  // 255,0,1 lies just short of 360 degrees; it truncates to 179 instead of wrapping to 0.
  EXPECT_EQ(h, 179);
}

TEST(startup_console, colour_bytes_become_ansi_sequences) {
  testing::internal::CaptureStdout();
  // \x01, \x02 and \x07 become bold blue 34, red 31 and black 30, and the escape already in the
  // text passes through unchanged; the count of 6 is the 9 input bytes minus the 3 colour bytes.
  int printed = cprintf("\x01" "A" "\x02" "B" "\x07" "C" "\x1b[m");
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "\x1b[34;1mA\x1b[31;1mB\x1b[30;1mC\x1b[m");
  EXPECT_EQ(printed, 6);
  testing::internal::CaptureStdout();
  // cputs turns \x06 into bold yellow 33, adds a line feed and returns 1, not a count.
  EXPECT_EQ(cputs("\x06" "v1.03"), 1);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "\x1b[33;1mv1.03\n");
}

static std::vector<std::string> shown;
static void record_box(const char* title, const char* text) {
  shown.push_back(std::string(title) + "|" + text);
}

struct startup_messages : ::testing::Test {
  void SetUp() override { shown.clear(); }
  void TearDown() override {
    alert_sink = alert_to_stderr;
    headless = 0;
  }
};

TEST_F(startup_messages, alert_goes_to_the_message_box_in_window_mode) {
  // record_box stands in for the message box, so each alert is collected in order.
  alert_sink = record_box;
  EXPECT_EQ(alert("Warning", "first"), 1);
  EXPECT_EQ(alert("Warning", "second"), 1);
  EXPECT_EQ(shown, (std::vector<std::string>{"Warning|first", "Warning|second"}));
}

TEST_F(startup_messages, alert_never_blocks_a_headless_run) {
  alert_sink = record_box;
  headless = 1;
  testing::internal::CaptureStderr();
  EXPECT_EQ(alert("Warning", "Tape block 3 is damaged"), 1);
  // A text that already ends in a line feed gets no second one.
  EXPECT_EQ(alert("Warning", "cannot open 'x' file\n"), 1);  // one line feed, not two
  // A null title and text print as empty strings, which leaves only ": " and a line feed.
  EXPECT_EQ(alert(nullptr, nullptr), 1);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "Warning: Tape block 3 is damaged\nWarning: cannot open 'x' file\n: \n");
  EXPECT_TRUE(shown.empty());
}

TEST_F(startup_messages, die_exits_with_255) {
  // The threadsafe style runs the dying code in a fresh run of the test program.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(die("cannot read argv[0]"), testing::ExitedWithCode(255), "cannot read argv\\[0\\]");
  // With this sink set, die shows its text under the title Warning; the dots in the pattern stand
  // for the brackets and bars the sink prints to stderr.
  alert_sink = [](const char* title, const char* text) { fprintf(stderr, "box[%s|%s]", title, text); };
  EXPECT_EXIT(die("ayumi_configure error"), testing::ExitedWithCode(255), "box.Warning.ayumi_configure error.");
}
