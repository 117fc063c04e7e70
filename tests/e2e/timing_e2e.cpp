// Timing test programs from the shared media on the 48K with exact timing, run headless as a user
// runs them; their results are read off the screen.
#include "tests/e2e/e2e.h"
#include <gtest/gtest.h>
#include <cstdio>
#include <string>
#include <vector>

static const std::string tests_folder = std::string(ORVANTIC_SHARED) + "/media/tests/";

static std::vector<std::string> rows_after(const char* tape, int frames, const char* exact) {
    const std::string scr = temp_folder() + "/screen.scr";
    std::string err;
    EXPECT_EQ(run_program({"--headless", "--model", "48", "--frames", std::to_string(frames), "--exact-timing", exact,
                           "--scr", scr, tests_folder + tape}, &err), 0) << err;
    const std::vector<uint8_t> bytes = read_bytes(scr);
    remove(scr.c_str());
    return bytes.size() == 6912 ? screen_text(bytes) : std::vector<std::string>{};
}

// contention.tap times a read of contended memory at successive T-states and prints the delay:
// along a paper line the ULA's 6, 5, 4, 3, 2, 1, 0, 0, the first 6 at T-state 14335 (0x37FF).
TEST(timing_programs, contention_shows_the_ula_pattern) {
    const std::vector<std::string> rows = rows_after("contention.tap", 1500, "1");
    std::vector<std::string> delays;
    for (const std::string& row : rows) {
        const size_t equals = row.find(" = ");
        if (row.size() > 4 && row[4] == ':' && equals != std::string::npos) delays.push_back(row.substr(0, 4) + row.substr(equals + 3, 2));
    }
    const std::vector<std::string> expected = {"37ff06", "380005", "380104", "380203", "380302", "380401", "380500", "380600",
                                               "380706", "380805", "380904", "380a03", "380b02", "380c01", "380d00", "380e00"};
    std::string shown;
    for (const std::string& d : delays) shown += d + " ";
    for (const std::string& e : expected) EXPECT_NE(shown.find(e), std::string::npos) << e << " in: " << shown;
    const std::vector<std::string> off = rows_after("contention.tap", 1500, "0");
    for (const std::string& row : off)  // (the row being printed may not read yet)
        if (row.size() > 4 && row[4] == ':' && row.find('?') == std::string::npos) EXPECT_NE(row.find("= 00"), std::string::npos) << "without exact timing: " << row;
}

// ulatest2.tap reads port 0xFF at T-states from 14329 on, eight to a row: the first screen bytes
// (pixel 00, attribute 40, pixel 01, attribute 41, as its BASIC poked them) in columns 3 to 6 of
// the row of 14337, the next pair one row down, idle bus (FF) around them.
TEST(timing_programs, ulatest2_reads_the_floating_bus_at_the_beam) {
    const std::vector<std::string> rows = rows_after("ulatest2.tap", 2200, "1");
    std::vector<std::string> listed;
    for (const std::string& row : rows)
        if (row.rfind("143", 0) == 0) listed.push_back(row);
    ASSERT_GE(listed.size(), 4u) << "rows listed";
    EXPECT_EQ(listed[0].substr(0, 30), "14329  FF FF FF FF FF FF FF FF");
    EXPECT_EQ(listed[1].substr(0, 30), "14337  FF FF FF 00 40 01 41 FF");
    EXPECT_EQ(listed[2].substr(0, 30), "14345  FF FF FF 02 42 03 43 FF");
    EXPECT_EQ(listed[3].substr(0, 30), "14353  FF FF FF 04 44 05 45 FF");
}
