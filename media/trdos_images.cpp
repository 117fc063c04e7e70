// TR-DOS disk images: TRD, SCL, FDI, IMG/MGT and Hobeta files converted into the FDI layout the
// Beta 128 drives hold. Every reader checks its file against the disk it builds; a file that does
// not fit is refused with the reason and the drive keeps its disk.
#include "media/disk_images.h"
#include "machine/wd1793.h"
#include "machine/fdc.h"
#include "support/startup.h"
#include <algorithm>
#include <cstring>

constexpr int trdos_sector = 256;
constexpr int trdos_sectors_per_track = 16;
constexpr int trdos_disk_sectors = 2 * 80 * trdos_sectors_per_track;   // logical sectors of a TRD
constexpr int trdos_info_sector = 8;        // logical sector of the disk information
constexpr int hobeta_header = 17;
constexpr int scl_entry = 14;
constexpr int scl_max_files = 128;
// Geometry indices of the standard formats (see FormatFDI).
constexpr int geometry_img = 1, geometry_trd = 3, geometry_scl = 5, geometry_hobeta = 6;

// Matches the text from the last dot against the list without regard to case, so "GAME.TRD" gives
// 3 and a name with no dot gives 0. A position plus one is the format number, so the list order
// must follow the trdos_ format numbers, and ".$c" (7) is clamped to trdos_hobeta like ".$b".
int trdos_format_of_name(const std::string& name) {
    static constexpr const char* endings[] = {".img", ".mgt", ".trd", ".fdi", ".scl", ".$b", ".$c"};
    const size_t dot = name.rfind('.');
    if (dot == std::string::npos) return 0;
    for (int i = 0; i < 7; i++)
        if (!strcasecmp(name.c_str() + dot, endings[i])) return std::min(i + 1, (int)trdos_hobeta);
    return 0;
}

// Bytes 10-11 of an FDI image hold the little-endian offset of its sector data, so the image must
// already hold a built header.
static uint8_t* fdi_data(fdd_t& disk) {
    return disk.image.data() + (disk.image[10] | disk.image[11] << 8);
}

static size_t fdi_data_size(const fdd_t& disk) {
    return disk.image.size() - (disk.image[10] | disk.image[11] << 8);
}

// A raw image: its bytes in track order (cylinder by cylinder, side 0 first) over a new disk.
static bool raw_into(fdd_t& disk, int geometry, const uint8_t* data, int length) {
    if (!FormatFDI(disk, geometry)) return false;
    memcpy(fdi_data(disk), data, std::min<size_t>(length, fdi_data_size(disk)));
    return true;
}

static int img_load(fdd_t& disk, const uint8_t* data, int length, std::string* why) {
    constexpr int track_bytes = 10 * 512;
    // 2 sides × 80 tracks × 10 sectors of 512 bytes makes 819200 bytes at most.
    if (length > 2 * 80 * track_bytes) return *why = "larger than an 80-track double-sided disk", 0;
    FormatFDI(disk, geometry_img);
    // Side 0's 80 tracks come first, then side 1's.
    for (int block = 0; (block + 1) * track_bytes <= length; block++) {
        const int side = block / 80, cylinder = block % 80;
        memcpy(fdi_data(disk) + (cylinder * 2 + side) * track_bytes, data + block * track_bytes, track_bytes);
    }
    return trdos_img;
}

// Sizes in the table get their fixed geometry index. Any other size takes the first geometry whose
// product matches, trying one side before two. For example, 327680 becomes one side of 40 tracks
// with 16 sectors of 512 bytes.
static int mgt_load(fdd_t& disk, const uint8_t* data, int length, std::string* why) {
    static constexpr struct {
        int size, geometry;
    } known[] = {{737280, 7}, {163840, 11}, {819200, 10}, {655360, 3}, {262144, 12}};
    for (const auto& k : known)
        if (length == k.size) return raw_into(disk, k.geometry, data, length), trdos_mgt;
    for (int sides = 1; sides <= 2; sides++)
        for (int tracks : {40, 80})
            for (int sectors = 8; sectors <= 16; sectors++)
                for (int size : {256, 512})
                    if (sides * tracks * sectors * size == length) {
                        NewFDI(disk, sides, tracks, sectors, size);
                        memcpy(fdi_data(disk), data, length);
                        return trdos_mgt;
                    }
    *why = "its size matches no disk geometry";
    return 0;
}

