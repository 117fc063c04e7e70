// General Instrument AY-3-8910/8912 programmable sound generator, one call per chip clock.
// Three square-wave tone channels, a 17-bit LFSR noise source and a 16-step envelope feed a
// logarithmic DAC per channel; the channel sum is box-averaged between output samples and
// freed of its DC level. The struct is plain data: copying it saves the whole chip.
#pragma once
#include <cstdint>

enum ay38910_type { AY38910_TYPE_8910, AY38910_TYPE_8912, AY38910_TYPE_8913 };

// Register numbers.
enum {
    AY_A_FINE, AY_A_COARSE, AY_B_FINE, AY_B_COARSE, AY_C_FINE, AY_C_COARSE,
    AY_NOISE_PERIOD, AY_ENABLE, AY_A_AMP, AY_B_AMP, AY_C_AMP,
    AY_ENV_FINE, AY_ENV_COARSE, AY_ENV_SHAPE, AY_PORT_A, AY_PORT_B,
};

// Bits each register keeps; the rest read back as 0.
constexpr uint8_t ay38910_register_mask[16] = {
    0xFF, 0x0F, 0xFF, 0x0F, 0xFF, 0x0F, 0x1F, 0xFF, 0x1F, 0x1F, 0x1F, 0xFF, 0xFF, 0x0F, 0xFF, 0xFF,
};

struct ay38910_t {
    int type;                     // ay38910_type: how many I/O ports have pins
    uint8_t addr;                 // latched register number (4 bits)
    uint8_t reg[16];              // register file, masked on write
    uint8_t port_input[2];        // levels on the I/O pins when a port is an input (0xFF: pulled up)

    uint8_t prescale;             // clock / 16 divider (4 bits)
    uint16_t tone_counter[3];     // 12-bit tone counters, counting at clock / 8
    uint8_t tone_output[3];       // square-wave flip-flops
    uint8_t noise_counter;        // 5-bit noise counter, counting at clock / 16
    uint32_t noise_lfsr;          // 17-bit shift register; bit 0 is the noise output
    uint16_t env_counter;         // 16-bit envelope counter, counting at clock / 16
    uint8_t env_step;             // step within the current segment, 0..15
    uint8_t env_attack;           // current segment rises
    uint8_t env_holding;          // envelope stopped at its final level
    uint8_t env_level;            // envelope output, 0..15

    float magnitude;              // output of one channel at full volume
    float level;                  // channel sum at the current clock
    float accumulator;            // sum of `level` since the last output sample
    int accumulated;              // clocks in accumulator
    int64_t sample_period;        // clocks per output sample, 32.32 fixed point
    int64_t sample_counter;
    float dc_rate;                // DC tracker coefficient per output sample
    float dc;                     // DC level being removed
    float sample;                 // last output sample
};

void ay38910_init(ay38910_t* ay, ay38910_type type, int tick_hz, int sound_hz, float magnitude);
void ay38910_reset(ay38910_t* ay);                   // registers and generators to power-on state
void ay38910_latch(ay38910_t* ay, uint8_t address);  // register select (BDIR and BC1 high)
void ay38910_write(ay38910_t* ay, uint8_t value);    // data write to the latched register (BDIR high)
uint8_t ay38910_read(const ay38910_t* ay);           // data read of the latched register (BC1 high)
void ay38910_step(ay38910_t* ay);                    // the generators' work every 8th clock
void ay38910_run(ay38910_t* ay, int clocks);         // `clocks` ticks at once; ay->sample is the last sample

void ay38910_emit(ay38910_t* ay);                    // closes the averaging window into ay->sample

// One chip clock; returns true when a new output sample is in ay->sample.
inline bool ay38910_tick(ay38910_t* ay) {
    ay->prescale = (ay->prescale + 1) & 15;
    if ((ay->prescale & 7) == 0) ay38910_step(ay);
    ay->accumulator += ay->level;
    ay->accumulated++;
    ay->sample_counter -= int64_t(1) << 32;
    if (ay->sample_counter > 0) return false;
    ay38910_emit(ay);
    return true;
}
