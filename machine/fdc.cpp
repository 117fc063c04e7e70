// +3 floppy controller: the uPD765A's command, execution and result phases over the in-memory disk
// of drive A. Seeks are instantaneous; data bytes are offered one by one with a byte timeout, and
// the controller catches up with the CPU lazily, when a port is touched and at frame end.
#include "machine/fdc.h"
#include "machine/machine.h"
#include "machine/sound.h"
#include <algorithm>
#include <cstring>

// Shared state of every port handler below; fdc_reset clears it with memset and then sets only
// flags, clock, last_sector_hit and random, so every other field starts at zero.
fdc_t fdc;                       // the controller
// Indexed by bit 0 of a command's unit byte, so units 2 and 3 address drives A and B again.
fdc_drive fdc_drives[2];         // drive A, drive B

// fdc_tick counts the timeout down; past zero a byte moves as 0xFF and an overrun is flagged.
// Example: waiting 600 T-states between two later bytes misses one, since 600 exceeds
// byte_timeout.
constexpr int first_byte_timeout = 2048;   // T-states before the first byte of a sector overruns
constexpr int byte_timeout = 512;          // T-states per byte afterwards
// format_done compares (size + gap + 62) x count with this: N=2 (512 bytes), gap 42 and 9 sectors
// give 616 x 9 = 5544 and fit, while 10 sectors give 6160 and leave the track unformatted.
constexpr int max_track_bytes = 5990;      // what fits on a track, gaps included

#define ST0 fdc.result[0]
#define ST1 fdc.result[1]
#define ST2 fdc.result[2]

// Pre-incremented and never reset, so the first version handed out is 1 and no value repeats.
static uint64_t disk_versions;   // last version handed out

uint64_t disk_version_next() {
    return ++disk_versions;
}

void fdc_disk_changed(fdc_disk& disk) {
    disk.version = disk_version_next();
}

// ----- command table

static void fdc_specify();
static void fdc_drvstat();
static void fdc_recalib();
static void fdc_intstat();
static void fdc_seek();
static void fdc_readtrk();
static void fdc_write();
static void fdc_read();
static void fdc_readID();
static void fdc_writeID();
static void fdc_scan();

// command_length counts the code byte: a read is the code plus eight parameters, 9 bytes in all.
struct fdc_command {
    uint8_t code;
    uint8_t command_length, result_length;
    // Also sets bit 6 of the main status during execution; scans are marked 1, yet transfer_byte
    // drops their bytes while flag bit 5 is set.
    uint8_t direction;           // 0 reads, 1 writes, format and scans
    void (*handler)();
};

// The first byte is looked up with only bit 5 (SK) cleared, so just these exact forms are
// accepted; any other byte, 0x06 for example, gets the one-byte result 0x80.
static constexpr fdc_command fdc_cmd_table[] = {
    {.code = 0x03, .command_length = 3, .result_length = 0, .direction = 0, .handler = fdc_specify},
    {.code = 0x04, .command_length = 2, .result_length = 1, .direction = 0, .handler = fdc_drvstat},
    {.code = 0x07, .command_length = 2, .result_length = 0, .direction = 0, .handler = fdc_recalib},
    {.code = 0x08, .command_length = 1, .result_length = 2, .direction = 0, .handler = fdc_intstat},
    {.code = 0x0F, .command_length = 3, .result_length = 0, .direction = 0, .handler = fdc_seek},
    {.code = 0x42, .command_length = 9, .result_length = 7, .direction = 0, .handler = fdc_readtrk},
    {.code = 0x45, .command_length = 9, .result_length = 7, .direction = 1, .handler = fdc_write},
    {.code = 0x46, .command_length = 9, .result_length = 7, .direction = 0, .handler = fdc_read},
    {.code = 0x49, .command_length = 9, .result_length = 7, .direction = 1, .handler = fdc_write},
    {.code = 0x4A, .command_length = 2, .result_length = 7, .direction = 0, .handler = fdc_readID},
    {.code = 0x4C, .command_length = 9, .result_length = 7, .direction = 0, .handler = fdc_read},
    {.code = 0x4D, .command_length = 6, .result_length = 7, .direction = 1, .handler = fdc_writeID},
    {.code = 0x51, .command_length = 9, .result_length = 7, .direction = 1, .handler = fdc_scan},
    {.code = 0x59, .command_length = 9, .result_length = 7, .direction = 1, .handler = fdc_scan},
    {.code = 0x5D, .command_length = 9, .result_length = 7, .direction = 1, .handler = fdc_scan},
};

