// The two deliverables built from one tree, and the player executables the program makes.
#include "tests/e2e/e2e.h"
#include <gtest/gtest.h>
#include <string>

// What a program prints on standard output for a one-frame headless run.
static std::string banner(const std::string& exe) {
    std::string out = temp_folder() + "/banner.txt";
    pid_t pid = start_program({exe, "--headless", "--frames", "1"}, out.c_str());
    if (pid <= 0 || finish_program(pid) != 0) return {};
    std::vector<uint8_t> bytes = read_bytes(out);
    return std::string(bytes.begin(), bytes.end());
}

TEST(deliverables, each_banner_names_its_own_release) {
    // The fourth banner line ends in bold black with the version.
    const std::string current = banner(ORVANTIC_EXE), earlier = banner(ORVANTIC_EXE_102);
    EXPECT_NE(current.find("emulator\x1b[30;1m v1.03 wip\n"), std::string::npos) << current;
    EXPECT_NE(earlier.find("emulator\x1b[30;1m v1.02\n"), std::string::npos) << earlier;
    EXPECT_EQ(earlier.find("1.03"), std::string::npos) << earlier;
}
