// The machine's sound: the speaker and the AY are stepped every T-state; whenever a 44.1 kHz
// sample falls due, they and the sound effects are mixed into the output block.
#include "machine/sound.h"
#include <algorithm>
#include <cstring>
#include "kits/host/audio.h"
#include "kits/sound/voices.h"
#include "machine/machine.h"
#include "machine/ports.h"
#include "support/startup.h"

beeper_t buzz;                    // EAR/MIC speaker
ay38910_t ay;                     // AY-3-8912 register model, clocked at ZX_FREQ / 2
ayumi_t ayumi;                    // AY renderer, one sample per 128 T-states
int ay_registers[16];             // shadow of the AY register writes
uint8_t ay_current_reg;           // AY register select latch
int ZX_AY = 2;
int do_audio = 1;
float audio_buffer[audio_block];
int audio_write;
voice_t voice[4];
void (*audio_tap)(const float* samples, int count);

uint8_t ay_clock_divider;         // counts T-states for the AY clocks, wraps
float ay_hold_fast;               // last renderer output
float ay_hold_accurate;           // last register model output

// Speaker level by 2 x EAR + (MIC xor tape): the EAR output drives the speaker far harder.
static constexpr float beeper_level[4] = {0.15f, 0.15f, 0.96f, 1.0f};

void sound_boot() {
    beeper_init(&buzz, ZX_FREQ, audio_rate, 0.25f);
    memset(ay_registers, 0, sizeof ay_registers);
    ay_current_reg = 0;
    ay38910_init(&ay, AY38910_TYPE_8912, ZX_FREQ / 2, audio_rate, 1.0f);
    // The renderer makes one sample per call and is called every 128 T-states, so that is its sample
    // rate; clocked like the register model at ZX_FREQ / 2, both cores play at the same pitch. Its
    // output is held until the next 44.1 kHz sample.
    if (!ayumi_configure(&ayumi, 1, ZX_FREQ / 2.0, ZX_FREQ / 128.0)) die("ayumi_configure error (wrong sample rate?)");
    for (int channel = 0; channel < 3; channel++) ayumi_set_pan(&ayumi, channel, 0.5, 0);
    voice_sound(0);               // synthesise the effects now, not at their first play
}

void sound_reset() {
    beeper_reset(&buzz);
    ay_clock_divider = 0;         // the renderer's phase, so that every reset sounds the same
    ay_hold_fast = ay_hold_accurate = 0.0f;
    memset(ay_registers, 0, sizeof ay_registers);
    ay_current_reg = 0;
    ayumi_set_registers(&ayumi, ay_registers);
    ay38910_reset(&ay);
    memset(voice, 0, sizeof voice);
}

static float ay_value() {
    switch (ZX_AY & 3) {
    case 1: return ay_hold_accurate = ay_hold_fast;
    case 2: return ay_hold_fast = ay_hold_accurate;
    case 3: return (ay_hold_fast + ay_hold_accurate) * 0.5f;
    default: return ay_hold_fast = ay_hold_accurate = 0.0f;
    }
}

static void sound_hand_out(int count) {
    audio_push(audio_buffer, count);
    if (audio_tap) audio_tap(audio_buffer, count);
    audio_write = 0;
}

uint64_t sound_clock;
bool sound_lagging;

// The renderer steps when the divider's low 7 bits come round to 0, the register model on every
// odd count.
static void sound_ay_run(int n) {
    const unsigned from = ay_clock_divider;
    ay_clock_divider = uint8_t(from + n);
    if (ZX_AY & 1) {
        for (int k = 128 - int(from & 127); k <= n; k += 128) {
            ayumi_process(&ayumi);
            ayumi_remove_dc(&ayumi);
            ay_hold_fast = float(ayumi.left + ayumi.right);
        }
    }
    if (ZX_AY & 2) {
        const int clocks = int((from + n + 1) / 2 - (from + 1) / 2);
        if (clocks) {
            ay38910_run(&ay, clocks);
            ay_hold_accurate = ay.sample;
        }
    }
}

// The speaker's input at a due sample: it seldom changes from one sample to the next.
static inline void speaker_input() {
    const int mic = (spk >> 3) & 1, ear_out = (spk >> 4) & 1, tape = ear != 0;
    const int state = (mic ^ tape) | ear_out;
    const float volume = beeper_level[2 * ear_out + (mic ^ tape)];
    if (state != buzz.state) beeper_set(&buzz, state);
    if (volume != buzz.volume) beeper_set_volume(&buzz, volume);
}

