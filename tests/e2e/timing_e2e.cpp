// Timing test programs from the shared media, run headless with exact timing as a user runs them
// (typing their menu keys); each result is read off the screen, or the picture, and compared with
// what the program's own text and screens say real hardware shows.
#include "tests/e2e/e2e.h"
#include <gtest/gtest.h>
#include <cstdio>
#include <filesystem>
#include <fnmatch.h>
#include <functional>
#include <ostream>
#include <string>
#include <vector>
#define STB_IMAGE_IMPLEMENTATION
#define STB_IMAGE_STATIC
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-function"
#include <stb/stb_image.h>
#pragma GCC diagnostic pop

static const std::string tests_folder = std::string(ORVANTIC_SHARED) + "/media/tests/";

struct program_run {
    std::vector<std::string> rows;  // the screen's text, 24 rows
    std::vector<uint8_t> scr;       // the screen memory
    std::vector<int> picture;       // the 384x304 picture, one 0xRRGGBB per pixel
    int at(int x, int y) const { return picture[y * 384 + x]; }
};

static program_run run_timing_program(const char* model, const char* file, int frames, const char* press, bool exact) {
    const std::string dir = temp_folder();
    std::vector<std::string> args = {"--headless", "--model", model, "--frames", std::to_string(frames), "--exact-timing",
                                     exact ? "1" : "0", "--scr", dir + "/screen.scr", "--screenshot", dir + "/screen.png"};
    if (*press) args.insert(args.end(), {"--press", press});
    args.push_back(tests_folder + file);
    std::string err;
    EXPECT_EQ(run_program(args, &err), 0) << err;
    program_run run;
    run.scr = read_bytes(dir + "/screen.scr");
    if (run.scr.size() == 6912) run.rows = screen_text(run.scr);
    int width = 0, height = 0, channels = 0;
    if (stbi_uc* png = stbi_load((dir + "/screen.png").c_str(), &width, &height, &channels, 3)) {
        if (width == 384 && height == 304)
            for (int i = 0; i < width * height; i++) run.picture.push_back(png[i * 3] << 16 | png[i * 3 + 1] << 8 | png[i * 3 + 2]);
        stbi_image_free(png);
    }
    std::filesystem::remove_all(dir);
    return run;
}

// Each pattern (shell wildcards) must match a screen row, in order, rows between them allowed.
static std::string rows_in_order(const program_run& run, const std::vector<std::string>& patterns) {
    size_t next = 0;
    for (const std::string& row : run.rows) {
        const std::string text = row.substr(0, row.find_last_not_of(' ') + 1);
        if (next < patterns.size() && fnmatch(patterns[next].c_str(), text.c_str(), 0) == 0) next++;
    }
    if (next == patterns.size()) return "";
    std::string shown;
    for (const std::string& row : run.rows) shown += "\n  " + row;
    return "no row \"" + patterns[next] + "\" (after the earlier ones) on the screen:" + shown;
}

// The picture shows what screen memory holds: in each paper cell, set pixels in one colour and
// clear ones in another. The ULA's snow breaks this where the refresh address lands on its fetches.
static int cells_unlike_memory(const program_run& run) {
    int unlike = 0;
    for (int cy = 0; cy < 192; cy += 8)
        for (int cx = 0; cx < 256; cx += 8) {
            int set = -1, clear = -1;
            bool same = true;
            for (int y = cy; y < cy + 8; y++)
                for (int x = cx; x < cx + 8; x++) {
                    const bool bit = run.scr[((y & 0xC0) << 5) + ((y & 7) << 8) + ((y & 0x38) << 2) + x / 8] & (0x80 >> (x & 7));
                    int& seen = bit ? set : clear;
                    const int c = run.at(64 + x, 56 + y);
                    if (seen < 0) seen = c;
                    same &= seen == c;
                }
            unlike += !same;
        }
    return unlike;
}

// Where a row of the picture first leaves the colour at its left end.
static int first_change(const program_run& run, int y) {
    for (int x = 1; x < 384; x++)
        if (run.at(x, y) != run.at(0, y)) return x;
    return -1;
}

