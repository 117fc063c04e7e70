// Beta 128: the WD1793's registers and commands over the four in-memory FDI disks. Seeks are
// instantaneous and data bytes are offered at once; a transfer the CPU abandons is ended by
// counting its polls of the system register.
#include "machine/wd1793.h"
#include "machine/fdc.h"
#include "machine/sound.h"
#include <algorithm>
#include <cstring>

wd1793_t wd;                     // the controller
fdd_t fdd[4];                    // drives A-D

// Bytes before the track table. The word at offset 12 adds further bytes, which every track walk
// skips.
constexpr int fdi_header = 14;
constexpr int fdi_note = 48;     // creator note
// Polls of the system register that a transfer survives without moving a byte, before read_system
// ends it.
constexpr int stall_polls = 255;

struct fdi_geometry_t {
    int sides, tracks, sectors, size;
};
static constexpr fdi_geometry_t Formats[15] = {
    {2, 80, 16, 256}, {2, 80, 10, 512}, {2, 80, 10, 512}, {2, 80, 16, 256}, {2, 80, 10, 512},
    {2, 80, 16, 256}, {2, 80, 16, 256}, {2, 80, 9, 512}, {2, 80, 9, 512}, {1, 40, 16, 256},
    {2, 80, 10, 512}, {1, 40, 8, 512}, {1, 32, 16, 512}, {2, 80, 10, 512}, {2, 80, 9, 512},
};
static constexpr int SecSizes[5] = {128, 256, 512, 1024, 4096};

#define STATUS wd.wd_regs[0]
#define TRACK wd.wd_regs[1]
#define SECTOR wd.wd_regs[2]
#define DATA wd.wd_regs[3]
#define SYSTEM wd.wd_regs[4]

static uint16_t le16(const uint8_t* p) { return p[0] | p[1] << 8; }
static uint32_t le32(const uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | (uint32_t)p[3] << 24; }
static void put16(uint8_t* p, unsigned v) { p[0] = (uint8_t)v, p[1] = (uint8_t)(v >> 8); }
static void put32(uint8_t* p, uint32_t v) { put16(p, v), put16(p + 2, v >> 16); }

// ----- the FDI layout

static int sector_size_of(int n) { return SecSizes[std::min(n, 4)]; }

// Builds a blank image: the 14-byte header, then per track a 7-byte header followed by a 7-byte ID
// per sector, then the 48-byte note, then the data. For 2 sides, 80 tracks and 16 sectors of 256
// bytes, 160 tracks put the note at 14 + 2720 × 7 = 19054 and the data at 19102, 674462 bytes in
// all. A size not in SecSizes returns 0.
int NewFDI(fdd_t& disk, int sides, int tracks, int sectors, int size) {
    const int* code = std::find(SecSizes, SecSizes + 5, size);
    if (code == SecSizes + 5 || sides < 1 || tracks < 1 || sectors < 1 || sectors > 255) return 0;
    const int n = (int)(code - SecSizes);
    const int count = sides * tracks;
    const int description = fdi_header + (count + count * sectors) * 7;
    const int data = description + fdi_note;
    disk.image.assign(data + (size_t)count * sectors * size, 0);
    uint8_t* p = disk.image.data();
    memcpy(p, "FDI", 3);
    put16(p + 4, tracks);
    put16(p + 6, sides);
    put16(p + 8, description);
    put16(p + 10, data);
    memcpy(p + description, "Orvantic disk", 13);
    uint8_t* t = p + fdi_header;
    for (int i = 0; i < count; i++) {
        put32(t, (uint32_t)(i * sectors * size));
        t[6] = (uint8_t)sectors;
        t += 7;
        for (int s = 0; s < sectors; s++, t += 7) {
            t[0] = (uint8_t)(i / sides), t[1] = (uint8_t)(i % sides), t[2] = (uint8_t)(s + 1), t[3] = (uint8_t)n;
            t[4] = (uint8_t)(1 << n);
            put16(t + 5, s * size);
        }
    }
    disk.sides = sides;
    disk.tracks = tracks;
    disk.sectors = sectors;
    disk.sector_size = size;
    disk.format = 4;
    disk.version = disk_version_next();
    return 1;
}

