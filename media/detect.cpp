// Recognising files: the model a file wants, judged by its leading bytes and its length, and
// the name endings the loader takes.
#include "media/media.h"
#include "media/snapshots.h"
#include "machine/machine.h"
#include "support/startup.h"
#include <cstring>

// Every loadable ending; from file_members_offset on, those an archive member may have.
static constexpr char supported_endings[] = ".gz .zip.rar.pok.scr.ay .rom.sna.z80.rzx.szx.tap.tzx.pzx.csw.dsk.img.mgt.trd.fdi.scl.$b.$c.$d.";

int media_signature(const uint8_t* data, int length, const char* text) {
    const int size = (int)strlen(text);
    return data && length >= size && !memcmp(data, text, size);
}

// Machine byte of an SZX header: 16K, 48K, 128K, +2, +2A, +3, +3e, Pentagon 128, then machines
// we do not have (Pentagon 512 and 1024, Scorpion, Timex, Didaktik...), 48K NTSC, 128K +2 grey.
// The header is "ZXST", major and minor version, this byte, then a flags byte.
constexpr int szx_machine_offset = 6;
static constexpr int szx_models[17] = {16, 48, 128, 200, 210, 300, 300, -128, 0, 0, 0, 0, 0, 0, 0, 48, 128};

// The machine running now, as guess reports it: a tape needs no other model.
static int current_model() {
    return ZX_PENTAGON && ZX == 128 ? -128 : ZX;
}

int guess(const uint8_t* data, int length) {
    if (!data || length <= 0) return 0;
    if (length > 8 && media_signature(data, length, "ZXAYEMUL")) return 128;
    if (length > 8 && media_signature(data, length, "ZXST")) {
        const uint8_t machine = data[szx_machine_offset];
        return machine <= 16 ? szx_models[machine] : 0;
    }
    if (length > 4 && media_signature(data, length, "RZX!")) return 128;
    if (length > 8 && (media_signature(data, length, "MV - CPC") || media_signature(data, length, "EXTENDED"))) return 300;
    if (length > 8 && media_signature(data, length, "ZXTape!\x1A")) return current_model();
    if (length > 2 && data[0] == 0x13 && data[1] == 0x00) return current_model();
    if (length >= 24 && media_signature(data, length, "Compressed Square Wave\x1A")) return current_model();
    if (length > 4 && media_signature(data, length, "PZXT")) return current_model();
    switch (length) {
    case 6912:
    case 16384:
    case 49179: return 48;
    case 32768:
    case 131103:
    case 147487: return 128;
    case 65536: return 210;
    }
    if (length > 147487) return -128;
    if (data[0] == 'N' || length < 88 || !z80_plausible(data, length)) return current_model();
    return z80_guess(data, length);
}

int file_is_supported(const char* name, int offset) {
    if (!name || offset < 0 || offset >= (int)sizeof(supported_endings)) return 0;
    const char* ending = strrchr(name, '.');
    if (!ending) return 0;
    return strstri(supported_endings + offset, ending) != nullptr;
}
