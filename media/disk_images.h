// Disk images: +3 DSK files into the floppy controller's drive A, and the TR-DOS formats (TRD,
// SCL, FDI, IMG/MGT, Hobeta) converted into the Beta 128's common in-memory layout.
#pragma once
#include <cstdint>
#include <string>

// dsk.cpp
// dsk_load's errors; the drive is left empty.
enum {
    dsk_not_dsk = 22,            // no DSK header, or a track block without "Track-Info"
    dsk_bad_sides = 23,
    dsk_too_many_sectors = 24,
    dsk_truncated = 25,          // a track block runs beyond the end of the file
};
// Inserts a DSK image into drive A: 0, or one of the errors above.
int dsk_load(const uint8_t* image, int length);
const char* dsk_error_text(int error);

// trdos_images.cpp
// TR-DOS image formats, numbered as the Beta 128 disk records keep them.
enum {
    trdos_img = 1,
    trdos_mgt = 2,
    trdos_trd = 3,
    trdos_fdi = 4,
    trdos_scl = 5,
    trdos_hobeta = 6,
};
// The format a file name's ending stands for, 0 for none.
int trdos_format_of_name(const std::string& name);
// Converts the bytes into the disk of `drive` (0-3): the format on success; 0 with the reason in
// `why`, the drive keeping its previous disk.
int trdos_load(int drive, const uint8_t* data, int length, int format, std::string* why);
// What TR-DOS should run from the disk: "" for its "boot" program, the name of a disk's only
// file when that is a BASIC program (a lone Hobeta file), or "-" for nothing (list the catalogue).
std::string trdos_program_to_run(int drive);
