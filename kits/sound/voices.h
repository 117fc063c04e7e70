// The program's own sound effects: a camera shutter and the noises of a disk drive, synthesised
// once at first use as 22050 Hz 16-bit mono PCM.
#pragma once
#include <cstdint>

// Four-character code: the first character in the most significant used byte.
constexpr uint32_t voice_code(const char* text) {
    uint32_t code = 0;
    while (*text) code = (code << 8) | uint8_t(*text++);
    return code;
}

constexpr int voice_rate = 22050;                    // samples per second of every sound

struct voice_sound_t {
    uint32_t code;
    unsigned volume;                                 // mixing weight
    const int16_t* data;
    unsigned length;                                 // samples
};

// The sound for a code ('cam', 'moto', 'read', 'seek'), or null when the code has none.
const voice_sound_t* voice_sound(uint32_t code);
