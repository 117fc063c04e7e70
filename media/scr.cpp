// Screen dumps: 6144 bytes of pixels and 768 of attributes, shown on a halted machine.
#include "media/screen_files.h"
#include "media/snapshots.h"
#include "machine/display.h"
#include <cstring>

constexpr int scr_length = 6912;

int scr_load(const uint8_t* data, int length) {
    if (!data || length != scr_length) return 0;
    // DI, NOP, NOP, HALT: the machine stops with interrupts off, so nothing overwrites the picture.
    static constexpr uint8_t halt[7] = {0xF3, 0x00, 0x00, 0x76, 0x00, 0x00, 0x00};
    ZXBorderColor = 0;
    cpu.pc = 0;
    // Written where address 0 reads from, so the halt runs whichever ROM (or RAM) is paged in.
    memcpy(MEMr[0], halt, sizeof(halt));
    memcpy(mem + (page128 & 8 ? 7 : 5) * 0x4000, data, scr_length);
    snapshot_restart_cpu();
    return 1;
}
