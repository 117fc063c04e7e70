// Sound effects made from noise bursts and damped resonances, the way the mechanical parts they
// stand for make them: clicks excite a body that rings briefly.
#include "kits/sound/voices.h"
#include <algorithm>
#include <cmath>
#include <vector>

static int16_t wav_camera[11222];   // shutter open and close, then the film winding on
static int16_t wav_running[4990];   // drive motor hum, seamless when looped
static int16_t wav_read[5352];      // head chatter while sectors pass
static int16_t wav_seek[8076];      // stepper clicks of a seek and the head settling

// Deterministic white noise in -1..1 (xorshift32), so every run makes the same sounds.
struct noise_t { uint32_t state; };

static double noise_next(noise_t* n) {
    n->state ^= n->state << 13;
    n->state ^= n->state >> 17;
    n->state ^= n->state << 5;
    return n->state / 2147483648.0 - 1.0;
}

// A click: a noise burst of `burst` seconds that rings a body at `hz`, dying out over `ring` seconds.
static void add_click(std::vector<double>& out, double at, double amplitude, double hz, double ring,
                      double burst, noise_t* noise) {
    const double radius = std::exp(-1.0 / (ring * voice_rate));
    const double feedback = 2 * radius * std::cos(2 * M_PI * hz / voice_rate);
    double y1 = 0, y2 = 0;
    const double gain = 1 - radius;   // keeps the ring's level independent of its length
    for (size_t i = size_t(at * voice_rate); i < out.size(); i++) {
        const double t = double(i) / voice_rate - at;
        const double excitation = noise_next(noise) * std::exp(-t / burst);
        const double y = excitation + feedback * y1 - radius * radius * y2;
        y2 = y1;
        y1 = y;
        out[i] += amplitude * (0.3 * excitation + gain * 8 * y);
        if (t > 8 * ring && t > 8 * burst) break;
    }
}

// Scales to `peak` of full scale, fades both ends over `fade` seconds and stores as 16-bit PCM.
static void store(const std::vector<double>& in, int16_t* out, double peak, double fade) {
    double largest = 1e-9;
    for (double v : in) largest = std::max(largest, std::fabs(v));
    const size_t n = in.size(), edge = size_t(fade * voice_rate);
    for (size_t i = 0; i < n; i++) {
        double v = in[i] / largest * peak;
        if (i < edge) v *= double(i) / edge;
        if (n - 1 - i < edge) v *= double(n - 1 - i) / edge;
        out[i] = int16_t(std::lround(v * 32767));
    }
}

static void make_camera() {
    noise_t noise{0x1234567};
    std::vector<double> s(std::size(wav_camera));
    add_click(s, 0.000, 1.0, 3200, 0.006, 0.0015, &noise);
    add_click(s, 0.002, 0.5, 1100, 0.012, 0.0010, &noise);
    add_click(s, 0.065, 0.8, 2400, 0.005, 0.0012, &noise);
    add_click(s, 0.067, 0.4, 900, 0.010, 0.0010, &noise);
    // Film advance: band-limited noise chopped by gear teeth, swelling and dying away.
    double low = 0, band = 0;
    for (size_t i = size_t(0.13 * voice_rate); i < s.size(); i++) {
        const double t = double(i) / voice_rate - 0.13;
        low += (noise_next(&noise) - low) * 0.35;
        band += (low - band) * 0.05;
        const double teeth = std::pow(std::fabs(std::sin(M_PI * 62 * t)), 6);
        const double swell = std::min(1.0, t / 0.03) * std::exp(-t / 0.16);
        s[i] += 0.35 * (low - band) * (0.3 + teeth) * swell;
    }
    store(s, wav_camera, 0.5, 0.004);
}

static void make_running() {
    // Every component repeats a whole number of times in the loop, so the end meets the start.
    const size_t n = std::size(wav_running);
    const double cycle = 2 * M_PI / n;
    noise_t noise{0xBADC0DE};
    std::vector<double> s(n), hiss(n);
    double low = 0;
    for (int pass = 0; pass < 2; pass++)   // second pass starts from the end state: no seam
        for (size_t i = 0; i < n; i++) hiss[i] = low += (noise_next(&noise) - low) * 0.08;
    for (size_t i = 0; i < n; i++) {
        const double spindle = 1 + 0.35 * std::sin(5 * cycle * i);           // 22 Hz wobble
        s[i] = spindle * (std::sin(11 * cycle * i) + 0.5 * std::sin(22 * cycle * i + 1.0) +
                          0.3 * std::sin(33 * cycle * i + 2.0)) +
               0.12 * std::sin(45 * cycle * i) + 0.6 * hiss[i];
    }
    store(s, wav_running, 0.04, 0.0);
}

static void make_read() {
    noise_t noise{0xFEED5};
    std::vector<double> s(std::size(wav_read));
    const double duration = double(s.size()) / voice_rate;
    for (double at = 0.004; at < duration - 0.01;) {
        const double strength = 0.5 + 0.5 * (noise_next(&noise) + 1) / 2;
        add_click(s, at, strength, 1800, 0.003, 0.0008, &noise);
        at += 0.009 + 0.006 * (noise_next(&noise) + 1) / 2;
    }
    double low = 0;
    for (double& v : s) v += 0.05 * (low += (noise_next(&noise) - low) * 0.2);
    store(s, wav_read, 0.08, 0.005);
}

static void make_seek() {
    noise_t noise{0x5EEC};
    std::vector<double> s(std::size(wav_seek));
    for (int step = 0; step < 20; step++) {
        const double at = 0.003 + 0.008 * step;
        add_click(s, at, 0.7, 900, 0.004, 0.0006, &noise);
        add_click(s, at, 0.4, 2500, 0.0015, 0.0004, &noise);
    }
    add_click(s, 0.2, 1.2, 300, 0.015, 0.002, &noise);   // the head settles on its track
    store(s, wav_seek, 0.08, 0.005);
}

static const voice_sound_t voice_sounds[] = {
    {voice_code("cam"), 1, wav_camera, unsigned(std::size(wav_camera))},
    {voice_code("moto"), 5, wav_running, unsigned(std::size(wav_running))},
    {voice_code("read"), 5, wav_read, unsigned(std::size(wav_read))},
    {voice_code("seek"), 5, wav_seek, unsigned(std::size(wav_seek))},
};

const voice_sound_t* voice_sound(uint32_t code) {
    static const bool made = [] {
        make_camera();
        make_running();
        make_read();
        make_seek();
        return true;
    }();
    (void)made;
    for (const voice_sound_t& sound : voice_sounds)
        if (sound.code == code) return &sound;
    return nullptr;
}