int FormatFDI(fdd_t& disk, int index) {
    if (index < 0 || index >= 15) return 0;
    const fdi_geometry_t& g = Formats[index];
    return NewFDI(disk, g.sides, g.tracks, g.sectors, g.size);
}

// The header of track `number`, or null when the image does not hold it whole.
static const uint8_t* fdi_track(const fdd_t& disk, int number) {
    const std::vector<uint8_t>& image = disk.image;
    if (image.size() < fdi_header) return nullptr;
    size_t at = fdi_header + le16(image.data() + 12);
    // Track headers vary in length, 7 bytes plus 7 per sector, so reaching track n walks every
    // header before it. Any header running past the end returns null.
    for (int i = 0;; i++) {
        if (at + 7 > image.size()) return nullptr;
        const size_t next = at + 7 + 7 * image[at + 6];
        if (next > image.size()) return nullptr;
        if (i == number) return image.data() + at;
        at = next;
    }
}

// Returns the image offset of the first sector on this side and cylinder whose ID matches, where a
// negative ID field matches anything. The offset adds the data start, the track's 32-bit offset
// and the sector's 16-bit one. It also stores the ID for read address, and sets the disk's sector
// count and size from this track for multi-sector transfers.
long SeekFDI(fdd_t& disk, int side, int cylinder, int id_side, int id_cylinder, int id_sector) {
    if (!disk.format || disk.image.size() < fdi_header) return -1;
    const uint8_t* p = disk.image.data();
    const int cylinders = le16(p + 4), heads = le16(p + 6);
    if (!heads || cylinder >= cylinders) return -1;
    const uint8_t* t = fdi_track(disk, cylinder * heads + side % heads);
    if (!t || !t[6]) return -1;
    for (int i = 0; i < t[6]; i++) {
        const uint8_t* s = t + 7 + 7 * i;
        if (id_cylinder >= 0 && s[0] != id_cylinder) continue;
        if (id_side >= 0 && s[1] != id_side) continue;
        // A sector whose flag byte has bit 7 set is skipped only in a search by sector number.
        if (id_sector >= 0 && (s[2] != id_sector || (s[4] & 0x80))) continue;
        const int size = sector_size_of(s[3]);
        const size_t offset = (size_t)le16(p + 10) + le32(t) + le16(s + 5);
        if (offset + size > disk.image.size()) return -1;
        memcpy(disk.id, s, 4);
        disk.id[3] = std::min<uint8_t>(s[3], 3);
        disk.id[4] = s[4];
        disk.id[5] = 0;
        disk.sectors = t[6];
        disk.sector_size = size;
        return (long)offset;
    }
    return -1;
}

int fdi_valid(const fdd_t& disk) {
    if (disk.image.size() < fdi_header) return 0;
    const uint8_t* p = disk.image.data();
    for (int i = 0; i < le16(p + 4) * le16(p + 6); i++)
        if (!fdi_track(disk, i)) return 0;
    return 1;
}

// Expects at least the 14-byte header. A count or size shared by every non-empty track is kept,
// and any disagreement leaves 0. Sector counts 16, 16, 9 give 16, 16, then 0, and the 0 then
// stays.
void fdi_geometry(fdd_t& disk) {
    const uint8_t* p = disk.image.data();
    disk.tracks = le16(p + 4);
    disk.sides = le16(p + 6);
    int sectors = -1, size = -1;
    for (int i = 0; i < disk.tracks * disk.sides; i++) {
        const uint8_t* t = fdi_track(disk, i);
        if (!t || !t[6]) continue;
        sectors = sectors < 0 || sectors == t[6] ? t[6] : 0;
        for (int s = 0; s < t[6]; s++) {
            const int n = sector_size_of(t[7 + 7 * s + 3]);
            size = size < 0 || size == n ? n : 0;
        }
    }
    disk.sectors = std::max(sectors, 0);
    disk.sector_size = std::max(size, 0);
    if (!disk.sector_size) disk.sectors = 0;
}

// ----- the controller

