// Disks as a user meets them: what a program writes to a disk is still there after the program
// exits and starts again from its state file, the user's file untouched; damaged images of every
// format are refused with a message and the program goes on.
#include "tests/e2e/e2e.h"
#include <gtest/gtest.h>
#include <cstdio>
#include <string>
#include <vector>

static const std::string media_folder = std::string(ORVANTIC_SHARED) + "/media/";

static void write_file(const std::string& path, const std::vector<uint8_t>& bytes) {
    FILE* f = fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    fwrite(bytes.data(), 1, bytes.size(), f);
    fclose(f);
}

// TR-DOS saves a program onto the disk; the next run, started from the state file, lists it.
TEST(disk_persistence, a_file_saved_on_a_disk_survives_exit_and_start) {
    const std::string dir = temp_folder();
    const std::string disk = dir + "/kpacku.trd", state = dir + "/kpacku.sav", scr = dir + "/list.scr";
    const std::vector<uint8_t> original = read_bytes(media_folder + "disk/trdos/Kpacku_deluxe.trd");
    write_file(disk, original);
    // TR-DOS lists the catalogue first; the leading CAPS SHIFT presses wait for its prompt.
    std::string err;
    ASSERT_EQ(run_program({"--headless", "--frames", "300", "--press", "CS CS CS CS CS CS CS CS CS CS S SS+P Z Z SS+P ENTER",
                           "--save-state", state, disk}, &err), 0) << err;
    ASSERT_EQ(run_program({"--headless", "--frames", "200", "--load-state", state, "--press", "K ENTER", "--scr", scr}, &err), 0)
        << err;
    const std::string text = screen_text_joined(read_bytes(scr));
    EXPECT_NE(text.find("zz      <B>"), std::string::npos) << text;
    EXPECT_NE(text.find("4 File(s)"), std::string::npos) << text;
    EXPECT_TRUE(read_bytes(disk) == original) << "the user's file was written to";
}

static std::vector<uint8_t> noise(size_t length, const char* start = "") {
    std::vector<uint8_t> bytes(length);
    uint32_t x = 12345;
    for (uint8_t& b : bytes) b = (uint8_t)((x = x * 1103515245u + 12345u) >> 16);
    for (size_t i = 0; start[i]; i++) bytes[i] = (uint8_t)start[i];
    return bytes;
}

TEST(disk_bad_input, damaged_images_of_every_format_are_refused_with_a_message) {
    const std::string dir = temp_folder();
    const std::vector<uint8_t> dsk = read_bytes(media_folder + "disk/plus3/testdsk.dsk");
    const std::vector<uint8_t> fdi = read_bytes(media_folder + "synthetic/disk/int_skip.fdi");
    struct bad_case {
        const char* name;
        std::vector<uint8_t> bytes;
    } const cases[] = {
        {"truncated.dsk", {dsk.begin(), dsk.begin() + 5000}},
        {"random.dsk", noise(100000, "EXTENDED")},
        {"random_standard.dsk", noise(4000, "MV - CPC")},
        {"oversized.trd", noise(655360 + 4096)},
        {"truncated.trd", noise(1000)},
        {"random.scl", noise(50000)},
        {"truncated.scl", {'S', 'I', 'N', 'C', 'L', 'A', 'I', 'R', 5, 'a'}},
        {"random.fdi", noise(70000)},
        {"truncated.fdi", {fdi.begin(), fdi.begin() + 2000}},
        {"odd.mgt", noise(123457)},
        {"oversized.img", noise(819200 + 512)},
        {"short.$b", noise(12)},
        {"overlong.$c", noise(3000, "xxxxxxxxCxxxxx\xC8")},   // 200 sectors said, 12 there
        {"empty.trd", {}},
    };
    for (const bad_case& c : cases) {
        const std::string path = dir + "/" + c.name;
        write_file(path, c.bytes);
        std::string err;
        EXPECT_EQ(run_program({"--headless", "--frames", "5", path}, &err), 2) << c.name << ": " << err;
        EXPECT_NE(err.find("disk not loaded"), std::string::npos) << c.name << ": " << err;
        remove(path.c_str());
    }
}
