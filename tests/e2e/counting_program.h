// A 128K program for window tests: it plays the AY and the beeper and shows how many frames it has
// counted (its interrupt routine counts them) as white and black blocks a window dump can read back.
#pragma once
#include "tests/e2e/e2e.h"
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

inline constexpr int counter_address = 0x8800;    // frames counted by the interrupt routine
inline constexpr int counter_row = 10;            // attribute rows 10-11: the count, a 2x2-cell block per bit
inline constexpr int white_row = 14;              // attribute row 14: white paper, to set the threshold
inline constexpr int black_row = 17;              // attribute row 17: black paper

// Z80 code for "LD BC,0xFFFD; LD A,reg; OUT (C),A; LD B,0xBF; LD A,value; OUT (C),A", the value
// from L when `value` is negative.
inline void ay_write(std::vector<uint8_t>& code, int reg, int value) {
    code.insert(code.end(), {0x01, 0xFD, 0xFF, 0x3E, uint8_t(reg), 0xED, 0x79, 0x06, 0xBF});
    if (value < 0) code.push_back(0x7D);
    else code.insert(code.end(), {0x3E, uint8_t(value)});
    code.insert(code.end(), {0xED, 0x79});
}

// The main loop at 0x8000: sets up IM 2 and the AY (channel A a tone, channel B an envelope), then
// toggles the speaker for a 2 kHz tone forever.
inline std::vector<uint8_t> counting_main() {
    std::vector<uint8_t> code = {0xF3, 0x31, 0x00, 0x90, 0x3E, 0x90, 0xED, 0x47, 0xED, 0x5E};  // DI; SP, I = 0x90; IM 2
    for (auto [reg, value] : {std::pair{7, 0x3C}, {8, 15}, {9, 0x10}, {1, 1}, {2, 0x80}, {3, 0}, {11, 0}, {12, 0x10}, {13, 0x0E}})
        ay_write(code, reg, value);
    code.insert(code.end(), {0xFB, 0xAF});                                  // EI; XOR A
    int loop = (int)code.size();
    code.insert(code.end(), {0xEE, 0x10, 0xD3, 0xFE, 0x06, 0x40, 0x10, 0xFE, 0x18});  // XOR 0x10; OUT (0xFE),A; B = 64; DJNZ $; JR loop
    code.push_back(uint8_t(loop - (int)(code.size() + 1)));
    return code;
}

// The interrupt routine at 0x9292: counts the frame, sweeps channel A's pitch with the count and
// draws the count's 16 bits, most significant first, as white or black paper.
inline std::vector<uint8_t> counting_interrupt() {
    std::vector<uint8_t> code = {0xF5, 0xC5, 0xE5, 0xDD, 0xE5,                        // PUSH AF, BC, HL, IX
                                 0x2A, counter_address & 0xFF, counter_address >> 8, 0x23,  // HL = count + 1
                                 0x22, counter_address & 0xFF, counter_address >> 8};
    ay_write(code, 0, -1);
    const int attributes = 0x5800 + counter_row * 32;
    code.insert(code.end(), {0xDD, 0x21, uint8_t(attributes), uint8_t(attributes >> 8), 0x06, 16});  // IX = row; B = 16
    int bit = (int)code.size();
    code.insert(code.end(), {0x29, 0x3E, 0x00, 0x30, 0x02, 0x3E, 0x38,              // ADD HL,HL; A = carry ? 0x38 : 0
                             0xDD, 0x77, 0, 0xDD, 0x77, 1, 0xDD, 0x77, 32, 0xDD, 0x77, 33,
                             0xDD, 0x23, 0xDD, 0x23, 0x10});                        // IX += 2; DJNZ bit
    code.push_back(uint8_t(bit - (int)(code.size() + 1)));
    code.insert(code.end(), {0xDD, 0xE1, 0xE1, 0xC1, 0xF1, 0xFB, 0xED, 0x4D});     // POP IX, HL, BC, AF; EI; RETI
    return code;
}

// A 128K SNA snapshot of the program, 48 BASIC ROM and bank 0 paged, starting at 0x8000.
inline std::vector<uint8_t> counting_snapshot() {
    std::vector<uint8_t> sna(27 + 3 * 0x4000 + 4 + 5 * 0x4000, 0);  // registers, banks 5 2 0, tail, the other banks
    sna[23] = 0x00, sna[24] = 0x90;                                   // SP
    uint8_t* bank5 = &sna[27];                                        // 0x4000
    uint8_t* bank2 = &sna[27 + 0x4000];                               // 0x8000
    memset(bank5 + 0x1800 + white_row * 32, 0x38, 32);
    std::vector<uint8_t> main = counting_main(), interrupt = counting_interrupt();
    memcpy(bank2, main.data(), main.size());
    memset(bank2 + 0x1000, 0x92, 257);                                // IM 2 table at 0x9000: every vector is 0x9292
    memcpy(bank2 + 0x1292, interrupt.data(), interrupt.size());
    uint8_t* tail = &sna[27 + 3 * 0x4000];
    tail[0] = 0x00, tail[1] = 0x80, tail[2] = 0x10;                   // PC; port 0x7FFD
    return sna;
}

inline std::string counting_program_file() {
    std::string path = temp_folder() + "/counting.sna";
    std::vector<uint8_t> sna = counting_snapshot();
    FILE* f = fopen(path.c_str(), "wb");
    if (!f) return "";
    size_t written = fwrite(sna.data(), 1, sna.size(), f);
    return fclose(f) == 0 && written == sna.size() ? path : "";
}

// The frame count shown in the window, or -1 when the window does not show the program.
inline long shown_count(const std::vector<int>& canvas) {
    if (canvas.empty()) return -1;
    // Mean brightness of a block of character cells, inset from its edges.
    auto mean = [&](int column, int row, int columns, int rows) {
        long sum = 0, count = 0;
        for (int y = 56 + row * 8 + 2; y < 56 + (row + rows) * 8 - 2; y++)
            for (int x = 64 + column * 8 + 2; x < 64 + (column + columns) * 8 - 2; x++) sum += canvas[y * 384 + x], count++;
        return sum / count;
    };
    long white = mean(0, white_row, 32, 1), black = mean(0, black_row, 32, 1);
    if (white < 600 || black > white / 4) return -1;
    long count = 0;
    for (int bit = 0; bit < 16; bit++) count = count << 1 | (mean(bit * 2, counter_row, 2, 2) > (white + black) / 2);
    return count;
}

inline long window_count(const std::string& dump) { return shown_count(window_canvas(dump_window(dump))); }