static uint8_t code() { return fdc.command[0]; }

// ----- drives and tracks

static fdc_drive& drive() { return fdc_drives[fdc.active_drive]; }

// Both drives share the one motor bit, so a drive with a disk is ready only while the motor runs.
static bool ready(const fdc_drive& d) { return d.disk.tracks && fdc.motor; }

// The cylinder is clamped to the last table row, and a single-sided disk (sides 0) answers from
// side 0 whatever head the command selected.
static fdc_track& track() {
    fdc_drive& d = drive();
    return d.disk.track[std::min(d.head_track, (unsigned)fdc_max_tracks - 1)][d.disk.sides ? d.side : 0];
}

// N is capped at 8: N=2 gives 512 bytes, N=9 or more gives 32768.
static uint32_t sector_length(int n) {
    return 128u << std::min(n, 8);
}

// ----- phases

static void result_phase() {
    fdc.phase = 2;
    fdc.byte_pos = 0;
}

// busy clears only here, so a drive command stays busy through its result bytes until the last one
// is read.
static void command_phase() {
    fdc.phase = 0;
    fdc.byte_pos = 0;
    fdc.busy = 0;
}

// The result of a data command carries the ID of the command.
static void result_with_id() {
    // Command bytes 2-5 are C, H, R, N; the read loops advance command[4], so R reports the last
    // sector reached.
    memcpy(fdc.result + 3, fdc.command + 2, 4);
    result_phase();
}

static void fail(uint8_t st1) {
    ST0 |= 0x40;
    ST1 |= st1;
    result_with_id();
}

// Every drive command: the unit, a fresh result, and the track under the head. False when the
// drive is not ready (the result phase has begun).
static bool init_status_regs() {
    // Only bit 0 selects the drive, while ST0 takes bits 0-2 (unit and head) as given.
    fdc.active_drive = fdc.command[1] & 1;
    memset(fdc.result, 0, sizeof fdc.result);
    ST0 = fdc.command[1] & 7;
    if (!ready(drive())) {
        // Bits 6 and 3 report abnormal termination and not ready; the side stays as the last
        // command set it.
        ST0 |= 0x48;
        result_with_id();
        return false;
    }
    drive().side = (fdc.command[1] >> 2) & 1;
    return true;
}

// The bytes of a sector transfer begin at `start` and stay inside the track's data.
static void start_transfer(uint32_t start, int length) {
    const fdc_track& t = track();
    fdc.transfer_left = length;
    fdc.track_start = t.data;
    fdc.data_end = t.data + t.size;
    // A start outside the current track's data falls back to the track's first byte.
    fdc.data_pos = start < fdc.data_end && start >= t.data ? start : t.data;
    fdc.timeout = first_byte_timeout;
    // The first main status read after this shows the transfer not yet ready; transfer_byte clears
    // it.
    fdc.read_status_delay = 1;
    fdc.phase = 1;
}

// N=0 takes DTL capped at 128: DTL 0xFF moves 128 bytes, DTL 64 moves 64.
static uint32_t transfer_length(const fdc_sector& s) {
    return s.n ? sector_length(s.n) : std::min<uint32_t>(fdc.command[8], 128);
}

// Searches the track from the head's position, at most twice round, for the ID of the command.
static int find_sector() {
    fdc_drive& d = drive();
    const fdc_track& t = track();
    // Each record is checked twice from sector_pos: with 9 sectors and sector_pos 7 the order is
    // 7, 8, 0-8, 0-6, 18 checks. An unformatted track runs no pass, so the modulo never sees zero.
    for (int i = 0; i < 2 * t.sectors; i++) {
        const int index = (d.sector_pos + i) % t.sectors;
        const fdc_sector& s = t.sector[index];
        if (s.c == fdc.command[2] && s.h == fdc.command[3] && s.r == fdc.command[4] && s.n == fdc.command[5]) {
            d.sector_pos = index;
            // A match clears the wrong-cylinder (0x10) and bad-cylinder (0x02) bits that records
            // passed on the way may have set.
            ST2 &= ~0x12;
            return index;
        }
        // Cylinder 0xFF marks bad cylinder and any other cylinder mismatch wrong cylinder; when
        // both occur only bad cylinder is reported.
        if (s.c == 0xFF) ST2 |= 0x02;
        else if (s.c != fdc.command[2]) ST2 |= 0x10;
    }
    d.sector_pos = 0;
    if (ST2 & 0x02) ST2 &= ~0x10;
    return -1;
}

