/*
 * Tests how extra data appended to a program image is split into payloads at marker byte strings.
 * marker() fetches the marker bytes from payload_marker, and payloads() asks payload_find for
 * payload 0, 1, 2 and so on until it returns null, collecting each one's bytes. The case table
 * pins the split rules: the byte before a marker is dropped, the last payload runs to the end, an
 * empty payload ends the list, and a cut-off marker is ordinary data. payload_offset gives the
 * length of the program part ahead of the first marker.
 */
#include "frontend/player.h"
#include <gtest/gtest.h>
#include <string>
#include <vector>

static std::string marker() {
    // The marker is exactly payload_marker_size bytes with no terminator, so the string is built
    // with an explicit length.
    char m[payload_marker_size];
    payload_marker(m);
    return std::string(m, payload_marker_size);
}

static std::vector<std::string> payloads(const std::string& image) {
    std::vector<std::string> found;
    int length = 0;
    // The loop stops at the first null from payload_find, so payloads after an empty one are never
    // collected.
    for (int i = 0; const char* p = payload_find(image.data(), (int)image.size(), i, &length); i++)
        found.emplace_back(p, (size_t)length);
    return found;
}

TEST(player, payloads_run_to_one_byte_before_the_next_marker_and_the_last_to_the_end) {
    const std::string m = marker(), program = "\x7f" "ELF program bytes";
    struct { const char* name; std::string image; std::vector<std::string> expected; } cases[] = {
        {"no payload", program, {}},
        {"one game", program + m + "game", {"game"}},
        {"catalogue then game", program + m + "cat\n" + m + "game", {"cat", "game"}},
        {"no separator loses the byte before the marker", program + m + "cat" + m + "game", {"ca", "game"}},
        {"doubled marker: an empty payload ends the list", program + m + m + "game", {}},
        {"empty payload after a game", program + m + "game\n" + m + m + "more", {"game"}},
        {"marker alone at the end", program + m, {}},
        {"truncated marker is no marker", program + m.substr(0, 10) + "game", {}},
        {"truncated marker inside a payload", program + m + "game" + m.substr(0, 15), {"game" + m.substr(0, 15)}},
        {"image shorter than a marker", "ab", {}},
    };
    for (const auto& c : cases) EXPECT_EQ(payloads(c.image), c.expected) << c.name;
}

TEST(player, the_program_part_ends_at_the_first_marker) {
    const std::string m = marker(), program = "program";
    // With no marker in the image, the program part is the whole image.
    EXPECT_EQ(payload_offset(program.data(), (int)program.size()), (int)program.size());
    const std::string player = program + m + "game\n" + m + "more";
    EXPECT_EQ(payload_offset(player.data(), (int)player.size()), (int)program.size());
}
