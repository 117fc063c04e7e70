// Beta 128: the WD1793 and the system register driven through the Pentagon's ports while the
// TR-DOS ROM is paged in, over disks built in code.
#include "cpu_io.h"
#include "disk_fixtures.h"
#include "machine/wd1793.h"
#include "media/disk_images.h"
#include "media/state.h"
#include <gtest/gtest.h>
#include <cstdio>

using namespace cpu_io;
using namespace disk_fixtures;

namespace {

// The Beta 128 ports: the WD1793 command/status, track, sector and data registers, and the
// interface's system register.
constexpr uint16_t command_port = 0x1F, track_port = 0x3F, sector_port = 0x5F, data_port = 0x7F, system_port = 0xFF;

std::vector<uint8_t> read_bytes(int count) {
    std::vector<uint8_t> bytes;
    for (int i = 0; i < count; i++) bytes.push_back(inport(data_port));
    return bytes;
}

struct beta128 : ::testing::Test {
    void SetUp() override {
        boot_model(128, 1);
        // Pointing bank 0 at the TR-DOS ROM stands for paging it in; the interface's ports answer
        // only then.
        MEMr[0] = rom + 0x8000;   // TR-DOS paged in: the interface answers
        const std::vector<uint8_t> image = trd();
        ASSERT_EQ(trdos_load(0, image.data(), (int)image.size(), trdos_trd, nullptr), trdos_trd);
        outport(system_port, 0x3C);   // drive A, side 0, controller running
    }
    void TearDown() override { ZX_PENTAGON = 0; }
};

// Logical track 2 * cylinder + side, sector r: the fixture's bytes.
std::vector<uint8_t> expected(int cylinder, int side, int r, int sectors = 1) {
    std::vector<uint8_t> bytes;
    for (int s = 0; s < sectors; s++)
        for (int i = 0; i < 256; i++) bytes.push_back(pattern(cylinder, side, r + s, i));
    return bytes;
}

// WD1793 Seek: the target cylinder goes into the data register first, then command 0x18 moves the
// head and the track register to it.
void seek(int cylinder) {
    outport(data_port, (uint8_t)cylinder);
    outport(command_port, 0x18);
}

}  // namespace

TEST_F(beta128, read_sector_serves_the_sector_under_the_head) {
    seek(5);
    // On the system port, 0x80 is the controller's interrupt request and 0x40 its data request.
    // Status bits 0x03 are busy and data request.
    EXPECT_EQ(inport(system_port), 0x80);   // the seek is done
    outport(sector_port, 3);
    outport(command_port, 0x80);
    EXPECT_EQ(inport(system_port), 0x40);   // data request
    EXPECT_EQ(inport(command_port) & 0x03, 0x03);
    EXPECT_EQ(read_bytes(256), expected(5, 0, 3));
    EXPECT_EQ(inport(system_port), 0x80);
    EXPECT_EQ(inport(command_port) & 0x03, 0x00);
    // 0x2C differs from 0x3C only in bit 4, the side; the track and sector registers still hold 5
    // and 3.
    outport(system_port, 0x2C);             // side 1
    outport(command_port, 0x80);
    EXPECT_EQ(read_bytes(256), expected(5, 1, 3));
}

TEST_F(beta128, multi_sector_read_runs_to_the_end_of_the_track) {
    seek(1);
    outport(sector_port, 5);
    outport(command_port, 0x90);
    EXPECT_EQ(read_bytes(12 * 256), expected(1, 0, 5, 12));
    // The read from sector 5 stops after sector 16, the last on the track, leaving 16 in the
    // sector register.
    EXPECT_EQ(inport(sector_port), 16);
}

TEST_F(beta128, write_then_read_back) {
    seek(7);
    outport(sector_port, 9);
    outport(command_port, 0xA0);
    for (int i = 0; i < 256; i++) outport(data_port, (uint8_t)(i ^ 0xA5));
    EXPECT_EQ(inport(system_port), 0x80);
    outport(command_port, 0x80);
    const std::vector<uint8_t> back = read_bytes(256);
    for (int i = 0; i < 256; i++) ASSERT_EQ(back[i], (uint8_t)(i ^ 0xA5));
}

