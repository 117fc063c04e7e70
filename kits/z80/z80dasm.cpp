// Z80 disassembler: decodes one instruction of any prefix group into Zilog mnemonics.
#include "kits/z80/z80dasm.h"

#include <array>

// Templates of the unprefixed and ED groups. Upper-case text is copied as it stands;
// lower-case letters are operands:
//   n  immediate byte ("$12")            w  immediate word ("$1234")
//   r  relative jump, shown as target    p  HL, IX or IY
//   h  H, IXH or IYH                     l  L, IXL or IYL
//   m  (HL), (IX+d) or (IY+d)
// An opcode whose template has none of p, h, l, m ignores a DD/FD prefix. H and L stay
// themselves beside an (IX+d) operand (DD 66 is LD H,(IX+d)), so those are written upper.
static constexpr const char* main_ops[256] = {
    /* 0X */ "NOP",       "LD BC,w",  "LD (BC),A", "INC BC",    "INC B",     "DEC B",    "LD B,n",   "RLCA",
    /* 0X */ "EX AF,AF'", "ADD p,BC", "LD A,(BC)", "DEC BC",    "INC C",     "DEC C",    "LD C,n",   "RRCA",
    /* 1X */ "DJNZ r",    "LD DE,w",  "LD (DE),A", "INC DE",    "INC D",     "DEC D",    "LD D,n",   "RLA",
    /* 1X */ "JR r",      "ADD p,DE", "LD A,(DE)", "DEC DE",    "INC E",     "DEC E",    "LD E,n",   "RRA",
    /* 2X */ "JR NZ,r",   "LD p,w",   "LD (w),p",  "INC p",     "INC h",     "DEC h",    "LD h,n",   "DAA",
    /* 2X */ "JR Z,r",    "ADD p,p",  "LD p,(w)",  "DEC p",     "INC l",     "DEC l",    "LD l,n",   "CPL",
    /* 3X */ "JR NC,r",   "LD SP,w",  "LD (w),A",  "INC SP",    "INC m",     "DEC m",    "LD m,n",   "SCF",
    /* 3X */ "JR C,r",    "ADD p,SP", "LD A,(w)",  "DEC SP",    "INC A",     "DEC A",    "LD A,n",   "CCF",
    /* 4X */ "LD B,B",    "LD B,C",   "LD B,D",    "LD B,E",    "LD B,h",    "LD B,l",   "LD B,m",   "LD B,A",
    /* 4X */ "LD C,B",    "LD C,C",   "LD C,D",    "LD C,E",    "LD C,h",    "LD C,l",   "LD C,m",   "LD C,A",
    /* 5X */ "LD D,B",    "LD D,C",   "LD D,D",    "LD D,E",    "LD D,h",    "LD D,l",   "LD D,m",   "LD D,A",
    /* 5X */ "LD E,B",    "LD E,C",   "LD E,D",    "LD E,E",    "LD E,h",    "LD E,l",   "LD E,m",   "LD E,A",
    /* 6X */ "LD h,B",    "LD h,C",   "LD h,D",    "LD h,E",    "LD h,h",    "LD h,l",   "LD H,m",   "LD h,A",
    /* 6X */ "LD l,B",    "LD l,C",   "LD l,D",    "LD l,E",    "LD l,h",    "LD l,l",   "LD L,m",   "LD l,A",
    /* 7X */ "LD m,B",    "LD m,C",   "LD m,D",    "LD m,E",    "LD m,H",    "LD m,L",   "HALT",     "LD m,A",
    /* 7X */ "LD A,B",    "LD A,C",   "LD A,D",    "LD A,E",    "LD A,h",    "LD A,l",   "LD A,m",   "LD A,A",
    /* 8X */ "ADD A,B",   "ADD A,C",  "ADD A,D",   "ADD A,E",   "ADD A,h",   "ADD A,l",  "ADD A,m",  "ADD A,A",
    /* 8X */ "ADC A,B",   "ADC A,C",  "ADC A,D",   "ADC A,E",   "ADC A,h",   "ADC A,l",  "ADC A,m",  "ADC A,A",
    /* 9X */ "SUB B",     "SUB C",    "SUB D",     "SUB E",     "SUB h",     "SUB l",    "SUB m",    "SUB A",
    /* 9X */ "SBC A,B",   "SBC A,C",  "SBC A,D",   "SBC A,E",   "SBC A,h",   "SBC A,l",  "SBC A,m",  "SBC A,A",
    /* AX */ "AND B",     "AND C",    "AND D",     "AND E",     "AND h",     "AND l",    "AND m",    "AND A",
    /* AX */ "XOR B",     "XOR C",    "XOR D",     "XOR E",     "XOR h",     "XOR l",    "XOR m",    "XOR A",
    /* BX */ "OR B",      "OR C",     "OR D",      "OR E",      "OR h",      "OR l",     "OR m",     "OR A",
    /* BX */ "CP B",      "CP C",     "CP D",      "CP E",      "CP h",      "CP l",     "CP m",     "CP A",
    /* CX */ "RET NZ",    "POP BC",   "JP NZ,w",   "JP w",      "CALL NZ,w", "PUSH BC",  "ADD A,n",  "RST $00",
    /* CX */ "RET Z",     "RET",      "JP Z,w",    "",          "CALL Z,w",  "CALL w",   "ADC A,n",  "RST $08",
    /* DX */ "RET NC",    "POP DE",   "JP NC,w",   "OUT (n),A", "CALL NC,w", "PUSH DE",  "SUB n",    "RST $10",
    /* DX */ "RET C",     "EXX",      "JP C,w",    "IN A,(n)",  "CALL C,w",  "",         "SBC A,n",  "RST $18",
    /* EX */ "RET PO",    "POP p",    "JP PO,w",   "EX (SP),p", "CALL PO,w", "PUSH p",   "AND n",    "RST $20",
    /* EX */ "RET PE",    "JP (p)",   "JP PE,w",   "EX DE,HL",  "CALL PE,w", "",         "XOR n",    "RST $28",
    /* FX */ "RET P",     "POP AF",   "JP P,w",    "DI",        "CALL P,w",  "PUSH AF",  "OR n",     "RST $30",
    /* FX */ "RET M",     "LD SP,p",  "JP M,w",    "EI",        "CALL M,w",  "",         "CP n",     "RST $38",
};