// Equal keys mean the same record of the same drive, cylinder and side; the weak-sector check
// compares them between consecutive reads.
static int sector_key(int index) {
    const fdc_drive& d = drive();
    return fdc.active_drive << 24 | std::min(d.head_track, 255u) << 16 | (d.disk.sides ? d.side : 0) << 8 | index;
}

// Weak sectors: a sector stored in several versions serves them in turn. Protected disks whose
// sector carries a CRC error in one version only are caught by reading it twice: the second read
// of such a sector gets a random last byte.
static uint32_t sector_getDataForRead(int index) {
    fdc_sector& s = track().sector[index];
    fdc.weak_copy = 0;
    if (s.versions > 1) {
        // Each read moves to the next stored version first: with 3 versions and served 0 the read
        // serves version 1. served is disk state, so the version changes.
        s.served = (s.served + 1) % s.versions;
        fdc_disk_changed(drive().disk);
    }
    const uint32_t id = s.c | s.h << 8 | s.r << 16 | (uint32_t)s.n << 24;
    const bool suspicious = (s.st1 == 0x00 && s.st2 == 0x40) || (s.st1 == 0x20 && s.st2 == 0x20);
    // A single-version sector with one of the two status pairs, read again with no other sector
    // read in between, gets a random last byte; so does every further read in a row.
    if (s.versions == 1 && fdc.last_sector_hit == sector_key(index) && id > 0x0201FFFF && suspicious) {
        // A linear congruential step; bits 16-23 of the new state become the byte.
        fdc.random = fdc.random * 1103515245u + 12345u;
        fdc.weak_copy = 1;
        fdc.weak_byte = (uint8_t)(fdc.random >> 16);
    }
    fdc.last_sector_hit = sector_key(index);
    return s.data + s.served * s.size;
}

// The status of a command that ends at a sector: end of cylinder unless something else went wrong.
static void end_status() {
    // Any error bit drops end of cylinder; a CRC error (0x20) also drops control mark, while a
    // control mark alone turns ST0 back to normal termination. Without errors the command reports
    // end of cylinder.
    if ((ST1 | ST2) & 0x7F) {
        ST1 &= ~0x80;
        if ((ST1 | ST2) & 0x20) ST2 &= ~0x40;
        else if (ST2 & 0x40) ST0 &= ~0xC0;
    } else {
        ST1 |= 0x80;
    }
}

static bool overrun_ends() {
    // fdc_tick sets bit 4 when a byte timed out; it is consumed at the sector's end, ending the
    // command with overrun.
    if (!(fdc.flags & 0x10)) return false;
    fdc.flags &= ~0x10;
    fail(0x10);
    return true;
}

// ----- read data, read deleted data

static void cmd_read() {
    for (;;) {
        const int index = find_sector();
        if (index < 0) return fail(0x04);
        const fdc_sector& s = track().sector[index];
        // Only the stored data-error, no-data and missing-mark bits (0x25) carry into ST1,
        // replacing what an earlier sector set.
        ST1 = s.st1 & 0x25;
        const bool deleted = s.st2 & 0x40, wants_deleted = code() == 0x4C;
        // Control mark is set when the sector's deleted mark differs from what the command reads:
        // 0x4C reads deleted data, 0x46 normal data.
        if (deleted != wants_deleted) ST2 |= 0x40;
        else ST2 &= ~0x40;
        if (ST2 & 0x40) {
            // With SK (flag bit 0) the sector is skipped: at EOT the command ends, abnormally with
            // ST2 cleared if the sector holds a CRC error, else normally; before EOT, R advances
            // by 1 for reads or by command[8] (at most 2) for scans and the search repeats.
            if (fdc.flags & 1) {
                if (fdc.command[4] == fdc.command[6]) {
                    if (s.st1 & 0x20) {
                        ST0 |= 0x40;
                        ST2 = 0;
                    } else {
                        ST0 &= ~0xC0;
                    }
                    return result_with_id();
                }
                fdc.command[4] += code() == 0x46 || code() == 0x4C ? 1 : std::min<int>(fdc.command[8], 2);
                continue;
            }
            // Without SK a mismatched sector is still transferred, but EOT becomes R so it is the
            // last.
            fdc.command[6] = fdc.command[4];
        }
        return start_transfer(sector_getDataForRead(index), transfer_length(s));
    }
}

