// RZX reader: block walk, frames and repeats, compression, and malformed recordings.
#include "kits/rzx/rzx.h"
#include "tests/kits/rzx_builder.h"
#include <gtest/gtest.h>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

// What the callbacks saw, in order.
std::vector<std::string> events;
// The snapshot bytes are copied here inside the callback, so tests can compare them after playback
// has moved on.
std::vector<uint8_t> last_snapshot;

// The callback given to rzx_init turns creator, snapshot and input-block messages into text in
// `events`. It ignores any other message and always returns 0.
int record(int message, void* data) {
    if (message == RZXMSG_CREATOR) {
        const rzx_creator* c = (const rzx_creator*)data;
        events.push_back(std::string("creator ") + c->name + " " + std::to_string(c->ver_major) + "." + std::to_string(c->ver_minor));
    } else if (message == RZXMSG_LOADSNAP) {
        const rzx_snapshot* s = (const rzx_snapshot*)data;
        last_snapshot.assign(s->data, s->data + s->length);
        events.push_back(std::string("snapshot ") + s->extension + " " + std::to_string(s->length));
    } else if (message == RZXMSG_IRBNOTIFY) {
        const rzx_input_block* b = (const rzx_input_block*)data;
        events.push_back("input " + std::to_string(b->frames) + " @" + std::to_string(b->tstates));
    }
    return 0;
}

// This clears `events` but not `last_snapshot`, so a recording without a snapshot keeps the
// previous test's bytes.
int start(const std::vector<uint8_t>& file) {
    events.clear();
    rzx_init(nullptr, record);
    return rzx_playback(file.data(), (int)file.size());
}

// The current frame is read from the global `rzx` state: `count` bytes starting at `values`.
std::vector<uint8_t> frame_values() { return std::vector<uint8_t>(rzx.values, rzx.values + rzx.count); }

