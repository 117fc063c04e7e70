// The Pentagon's Beta 128 disk interface: a WD1793 floppy controller and the interface's system
// register, over four drives whose disks are held in memory in one common (FDI) layout.
#pragma once
#include <cstdint>
#include <vector>

// A disk image in the FDI layout: "FDI", write protect, cylinders, heads, description offset,
// data offset, extra header length (all 16-bit little-endian), then per track a header (4-byte
// data offset, 2 bytes 0, sector count, 7 bytes per sector: C H R N flags offset16), the
// description and the sector data.
struct fdd_t {
    int format;                  // loader used (1 img, 2 mgt, 3 trd, 4 fdi, 5 scl, 6 hobeta), 0 none
    int sides, tracks;
    int sectors;                 // per track, 0 when tracks differ
    int sector_size;             // bytes, 0 when sectors differ
    std::vector<uint8_t> image;  // the disk (empty: no disk)
    uint8_t id[6];               // C, H, R, N (at most 3), flags, 0 of the last sector found
    uint64_t version;            // changes with the content, never repeats (see fdc_disk_changed)
};

struct wd1793_t {
    uint8_t wd_regs[5];          // [0] status, [1] track, [2] sector, [3] data, [4] system register
    uint8_t drive;               // system register bits 0-1
    uint8_t side;                // NOT system register bit 4
    uint8_t head[4];             // cylinder under each drive's head
    uint8_t last_step;           // 0x20 out, 0 in
    uint8_t irq;                 // 0x80 interrupt request, 0x40 data request
    uint8_t wait;                // system register polls before a stalled transfer is abandoned
    uint8_t cmd;                 // last command
    int write_left, read_left;   // bytes of the current transfer
    int from_id;                 // the transfer reads the ID buffer, not the disk
    uint32_t data_ptr;           // position in the disk image or in the ID buffer
};

extern wd1793_t wd;
extern fdd_t fdd[4];

// Mode 0 keeps the disks, 1 forgets them (first boot), 2 ejects them.
void Reset1793(int mode);
uint8_t Read1793(int reg);               // 0 status, 1 track, 2 sector, 3 data, 4 system register
void Write1793(int reg, uint8_t value);  // 0 command
// An empty formatted disk: 1, or 0 for a sector size other than 128, 256, 512, 1024 or 4096.
int NewFDI(fdd_t& disk, int sides, int tracks, int sectors, int size);
int FormatFDI(fdd_t& disk, int index);   // NewFDI with a standard geometry (0-14)
// The sector's data offset in the image, or -1; a negative ID value matches anything.
long SeekFDI(fdd_t& disk, int side, int cylinder, int id_side, int id_cylinder, int id_sector);
// Geometry (sectors per track and sector size) of an FDI image as its tracks declare it.
void fdi_geometry(fdd_t& disk);
int fdi_valid(const fdd_t& disk);       // 1 when every track the header declares lies inside
