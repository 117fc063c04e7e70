// The machine's sound: beeper, AY-3-8912 (two cores) and sound effects mixed into one 44.1 kHz
// mono stream, handed to the audio output in blocks of 2048 samples.
#pragma once
#include <cstdint>
#include "kits/sound/ay38910.h"
#include "kits/sound/ayumi.h"
#include "kits/sound/beeper.h"

constexpr int audio_block = 2048;         // samples per block handed to the output

struct voice_t {                          // a sound-effect slot
    uint32_t code;                        // four-character code, 0 when never used
    unsigned volume;
    const int16_t* data;                  // 22050 Hz mono PCM
    unsigned length;                      // samples
    int count;                            // plays left: 0 free, negative endless
    double position;                      // in samples
};

extern beeper_t buzz;                     // EAR/MIC speaker
extern ay38910_t ay;                      // accurate AY core: the register model
extern ayumi_t ayumi;                     // fast AY core: the renderer
extern int ay_registers[16];              // shadow of the bytes written to the AY
extern uint8_t ay_current_reg;            // selected AY register
extern int ZX_AY;                         // AY core: 0 off, 1 fast, 2 accurate, 3 both mixed
extern int do_audio;                      // produce samples (cleared for the hidden run-ahead frame)
extern float audio_buffer[audio_block];   // block being filled
extern int audio_write;                   // samples in audio_buffer
extern voice_t voice[4];
// Called with every finished block (and by sound_flush with the last partial one), whether or not
// an output device runs: headless runs capture the whole stream through it.
extern void (*audio_tap)(const float* samples, int count);

void sound_boot();                        // configures the three chips for ZX_FREQ
void sound_reset();                       // chips, shadow and voices back to power-on
extern uint8_t ay_clock_divider;          // T-states counted for the AY clocks
extern float ay_hold_fast;                // each AY core's output, held between its steps
extern float ay_hold_accurate;
extern uint64_t sound_clock;              // `ticks` the sound has reached while it lags
extern bool sound_lagging;                // run() lets the sound follow the CPU at span ends
void sound_sample_due();                  // a 44.1 kHz sample falls due: mix it and feed the speaker

// The generators and the speaker's input only change at port writes and reads, so while the frame
// driver runs the CPU the sound lags behind it and catches up at the end of each span, and before
// any access that changes what it plays: a sample falling due sees every access up to its T-state.
inline int sound_ticks_to_sample() { return beeper_ticks_to_sample(&buzz); }
void sound_catch_up(uint64_t now);        // the lagging sound up to T-state `now`
// Before an access at the T-state in `ticks` changes what the sound plays: the T-states before it
// play as they were.
void sound_before_change();
bool sound_run(int n);                    // `n` T-states of sound, at most sound_ticks_to_sample(): whether a sample fell due

// One T-state of sound.
inline void sys_audio() { sound_run(1); }
void sound_flush();                       // hands out the partial block, then starts a new one

void ay_select(uint8_t value);            // register select port
void ay_write(uint8_t value);             // data port write
uint8_t ay_read();                        // data port read without a light gun attached

int play(uint32_t code, int count);       // starts or re-counts a voice; 1 taken, 0 refused
float mix(double step);                   // advances the voices by `step` samples; their mixed value