void Reset1793(int mode) {
    const uint8_t heads[4] = {wd.head[0], wd.head[1], wd.head[2], wd.head[3]};
    memset(&wd, 0, sizeof wd);
    memcpy(wd.head, heads, sizeof heads);
    SYSTEM = 0x0C;
    wd.side = 1;
    wd.cmd = 0xD0;
    // Head positions survive every mode. Mode 0 resets the controller alone, 1 also empties every
    // drive, and 2 frees the image memory too. Each emptied disk gets a new version.
    if (mode == 0) return;
    for (fdd_t& disk : fdd) {
        disk.image.clear();
        if (mode == 2) disk.image.shrink_to_fit();
        disk.format = disk.sides = disk.tracks = disk.sectors = disk.sector_size = 0;
        disk.version = disk_version_next();
    }
}

static bool busy() { return STATUS & 1; }

static fdd_t& current() { return fdd[wd.drive & 3]; }

// Adds 0x04 to the status only while the selected drive's head is at cylinder 0.
static uint8_t at_cylinder_0() { return wd.head[wd.drive & 3] ? 0x02 : 0x06; }

// read_system reports wd.irq, so a poll sees 0x80 once a command has ended and 0x40 while a
// transfer waits for bytes.
static void done(uint8_t status) {
    STATUS = status;
    wd.irq = 0x80;
}

// Moves the head at once, clamped to 0-255. last_step keeps the direction for the plain step
// command, which passes it back in. With bit 4 of the command, the track register follows the
// head.
static void step(int direction_out, uint8_t command) {
    uint8_t& head = wd.head[wd.drive & 3];
    wd.last_step = direction_out ? 0x20 : 0;
    if (direction_out) head = head ? head - 1 : 0;
    else if (head < 255) head++;
    if (command & 0x10) TRACK = head;
    done(at_cylinder_0());
}

// Read and write sector: the sector under the head whose ID has the track and sector registers.
// Without the side-compare flag the controller does not look at the ID's side at all.
static void sector_command(uint8_t command, bool write) {
    play('seek', 1);
    fdd_t& disk = current();
    // Bit 1 enables the side compare and bit 3 gives the side expected; otherwise -1 lets any side
    // match.
    const int id_side = command & 2 ? (command >> 3) & 1 : -1;
    // The ID must carry the track and sector registers rather than the head's cylinder, so a track
    // register out of step with the head finds nothing.
    const long offset = SeekFDI(disk, wd.side, wd.head[wd.drive & 3], id_side, TRACK, SECTOR);
    if (offset < 0) return done(0x10);
    int length = disk.sector_size;
    // Multi-sector transfers run to the track's last sector. With 16 sectors and sector register
    // 14, that is three sectors, 768 bytes at 256 each.
    if (command & 0x10) length *= std::max(disk.sectors - SECTOR + 1, 1);
    length = (int)std::min<size_t>(length, disk.image.size() - offset);
    (write ? wd.write_left : wd.read_left) = length;
    wd.from_id = 0;
    wd.data_ptr = (uint32_t)offset;
    STATUS |= 0x03;
    wd.irq = 0x40;
    wd.wait = stall_polls;
}

// Read address: the first ID the head meets on this side and cylinder.
static void read_address() {
    fdd_t& disk = current();
    if (disk.image.empty()) return done(0x10);
    // Sector numbers are tried from 0 up, so the lowest-numbered sector found stands in for the
    // first ID. Its 6 bytes come from the ID that SeekFDI stored.
    for (int r = 0; r < 256; r++) {
        play('seek', 1);
        if (SeekFDI(disk, wd.side, wd.head[wd.drive & 3], -1, -1, r) < 0) continue;
        wd.read_left = 6;
        wd.from_id = 1;
        wd.data_ptr = 0;
        STATUS |= 0x03;
        wd.irq = 0x40;
        wd.wait = stall_polls;
        return;
    }
    done(0x10);
}

