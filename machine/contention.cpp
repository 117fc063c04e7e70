// Contention tables from the published timings of the Sinclair and Amstrad machines: the ULA reads
// a pixel byte and an attribute, then the next pair, in the first 4 T-states of each 8 along the
// 128 T-states of a paper line, and a CPU access to contended memory waiting for it is held until
// the group ends: 6, 5, 4, 3, 2, 1, 0, 0 extra T-states by position in the group. The +2A/+3 gate
// array holds the CPU one phase later (1, 0, 7, 6, 5, 4, 3, 2), on memory requests alone.
#include "machine/contention.h"
#include "machine/machine.h"
#include <cstring>

int contention_on;
contention_model contention;
static uint8_t delay_table[CONTENTION_PHASES + 1];
const uint8_t* const contention_delay = delay_table + 1;

// Phases below are given from the frame interrupt (the usual way of counting) plus the split line.
// The bytes the ULA fetches reach the floating bus, and the picture, one group after its first
// contended T-state (an IN from port 0xFF on the 48K served at 14347 reads the first pixel byte).
static constexpr contention_model model_48{224, 23, 14335 + 23, 14343 + 23, 1 << 5, true, {6, 5, 4, 3, 2, 1, 0, 0}};
static constexpr contention_model model_128{228, 25, 14361 + 25, 14369 + 25, 0xAA, true, {6, 5, 4, 3, 2, 1, 0, 0}};
static constexpr contention_model model_plus2{228, 26, 14361 + 26, 14369 + 26, 0xAA, true, {6, 5, 4, 3, 2, 1, 0, 0}};
static constexpr contention_model model_plus3{228, 25, 14365 + 25, 14369 + 25, 0xF0, false, {1, 0, 7, 6, 5, 4, 3, 2}};

const contention_model* contention_of(int model, int pentagon) {
    if (pentagon) return nullptr;
    if (model <= 48) return &model_48;
    if (model == 200) return &model_plus2;
    if (model >= 210) return &model_plus3;
    return &model_128;
}

bool contention_config() {
    static const contention_model* built = nullptr;
    const contention_model* m = contention_of(ZX, ZX_PENTAGON);
    if (m == built) return m != nullptr;
    built = m;
    memset(delay_table, 0, sizeof(delay_table));
    if (!m) {
        contention = {};
        return false;
    }
    contention = *m;
    for (int line = 0; line < 192; line++) {
        const int start = m->paper_start + line * m->line;
        // A T-state beginning at phase s is served at s + 1.
        for (int t = 0; t < 128; t++) delay_table[1 + start + t + 1] = m->pattern[t & 7];
    }
    return true;
}

uint8_t contention_quarters() {
    uint8_t quarters = 0;
    for (int q = 0; q < 4; q++) {
        const uintptr_t offset = (uintptr_t)MEMr[q] - (uintptr_t)mem;
        if (offset < 0x40000 && ((contention.banks >> (offset >> 14)) & 1)) quarters |= 1 << q;
    }
    return quarters;
}

// An IN served at phase fetch_start + 4 reads the first pixel byte; the attribute follows, then
// the next pair, then 4 T-states in which the ULA reads nothing.
uint8_t contention_floating(uint32_t phase) {
    const int since = (int)phase - contention.fetch_start - 4;
    if (since < 0 || !contention.line) return 0xFF;
    const int line = since / contention.line, t = since % contention.line;
    if (line >= 192 || t >= 128 || (t & 7) >= 4) return 0xFF;
    const int column = (t >> 3) * 2 + ((t >> 1) & 1);
    const uint8_t* screen = mem + ((page128 & 8) ? 7 : 5) * 0x4000;
    if (t & 1) return screen[0x1800 + (line >> 3) * 32 + column];
    return screen[((line & 0xC0) << 5) + ((line & 7) << 8) + ((line & 0x38) << 2) + column];
}