static int trd_load(fdd_t& disk, const uint8_t* data, int length, std::string* why) {
    // The bounds run from 9 sectors (2304 bytes), so the disk information sector exists, up to
    // 2560 sectors (655360 bytes).
    if (length > trdos_disk_sectors * trdos_sector) return *why = "larger than an 80-track double-sided TR-DOS disk", 0;
    if (length < (trdos_info_sector + 1) * trdos_sector) return *why = "too short to hold the TR-DOS catalogue", 0;
    raw_into(disk, geometry_trd, data, length);
    return trdos_trd;
}

// An FDI file is the layout itself; it is taken once every track it declares lies inside it.
static int fdi_load(fdd_t& disk, const uint8_t* data, int length, std::string* why) {
    if (length < 14 || memcmp(data, "FDI", 3)) return *why = "no FDI signature", 0;
    disk.image.assign(data, data + length);
    disk.format = trdos_fdi;
    // The cylinder and head counts are little-endian words at bytes 4-5 and 6-7.
    const int cylinders = data[4] | data[5] << 8, heads = data[6] | data[7] << 8;
    const size_t data_offset = data[10] | data[11] << 8;
    if (!heads || heads > 2 || !cylinders || cylinders > 255 || data_offset > (size_t)length)
        return *why = "damaged FDI header", 0;
    if (!fdi_valid(disk)) return *why = "a track lies beyond the end of the file", 0;
    fdi_geometry(disk);
    return trdos_fdi;
}

// Track 0 of a disk built from files: the catalogue, and sector 9's disk information.
static void trdos_catalogue_close(fdd_t& disk, int files, int first_free) {
    uint8_t* info = fdi_data(disk) + trdos_info_sector * trdos_sector;
    info[0xE1] = first_free % trdos_sectors_per_track;
    info[0xE2] = first_free / trdos_sectors_per_track;
    info[0xE3] = 0x16;
    info[0xE4] = files;
    const int free_sectors = trdos_disk_sectors - first_free;
    info[0xE5] = free_sectors & 0xFF;
    info[0xE6] = free_sectors >> 8;
    info[0xE7] = 0x10;
    memset(info + 0xEA, ' ', 9);
    memcpy(info + 0xF5, "SPECCY\0\0", 8);
}

// Files are laid out one after another from logical sector 16, the start of track 1. If a file's
// data is cut short, the whole load is refused. If a file does not fit on the disk, the walk stops
// and keeps the files already placed.
static int scl_load(fdd_t& disk, const uint8_t* data, int length, std::string* why) {
    if (length < 9 || memcmp(data, "SINCLAIR", 8)) return *why = "no SCL signature", 0;
    const int count = data[8];
    if (count > scl_max_files) return *why = "more than 128 files", 0;
    // The file data follows the 14-byte entries, so with 3 files it starts at byte 51.
    const int directory = 9 + count * scl_entry;
    if (directory > length) return *why = "the file list is cut short", 0;
    FormatFDI(disk, geometry_scl);
    uint8_t* image = fdi_data(disk);
    int sector = trdos_sectors_per_track, placed = 0;
    size_t source = directory;
    for (int i = 0; i < count; i++) {
        const uint8_t* entry = data + 9 + i * scl_entry;
        const int sectors = entry[13];
        if (source + (size_t)sectors * trdos_sector > (size_t)length) return *why = "a file's data is cut short", 0;
        if (sector + sectors > trdos_disk_sectors) break;
        // Catalogue entries are 16 bytes: the 14 from the SCL entry plus the start sector and
        // track. A first file of 10 sectors gets 0 and 1, and the next file starts at sector 26.
        uint8_t* catalogue = image + placed * 16;
        memcpy(catalogue, entry, scl_entry);
        catalogue[14] = sector % trdos_sectors_per_track;
        catalogue[15] = sector / trdos_sectors_per_track;
        memcpy(image + sector * trdos_sector, data + source, (size_t)sectors * trdos_sector);
        source += (size_t)sectors * trdos_sector;
        sector += sectors;
        placed++;
    }
    trdos_catalogue_close(disk, placed, sector);
    return trdos_scl;
}