static void fdc_read() {
    if (!init_status_regs()) return;
    if (!track().sectors) return fail(0x01);
    cmd_read();
}

// The next search starts past the sector just transferred.
static void read_sector_done() {
    drive().sector_pos++;
    if (overrun_ends()) return;
    // Data errors, no data or missing marks in ST1, or a data-field CRC error or missing mark in
    // ST2, end the command after this sector.
    if ((ST1 & 0x31) || (ST2 & 0x21)) {
        ST0 |= 0x40;
        end_status();
        return result_with_id();
    }
    if (fdc.command[4] != fdc.command[6]) {
        fdc.command[4]++;
        return cmd_read();
    }
    ST0 |= 0x40;
    end_status();
    result_with_id();
}

// ----- read track

static void cmd_readtrk() {
    fdc_drive& d = drive();
    const fdc_track& t = track();
    // Read track walks the records in stored order, wrapping at the end.
    d.sector_pos %= t.sectors;
    const fdc_sector& s = t.sector[d.sector_pos];
    // memcmp compares C, H, R, N as four consecutive fields; a mismatch sets no data but the
    // record is still transferred.
    if (memcmp(&s.c, fdc.command + 2, 4)) ST1 |= 0x04;
    ST2 &= ~0x40;
    ST1 |= s.st1 & 0x25;
    ST2 |= s.st2 & 0x61;
    start_transfer(s.data, transfer_length(s));
}

static void fdc_readtrk() {
    if (!init_status_regs()) return;
    if (!track().sectors) return fail(0x01);
    // R restarts at 1 and rises by one per record, so the compare expects records numbered 1, 2, 3
    // in stored order.
    fdc.command[4] = 1;
    drive().sector_pos = 0;
    cmd_readtrk();
}

static void readtrk_sector_done() {
    if (overrun_ends()) return;
    // EOT is tested before it is counted down: EOT 9 transfers nine records, EOT 0 wraps to 255
    // and transfers 256.
    if (fdc.command[6]-- != 1) {
        drive().sector_pos = (drive().sector_pos + 1) % track().sectors;
        fdc.command[4]++;
        return cmd_readtrk();
    }
    fail(0x80);
}

// ----- read ID

static void fdc_readID() {
    if (!init_status_regs()) return;
    const fdc_track& t = track();
    if (!t.sectors) return fail(0x01);
    fdc_drive& d = drive();
    // A sector_pos past the end, as after formatting fewer sectors, wraps to 0; each Read ID then
    // steps to the next record.
    if (d.sector_pos >= (unsigned)t.sectors) d.sector_pos = 0;
    memcpy(fdc.result + 3, &t.sector[d.sector_pos].c, 4);
    d.sector_pos++;
    result_phase();
}

// ----- write data, write deleted data

static void cmd_write() {
    const int index = find_sector();
    if (index < 0) return fail(0x04);
    fdc_sector& s = track().sector[index];
    s.st1 = 0;
    // Writing resets the record's stored status, sets the deleted mark for 0x49 and discards weak
    // copies, leaving one version.
    s.st2 = code() == 0x49 ? 0x40 : 0;
    s.versions = 1;
    s.served = 0;
    fdc_disk_changed(drive().disk);
    start_transfer(s.data, transfer_length(s));
}

static void fdc_write() {
    if (!init_status_regs()) return;
    // Protection is tested before the altered mark, which an unformatted track still sets.
    if (drive().write_protected) return fail(0x02);
    drive().altered = 1;
    if (!track().sectors) return fail(0x01);
    cmd_write();
}

static void write_sector_done() {
    drive().sector_pos++;
    if (overrun_ends()) return;
    if (fdc.command[4] != fdc.command[6]) {
        fdc.command[4]++;
        return cmd_write();
    }
    fail(0x80);
}

// ----- format track

static void format_done();

static void fdc_writeID() {
    if (!init_status_regs()) return;
    if (drive().write_protected) return fail(0x02);
    drive().altered = 1;
    // Four ID bytes per sector; data_pos indexes format_ids, not the disk. A count of 0 goes
    // straight to format_done.
    fdc.transfer_left = fdc.command[3] * 4;
    fdc.data_pos = 0;
    fdc.timeout = first_byte_timeout;
    fdc.read_status_delay = 1;
    fdc.phase = 1;
    if (!fdc.transfer_left) format_done();
}

