// Fast AY-3-8910 / YM2149 renderer. The chip is stepped at clock / 8 on a grid eight times finer
// than the output rate, and each output sample is taken through a low-pass FIR over that grid.
// Channels are panned to a stereo pair; DC removal is a separate call. Plain data: copying the
// struct saves the renderer.
#pragma once
#include <cstdint>

constexpr int ayumi_oversample = 8;        // grid points per output sample
constexpr int ayumi_fir_taps = 128;        // decimation filter length (power of two)

struct ayumi_channel_t {
    int tone_period;                       // 12 bits
    int tone_counter;
    int tone;                              // square-wave flip-flop
    int tone_off;                          // mixer: tone disabled
    int noise_off;                         // mixer: noise disabled
    int envelope_on;                       // amplitude from the envelope
    int volume;                            // fixed amplitude, 4 bits
    double pan_left, pan_right;
};

struct ayumi_t {
    ayumi_channel_t channel[3];
    int noise_period;                      // 5 bits
    int noise_counter;
    uint32_t noise_lfsr;                   // 17-bit shift register; bit 0 is the noise output
    int envelope_period;                   // 16 bits
    int envelope_counter;
    int envelope_shape;                    // 4 bits
    int envelope_segment;                  // 0 or 1 within the shape
    int envelope_level;                    // 0..31
    int is_ym;                             // 32-level YM2149 DAC, else 16-level AY
    double step;                           // chip steps (clock / 8) per grid point, at most 1
    double phase;                          // fraction of a chip step accumulated
    float fir_left[2 * ayumi_fir_taps];    // grid history, written twice for wrap-free reads
    float fir_right[2 * ayumi_fir_taps];
    int fir_index;
    double dc_rate;                        // DC tracker coefficient per output sample
    double dc_left, dc_right;
    double left, right;                    // last output sample
};

// Returns 1 when the renderer can run at this clock and sample rate, 0 otherwise (the sample
// rate is then too low for the clock, or either is not positive).
int ayumi_configure(ayumi_t* ay, int is_ym, double clock_rate, double sample_rate);
// pan 0 = left, 1 = right; is_eqp selects equal-power weights instead of linear ones.
void ayumi_set_pan(ayumi_t* ay, int index, double pan, int is_eqp);
void ayumi_set_tone(ayumi_t* ay, int index, int period);
void ayumi_set_noise(ayumi_t* ay, int period);
void ayumi_set_mixer(ayumi_t* ay, int index, int tone_off, int noise_off, int envelope_on);
void ayumi_set_volume(ayumi_t* ay, int index, int volume);
void ayumi_set_envelope(ayumi_t* ay, int period);
void ayumi_set_envelope_shape(ayumi_t* ay, int shape);   // restarts the envelope
void ayumi_process(ayumi_t* ay);                         // one output sample into left/right
void ayumi_remove_dc(ayumi_t* ay);                       // takes the DC level out of left/right

// Register-file view: applies AY register `reg` (0-13) with its standard meaning, reading the
// others it depends on from `regs` (16 entries, already holding the new value). A value of 0xFF
// in register 13 leaves the envelope running, as AY music players use it for "no new shape".
void ayumi_apply_register(ayumi_t* ay, const int* regs, int reg);
void ayumi_set_registers(ayumi_t* ay, const int* regs);  // all of registers 0-13
