// Fast tape: the main loop's speed decision for a loading tape.
#include "media/tape_fast.h"
#include "media/tape_deck.h"
#include "machine/machine.h"
#include "support/settings.h"

static constexpr int loader_reads_per_window = 40;   // more reads than this: a loader polls the port

int tape_wants_fast() {
    if (!ZX_FASTTAPE || !voc_len || !mic_on || tape_current_kind() == pulse_stop) return 0;
    return (cpu.pc >> 8) == 0x05 || tape_hz > loader_reads_per_window;
}
