// The two disk interfaces in saved states: both controllers and every disk in a drive, with the
// writes programs made to them, as a block of the state file and in the quick slots.
//
// State file block (big-endian): a format byte, the +3 controller and its two drives (head,
// disk geometry, track table, the disk's bytes), then the WD1793 and its four disks (geometry
// and the FDI image). Offsets inside the controllers refer to the disks' bytes, which are kept
// as they are, so a transfer in progress goes on after a restore.
//
// Quick slots: a disk's content is copied only when it differs from the slot's copy, judged by
// its version (see fdc_disk_changed), so run-ahead copies a disk only in frames that wrote to it.
#include "media/disk_state.h"
#include "machine/fdc.h"
#include "machine/machine.h"
#include "machine/wd1793.h"
#include "media/state.h"
#include <cstring>

// Any other value in a block's first byte makes disks_import return 0 before it reads or changes
// anything.
constexpr uint8_t disk_state_format = 1;
// Every disk size read back from a state is checked against this, so a damaged length fails the
// import instead of asking for up to 4 GiB.
constexpr uint32_t disk_bytes_max = 16u << 20;   // more than any disk a drive can hold

// ----- writing

static void put8(std::vector<uint8_t>& out, unsigned v) { out.push_back((uint8_t)v); }
// High byte first: put16(out, 0x1234) appends 0x12 then 0x34, and the get helpers read in the same
// order.
static void put16(std::vector<uint8_t>& out, unsigned v) { put8(out, v >> 8), put8(out, v); }
static void put32(std::vector<uint8_t>& out, uint32_t v) { put16(out, v >> 16), put16(out, v); }
static void put_bytes(std::vector<uint8_t>& out, const uint8_t* p, size_t n) { out.insert(out.end(), p, p + n); }

// The block carries no tags, so these fields must stay in exactly the order import_fdc reads them;
// each int goes out as 32 bits, and a negative value wraps and comes back through the cast to int.
static void export_fdc(std::vector<uint8_t>& out) {
    for (int v : {fdc.timeout, fdc.motor, fdc.busy, fdc.flags, fdc.phase, fdc.byte_pos, fdc.transfer_left,
                  fdc.command_length, fdc.result_length, fdc.direction, fdc.handler, fdc.weak_copy,
                  fdc.active_drive, fdc.read_status_delay, fdc.last_sector_hit})
        put32(out, (uint32_t)v);
    put32(out, fdc.data_pos), put32(out, fdc.data_end), put32(out, fdc.track_start), put32(out, fdc.random);
    put8(out, fdc.weak_byte);
    put_bytes(out, fdc.command, sizeof fdc.command);
    put_bytes(out, fdc.result, sizeof fdc.result);
    put_bytes(out, fdc.format_ids, sizeof fdc.format_ids);
}

// Every entry of track[c] is written, whatever d.disk.sides says, and import_fdc_drive reads them
// the same way; the track and sector offsets (data) point into disk.bytes, which follows the
// table.
static void export_fdc_drive(std::vector<uint8_t>& out, const fdc_drive& d) {
    put32(out, d.head_track), put32(out, d.side), put32(out, d.sector_pos);
    put8(out, d.altered), put8(out, d.write_protected);
    put32(out, d.disk.tracks), put32(out, d.disk.sides);
    for (unsigned c = 0; c < d.disk.tracks; c++)
        for (const fdc_track& t : d.disk.track[c]) {
            put8(out, t.sectors), put32(out, t.data), put32(out, t.size), put32(out, t.capacity);
            for (int i = 0; i < t.sectors; i++) {
                const fdc_sector& s = t.sector[i];
                // The six bytes from s.c onwards are copied raw, so their layout in fdc_sector is
                // part of the format.
                put_bytes(out, &s.c, 6);
                put32(out, s.size), put32(out, s.data), put32(out, s.stored);
                put8(out, s.versions), put8(out, s.served);
            }
        }
    put32(out, (uint32_t)d.disk.bytes.size());
    put_bytes(out, d.disk.bytes.data(), d.disk.bytes.size());
}

// An empty drive is written with size 0; the disk's version is not saved, and import_wd gives each
// restored disk a new one.
static void export_wd(std::vector<uint8_t>& out) {
    put_bytes(out, wd.wd_regs, sizeof wd.wd_regs);
    put8(out, wd.drive), put8(out, wd.side);
    put_bytes(out, wd.head, sizeof wd.head);
    put8(out, wd.last_step), put8(out, wd.irq), put8(out, wd.wait), put8(out, wd.cmd);
    put32(out, wd.write_left), put32(out, wd.read_left), put8(out, wd.from_id), put32(out, wd.data_ptr);
    for (const fdd_t& disk : fdd) {
        put8(out, disk.format);
        put16(out, disk.sides), put16(out, disk.tracks), put16(out, disk.sectors), put16(out, disk.sector_size);
        put_bytes(out, disk.id, sizeof disk.id);
        put32(out, (uint32_t)disk.image.size());
        put_bytes(out, disk.image.data(), disk.image.size());
    }
}