TEST_F(beta128, missing_sectors_and_stalled_transfers_are_reported) {
    seek(3);
    // The fixture's tracks hold sectors 1 to 16, so a request for 17 ends in record not found.
    outport(sector_port, 17);
    outport(command_port, 0x80);
    EXPECT_EQ(inport(command_port) & 0x10, 0x10);   // record not found
    outport(sector_port, 1);
    outport(command_port, 0x80);
    read_bytes(10);
    uint8_t last = 0;
    // After 10 bytes the data register is left unread. With the system port polled instead, the
    // controller gives the transfer up, ending with an interrupt request and lost data.
    for (int i = 0; i < 255; i++) last = inport(system_port);
    EXPECT_EQ(last, 0x80);
    EXPECT_EQ(inport(command_port) & 0x04, 0x04);   // lost data
}

TEST_F(beta128, type_one_commands_step_the_head_and_toggle_the_index_bit) {
    outport(command_port, 0x08);   // restore with verify
    EXPECT_EQ(inport(command_port), 0x26);
    // The index bit changes between two status reads. Which operand is read first does not matter,
    // only that the two differ.
    EXPECT_NE(inport(command_port) & 0x02, inport(command_port) & 0x02);
    outport(command_port, 0x58);   // step in, track register follows
    outport(command_port, 0x58);
    EXPECT_EQ(inport(track_port), 2);
    outport(command_port, 0x78);   // step out
    EXPECT_EQ(inport(track_port), 1);
    outport(command_port, 0xC0);   // read address: the first ID on this cylinder
    const std::vector<uint8_t> id = read_bytes(6);
    // The ID field reads cylinder 1, sector 1 and size code 1, which means 256-byte sectors;
    // id[1], the side, is not checked.
    EXPECT_EQ(id[0], 1);
    EXPECT_EQ(id[2], 1);
    EXPECT_EQ(id[3], 1);
}

TEST_F(beta128, system_register_resets_the_controller_on_a_rising_bit_2) {
    outport(track_port, 9);
    // SetUp already wrote 0x3C, so this write is no rising edge, and the falling 0x38 that follows
    // resets nothing either.
    outport(system_port, 0x3C);
    outport(system_port, 0x38);
    EXPECT_EQ(inport(track_port), 9);
    outport(system_port, 0x3C);
    EXPECT_EQ(inport(track_port), 0);
    EXPECT_EQ(fdd[0].format, trdos_trd);   // the disk stays
}

TEST_F(beta128, quick_load_and_state_file_bring_back_a_write_in_progress) {
    seek(2);
    outport(sector_port, 4);
    outport(command_port, 0xA0);
    for (int i = 0; i < 100; i++) outport(data_port, 0x11);
    // quicksave(0) is taken 100 bytes into the write of sector 4 on cylinder 2; the state file
    // below is exported at the same point.
    quicksave(0);
    char* buffer = nullptr;
    size_t size = 0;
    FILE* file = open_memstream(&buffer, &size);
    ASSERT_GT(export_state(file), 0);
    fclose(file);
    for (int i = 0; i < 156; i++) outport(data_port, 0x22);
    quickload(0);
    // After the quickload the controller waits at byte 100 again, so these 156 bytes finish the
    // sector.
    for (int i = 0; i < 156; i++) outport(data_port, 0x33);
    outport(command_port, 0x80);
    std::vector<uint8_t> want(100, 0x11);
    want.resize(256, 0x33);
    EXPECT_EQ(read_bytes(256), want);
    file = fmemopen(buffer, size, "rb");
    ASSERT_EQ(import_state(file), 1);
    fclose(file);
    free(buffer);
    // The interface answers only with TR-DOS in bank 0, so that mapping is set again before the
    // ports are used.
    MEMr[0] = rom + 0x8000;
    for (int i = 0; i < 156; i++) outport(data_port, 0x44);
    outport(command_port, 0x80);
    want.assign(100, 0x11);
    want.resize(256, 0x44);
    EXPECT_EQ(read_bytes(256), want);
}

