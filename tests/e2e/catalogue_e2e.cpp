// The catalogue appended to the program: a real one loads without a word, one that only claims
// to be the catalogue is told and the program still runs (not as a player of that payload).
#include "tests/e2e/e2e.h"
#include "frontend/player.h"
#include "tests/library/catalogue_fixture.h"
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>

namespace {

// A copy of the program with the payload appended after its marker. The marker is made at run time:
// held as a constant, it would make this test program a player too (the window test runs the loop in it).
std::string program_with_payload(const std::string& folder, const std::string& payload) {
    std::string exe = folder + "/orvantic";
    std::filesystem::copy_file(ORVANTIC_EXE, exe);
    char marker[payload_marker_size];
    payload_marker(marker);
    std::ofstream(exe, std::ios::binary | std::ios::app) << std::string(marker, payload_marker_size) << payload;
    return exe;
}

TEST(catalogue_e2e, an_appended_catalogue_loads_and_an_impostor_is_told) {
    std::string good = catalogue_gzip("1|1984|Payload Game||P|A-,ZX-Spectrum 48K|1|1Arcade|\n");
    std::string impostor = good.substr(0, 22) + std::string(64, 'x');  // the header only
    struct {
        const char* name;
        std::string payload;
        bool told;
    } cases[] = {{"catalogue", good, false}, {"impostor", impostor, true}};
    for (const auto& c : cases) {
        std::string folder = temp_folder();
        std::string err;
        EXPECT_EQ(run_program_at(program_with_payload(folder, c.payload), {"--headless", "--frames", "5"}, &err), 0) << c.name;
        EXPECT_EQ(err.find("cannot uncompress .db file") != std::string::npos, c.told) << c.name << ": " << err;
        std::filesystem::remove_all(folder);
    }
}

}  // namespace