// A lone Hobeta file goes onto a fresh disk as its only file, from track 1 on.
static int hobeta_load(fdd_t& disk, const uint8_t* data, int length, std::string* why) {
    if (length < hobeta_header) return *why = "shorter than a Hobeta header", 0;
    // Bytes 13-14 hold the length the file takes on disk: whole sectors, the count in byte 14.
    const int sectors = data[14];
    // The count rounds up. A header plus 300 bytes holds 2 sectors, so a header claiming 3 sectors
    // is refused.
    const int available = (length - hobeta_header + trdos_sector - 1) / trdos_sector;
    if (!sectors || sectors > available) return *why = "the file is shorter than its header says", 0;
    FormatFDI(disk, geometry_hobeta);
    uint8_t* image = fdi_data(disk);
    // The first 13 header bytes become the catalogue entry, which gets the sector count, start
    // sector 0 and track 1.
    memcpy(image, data, 13);
    image[13] = sectors;
    image[14] = 0;
    image[15] = 1;
    memcpy(image + trdos_sectors_per_track * trdos_sector, data + hobeta_header,
           std::min(sectors * trdos_sector, length - hobeta_header));
    trdos_catalogue_close(disk, 1, trdos_sectors_per_track + sectors);
    disk.format = trdos_hobeta;
    return trdos_hobeta;
}

// The disk is built locally and moved into fdd[drive] only when its reader succeeds and the drive
// is 0-3. When the caller passes no why, a local string takes the reason, so readers can always
// write to it. An unknown format loads nothing and gives no reason.
int trdos_load(int drive, const uint8_t* data, int length, int format, std::string* why) {
    std::string reason;
    if (!why) why = &reason;
    fdd_t disk{};
    int loaded = 0;
    if (!data || length <= 0) *why = "the file is empty";
    else if (format == trdos_img) loaded = img_load(disk, data, length, why);
    else if (format == trdos_mgt) loaded = mgt_load(disk, data, length, why);
    else if (format == trdos_trd) loaded = trd_load(disk, data, length, why);
    else if (format == trdos_fdi) loaded = fdi_load(disk, data, length, why);
    else if (format == trdos_scl) loaded = scl_load(disk, data, length, why);
    else if (format == trdos_hobeta) loaded = hobeta_load(disk, data, length, why);
    if (!loaded || drive < 0 || drive > 3) return 0;
    disk.format = loaded;
    // Each loaded disk gets a new version number from disk_version_next.
    disk.version = disk_version_next();
    fdd[drive] = std::move(disk);
    return loaded;
}

// Returns "" when the bytes "boot    B" occur anywhere in the image. Otherwise it returns "-",
// except for a Hobeta disk whose entry has type 'B', which gives the entry's name.
std::string trdos_program_to_run(int drive) {
    fdd_t& disk = fdd[drive & 3];
    static constexpr char boot[] = "boot    B";
    if (std::search(disk.image.begin(), disk.image.end(), boot, boot + 9) != disk.image.end()) return "";
    if (disk.format != trdos_hobeta) return "-";
    const uint8_t* entry = fdi_data(disk);
    if (entry[8] != 'B') return "-";
    std::string name((const char*)entry, 8);
    // Trailing spaces are cut, so "GAME    " gives "GAME". A name of all spaces becomes empty,
    // because npos + 1 wraps to 0.
    name.erase(name.find_last_not_of(' ') + 1);
    return name;
}