// The sent IDs become the track. A layout too long for a track leaves it unformatted.
static void format_done() {
    fdc_drive& d = drive();
    fdc_track& t = track();
    const int n = fdc.command[2], count = fdc.command[3], gap = fdc.command[4];
    const uint32_t size = sector_length(n);
    const uint32_t need = size * count;
    if ((size + gap + 62) * count > max_track_bytes || !count) {
        t.sectors = 0;
        t.size = 0;
    } else {
        // Growing a track appends fresh space at the end of the disk's bytes and moves the track
        // there; the old region is left where it was.
        if (need > t.capacity) {
            t.data = (uint32_t)d.disk.bytes.size();
            t.capacity = need;
            d.disk.bytes.resize(d.disk.bytes.size() + need);
        }
        t.size = need;
        t.sectors = count;
        // The track is filled with the filler byte and the records are laid out back to back in
        // the order their IDs arrived.
        memset(d.disk.bytes.data() + t.data, fdc.command[5], need);
        for (int i = 0; i < count; i++) {
            fdc_sector& s = t.sector[i];
            memcpy(&s.c, fdc.format_ids + 4 * i, 4);
            s.st1 = s.st2 = 0;
            s.size = size;
            s.data = t.data + i * size;
            s.stored = size;
            s.versions = 1;
            s.served = 0;
        }
    }
    // Formatting a cylinder beyond the last extends the disk's track count.
    if (d.head_track >= d.disk.tracks && d.head_track < fdc_max_tracks) d.disk.tracks = d.head_track + 1;
    fdc_disk_changed(d.disk);
    // The result carries C, H, R of the last ID sent and the command's N; with count 0 the first
    // slot of format_ids is used.
    const int last = std::max(count - 1, 0);
    memcpy(fdc.result + 3, fdc.format_ids + 4 * last, 3);
    fdc.result[6] = n;
    result_phase();
}

// ----- scans

static void fdc_scan() {
    if (!init_status_regs()) return;
    if (!track().sectors) return fail(0x01);
    fdc.command[8] = std::min<int>(fdc.command[8], 2);
    // Flag bit 5 keeps transfer_byte from storing the CPU's bytes; it clears when the last result
    // byte is read.
    fdc.flags |= 0x20;
    cmd_read();
}

// The data is taken without comparing it, so a scan is always satisfied at its first sector.
static void scan_sector_done() {
    drive().sector_pos++;
    // Scan hit is set unless the sector was served with a weak last byte.
    if (!fdc.weak_copy) ST2 |= 0x08;
    if (fdc.flags & 0x40) {
        if (fdc.command[4] != fdc.command[6]) {
            fdc.command[4] += fdc.command[8];
            return cmd_read();
        }
        ST2 |= 0x04;
    }
    result_with_id();
}

// ----- commands without data

static void fdc_specify() {
    command_phase();
}

static void fdc_drvstat() {
    // init_status_regs is not used, so the active drive stays as it was.
    const fdc_drive& d = fdc_drives[fdc.command[1] & 1];
    uint8_t st3 = fdc.command[1] & 7;
    // A write-protected or empty drive sets bits 6 and 3, a ready one bit 5, one at cylinder 0 bit
    // 4.
    if (d.write_protected || !d.disk.tracks) st3 |= 0x48;
    if (ready(d)) st3 |= 0x20;
    if (d.head_track == 0) st3 |= 0x10;
    fdc.result[0] = st3;
    result_phase();
}

// A seek reports through the next sense interrupt status, whose ST0 starts from this one.
static void fdc_seek() {
    const int unit = fdc.command[1] & 1;
    fdc.active_drive = unit;
    fdc_drive& d = fdc_drives[unit];
    memset(fdc.result, 0, sizeof fdc.result);
    // A not-ready drive keeps its head and leaves bits 6 and 3 in the ST0 the sense interrupt
    // builds on.
    ST0 = (fdc.command[1] & 7) | (ready(d) ? 0 : 0x48);
    if (ready(d)) d.head_track = std::min<unsigned>(fdc.command[2], fdc_max_tracks - 1);
    // Bit 1 or 2 awaits the sense interrupt; with no result phase the controller returns straight
    // to command phase.
    fdc.flags |= unit ? 0x04 : 0x02;
    command_phase();
}