// ED 40-7F. The mirrors (NEG, RETN, IM) act exactly as the documented codes; ED 4E and 6E
// select the same mode as IM 0 on the NMOS part.
static constexpr const char* ed_ops[64] = {
    /* 4X */ "IN B,(C)", "OUT (C),B", "SBC HL,BC", "LD (w),BC", "NEG", "RETN", "IM 0", "LD I,A",
    /* 4X */ "IN C,(C)", "OUT (C),C", "ADC HL,BC", "LD BC,(w)", "NEG", "RETI", "IM 0", "LD R,A",
    /* 5X */ "IN D,(C)", "OUT (C),D", "SBC HL,DE", "LD (w),DE", "NEG", "RETN", "IM 1", "LD A,I",
    /* 5X */ "IN E,(C)", "OUT (C),E", "ADC HL,DE", "LD DE,(w)", "NEG", "RETN", "IM 2", "LD A,R",
    /* 6X */ "IN H,(C)", "OUT (C),H", "SBC HL,HL", "LD (w),HL", "NEG", "RETN", "IM 0", "RRD",
    /* 6X */ "IN L,(C)", "OUT (C),L", "ADC HL,HL", "LD HL,(w)", "NEG", "RETN", "IM 0", "RLD",
    /* 7X */ "IN F,(C)", "OUT (C),0", "SBC HL,SP", "LD (w),SP", "NEG", "RETN", "IM 1", "NOP*",
    /* 7X */ "IN A,(C)", "OUT (C),A", "ADC HL,SP", "LD SP,(w)", "NEG", "RETN", "IM 2", "NOP*",
};

// ED A0-BF, the block transfer, search and I/O group; the other codes of the row do nothing.
static constexpr const char* ed_block_ops[32] = {
    /* AX */ "LDI",  "CPI",  "INI",  "OUTI", "NOP*", "NOP*", "NOP*", "NOP*",
    /* AX */ "LDD",  "CPD",  "IND",  "OUTD", "NOP*", "NOP*", "NOP*", "NOP*",
    /* BX */ "LDIR", "CPIR", "INIR", "OTIR", "NOP*", "NOP*", "NOP*", "NOP*",
    /* BX */ "LDDR", "CPDR", "INDR", "OTDR", "NOP*", "NOP*", "NOP*", "NOP*",
};

// CB group: bits 7-6 pick rotate/shift, BIT, RES or SET; bits 5-3 the operation or bit
// number; bits 2-0 the register, 6 being the memory operand.
static constexpr const char* cb_shift_ops[8] = {"RLC", "RRC", "RL", "RR", "SLA", "SRA", "SLL", "SRL"};
static constexpr const char* cb_bit_ops[4] = {"", "BIT", "RES", "SET"};
static constexpr const char* registers[8] = {"B", "C", "D", "E", "H", "L", "(HL)", "A"};

static constexpr bool template_uses_hl(const char* text) {
    for (; *text; text++)
        if (*text == 'p' || *text == 'h' || *text == 'l' || *text == 'm') return true;
    return false;
}

// Whether a DD/FD prefix changes the opcode that follows it.
static constexpr std::array<bool, 256> index_applies = [] {
    std::array<bool, 256> applies{};
    for (int op = 0; op < 256; op++) applies[op] = template_uses_hl(main_ops[op]);
    return applies;
}();

static_assert(index_applies[0x21] && index_applies[0x66] && index_applies[0xE9]);
static_assert(!index_applies[0xEB] && !index_applies[0x76] && !index_applies[0x00]);

enum index_register { INDEX_HL, INDEX_IX, INDEX_IY };

struct dasm_cursor {
    uint16_t pc;               // address of the next byte to read
    z80dasm_input_t in_cb;
    z80dasm_output_t out_cb;
    void* user;
};

static uint8_t dasm_fetch(dasm_cursor& cursor) {
    cursor.pc++;
    return cursor.in_cb(cursor.user);
}

