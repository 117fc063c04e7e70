// +3 floppy controller: commands sent through ports 0x2FFD/0x3FFD against DSK images built in code.
#include "cpu_io.h"
#include "disk_fixtures.h"
#include "machine/fdc.h"
#include "media/disk_images.h"
#include "media/disk_state.h"
#include "media/state.h"
#include <gtest/gtest.h>
#include <cstdio>
#include <set>

using namespace cpu_io;
using namespace disk_fixtures;

namespace {

// Writes each byte to the data register at 0x3FFD, command byte first and parameters after,
// without checking the main status register between bytes.
void send(std::initializer_list<uint8_t> bytes) {
    for (uint8_t b : bytes) outport(0x3FFD, b);
}

// The result phase, read while the main status register offers it.
std::vector<uint8_t> result() {
    // Collects bytes for as long as the main status register at 0x2FFD has request-for-master,
    // data-to-CPU and busy (0x80, 0x40, 0x10) all set; when the controller goes back to waiting
    // for a command the loop stops, so an empty vector means no result phase was offered.
    std::vector<uint8_t> bytes;
    while ((inport(0x2FFD) & 0xD0) == 0xD0) bytes.push_back(inport(0x3FFD));
    return bytes;
}

// Reads `count` bytes from the data register without checking the status, so the caller must know
// the controller is in its execution phase with that many bytes to give.
std::vector<uint8_t> read_data(int count) {
    std::vector<uint8_t> bytes;
    for (int i = 0; i < count; i++) bytes.push_back(inport(0x3FFD));
    return bytes;
}

// Seeks drive 0 to `cylinder`, then uses sense interrupt status to collect ST0 and the present
// cylinder. ST0 masked with 0xF8 must be exactly seek end (0x20): normal termination, no equipment
// check, drive ready.
void seek(int cylinder) {
    send({0x0F, 0x00, (uint8_t)cylinder});
    send({0x08});
    const std::vector<uint8_t> sense = result();
    ASSERT_EQ(sense.size(), 2u);
    ASSERT_EQ(sense[0] & 0xF8, 0x20);
}

// Read data of sector r (512 bytes) on the cylinder under the head, EOT = r.
void read_command(int cylinder, int r, uint8_t code = 0x46) {
    // Parameters: drive 0, C, H 0, R, N 2 (512 bytes), EOT equal to R, gap 0x2A, DTL 0xFF. Because
    // EOT equals R, a successful read ends after one sector with end of cylinder in ST1. 0x46 is
    // read data with the MFM bit set.
    send({code, 0x00, (uint8_t)cylinder, 0, (uint8_t)r, 2, (uint8_t)r, 0x2A, 0xFF});
}

// Side is always 0 because every fixture here is single-sided.
std::vector<uint8_t> expected_sector(int cylinder, int r) {
    std::vector<uint8_t> bytes;
    for (int i = 0; i < 512; i++) bytes.push_back(pattern(cylinder, 0, r, i));
    return bytes;
}

// Each test starts on a +3 (model 300) with a four-track image in drive 0. Turning the motor on
// through 0x1FFD bit 3 raises a status change, and sense interrupt clears it so that the first
// seek's sense returns that seek's own status.
struct plus3 : ::testing::Test {
    void SetUp() override {
        boot_model(300);
        const std::vector<uint8_t> image = extended_dsk(4, plus3_layout());
        ASSERT_EQ(dsk_load(image.data(), (int)image.size()), 0);
        outport(0x1FFD, 0x08);   // motor on
        send({0x08});            // the motor's status change
        result();
    }
};

}  // namespace

