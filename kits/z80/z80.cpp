// Z80 core: every instruction is laid out as its machine cycles, one step per T-state, in a
// table built at compile time (see z80_exec.h); z80_tick executes one step.
#include "kits/z80/z80.h"
#include "kits/z80/z80_exec.h"

using namespace z80_detail;

uint64_t z80_tick(z80_t* cpu, uint64_t pins) {
    return z80_exec(cpu, pins, 1, [](uint64_t p) { return p; });
}

// ---------------------------------------------------------------------------------------
// Control

uint64_t z80_init(z80_t* cpu) {
    memset(cpu, 0, sizeof(*cpu));
    return z80_reset(cpu);
}

uint64_t z80_reset(z80_t* cpu) {
    cpu->af = cpu->bc = cpu->de = cpu->hl = 0xFFFF;
    cpu->af2 = cpu->bc2 = cpu->de2 = cpu->hl2 = 0xFFFF;
    cpu->ix = cpu->iy = cpu->sp = cpu->wz = 0xFFFF;
    cpu->i = cpu->r = cpu->im = 0;
    cpu->iff1 = cpu->iff2 = 0;
    cpu->events = 0;
    cpu->q = cpu->q_prev = 0;
    return z80_prefetch(cpu, 0);
}

uint64_t z80_prefetch(z80_t* cpu, uint16_t addr) {
    cpu->pc = addr;
    cpu->step = STEP_FETCH;
    cpu->decode = TABLE_MAIN;
    cpu->index = 0;
    cpu->halted = 0;
    cpu->ei_pending = 0;
    return 0;
}

bool z80_opdone(const z80_t* cpu) {
    return cpu->step == STEP_FETCH_T2 || cpu->step == dec.form_start[HALT_NOP];
}

bool z80_instruction_end(const z80_t* cpu) { return dec.steps[cpu->step & (STEP_TABLE_SIZE - 1)] == FETCH1; }