// A missing file reads as an empty vector, which the tests check for before using it.
std::vector<uint8_t> read_shared(const char* name) {
    std::ifstream in(std::string(ORVANTIC_SHARED) + "/media/" + name, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

}  // namespace

// Frame two repeats through IN count 0xFFFF and frame three through IN count 0; both should give
// back frame one's {1, 2, 3}. Block 0x20 is unknown and is skipped without an event. The whole run
// is done once stored and once deflated.
TEST(rzx_reader, plays_frames_in_order_and_repeats_on_0xffff_and_0) {
    const std::vector<rzx_test_frame> frames = {
        {100, {1, 2, 3}}, {200, {}, 1}, {300, {}}, {400, {9}},
    };
    for (bool compressed : {false, true}) {
        SCOPED_TRACE(compressed ? "compressed" : "stored");
        rzx_builder file;
        file.creator("Tester", 2, 7).block(0x20, {1, 2, 3}).input(frames, compressed, 555);
        ASSERT_EQ(start(file.bytes), RZX_OK);
        EXPECT_EQ(events, (std::vector<std::string>{"creator Tester 2.7", "input 4 @555"}));
        EXPECT_EQ(rzx.mode, RZX_PLAYBACK);
        struct { uint16_t fetches; std::vector<uint8_t> values; } expected[] = {
            {100, {1, 2, 3}}, {200, {1, 2, 3}}, {300, {1, 2, 3}}, {400, {9}},
        };
        for (auto& e : expected) {
            // Index is set to a nonzero value before each update so the check below shows that the
            // update resets it.
            rzx.index = 2;
            uint16_t icount = 0;
            ASSERT_EQ(rzx_update(&icount), RZX_OK);
            EXPECT_EQ(icount, e.fetches);
            EXPECT_EQ(frame_values(), e.values);
            EXPECT_EQ(rzx.index, 0) << "every frame starts at its first byte";
        }
        // After the fourth frame the reader reports FINISHED once, drops to IDLE, and then refuses
        // further updates.
        uint16_t icount = 0;
        EXPECT_EQ(rzx_update(&icount), RZX_FINISHED);
        EXPECT_EQ(rzx.mode, RZX_IDLE);
        EXPECT_EQ(rzx_update(&icount), RZX_INVALID) << "nothing plays any more";
    }
}

TEST(rzx_reader, snapshots_between_input_blocks_are_handed_over_in_turn) {
    // The pattern (i * 7, kept to a byte) makes any misplaced byte in the inflated snapshot show
    // up in the comparison.
    std::vector<uint8_t> snapshot(5000);
    for (size_t i = 0; i < snapshot.size(); i++) snapshot[i] = (uint8_t)(i * 7);
    rzx_builder file;
    file.snapshot("Z80", snapshot, true)
        .input({{10, {0xAA}}}, false)
        .block(0x42, {9, 9, 9})   // a block of a later version
        .snapshot("SNA", {1, 2, 3}, false)
        .input({{}, {20, {0xBB}}}, true)
        .input({}, false)
        .input({{30, {0xCC}}}, false);
    ASSERT_EQ(start(file.bytes), RZX_OK);
    // Only the snapshot before the first input block has been handed over by start. The SNA
    // snapshot comes later, as the events show.
    EXPECT_EQ(last_snapshot, snapshot);
    uint16_t icount;
    std::vector<uint8_t> played;
    while (rzx_update(&icount) == RZX_OK) played.insert(played.end(), rzx.values, rzx.values + rzx.count);
    // The second input block opens with an IN count of 0, so it replays 0xAA from the previous
    // block. The block with no frames gives an event but plays nothing.
    EXPECT_EQ(played, (std::vector<uint8_t>{0xAA, 0xAA, 0xBB, 0xCC})) << "an empty first frame repeats the last block's bytes";
    EXPECT_EQ(events, (std::vector<std::string>{"snapshot Z80 5000", "input 1 @0", "snapshot SNA 3", "input 2 @0",
                                                "input 0 @0", "input 1 @0"}));
}

TEST(rzx_reader, refuses_what_it_cannot_play) {
    struct refusal {
        const char* what;
        std::vector<uint8_t> file;
        int status;
    };
    rzx_builder no_input, short_block, encrypted, external, bad_stream;
    no_input.creator("X", 1, 0);
    // A block 0x10 whose length field says 4, less than the 5 bytes of its own id and length.
    short_block.bytes.insert(short_block.bytes.end(), {0x10, 4, 0, 0, 0});
    // The flags argument 1 sets the lowest flag bit of the input block; the reader must refuse
    // this with UNSUPPORTED.
    encrypted.input({{1, {1}}}, false, 0, 1);
    // The snapshot's flag word has its lowest bit set and no data follows the extension.
    external.block(0x30, {1, 0, 0, 0, 'Z', '8', '0', 0, 0, 0, 0, 0});
    // The compressed flag is set with a length of 16, but the stream after it cannot inflate to
    // those bytes.
    bad_stream.block(0x30, {2, 0, 0, 0, 'Z', '8', '0', 0, 16, 0, 0, 0, 0x78, 0x9C, 0xFF, 0xFF, 0xFF});
    const refusal cases[] = {
        {"not a recording", {'R', 'Z', 'Y', '!', 0, 13, 0, 0, 0, 0}, RZX_INVALID},
        {"header cut short", {'R', 'Z', 'X', '!', 0}, RZX_INVALID},
        {"no input block", no_input.bytes, RZX_NOTFOUND},
        {"block shorter than its header", short_block.bytes, RZX_INVALID},
        {"encrypted input", encrypted.bytes, RZX_UNSUPPORTED},
        {"snapshot kept outside the file", external.bytes, RZX_UNSUPPORTED},
        {"damaged compressed snapshot", bad_stream.bytes, RZX_INVALID},
    };
    for (const refusal& c : cases) {
        EXPECT_EQ(start(c.file), c.status) << c.what;
        // Whatever the reason for refusing, the reader is left IDLE rather than half started.
        EXPECT_EQ(rzx.mode, RZX_IDLE) << c.what;
    }
    EXPECT_EQ(rzx_playback(nullptr, 100), RZX_INVALID);
}

// An input block whose stream inflates to 80 MiB of empty frames: playback takes frames as it
// goes and stops, as out of memory, once the block has given 64 MiB.
TEST(rzx_reader, an_input_block_stops_at_64_mib_of_frames) {
    std::vector<uint8_t> stream(1 << 20);
    z_stream z{};
    ASSERT_EQ(deflateInit(&z, 9), Z_OK);
    std::vector<uint8_t> deflated, zeros(1 << 20);
    // Eighty 1 MiB chunks of zeros are fed to one stream, with Z_FINISH only on the last. The
    // inner loop drains the output again whenever it filled the buffer completely.
    for (int mib = 0; mib < 80; mib++) {
        z.next_in = zeros.data();
        z.avail_in = (uInt)zeros.size();
        const int flush = mib == 79 ? Z_FINISH : Z_NO_FLUSH;
        do {
            z.next_out = stream.data();
            z.avail_out = (uInt)stream.size();
            deflate(&z, flush);
            deflated.insert(deflated.end(), stream.data(), stream.data() + stream.size() - z.avail_out);
        } while (z.avail_out == 0);
    }
    deflateEnd(&z);
    // The zero after the frame count is the reserved byte that the builder also writes. The frame
    // count 0xFFFFFFFF means the count never ends playback before memory does.
    std::vector<uint8_t> body = {0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0, 0, 2, 0, 0, 0};  // frames, T-states, compressed
    body.insert(body.end(), deflated.begin(), deflated.end());
    rzx_builder file;
    file.block(0x80, body);
    ASSERT_EQ(start(file.bytes), RZX_OK);
    uint32_t played = 0;
    uint16_t icount;
    int status;
    while ((status = rzx_update(&icount)) == RZX_OK) played++;
    EXPECT_EQ(status, RZX_NOMEMORY);
    // Each empty frame takes 4 bytes, so 64 MiB gives at least 16,777,216 frames, and 80 MiB could
    // not give 20,971,520.
    EXPECT_GE(played, (64u << 20) / 4);
    EXPECT_LT(played, (80u << 20) / 4);
}

TEST(rzx_reader, a_cut_recording_plays_up_to_the_cut) {
    rzx_builder file;
    file.input({{1, {1, 2}}, {2, {3, 4, 5, 6}}}, false);
    // Cutting two bytes leaves the second frame with 2 of its 4 values. The reader only fails when
    // it reaches that frame, after the first has played.
    file.bytes.resize(file.bytes.size() - 2);   // the block claims more than the file holds
    ASSERT_EQ(start(file.bytes), RZX_OK);
    uint16_t icount;
    EXPECT_EQ(rzx_update(&icount), RZX_OK);
    EXPECT_EQ(frame_values(), (std::vector<uint8_t>{1, 2}));
    EXPECT_EQ(rzx_update(&icount), RZX_INVALID);
    EXPECT_EQ(rzx.mode, RZX_IDLE);
}

TEST(rzx_reader, shared_recordings) {
    // This shared recording is expected to hold a deflated .z80 snapshot and 400 frames of 3000
    // fetches and 1000 IN values each.
    const std::vector<uint8_t> border_loop = read_shared("synthetic/rzx/border_loop.rzx");
    ASSERT_FALSE(border_loop.empty());
    ASSERT_EQ(start(border_loop), RZX_OK);
    EXPECT_EQ(last_snapshot, read_shared("synthetic/rzx/border_loop.z80")) << "the embedded snapshot, inflated";
    int frames = 0, status;
    uint16_t icount;
    while ((status = rzx_update(&icount)) == RZX_OK) {
        frames++;
        EXPECT_EQ(icount, 3000);
        EXPECT_EQ(rzx.count, 1000);
    }
    EXPECT_EQ(frames, 400);
    EXPECT_EQ(status, RZX_FINISHED);

    // Its last frame promises two bytes and holds one.
    ASSERT_EQ(start(read_shared("libspectrum-tests/invalid-repeat-frame.rzx")), RZX_OK);
    EXPECT_EQ(rzx_update(&icount), RZX_OK);
    EXPECT_EQ(frame_values(), (std::vector<uint8_t>{1, 2, 3, 4, 5, 6, 7}));
    // The second frame repeats the first's seven values; the damaged frame after it ends playback
    // with INVALID.
    EXPECT_EQ(rzx_update(&icount), RZX_OK);
    EXPECT_EQ(frame_values(), (std::vector<uint8_t>{1, 2, 3, 4, 5, 6, 7}));
    EXPECT_EQ(rzx_update(&icount), RZX_INVALID);
}