TEST_F(plus3, read_data_serves_the_sector_and_ends_at_end_of_cylinder) {
    seek(2);
    read_command(2, 5);
    // Before the first byte is ready, RQM is clear (0x50). The next read shows 0xF0: RQM and
    // execution mode are now set.
    EXPECT_EQ(inport(0x2FFD), 0x50);   // the first status read: data not ready yet
    EXPECT_EQ(inport(0x2FFD), 0xF0);
    EXPECT_EQ(read_data(512), expected_sector(2, 5));
    // ST0 0x40 (abnormal termination) together with ST1 0x80 (end of cylinder) is the normal end
    // of a one-sector read with EOT = R. R stays at 5.
    EXPECT_EQ(result(), (std::vector<uint8_t>{0x40, 0x80, 0x00, 2, 0, 5, 2}));
    EXPECT_EQ(inport(0x2FFD), 0x80);
}

TEST_F(plus3, command_errors_answer_through_the_status_registers) {
    seek(1);
    read_command(1, 12);   // no such sector
    // ST1 0x04 reports no data: sector 12 does not exist on a nine-sector track.
    EXPECT_EQ(result(), (std::vector<uint8_t>{0x40, 0x04, 0x00, 1, 0, 12, 2}));
    send({0xC6});          // multi-track bit: not in the table
    EXPECT_EQ(result(), std::vector<uint8_t>{0x80});
    send({0x08});          // nothing to report
    EXPECT_EQ(result(), std::vector<uint8_t>{0x80});
    outport(0x1FFD, 0x00); // motor off: not ready
    read_command(1, 3);
    // With the motor off, ST0 adds not ready (0x08) to abnormal termination.
    EXPECT_EQ(result(), (std::vector<uint8_t>{0x48, 0x00, 0x00, 1, 0, 3, 2}));
}

TEST_F(plus3, skip_bit_and_read_id_and_seek_limits) {
    seek(0);
    // 0x66 is read data with the skip (0x20) and MFM bits set.
    send({0x66, 0x00, 0, 0, 1, 2, 1, 0x2A, 0xFF});   // read data with SK
    EXPECT_EQ(read_data(512), expected_sector(0, 1));
    result();
    send({0x4A, 0x00});   // read ID: the sector after the one just read
    EXPECT_EQ(result(), (std::vector<uint8_t>{0x00, 0x00, 0x00, 0, 0, 2, 2}));
    send({0x0F, 0x00, 200});
    send({0x08});
    // A seek to 200 ends with the head at cylinder 101, not 200.
    EXPECT_EQ(result(), (std::vector<uint8_t>{0x20, 101}));
    send({0x04, 0x00});   // sense drive status: ready, two-sided bit clear on a writable disk
    EXPECT_EQ(result(), std::vector<uint8_t>{0x20});
}

TEST_F(plus3, write_then_read_back_marks_the_disk_altered) {
    seek(3);
    send({0x45, 0x00, 3, 0, 4, 2, 4, 0x2A, 0xFF});
    // The uint8_t cast wraps, so byte 256 is 0xFF again, and the read-back check below uses the
    // same cast.
    for (int i = 0; i < 512; i++) outport(0x3FFD, (uint8_t)(255 - i));
    EXPECT_EQ(result(), (std::vector<uint8_t>{0x40, 0x80, 0x00, 3, 0, 4, 2}));
    EXPECT_EQ(fdc_drives[0].altered, 1);
    read_command(3, 4);
    const std::vector<uint8_t> back = read_data(512);
    for (int i = 0; i < 512; i++) ASSERT_EQ(back[i], (uint8_t)(255 - i)) << i;
    result();
    read_command(3, 4, 0x4C);   // the sector is a normal one: read deleted meets a control mark
    read_data(512);
    // ST2 0x40 is control mark: read deleted data found a normal data mark.
    EXPECT_EQ(result()[2] & 0x40, 0x40);
}