static void fdc_recalib() {
    play('seek', 1);
    fdc.command[2] = 0;
    fdc_seek();
}

static void fdc_intstat() {
    // ST0's bits 3-7 from the last result are kept and the unit bits replaced.
    const uint8_t base = ST0 & ~7;
    fdc.result_length = 2;
    // Events are served in order: seek end on unit 0, on unit 1, then status change on unit 0, on
    // unit 1. A seek end also clears that unit's status change. With nothing pending the answer is
    // the single byte 0x80.
    if (fdc.flags & 0x02) {
        ST0 = base | 0x20;
        fdc.result[1] = fdc_drives[0].head_track;
        fdc.flags &= ~0x82;
    } else if (fdc.flags & 0x04) {
        ST0 = base | 0x21;
        fdc.result[1] = fdc_drives[1].head_track;
        fdc.flags &= ~0x104;
    } else if (fdc.flags & 0x80) {
        // After reset flags hold 0x80, so the first sense interrupt reports drive A as 0xC0, or
        // 0xC8 when not ready.
        ST0 = ready(fdc_drives[0]) ? 0xC0 : 0xC8;
        fdc.result[1] = fdc_drives[0].head_track;
        fdc.flags &= ~0x80;
    } else if (fdc.flags & 0x100) {
        ST0 = ready(fdc_drives[1]) ? 0xC1 : 0xC9;
        fdc.result[1] = fdc_drives[1].head_track;
        fdc.flags &= ~0x100;
    } else {
        ST0 = 0x80;
        fdc.result_length = 1;
    }
    result_phase();
}

// ----- the execution phase, byte by byte

static void sector_done() {
    // Codes without a case, the reads 0x46 and 0x4C, finish through read_sector_done.
    switch (code()) {
    case 0x42: return readtrk_sector_done();
    case 0x45:
    case 0x49: return write_sector_done();
    case 0x4D: return format_done();
    case 0x51:
    case 0x59:
    case 0x5D: return scan_sector_done();
    }
    read_sector_done();
}

static void advance_data_pos() {
    // Transfers that run past the track's data continue from its first byte.
    if (++fdc.data_pos >= fdc.data_end) fdc.data_pos = fdc.track_start;
}

// One byte of the transfer moves: from the disk for reads, to it (or to the format IDs) otherwise.
static uint8_t transfer_byte(uint8_t value) {
    fdc.timeout = byte_timeout;
    fdc.read_status_delay = 0;
    std::vector<uint8_t>& bytes = drive().disk.bytes;
    // Positions beyond the track or the vector read as 0xFF and drop writes.
    const bool inside = fdc.data_pos < fdc.data_end && fdc.data_pos < bytes.size();
    if (code() == 0x4D) {
        if (fdc.data_pos < sizeof fdc.format_ids) fdc.format_ids[fdc.data_pos++] = value;
    } else if (fdc.direction == 0) {
        value = inside ? bytes[fdc.data_pos] : 0xFF;
        // The weak byte replaces only the sector's last byte.
        if (fdc.weak_copy && fdc.transfer_left == 1) value = fdc.weak_byte;
        advance_data_pos();
    } else if (!(fdc.flags & 0x20)) {
        if (inside) bytes[fdc.data_pos] = value;
        fdc_disk_changed(drive().disk);
        advance_data_pos();
    }
    // A sector's end may start the next sector's transfer or enter the result phase.
    if (--fdc.transfer_left <= 0) sector_done();
    return value;
}

void fdc_tick(int tstates) {
    if (fdc.phase != 1) return;
    fdc.timeout -= tstates;
    // Each missed byte moves as 0xFF with the overrun flag, and lateness carries over: a timeout
    // of -100 leaves 512 - 100 = 412 for the next byte. The loop stops once the sector's end
    // leaves execution.
    while (fdc.timeout <= 0 && fdc.phase == 1) {
        const int late = -fdc.timeout;
        fdc.flags |= 0x10;
        transfer_byte(0xFF);
        fdc.timeout -= late;
    }
}

void fdc_catch_up() {
    // If ticks fell below the clock, the clock restarts from it and no time counts.
    if (ticks < fdc.clock) fdc.clock = ticks;
    const uint64_t elapsed = ticks - fdc.clock;
    fdc.clock = ticks;
    // The clock advances in every phase, so idle time is never charged later; the cap keeps the
    // count within int.
    if (fdc.phase == 1 && elapsed) fdc_tick((int)std::min<uint64_t>(elapsed, 1 << 24));
}

