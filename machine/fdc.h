// The +3 floppy disk controller (NEC uPD765A) behind ports 0x2FFD and 0x3FFD, and its two drives.
#pragma once
#include <cstdint>
#include <vector>

constexpr int fdc_max_tracks = 102;     // cylinders a drive can reach
constexpr int fdc_max_sectors = 29;     // sector records per track

struct fdc_sector {
    uint8_t c, h, r, n;          // the ID
    uint8_t st1, st2;            // status stored with the sector (deleted mark: st2 bit 6)
    uint32_t size;               // declared size in bytes
    uint32_t data;               // offset of its first stored version in the disk's bytes
    uint32_t stored;             // total stored length
    uint8_t versions;            // weak-sector copies, at least 1
    uint8_t served;              // version served last
};

struct fdc_track {
    int sectors;                 // 0: unformatted
    uint32_t data;               // offset of the track's sector data in the disk's bytes
    uint32_t size;               // bytes of sector data
    uint32_t capacity;           // bytes reserved there (a format may reuse them)
    fdc_sector sector[fdc_max_sectors];
};

// What is on the medium. Every change bumps `version`, a number no other content ever had, so
// two copies with the same version hold the same disk.
struct fdc_disk {
    unsigned tracks;             // 0: no disk
    unsigned sides;              // sides minus one
    fdc_track track[fdc_max_tracks][2];
    std::vector<uint8_t> bytes;  // the image's bytes; tracks and sectors point into it by offset
    uint64_t version;
};

struct fdc_drive {
    unsigned head_track;         // cylinder under the head, kept across disk changes
    unsigned side;               // head selected by the last command
    unsigned sector_pos;         // sector passing under the head next
    uint8_t altered;             // written or formatted since loaded
    int write_protected;
    fdc_disk disk;
};

struct fdc_t {
    int timeout;                 // T-states before the current data byte overruns
    int motor;                   // port 0x1FFD bit 3
    int busy;                    // a drive command runs until its result is read
    int flags;                   // bit 0 SK, 1/2 seek ended on unit 0/1, 4 overrun, 5 scan, 6 scan
                                 // not satisfied, 7/8 status change on unit 0/1
    int phase;                   // 0 command, 1 execution, 2 result
    int byte_pos;                // next command or result byte
    int transfer_left;           // bytes left in the current sector transfer
    int command_length, result_length;
    int direction;               // execution phase: 0 controller to CPU, 1 CPU to controller
    int handler;                 // entry of the command table
    uint32_t data_pos, data_end; // transfer position in the disk's bytes; end of the track's data
    uint32_t track_start;        // where data_pos wraps to
    int weak_copy;               // the sector's last byte is served as weak_byte
    uint8_t weak_byte;
    uint8_t command[12];         // [0] code, [1] HD/US, [2] C, [3] H, [4] R, [5] N, [6] EOT, [7] GPL, [8] DTL/STP
    uint8_t result[8];           // [0] ST0 (ST3), [1] ST1 (PCN), [2] ST2, [3] C, [4] H, [5] R, [6] N
    int active_drive;
    int read_status_delay;       // main status reads left that show the transfer not yet ready
    int last_sector_hit;         // drive, cylinder, side, index of the last sector read; -1 none
    uint32_t random;             // weak-byte generator
    uint64_t clock;              // `ticks` the byte timeout has reached
    uint8_t format_ids[255 * 4]; // IDs sent by a format command
};

extern fdc_t fdc;
extern fdc_drive fdc_drives[2];  // drive A and drive B (B never receives a disk)

void fdc_write_data(uint8_t value);   // port 0x3FFD write
uint8_t fdc_read_data();              // port 0x3FFD read
uint8_t fdc_read_status();            // port 0x2FFD read
void fdc_tick(int tstates);           // advances the byte timeout
void fdc_catch_up();                  // the byte timeout up to `ticks` (port accesses, frame end)
void fdc_reset();                     // empties both drives, controller back to power-on
void fdc_motor(int on);               // port 0x1FFD bit 3
void fdc_disk_changed(fdc_disk& disk);  // a new version of the disk's content
uint64_t disk_version_next();         // a content version no disk of either interface has had