TEST_F(plus3, format_fits_nine_sectors_of_512_but_not_ten) {
    seek(1);
    // Format parameters are drive 0, N 2, nine sectors, gap 0x2A and filler 0xE5. Each sector's ID
    // (C, H, R, N) is then supplied as four bytes. R runs from 0x41 to 0x49, and the last one is
    // what the result reports.
    send({0x4D, 0x00, 2, 9, 0x2A, 0xE5});
    for (int r = 1; r <= 9; r++) send({1, 0, (uint8_t)(0x40 + r), 2});
    EXPECT_EQ(result(), (std::vector<uint8_t>{0x00, 0x00, 0x00, 1, 0, 0x49, 2}));
    read_command(1, 0x43);
    EXPECT_EQ(read_data(512), std::vector<uint8_t>(512, 0xE5));
    result();
    send({0x4D, 0x00, 2, 10, 0x2A, 0xE5});
    for (int r = 1; r <= 10; r++) send({1, 0, (uint8_t)r, 2});
    result();
    send({0x4A, 0x00});   // unformatted: missing address mark
    // ST1 0x01, missing address mark: the ten-sector format left no readable IDs on the track.
    EXPECT_EQ(result()[1], 0x01);
}

TEST_F(plus3, scan_equal_is_satisfied_at_its_sector) {
    seek(0);
    // 0x51 is scan equal. The last parameter is STP 1, and the data supplied matches sector 2
    // exactly, so ST2 reports scan hit (0x08).
    send({0x51, 0x00, 0, 0, 2, 2, 2, 0x2A, 1});
    for (int i = 0; i < 512; i++) outport(0x3FFD, pattern(0, 0, 2, i));
    const std::vector<uint8_t> r = result();
    ASSERT_EQ(r.size(), 7u);
    EXPECT_EQ(r[2] & 0x08, 0x08);
}

TEST_F(plus3, an_abandoned_transfer_drains_and_reports_overrun) {
    seek(0);
    read_command(0, 1);
    read_data(100);
    // Advancing `ticks` alone makes the controller lose the remaining bytes. The result reports
    // abnormal termination and ST1 overrun (0x10).
    ticks += 512 * 500;   // the CPU looks away for longer than the sector takes
    const std::vector<uint8_t> r = result();
    ASSERT_EQ(r.size(), 7u);
    EXPECT_EQ(r[0] & 0xC0, 0x40);
    EXPECT_EQ(r[1] & 0x10, 0x10);
}

TEST(plus3_weak_sectors, stored_copies_and_the_repeat_aid_make_repeated_reads_differ) {
    boot_model(300);
    std::vector<dsk_sector> layout = plus3_layout();
    // extended_dsk adds the copy index to the last byte of each copy, so the three copies of R = 2
    // end in three different values.
    layout[1].stored = 3 * 512;                    // R = 2: three stored versions
    layout[2].st1 = 0x20, layout[2].st2 = 0x20;    // R = 3: a CRC error, one version
    const std::vector<uint8_t> image = extended_dsk(1, layout);
    ASSERT_EQ(dsk_load(image.data(), (int)image.size()), 0);
    outport(0x1FFD, 0x08);
    seek(0);
    auto last_byte = [](int r) {
        read_command(0, r);
        const uint8_t last = read_data(512)[511];
        result();
        return last;
    };
    std::set<uint8_t> versions;
    for (int i = 0; i < 3; i++) versions.insert(last_byte(2));
    EXPECT_EQ(versions.size(), 3u);
    const uint8_t stored = pattern(0, 0, 3, 511);
    // The first read returns the stored bytes. Later reads of a sector flagged with a CRC error
    // need to differ at least once in eight tries.
    EXPECT_EQ(last_byte(3), stored);   // first read: the stored data
    bool differed = false;
    for (int i = 0; i < 8; i++) differed |= last_byte(3) != stored;
    EXPECT_TRUE(differed);
}