struct timing_program {
    const char* name;
    const char* model;
    const char* file;
    int frames;
    const char* press;
    // What hardware shows, checked on a run: empty when it does, else what differs.
    std::function<std::string(const program_run&)> hardware;
    bool needs_exact;     // without exact timing the check fails (the program measures what it adds)
    const char* differs;  // why the emulation still differs from hardware, or null
};

static auto shows_rows(std::vector<std::string> patterns) {
    return [patterns](const program_run& run) { return rows_in_order(run, patterns); };
}

// prtiming prints, for each T-state of a paper line's start, the T-states its timed instruction took.
static auto prtiming(std::vector<std::string> row) {
    std::vector<std::string> rows;
    for (int i = 0; i < 3; i++) rows.push_back("143[0-9][0-9]    " + row[0] + "*");
    return shows_rows(rows);
}

static const std::vector<timing_program> programs = {
    // A read of contended memory timed at successive T-states: the ULA's 6, 5, 4, 3, 2, 1, 0, 0
    // along each 8-T-state group, the first 6 at T-state 14335 (0x37FF).
    {"contention", "48", "contention.tap", 1500, "",
     shows_rows({"37ff: * = 06", "3800: * = 05", "3801: * = 04", "3802: * = 03", "3803: * = 02", "3804: * = 01",
                 "3805: * = 00", "3806: * = 00", "3807: * = 06", "3808: * = 05"}),
     true, nullptr},
    // An IN from the ULA port (high byte free): one free T-state, then the ULA's wait, so the
    // pattern starts a T-state earlier than for memory.
    {"iocontention", "48", "iocontention.tap", 1500, "",
     shows_rows({"37fe: * = 06", "37ff: * = 05", "3800: * = 04", "3801: * = 03", "3802: * = 02", "3803: * = 01",
                 "3804: * = 00", "3805: * = 00", "3806: * = 06"}),
     true, nullptr},
    // Port 0xFF read at T-states from 14329, eight to a row: the first screen bytes (pixel 00,
    // attribute 40, pixel 01, attribute 41, as its BASIC poked them) in columns 3 to 6 of the row
    // of 14337, the next pair a row down, idle bus (FF) around them.
    {"ulatest2", "48", "ulatest2.tap", 2200, "",
     shows_rows({"14329  FF FF FF FF FF FF FF FF*", "14337  FF FF FF 00 40 01 41 FF*", "14345  FF FF FF 02 42 03 43 FF*",
                 "14353  FF FF FF 04 44 05 45 FF*"}),
     true, nullptr},
    {"ulatest2a", "48", "ulatest2a.tap", 3000, "",
     shows_rows({"14328  FF FF FF FF FF FF FF FF*", "14336  FF FF FF FF 00 40 01 41*", "14344  FF FF FF FF 02 42 03 43*",
                 "14352  FF FF FF FF 04 44 05 45*"}),
     true, nullptr},
    // Patrik Rak's timing test, one test a run: the T-states of the timed instruction along a
    // paper line's 8-T-state groups. Contended NOP: 4 plus the ULA's wait; a NOP while I points at
    // contended memory too takes as long; an IN waits by the port's
    // address: high byte free and A0 = 0 (00FE, FFFE: 1 free T-state, then the ULA's 3), A0 = 1
    // (00FF, FFFF: never), high byte contended (7FFE: each of two accesses; 7FFF: each of four).
    {"prtiming contended NOP", "48", "prtiming.tap", 3000, "WAIT:400 0 ENTER", prtiming({"10  9  8  7  6  5  4  4"}), true, nullptr},
    {"prtiming snow NOP", "48", "prtiming.tap", 3000, "WAIT:400 1 ENTER", prtiming({"10  9  8  7  6  5  4  4"}), true, nullptr},
    {"prtiming IN 00FE", "48", "prtiming.tap", 3000, "WAIT:400 2 ENTER", prtiming({" 9  8  7  6  5  4  4 10"}), true, nullptr},
    {"prtiming IN 00FF", "48", "prtiming.tap", 3000, "WAIT:400 3 ENTER", prtiming({" 4  4  4  4  4  4  4  4"}), false, nullptr},
    {"prtiming IN 7FFE", "48", "prtiming.tap", 3000, "WAIT:400 4 ENTER", prtiming({"10  9  8  7  6  5  4 10"}), true, nullptr},
    {"prtiming IN 7FFF", "48", "prtiming.tap", 3000, "WAIT:400 5 ENTER", prtiming({"16 15 14 13 12 11 10 16"}), true, nullptr},
    {"prtiming IN FFFE", "48", "prtiming.tap", 3000, "WAIT:400 6 ENTER", prtiming({" 9  8  7  6  5  4  4 10"}), true, nullptr},
    {"prtiming IN FFFF", "48", "prtiming.tap", 3000, "WAIT:400 7 ENTER", prtiming({" 4  4  4  4  4  4  4  4"}), false, nullptr},
    // The 128K's first contended T-state is 14361.
    {"prtiming contended NOP 128K", "128", "prtiming.tap", 3000, "WAIT:400 0 ENTER",
     shows_rows({"14360     4 10  9  8  7  6  5  4*", "14368     4 10  9  8  7  6  5  4*"}), true, nullptr},
    // Every one of its tests, each timed in uncontended and contended memory.
    {"Timing_Tests-48k", "48", "Timing_Tests-48k_v1.0.sna", 8000, "WAIT:100 ENTER", shows_rows({"All Tests Complete 100% Pass*"}),
     true, "test 36 (IN A,(n), OUT (n),A, IN r,(C), OUT (C),r in contended memory) ends at R=54 where hardware gives R=49"},
    // Bars raced along the top border, then code whose internal T-states put a contended I on the
    // address bus runs through the paper, then the same bars along the bottom border.
    {"IR_Contention", "48", "IR_Contention.tap", 1500, "",
     [](const program_run& run) {
         const int top = first_change(run, 20), bottom = first_change(run, 290);
         return top == bottom ? std::string() : "bars at x " + std::to_string(top) + " on top, " + std::to_string(bottom) + " below";
     },
     true, "the bottom bars are drawn 16 pixels (8 T-states) early: the code between them waits 8 T-states less than on hardware"},
    // With refresh held on a few rows (R reloaded in a loop), upper memory decays on hardware.
    {"memoryrefresh", "48", "memoryrefresh.tap", 1500, "", shows_rows({"Esto es un ZX Spectrum 48K real*"}), false,
     "memory never decays here: the program tells an emulator by the rows the CPU leaves unrefreshed for seconds"},
    // RANDOMIZE USR 16384 runs its poked LD A,0x41: LD I,A; the picture then shows snow.
    {"snow_effect", "48", "snow_effect.tap", 400, "R ENTER WAIT:10 T CS+SS L 1 6 3 8 4 ENTER WAIT:20",
     [](const program_run& run) { return cells_unlike_memory(run) > 0 ? std::string() : std::string("no snow in the picture"); },
     false, "the ULA's snow (its fetch address mixed with the refresh address while I points at contended memory) is not drawn"},
};

