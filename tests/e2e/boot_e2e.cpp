// Every model boots headless to its ROM's start screen.
#include "tests/e2e/e2e.h"
#include <gtest/gtest.h>

struct boot_case {
    const char* model;
    std::vector<const char*> texts;  // texts the start screen shows
};

static const boot_case boot_cases[] = {
    {"16", {"1982 Sinclair Research Ltd"}},
    {"48", {"1982 Sinclair Research Ltd"}},
    {"128", {"Tape Loader", "128 BASIC", "Calculator", "48 BASIC", "Tape Tester"}},
    {"plus2", {"Tape Loader", "128 BASIC", "Calculator", "48 BASIC", "Amstrad"}},
    {"plus2a", {"Loader", "+3 BASIC", "Calculator", "48 BASIC"}},
    {"plus3", {"Loader", "+3 BASIC", "Calculator", "48 BASIC"}},
    {"pentagon", {"TR-DOS", "128 BASIC", "48 BASIC"}},
};

class boot_screen : public testing::TestWithParam<boot_case> {};

TEST_P(boot_screen, shows_the_rom_start_screen) {
    const boot_case& c = GetParam();
    std::string dir = temp_folder(), scr = dir + "/boot.scr";
    ASSERT_EQ(run_program({"--headless", "--model", c.model, "--frames", "200", "--scr", scr}), 0);
    std::vector<uint8_t> bytes = read_bytes(scr);
    ASSERT_EQ(bytes.size(), 6912u);
    std::string text = screen_text_joined(bytes);
    for (const char* expected : c.texts) EXPECT_NE(text.find(expected), std::string::npos) << expected << " not in\n" << text;
}

INSTANTIATE_TEST_SUITE_P(models, boot_screen, testing::ValuesIn(boot_cases),
                         [](const auto& info) { return std::string(info.param.model); });

TEST(headless, rejects_bad_usage_and_reports_unloadable_files) {
    EXPECT_EQ(run_program({"--headless", "--model", "99"}), 1);
    EXPECT_EQ(run_program({"--headless", "--frames", "x"}), 1);
    std::string err;
    EXPECT_EQ(run_program({"--headless", "--frames", "2", "/nonexistent/file.xyz"}, &err), 2);
    EXPECT_NE(err.find("cannot open '/nonexistent/file.xyz' file"), std::string::npos) << err;
}

// Keys typed with --press reach BASIC from a fresh boot: typing waits for the ROM's first keyboard
// scan, so nothing needs padding. PRINT 2+2 shows 4 on the 48K and through the 128K's menu, also
// after a wait inside the key list.
TEST(headless, typed_keys_reach_basic) {
    struct { const char* model; const char* keys; const char* frames; } cases[] = {
        {"48", "P 2 SS+K 2 ENTER", "200"},
        {"48", "WAIT:50 P 2 SS+K 2 ENTER", "250"},
        {"128", "CS+6 ENTER P R I N T SPACE 2 SS+K 2 ENTER", "400"},
    };
    for (auto& c : cases) {
        std::string scr = temp_folder() + "/press.scr";
        ASSERT_EQ(run_program({"--headless", "--model", c.model, "--frames", c.frames, "--press", c.keys, "--scr", scr}), 0);
        std::vector<std::string> rows = screen_text(read_bytes(scr));
        ASSERT_EQ(rows.size(), 24u);
        EXPECT_EQ(rows[c.model[0] == '4' ? 0 : 1].substr(0, 2), "4 ") << c.model << "\n" << screen_text_joined(read_bytes(scr));
    }
    EXPECT_EQ(run_program({"--headless", "--press", "P FOO"}), 1);
}