TEST_F(plus3, quick_load_in_the_middle_of_a_read_resumes_the_transfer) {
    seek(2);
    read_command(2, 7);
    const std::vector<uint8_t> first = read_data(200);
    // Taken after 200 of 512 bytes. After quickload, the next 312 bytes and the result must match
    // those read the first time.
    quicksave(0);
    const std::vector<uint8_t> rest = read_data(312);
    const std::vector<uint8_t> done = result();
    quickload(0);
    EXPECT_EQ(read_data(312), rest);
    EXPECT_EQ(result(), done);
    std::vector<uint8_t> whole = first;
    whole.insert(whole.end(), rest.begin(), rest.end());
    EXPECT_EQ(whole, expected_sector(2, 7));
}

TEST_F(plus3, state_file_and_quick_slot_keep_what_was_written) {
    quicksave(1);
    seek(1);
    send({0x45, 0x00, 1, 0, 9, 2, 9, 0x2A, 0xFF});
    for (int i = 0; i < 512; i++) outport(0x3FFD, 0x5A);
    result();
    char* buffer = nullptr;
    size_t size = 0;
    // open_memstream and fmemopen are POSIX calls that let export_state and import_state work on a
    // memory buffer instead of a file.
    FILE* file = open_memstream(&buffer, &size);
    ASSERT_GT(export_state(file), 0);
    fclose(file);
    // Slot 1 was saved before the write, so the disk goes back to the pattern data. The imported
    // state file then brings back the 0x5A sector.
    quickload(1);   // before the write
    seek(1);
    read_command(1, 9);
    EXPECT_EQ(read_data(512), expected_sector(1, 9));
    result();
    file = fmemopen(buffer, size, "rb");
    ASSERT_EQ(import_state(file), 1);
    fclose(file);
    free(buffer);
    outport(0x1FFD, 0x08);
    seek(1);
    read_command(1, 9);
    EXPECT_EQ(read_data(512), std::vector<uint8_t>(512, 0x5A));
}

TEST(dsk_load, refuses_damaged_images_and_leaves_the_drive_empty) {
    boot_model(300);
    const std::vector<uint8_t> good = extended_dsk(2, plus3_layout());
    struct bad_case {
        const char* what;
        std::vector<uint8_t> image;
        int error;
    };
    std::vector<uint8_t> truncated(good.begin(), good.end() - 600);
    std::vector<uint8_t> no_signature = good;
    no_signature[0] = 'X';
    std::vector<uint8_t> three_sides = good;
    three_sides[0x31] = 3;
    std::vector<uint8_t> too_many = good;
    too_many[256 + 0x15] = 30;
    std::vector<uint8_t> no_tracks = good;
    no_tracks[0x30] = 0;
    std::vector<uint8_t> no_track_info = good;
    no_track_info[256] = 'X';
    const bad_case cases[] = {
        {"truncated", truncated, dsk_truncated},       {"header only", {good.begin(), good.begin() + 100}, dsk_truncated},
        {"no signature", no_signature, dsk_not_dsk},   {"three sides", three_sides, dsk_bad_sides},
        {"30 sectors", too_many, dsk_too_many_sectors}, {"no Track-Info", no_track_info, dsk_not_dsk},
        {"no tracks", no_tracks, dsk_not_dsk},
    };
    for (const bad_case& c : cases) {
        // Loading the good image first fills the drive, so the check on `tracks` shows that a
        // refused load leaves the drive empty rather than simply untouched.
        ASSERT_EQ(dsk_load(good.data(), (int)good.size()), 0);
        EXPECT_EQ(dsk_load(c.image.data(), (int)c.image.size()), c.error) << c.what;
        EXPECT_EQ(fdc_drives[0].disk.tracks, 0u) << c.what;
    }
    std::vector<uint8_t> sides_0x82 = good;   // EXTENDED: only the low bits count
    sides_0x82[0x31] = 0x82;
    // The track count drops to 1 so that the single side described still fits in the image's data.
    sides_0x82[0x30] = 1;
    EXPECT_EQ(dsk_load(sides_0x82.data(), (int)sides_0x82.size()), 0);
    EXPECT_EQ(fdc_drives[0].disk.sides, 1u);
}
