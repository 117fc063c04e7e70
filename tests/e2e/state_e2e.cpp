// Machine state across processes: N+M frames in one run equal N frames, a state file, and M
// frames in a fresh process.
#include "tests/e2e/e2e.h"
#include <gtest/gtest.h>

// The parts of a state file that do not depend on where inside a frame the run stopped:
// the port list (border, paging, AY registers, ULAplus) and the 256 KiB of RAM.
static std::vector<uint8_t> ports_and_ram(const std::vector<uint8_t>& sav) {
    size_t at = 2 + 2 + 2 + 2 + 16 + 6 + 2 + 12 + 8;  // header, model, flags, registers, pins
    auto word = [&](size_t i) { return i + 1 < sav.size() ? sav[i] << 8 | sav[i + 1] : -1; };
    size_t ports = at;
    while (word(at) > 0) at += 4;
    if (word(at) != 0) return {};
    std::vector<uint8_t> out(sav.begin() + ports, sav.begin() + at);
    at += 2 + 4 * (2 + 16384);  // end mark, ROM blocks
    if (sav.size() < at + 16 * (2 + 16384)) return {};
    out.insert(out.end(), sav.begin() + at, sav.begin() + at + 16 * (2 + 16384));
    return out;
}

TEST(state, a_run_continues_exactly_in_a_fresh_process) {
    struct { const char* model; std::string keys; } cases[] = {
        // BORDER 2: PAUSE 0 leaves the machine waiting on interrupts.
        {"48", "SS SS SS SS SS SS SS SS SS SS SS SS B 2 SS+Z M 0 ENTER"},
        // 128 BASIC: OUT 65533,8: OUT 49149,15: PAUSE 0 (AY volume register set).
        {"128", "SS SS SS SS SS SS SS SS SS SS SS SS CS+6 ENTER SS SS SS SS O U T SPACE 6 5 5 3 3 SS+N 8 SS+Z "
                "O U T SPACE 4 9 1 4 9 SS+N 1 5 SS+Z P A U S E SPACE 0 ENTER"},
    };
    for (auto& c : cases) {
        std::string dir = temp_folder();
        ASSERT_EQ(run_program({"--headless", "--model", c.model, "--frames", "700", "--press", c.keys,
                               "--save-state", dir + "/whole.sav", "--scr", dir + "/whole.scr"}), 0);
        ASSERT_EQ(run_program({"--headless", "--model", c.model, "--frames", "500", "--press", c.keys,
                               "--save-state", dir + "/half.sav"}), 0);
        ASSERT_EQ(run_program({"--headless", "--model", c.model, "--frames", "200", "--load-state", dir + "/half.sav",
                               "--save-state", dir + "/resumed.sav", "--scr", dir + "/resumed.scr"}), 0);
        std::vector<uint8_t> whole = ports_and_ram(read_bytes(dir + "/whole.sav"));
        ASSERT_FALSE(whole.empty()) << c.model;
        EXPECT_TRUE(whole == ports_and_ram(read_bytes(dir + "/resumed.sav"))) << c.model;
        EXPECT_TRUE(read_bytes(dir + "/whole.scr") == read_bytes(dir + "/resumed.scr")) << c.model;
        EXPECT_NE(ports_and_ram(read_bytes(dir + "/half.sav")), whole) << "the second part changes RAM (FRAMES)";
    }
    EXPECT_EQ(run_program({"--headless", "--frames", "1", "--load-state", "/nonexistent.sav"}), 2);
}

// A file that cannot be written or read is named, with the reason, and the run fails.
TEST(state, unwritable_and_unreadable_files_are_named_with_the_reason) {
    const std::string dir = temp_folder();
    const std::string missing = dir + "/no-such-folder";
    const std::string not_a_state = dir + "/text.sav";
    FILE* f = fopen(not_a_state.c_str(), "w");
    ASSERT_TRUE(f);
    fputs("not a machine\n", f);
    fclose(f);
    struct failing_run {
        std::vector<std::string> args;
        std::string said;
    } runs[] = {
        {{"--save-state", missing + "/out.sav"}, "cannot write the state file " + missing + "/out.sav: No such file or directory"},
        {{"--scr", missing + "/out.scr"}, "cannot write the screen dump " + missing + "/out.scr: No such file or directory"},
        {{"--wav", missing + "/out.wav"}, "cannot write the sound file " + missing + "/out.wav: No such file or directory"},
        {{"--screenshot", missing + "/out.png"}, "cannot write the screenshot " + missing + "/out.png"},
        {{"--load-state", missing + "/in.sav"}, "cannot load the state file " + missing + "/in.sav: No such file or directory"},
        {{"--load-state", not_a_state}, "cannot load the state file " + not_a_state + ": not a state file"},
    };
    for (const failing_run& r : runs) {
        std::vector<std::string> args = {"--headless", "--frames", "1"};
        args.insert(args.end(), r.args.begin(), r.args.end());
        std::string err;
        EXPECT_EQ(run_program(args, &err), 2) << r.args[0];
        EXPECT_NE(err.find(r.said), std::string::npos) << r.args[0] << " said: " << err;
    }
}