// The output sample: the speaker's with the AY's and the sound effects'.
static float mixed(float chip, float effects) {
    return (chip * 0.25f + buzz.sample * 0.75f) * (ZX_AY ? 0.98f : 0.0f) + effects;
}

static void sample_out() {
    if (!do_audio) return;
    audio_buffer[audio_write++] = mixed(ZX > 127 ? ay_value() : 0.0f, mix(0.5));
    if (audio_write == audio_block) sound_hand_out(audio_block);
}

// `count` samples of the speaker alone (no AY, no sound effect), all at its present sample.
static void sample_out_repeated(int64_t count) {
    const float value = mixed(0.0f, 0.0f);
    while (count > 0) {
        const int n = (int)std::min<int64_t>(count, audio_block - audio_write);
        std::fill(audio_buffer + audio_write, audio_buffer + audio_write + n, value);
        audio_write += n;
        count -= n;
        if (audio_write == audio_block) sound_hand_out(audio_block);
    }
}

static bool voices_playing() { return voice[0].count | voice[1].count | voice[2].count | voice[3].count; }

void sound_sample_due() {
    speaker_input();
    sample_out();
}

bool sound_run(int n) {
    if (ZX > 127) sound_ay_run(n);
    if (!beeper_advance(&buzz, n)) return false;
    sound_sample_due();
    return true;
}

// Nothing the speaker hears changes within one catch-up, so once a sample has read its input, with
// no AY and no sound effect playing, a speaker level held through a whole window makes every
// further sample the same: they are written at once.
void sound_catch_up(uint64_t now) {
    bool sampled = false;
    while (sound_clock < now) {
        if (sampled && ZX <= 127 && beeper_holding(&buzz) && !voices_playing()) {
            const int64_t due = beeper_advance_held(&buzz, now - sound_clock);
            sound_clock = now;
            if (do_audio) sample_out_repeated(due);
            return;
        }
        const int n = (int)std::min<uint64_t>(now - sound_clock, (uint64_t)sound_ticks_to_sample());
        sound_clock += n;
        sampled |= sound_run(n);
    }
}

void sound_before_change() {
    if (sound_lagging) sound_catch_up(ticks - 1);
}

void sound_flush() {
    if (audio_write) sound_hand_out(audio_write);
}

void ay_select(uint8_t value) {
    ay_current_reg = value & 15;
    ay38910_latch(&ay, ay_current_reg);
}

void ay_write(uint8_t value) {
    sound_before_change();
    ay_registers[ay_current_reg] = value;
    ay38910_write(&ay, value);
    if (ay_current_reg < 14) ayumi_apply_register(&ayumi, ay_registers, ay_current_reg);
}

uint8_t ay_read() {
    const int reg = ay_current_reg;
    if (reg == AY_PORT_A) return (ay_registers[AY_ENABLE] & 0x40) ? (ay_registers[AY_PORT_A] & 0xBF) : 0xBF;
    if (reg == AY_PORT_B && !(ay_registers[AY_ENABLE] & 0x80)) return 0xFF;
    return ay_registers[reg] & ay38910_register_mask[reg];
}

int play(uint32_t code, int count) {
    sound_before_change();
    for (voice_t& v : voice) {
        if (v.code != code || !v.data) continue;
        v.count = count;
        return 1;
    }
    const voice_sound_t* sound = voice_sound(code);
    if (!sound || !sound->length) return 0;
    for (voice_t& v : voice) {
        if (v.count) continue;
        v = {sound->code, sound->volume, sound->data, sound->length, count, 0.0};
        return 1;
    }
    return 0;
}

float mix(double step) {
    if (!voices_playing()) return 0.0f;   // the usual case
    step = std::max(step, 0.0);
    float sum = 0.0f;
    int playing = 0;
    for (voice_t& v : voice) {
        if (!v.count) continue;
        v.position += step;
        while (v.position >= v.length && v.count) {
            v.position -= v.length;
            if (v.count > 0) v.count--;
        }
        if (!v.count) continue;
        sum += v.data[unsigned(v.position)] / 32768.0f * float(v.volume);
        playing++;
    }
    return playing ? sum / float(playing) : sum;
}