// ----- the image formats

namespace {

std::vector<uint8_t> scl(const std::vector<int>& lengths) {
    // Signature, file count, and one 14-byte catalogue entry per file ending in its length in
    // sectors. Then comes each file's data, 256 bytes per sector, filled with its number + 1.
    std::vector<uint8_t> file = {'S', 'I', 'N', 'C', 'L', 'A', 'I', 'R', (uint8_t)lengths.size()};
    for (size_t i = 0; i < lengths.size(); i++) {
        uint8_t entry[14] = {'f', 'i', 'l', 'e', ' ', ' ', ' ', (uint8_t)('0' + i), 'C', 0, 0, 0, 0, (uint8_t)lengths[i]};
        file.insert(file.end(), entry, entry + 14);
    }
    for (size_t i = 0; i < lengths.size(); i++) file.insert(file.end(), lengths[i] * 256, (uint8_t)(i + 1));
    return file;
}

uint8_t logical(int sector, int offset) {
    const fdd_t& disk = fdd[0];
    // A 16-bit little-endian base read from image bytes 10 and 11, plus 256 bytes per logical
    // sector.
    return disk.image[(disk.image[10] | disk.image[11] << 8) + sector * 256 + offset];
}

}  // namespace

TEST(trdos_images, scl_files_are_placed_while_they_fit) {
    boot_model(128, 1);
    // 16 + 10 + 9 x 255 sectors fill 2321 of the 2560; the next 255 do not fit.
    const std::vector<uint8_t> file = scl({10, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 5});
    ASSERT_EQ(trdos_load(0, file.data(), (int)file.size(), trdos_scl, nullptr), trdos_scl);
    // Track 0 spans logical sectors 0 to 15, so the first file starts at 16; being 10 sectors
    // long, it puts the second at 26.
    EXPECT_EQ(logical(16, 0), 1);              // first file from track 1
    EXPECT_EQ(logical(26, 0), 2);              // second right after it
    EXPECT_EQ(logical(0, 15), 1);              // catalogue: first track 1
    EXPECT_EQ(logical(0, 16 + 14), 10);        // second starts at sector 10 of track 1
    // Placing stops at the first file that does not fit. The tenth 255 would end at 2576 sectors,
    // so it and the 5-sector file after it are left out, although 239 sectors are free.
    EXPECT_EQ(logical(8, 0xE4), 10);           // only the files that fit
    EXPECT_EQ(logical(8, 0xE5) | logical(8, 0xE6) << 8, 2560 - 2321);
    EXPECT_EQ(logical(8, 0xE7), 0x10);
    ZX_PENTAGON = 0;
}

TEST(trdos_images, geometries_of_mgt_img_and_hobeta) {
    boot_model(128, 1);
    std::vector<uint8_t> mgt(819200, 0x77);
    EXPECT_EQ(trdos_load(0, mgt.data(), (int)mgt.size(), trdos_mgt, nullptr), trdos_mgt);
    EXPECT_EQ(fdd[0].sides * fdd[0].tracks * fdd[0].sectors * fdd[0].sector_size, 819200);
    EXPECT_EQ(fdd[0].sector_size, 512);
    std::vector<uint8_t> img(819200);
    // 80 * 5120 = 409600 is the first byte of side 1 in IMG order. It lands at 5120 in the loaded
    // image, right after the first 10-sector track.
    img[80 * 5120] = 0x99;                     // side 1, cylinder 0 comes after all of side 0
    EXPECT_EQ(trdos_load(0, img.data(), (int)img.size(), trdos_img, nullptr), trdos_img);
    EXPECT_EQ(fdd[0].image[(fdd[0].image[10] | fdd[0].image[11] << 8) + 5120], 0x99);
    std::vector<uint8_t> hobeta = {'g', 'a', 'm', 'e', ' ', ' ', ' ', ' ', 'B', 0, 1, 0, 1, 0, 2, 0, 0};
    hobeta.insert(hobeta.end(), 512, 0x42);
    EXPECT_EQ(trdos_load(0, hobeta.data(), (int)hobeta.size(), trdos_hobeta, nullptr), trdos_hobeta);
    EXPECT_EQ(logical(0, 13), 2);              // two sectors long, from track 1
    EXPECT_EQ(logical(0, 15), 1);
    // The file fills logical sectors 16 and 17; offset 255 is the last byte of the second.
    EXPECT_EQ(logical(17, 255), 0x42);
    EXPECT_EQ(trdos_program_to_run(0), "game");
    MEMr[0] = rom + 0x8000;
    // Restore, then sector 1 of side 1, cylinder 0: this is logical track 1, whose sector 1 is
    // logical sector 16, the file's first byte.
    outport(0xFF, 0x2C);                       // side 1 of cylinder 0: logical track 1
    outport(0x1F, 0x08);
    outport(0x5F, 1);
    outport(0x1F, 0x80);                       // a Hobeta disk reads like any other
    EXPECT_EQ(inport(0x7F), 0x42);
    ZX_PENTAGON = 0;
}