static void PrintTo(const timing_program& p, std::ostream* os) { *os << p.name; }

class timing_programs : public testing::TestWithParam<timing_program> {};

TEST_P(timing_programs, give_the_hardware_results) {
    const timing_program& p = GetParam();
    const program_run run = run_timing_program(p.model, p.file, p.frames, p.press, true);
    ASSERT_EQ(run.rows.size(), 24u) << "screen dump";
    ASSERT_EQ(run.picture.size(), 384u * 304u) << "screenshot";
    const std::string differs = p.hardware(run);
    if (p.differs) {
        EXPECT_NE(differs, "") << p.name << " now matches hardware: its expected difference (" << p.differs << ") is gone";
        return;
    }
    EXPECT_EQ(differs, "") << p.name;
    if (p.needs_exact) {
        EXPECT_NE(p.hardware(run_timing_program(p.model, p.file, p.frames, p.press, false)), "") << p.name << " without exact timing";
    }
}

INSTANTIATE_TEST_SUITE_P(shared_media, timing_programs, testing::ValuesIn(programs),
                         [](const testing::TestParamInfo<timing_program>& info) {
                             std::string name;
                             for (const char* c = info.param.name; *c; c++) name += isalnum((unsigned char)*c) ? *c : '_';
                             return name;
                         });
