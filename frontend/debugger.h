// Debugger overlay: a read-only text panel over the picture with the status line, the Z80
// registers, paging and hardware state, RAM bank checksums and a disassembly from PC.
#pragma once
#include <cstdint>

extern uint16_t dasm_pc;       // address the disassembler reads next
extern char dasm_str[129];     // mnemonic collected from the disassembler

uint8_t z80dasm_read(void* user);          // byte at dasm_pc through the read page table; advances it
void z80dasm_write(char c, void* user);    // appends to dasm_str, at most 128 characters
// One instruction at `address`: its length as a digit, then "<mem> ADDR: MNEMONIC  BYTES" (a va buffer).
const char* z80dasm(uint16_t address);
// `count` instructions from `address`, one per line without the length digit (overwritten by each call).
const char* dis(uint16_t address, int count);
// Register and hardware dump, after a "--- heading ---" line when a heading is given (overwritten by each call).
const char* regs(const char* heading);
// Draws the panel into the dbg layer while ZX_DEBUG is set and empties the layer otherwise.
void debugger_frame();
