// Z80 disassembler: one instruction per call, bytes in through a callback, text out one
// character at a time. No allocation, no state between calls.
//
// Text conventions: Zilog mnemonics in upper case, operands separated by a comma without
// spaces ("LD A,(IX+$12)"); numbers are upper-case hexadecimal after a '$', two digits for
// bytes and four for words ("LD HL,$4000", "OUT ($FE),A"); an index displacement is signed
// ("(IY-$02)"); relative jumps show their absolute target ("DJNZ $8000").
// Undocumented forms: IXH/IXL/IYH/IYL, SLL, "IN F,(C)", "OUT (C),0", the result-register
// forms of the indexed bit group ("RLC (IX+$05),B", "SET 1,(IY-$01),A"), and the NEG,
// RETN and IM mirrors of the ED group under their documented names. "NOP*" marks an
// instruction that does nothing: an ED code without a function (two bytes), and a DD or
// FD prefix whose next opcode does not use HL (one byte; the next call then
// disassembles that opcode on its own, as the CPU executes it).
#pragma once
#include <cstdint>

typedef uint8_t (*z80dasm_input_t)(void* user);          // returns the next instruction byte
typedef void (*z80dasm_output_t)(char c, void* user);    // receives one character of text

// Disassembles the instruction at pc and returns the address of the next one (16-bit wrap).
// For a lone DD/FD prefix one byte past the returned address has been read to decide.
// out_cb may be null to measure the length only.
uint16_t z80dasm_op(uint16_t pc, z80dasm_input_t in_cb, z80dasm_output_t out_cb, void* user);