// ----- ports

static void execute() {
    // Handlers with no data to move leave phase 1 themselves.
    fdc.phase = 1;
    fdc.busy = 1;
    fdc_cmd_table[fdc.handler].handler();
}

static int command_entry(uint8_t value) {
    for (int i = 0; i < (int)(sizeof fdc_cmd_table / sizeof fdc_cmd_table[0]); i++)
        if (fdc_cmd_table[i].code == value) return i;
    return -1;
}

void fdc_write_data(uint8_t value) {
    // Catching up first lets bytes that timed out before this write overrun as they would have.
    fdc_catch_up();
    if (fdc.phase == 1) {
        // Only commands that take data from the CPU accept bytes during execution; writes in the
        // result phase are ignored too.
        if (fdc.direction == 1) transfer_byte(value);
        return;
    }
    if (fdc.phase != 0) return;
    if (fdc.byte_pos == 0) {
        // Bit 5 of the first byte is SK, kept in flag bit 0 and cleared from the stored code.
        const int entry = command_entry(value & ~0x20);
        if (entry < 0) {
            fdc.result[0] = 0x80;
            fdc.result_length = 1;
            return result_phase();
        }
        fdc.flags = (fdc.flags & ~1) | ((value >> 5) & 1);
        fdc.handler = entry;
        fdc.command_length = fdc_cmd_table[entry].command_length;
        fdc.result_length = fdc_cmd_table[entry].result_length;
        fdc.direction = fdc_cmd_table[entry].direction;
        value &= ~0x20;
    }
    fdc.command[fdc.byte_pos++] = value;
    if (fdc.byte_pos >= fdc.command_length) execute();
}

uint8_t fdc_read_data() {
    fdc_catch_up();
    // A write-direction execution reads 0xFF and moves nothing.
    if (fdc.phase == 1) return fdc.direction == 0 ? transfer_byte(0) : 0xFF;
    if (fdc.phase != 2) return 0xFF;
    const uint8_t value = fdc.result[std::min(fdc.byte_pos, 7)];
    if (++fdc.byte_pos >= fdc.result_length) {
        command_phase();
        fdc.flags &= ~0x20;
    }
    return value;
}

uint8_t fdc_read_status() {
    fdc_catch_up();
    switch (fdc.phase) {
    // 0x80 is request for master, 0x10 busy, 0x40 data toward the CPU, 0x20 execution mode: idle
    // shows 0x80, a half-sent command 0x90, results 0xD0.
    case 0: return fdc.byte_pos ? 0x90 : 0x80;
    case 2: return 0xD0;
    }
    uint8_t status = 0xB0;
    // A read transfer thus shows 0x50 on the first status read after it starts, then 0xF0.
    if (fdc.read_status_delay > 0) {
        fdc.read_status_delay--;
        status = 0x10;
    }
    return status | (fdc.direction == 0 ? 0x40 : 0);
}

void fdc_motor(int on) {
    fdc_catch_up();
    fdc.motor = on != 0;
    // Any motor write, even one that changes nothing, queues a status change for drive A.
    fdc.flags |= 0x80;
}

void fdc_reset() {
    // Head cylinders survive the reset; all else on both drives is cleared.
    const unsigned heads[2] = {fdc_drives[0].head_track, fdc_drives[1].head_track};
    for (int i = 0; i < 2; i++) {
        fdc_drive& d = fdc_drives[i];
        d.disk.bytes.clear();
        d.disk.bytes.shrink_to_fit();
        memset(d.disk.track, 0, sizeof d.disk.track);
        d.disk.tracks = d.disk.sides = 0;
        fdc_disk_changed(d.disk);
        d.head_track = heads[i];
        d.side = d.sector_pos = 0;
        d.altered = 0;
        d.write_protected = 0;
    }
    // Keeping the clock at ticks stops the next catch-up charging time from before the reset.
    const uint64_t clock = ticks;
    memset(&fdc, 0, sizeof fdc);
    fdc.flags = 0x80;
    fdc.clock = clock;
    fdc.last_sector_hit = -1;
    fdc.random = 0x1234567;
    // Drive A ends the reset write-protected, after the loop cleared it for both.
    fdc_drives[0].write_protected = 1;
}