// True as soon as any +3 drive has tracks or any Beta drive has image bytes.
bool disks_inserted() {
    for (const fdc_drive& d : fdc_drives)
        if (d.disk.tracks) return true;
    for (const fdd_t& disk : fdd)
        if (!disk.image.empty()) return true;
    return false;
}

// Order: format byte, +3 controller, its two drives, then the WD1793 and its four disks.
void disks_export(std::vector<uint8_t>& out) {
    put8(out, disk_state_format);
    export_fdc(out);
    for (const fdc_drive& d : fdc_drives) export_fdc_drive(out, d);
    export_wd(out);
}

// ----- reading

struct disk_reader {
    const uint8_t* p;
    size_t left;
    bool failed;
};

// Once anything fails, every later take fails too and the get helpers return 0, so parsing can run
// on and the caller checks failed only once at the end.
static const uint8_t* take(disk_reader& r, size_t n) {
    if (r.failed || n > r.left) {
        r.failed = true;
        return nullptr;
    }
    const uint8_t* at = r.p;
    r.p += n, r.left -= n;
    return at;
}
static uint8_t get8(disk_reader& r) { const uint8_t* p = take(r, 1); return p ? p[0] : 0; }
static uint16_t get16(disk_reader& r) { const uint8_t* p = take(r, 2); return p ? p[0] << 8 | p[1] : 0; }
// The high half is read in its own statement because the evaluation order of the operands of | is
// unspecified; this pins the big-endian order.
static uint32_t get32(disk_reader& r) { const uint32_t high = get16(r); return high << 16 | get16(r); }
static void get_bytes(disk_reader& r, uint8_t* to, size_t n) {
    if (const uint8_t* p = take(r, n)) memcpy(to, p, n);
}

// Fills a scratch controller: disks_import copies it over fdc only when the whole +3 part parsed.
static void import_fdc(disk_reader& r, fdc_t& f) {
    for (int* v : {&f.timeout, &f.motor, &f.busy, &f.flags, &f.phase, &f.byte_pos, &f.transfer_left,
                   &f.command_length, &f.result_length, &f.direction, &f.handler, &f.weak_copy,
                   &f.active_drive, &f.read_status_delay, &f.last_sector_hit})
        *v = (int)get32(r);
    f.data_pos = get32(r), f.data_end = get32(r), f.track_start = get32(r), f.random = get32(r);
    f.weak_byte = get8(r);
    get_bytes(r, f.command, sizeof f.command);
    get_bytes(r, f.result, sizeof f.result);
    get_bytes(r, f.format_ids, sizeof f.format_ids);
    // Values the controller indexes with stay in their ranges.
    if (f.phase < 0 || f.phase > 2 || f.handler < 0 || f.handler > 14 || f.byte_pos < 0 || f.byte_pos > 11 ||
        f.command_length > 12 || f.result_length > 8 || (f.active_drive & ~1))
        r.failed = true;
}

static void import_fdc_drive(disk_reader& r, fdc_drive& d) {
    // The head and side are reduced into range at once, so they are usable even before the failure
    // checks below.
    d.head_track = get32(r) % fdc_max_tracks, d.side = get32(r) & 1, d.sector_pos = get32(r);
    d.altered = get8(r), d.write_protected = get8(r);
    d.disk.tracks = get32(r), d.disk.sides = get32(r);
    if (d.disk.tracks > fdc_max_tracks || d.disk.sides > 1) r.failed = true;
    // Cleared first, so track entries past d.disk.tracks, or left unread after a failure, hold
    // zeros.
    memset(d.disk.track, 0, sizeof d.disk.track);
    for (unsigned c = 0; c < d.disk.tracks && !r.failed; c++)
        for (fdc_track& t : d.disk.track[c]) {
            t.sectors = get8(r), t.data = get32(r), t.size = get32(r), t.capacity = get32(r);
            if (t.sectors > fdc_max_sectors) r.failed = true;
            for (int i = 0; i < t.sectors && !r.failed; i++) {
                fdc_sector& s = t.sector[i];
                get_bytes(r, &s.c, 6);
                s.size = get32(r), s.data = get32(r), s.stored = get32(r);
                s.versions = get8(r), s.served = get8(r);
                // Each sector needs at least one version, and served must index one of them.
                if (!s.versions || s.served >= s.versions) r.failed = true;
            }
        }
    const uint32_t size = get32(r);
    if (size > disk_bytes_max) r.failed = true;
    if (r.failed) return;
    // The bytes are taken only after the whole track table has passed its checks.
    const uint8_t* bytes = take(r, size);
    if (!bytes) return;
    d.disk.bytes.assign(bytes, bytes + size);
    // A format reuses a track's reserved bytes; transfers check every byte they move.
    for (unsigned c = 0; c < d.disk.tracks; c++)
        for (const fdc_track& t : d.disk.track[c])
            if ((uint64_t)t.data + t.capacity > size || t.size > t.capacity) r.failed = true;
    // The disk gets a fresh version, so no quick slot mistakes the restored bytes for its own
    // copy.
    fdc_disk_changed(d.disk);
}