static void command(uint8_t value) {
    wd.irq = 0;
    // Force interrupt is obeyed even while busy. It drops any transfer, and clears only the busy
    // bit of a running command or otherwise rebuilds the cylinder-0 status. With bit 3 set it
    // raises the interrupt at once.
    if ((value & 0xF0) == 0xD0) {
        const bool running = busy();
        wd.read_left = wd.write_left = 0;
        if (running) STATUS &= ~1;
        else STATUS = at_cylinder_0();
        if (value & 8) wd.irq = 0x80;
        wd.cmd = value;
        return;
    }
    if (busy()) return;
    STATUS = 0;
    wd.cmd = value;
    const uint8_t verify = value & 8 ? 0x20 : 0;
    uint8_t& head = wd.head[wd.drive & 3];
    switch (value >> 4) {
    case 0x0:
        head = 0;
        TRACK = 0;
        return done(0x06 | verify);
    case 0x1:
        head = DATA;
        TRACK = DATA;
        return done(at_cylinder_0() | verify);
    case 0x2:
    case 0x3: return step(wd.last_step, value);
    case 0x4:
    case 0x5: return step(0, value);
    case 0x6:
    case 0x7: return step(1, value);
    case 0x8:
    case 0x9: return sector_command(value, false);
    case 0xA:
    case 0xB: return sector_command(value, true);
    case 0xC: return read_address();
    }
    wd.irq = 0;   // read and write track are not emulated
}

// A byte of a transfer has moved: the sector register moves on to each further sector of a
// multi-sector transfer, and the last byte ends it.
static void transfer_moved(int left) {
    const int size = current().sector_size;
    // `left` counts the bytes still to move, so a multiple of the sector size marks a boundary
    // just crossed. Reading 512 bytes of 256, the 256th byte leaves 256 and advances the sector
    // register. Read address never advances it.
    if (!wd.from_id && size && left && left % size == 0) SECTOR++;
    if (left == 0) {
        STATUS &= ~0x03;
        wd.irq = 0x80;
    } else {
        wd.wait = stall_polls;
    }
}

static uint8_t read_data() {
    if (wd.read_left <= 0) return DATA;
    fdd_t& disk = current();
    if (wd.from_id) DATA = wd.data_ptr < 6 ? disk.id[wd.data_ptr] : 0;
    else DATA = wd.data_ptr < disk.image.size() ? disk.image[wd.data_ptr] : 0xFF;
    wd.data_ptr++;
    transfer_moved(--wd.read_left);
    return DATA;
}

static void write_data(uint8_t value) {
    // The data register latches every write; only a running write transfer stores the byte and
    // gives the disk a new version.
    DATA = value;
    if (wd.write_left <= 0) return;
    fdd_t& disk = current();
    if (wd.data_ptr < disk.image.size()) disk.image[wd.data_ptr] = value;
    disk.version = disk_version_next();
    wd.data_ptr++;
    transfer_moved(--wd.write_left);
}

static uint8_t read_status() {
    const uint8_t value = STATUS | (current().image.empty() ? 0x80 : 0);
    if (wd.cmd < 0x80 || (wd.cmd & 0xF0) == 0xD0) {
        STATUS ^= 0x02;
        STATUS &= ~0x38;
    } else {
        STATUS &= ~0x3C;
    }
    return value;
}

static uint8_t read_system() {
    // Each poll during a transfer counts down. After 255 polls with no data byte, the transfer
    // ends with status bit 2 set and the interrupt raised.
    if (!wd.wait) return wd.irq;
    if (--wd.wait) return wd.irq;
    wd.read_left = wd.write_left = 0;
    STATUS = (STATUS & ~0x07) | 0x04;
    wd.irq = 0x80;
    return 0x80;
}

uint8_t Read1793(int reg) {
    switch (reg) {
    case 0: return read_status();
    case 1: return TRACK;
    case 2: return SECTOR;
    case 3: return read_data();
    case 4: return read_system();
    }
    return 0xFF;
}

void Write1793(int reg, uint8_t value) {
    switch (reg) {
    case 0: return command(value);
    case 1:
    case 2:
        if (!busy()) wd.wd_regs[reg] = value;
        return;
    case 3: return write_data(value);
    case 4:
        // Raising bit 2 resets the controller but keeps the disks. The new value is stored
        // afterwards, so it replaces the reset's 0x0C. Bits 0-1 select the drive and bit 4 the
        // side, inverted.
        if (!(SYSTEM & 4) && (value & 4)) Reset1793(0);
        SYSTEM = value;
        wd.drive = value & 3;
        wd.side = ((value >> 4) & 1) ^ 1;
        return;
    }
}