TEST(trdos_images, bad_files_are_refused_and_the_drive_keeps_its_disk) {
    boot_model(128, 1);
    const std::vector<uint8_t> good = trd();
    std::vector<uint8_t> random(70000);
    for (size_t i = 0; i < random.size(); i++) random[i] = (uint8_t)(i * 2654435761u >> 13);
    std::vector<uint8_t> fdi_cut(good.begin(), good.begin() + 14);
    memcpy(fdi_cut.data(), "FDI\0\x50\0\x02\0\0\0\0\0\0\0", 14);
    const std::vector<uint8_t> scl_cut = [] {
        std::vector<uint8_t> f = scl({10, 10});
        f.resize(f.size() - 300);
        return f;
    }();
    struct bad_case {
        const char* what;
        std::vector<uint8_t> data;
        int format;
    } const cases[] = {
        {"TRD larger than a disk", std::vector<uint8_t>(655360 + 256), trdos_trd},
        {"TRD without a catalogue", std::vector<uint8_t>(1000), trdos_trd},
        {"random FDI", random, trdos_fdi},
        {"FDI whose tracks are missing", fdi_cut, trdos_fdi},
        {"random SCL", random, trdos_scl},
        {"SCL cut short", scl_cut, trdos_scl},
        {"Hobeta shorter than its header says", std::vector<uint8_t>(17 + 100, 5), trdos_hobeta},
        {"Hobeta header cut", std::vector<uint8_t>(10), trdos_hobeta},
        {"MGT of no geometry", std::vector<uint8_t>(12345), trdos_mgt},
        {"IMG larger than a disk", std::vector<uint8_t>(819201), trdos_img},
        {"empty", {}, trdos_trd},
    };
    for (const bad_case& c : cases) {
        // Drive 1 gets the good disk before every case, so each refused load is checked against a
        // drive that holds a disk.
        ASSERT_EQ(trdos_load(1, good.data(), (int)good.size(), trdos_trd, nullptr), trdos_trd);
        std::string why;
        EXPECT_EQ(trdos_load(1, c.data.data(), (int)c.data.size(), c.format, &why), 0) << c.what;
        EXPECT_FALSE(why.empty()) << c.what;
        EXPECT_EQ(fdd[1].format, trdos_trd) << c.what;
    }
    ZX_PENTAGON = 0;
}

TEST(trdos_images, a_state_with_two_full_disks_stays_under_2_mib) {
    boot_model(128, 1);
    const std::vector<uint8_t> image = trd();
    ASSERT_EQ(trdos_load(0, image.data(), (int)image.size(), trdos_trd, nullptr), trdos_trd);
    ASSERT_EQ(trdos_load(1, image.data(), (int)image.size(), trdos_trd, nullptr), trdos_trd);
    char* buffer = nullptr;
    size_t size = 0;
    FILE* file = open_memstream(&buffer, &size);
    ASSERT_GT(export_state(file), 0);
    fclose(file);
    free(buffer);
    // 2u << 20 is 2 MiB; RecordProperty adds the measured size to the test report.
    EXPECT_LT(size, 2u << 20);
    RecordProperty("state_bytes", (int)size);
    ZX_PENTAGON = 0;
}