static void import_wd(disk_reader& r) {
    get_bytes(r, wd.wd_regs, sizeof wd.wd_regs);
    // Drive is masked to 0-3 and side to 0-1; head[] is taken as stored.
    wd.drive = get8(r) & 3, wd.side = get8(r) & 1;
    get_bytes(r, wd.head, sizeof wd.head);
    wd.last_step = get8(r), wd.irq = get8(r), wd.wait = get8(r), wd.cmd = get8(r);
    wd.write_left = (int)get32(r), wd.read_left = (int)get32(r), wd.from_id = get8(r), wd.data_ptr = get32(r);
    for (fdd_t& disk : fdd) {
        disk.format = get8(r);
        disk.sides = get16(r), disk.tracks = get16(r), disk.sectors = get16(r), disk.sector_size = get16(r);
        get_bytes(r, disk.id, sizeof disk.id);
        const uint32_t size = get32(r);
        if (size > disk_bytes_max) r.failed = true;
        const uint8_t* image = take(r, size);
        // On a truncated block the remaining disks keep their contents; failed is already set, so
        // disks_import resets the drives.
        if (!image) return;
        disk.image.assign(image, image + size);
        disk.version = disk_version_next();
        // Only a non-empty image is checked; an empty one means no disk.
        if (size && !fdi_valid(disk)) r.failed = true;
    }
}

// Returns 1 on success; 0 on a wrong format byte, or after a failure, with both interfaces reset.
// The +3 controller's clock is set to the current ticks rather than restored.
int disks_import(const uint8_t* data, size_t length) {
    disk_reader r{data, length, false};
    if (get8(r) != disk_state_format) return 0;
    fdc_t controller{};
    import_fdc(r, controller);
    for (fdc_drive& d : fdc_drives) import_fdc_drive(r, d);
    if (!r.failed) {
        controller.clock = ticks;
        fdc = controller;
    }
    // The WD part is read even after a +3 failure; the result is then discarded by the reset
    // below.
    import_wd(r);
    if (!r.failed) return 1;
    fdc_reset();          // nothing half-restored stays in the drives
    Reset1793(2);
    return 0;
}

// ----- quick slots

struct disk_slot {
    bool saved;
    fdc_t controller;
    fdc_drive drives[2];
    wd1793_t beta;
    fdd_t disks[4];
};
// The slots keep their disk copies between saves, so an unchanged disk costs no copy.
static disk_slot disk_slots[quickslot_count];

// Copies a drive's head and, when it changed, its disk.
static void drive_copy(fdc_drive& to, const fdc_drive& from) {
    to.head_track = from.head_track, to.side = from.side, to.sector_pos = from.sector_pos;
    to.altered = from.altered, to.write_protected = from.write_protected;
    // Equal versions mean equal content: in run-ahead frames with no disk write, neither the track
    // table nor the bytes are copied.
    if (to.disk.version == from.disk.version) return;
    to.disk.tracks = from.disk.tracks, to.disk.sides = from.disk.sides;
    memcpy(to.disk.track, from.disk.track, sizeof to.disk.track);
    to.disk.bytes.assign(from.disk.bytes.begin(), from.disk.bytes.end());
    to.disk.version = from.disk.version;
}

// As drive_copy: geometry and ID always, the image only when the version differs.
static void fdd_copy(fdd_t& to, const fdd_t& from) {
    to.format = from.format, to.sides = from.sides, to.tracks = from.tracks;
    to.sectors = from.sectors, to.sector_size = from.sector_size;
    memcpy(to.id, from.id, sizeof to.id);
    if (to.version == from.version) return;
    to.image.assign(from.image.begin(), from.image.end());
    to.version = from.version;
}

// Controller state is copied whole every time; only disk contents depend on their versions.
void disks_quicksave(int slot) {
    if (slot < 0 || slot >= quickslot_count) return;
    disk_slot& s = disk_slots[slot];
    s.saved = true;
    s.controller = fdc;
    for (int i = 0; i < 2; i++) drive_copy(s.drives[i], fdc_drives[i]);
    s.beta = wd;
    for (int i = 0; i < 4; i++) fdd_copy(s.disks[i], fdd[i]);
}

// drive_copy into the live drives compares versions too, so a disk not written since the save
// keeps its bytes and only the head state changes.
void disks_quickload(int slot) {
    if (slot < 0 || slot >= quickslot_count || !disk_slots[slot].saved) return;
    const disk_slot& s = disk_slots[slot];
    fdc = s.controller;
    for (int i = 0; i < 2; i++) drive_copy(fdc_drives[i], s.drives[i]);
    wd = s.beta;
    for (int i = 0; i < 4; i++) fdd_copy(fdd[i], s.disks[i]);
}