static void dasm_char(dasm_cursor& cursor, char c) {
    if (cursor.out_cb) cursor.out_cb(c, cursor.user);
}

static void dasm_text(dasm_cursor& cursor, const char* text) {
    while (*text) dasm_char(cursor, *text++);
}

static void dasm_hex(dasm_cursor& cursor, unsigned value, int digits) {
    dasm_char(cursor, '$');
    for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4)
        dasm_char(cursor, "0123456789ABCDEF"[(value >> shift) & 15]);
}

static void dasm_indexed(dasm_cursor& cursor, index_register index, int8_t displacement) {
    dasm_text(cursor, index == INDEX_IX ? "(IX" : "(IY");
    dasm_char(cursor, displacement < 0 ? '-' : '+');
    dasm_hex(cursor, displacement < 0 ? -displacement : displacement, 2);
    dasm_char(cursor, ')');
}

// Writes a template, reading its operand bytes in instruction order as they appear.
static void dasm_template(dasm_cursor& cursor, const char* text, index_register index) {
    static constexpr const char* pair_names[3] = {"HL", "IX", "IY"};
    static constexpr const char* high_names[3] = {"H", "IXH", "IYH"};
    static constexpr const char* low_names[3] = {"L", "IXL", "IYL"};
    for (; *text; text++) {
        switch (*text) {
        case 'n': dasm_hex(cursor, dasm_fetch(cursor), 2); break;
        case 'w': {
            uint8_t low = dasm_fetch(cursor);
            dasm_hex(cursor, low | dasm_fetch(cursor) << 8, 4);
            break;
        }
        case 'r': {
            int8_t offset = (int8_t)dasm_fetch(cursor);
            dasm_hex(cursor, (uint16_t)(cursor.pc + offset), 4);
            break;
        }
        case 'p': dasm_text(cursor, pair_names[index]); break;
        case 'h': dasm_text(cursor, high_names[index]); break;
        case 'l': dasm_text(cursor, low_names[index]); break;
        case 'm':
            if (index == INDEX_HL) dasm_text(cursor, "(HL)");
            else dasm_indexed(cursor, index, (int8_t)dasm_fetch(cursor));
            break;
        default: dasm_char(cursor, *text); break;
        }
    }
}

// Writes "RLC " or "BIT 3," for a CB-group opcode, leaving its operand to the caller.
static void dasm_cb_operation(dasm_cursor& cursor, uint8_t op) {
    int group = op >> 6, y = (op >> 3) & 7;
    if (group == 0) {
        dasm_text(cursor, cb_shift_ops[y]);
        dasm_char(cursor, ' ');
        return;
    }
    dasm_text(cursor, cb_bit_ops[group]);
    dasm_char(cursor, ' ');
    dasm_char(cursor, (char)('0' + y));
    dasm_char(cursor, ',');
}

static void dasm_cb(dasm_cursor& cursor) {
    uint8_t op = dasm_fetch(cursor);
    dasm_cb_operation(cursor, op);
    dasm_text(cursor, registers[op & 7]);
}

// DD CB d op / FD CB d op: the displacement comes before the opcode. Every form works on
// (IX+d); apart from BIT, a register field other than 6 also receives the result.
static void dasm_index_cb(dasm_cursor& cursor, index_register index) {
    int8_t displacement = (int8_t)dasm_fetch(cursor);
    uint8_t op = dasm_fetch(cursor);
    dasm_cb_operation(cursor, op);
    dasm_indexed(cursor, index, displacement);
    bool is_bit = (op >> 6) == 1;
    if (is_bit || (op & 7) == 6) return;
    dasm_char(cursor, ',');
    dasm_text(cursor, registers[op & 7]);
}

static void dasm_ed(dasm_cursor& cursor) {
    uint8_t op = dasm_fetch(cursor);
    if (op >= 0x40 && op < 0x80) dasm_template(cursor, ed_ops[op - 0x40], INDEX_HL);
    else if (op >= 0xA0 && op < 0xC0) dasm_text(cursor, ed_block_ops[op - 0xA0]);
    else dasm_text(cursor, "NOP*");
}

uint16_t z80dasm_op(uint16_t pc, z80dasm_input_t in_cb, z80dasm_output_t out_cb, void* user) {
    dasm_cursor cursor = {pc, in_cb, out_cb, user};
    uint8_t op = dasm_fetch(cursor);
    if (op == 0xCB) {
        dasm_cb(cursor);
        return cursor.pc;
    }
    if (op == 0xED) {
        dasm_ed(cursor);
        return cursor.pc;
    }
    if (op != 0xDD && op != 0xFD) {
        dasm_template(cursor, main_ops[op], INDEX_HL);
        return cursor.pc;
    }
    index_register index = op == 0xDD ? INDEX_IX : INDEX_IY;
    op = dasm_fetch(cursor);
    if (op == 0xCB) {
        dasm_index_cb(cursor, index);
        return cursor.pc;
    }
    if (!index_applies[op]) {
        dasm_text(cursor, "NOP*");
        return (uint16_t)(pc + 1);
    }
    dasm_template(cursor, main_ops[op], index);
    return cursor.pc;
}
