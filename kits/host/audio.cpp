// Audio output over SDL2: the device callback drains the ring the main thread fills.
#include "kits/host/audio.h"
#include <SDL2/SDL.h>
#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdlib>

static float ring[audio_ring_frames];                  // samples; index = counter mod capacity
static std::atomic<uint32_t> ring_written;             // samples ever pushed (main thread)
static std::atomic<uint32_t> ring_read;                // samples ever played (device thread)
static bool ring_priming = true;                       // device thread: waiting for slack
static uint32_t slack_waited;                          // device thread: samples waited so far
static SDL_AudioDeviceID device;                       // 0 while not running

static void audio_callback(void*, Uint8* stream, int bytes) {
    float* out = reinterpret_cast<float*>(stream);
    const uint32_t wanted = uint32_t(bytes) / sizeof(float);
    const uint32_t read = ring_read.load(std::memory_order_relaxed);
    const uint32_t available = ring_written.load(std::memory_order_acquire) - read;
    // After running dry, let the ring gather a block and some slack so the next block arrives in time.
    if (ring_priming) {
        if (available > 0) slack_waited += wanted;
        if (available < wanted || slack_waited < audio_slack_frames) {
            std::fill(out, out + wanted, 0.0f);
            return;
        }
        ring_priming = false;
    }
    const uint32_t take = std::min(wanted, available);
    for (uint32_t i = 0; i < take; i++) out[i] = ring[(read + i) % audio_ring_frames];
    std::fill(out + take, out + wanted, 0.0f);
    ring_read.store(read + take, std::memory_order_release);
    if (take < wanted) {
        ring_priming = true;
        slack_waited = 0;
    }
}

int audio_init() {
    if (device) return 1;
    if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) return 0;
    SDL_AudioSpec want{}, have{};
    want.freq = audio_rate;
    want.format = AUDIO_F32SYS;
    want.channels = 1;
    want.samples = audio_device_frames;
    want.callback = audio_callback;
    ring_written.store(0);
    ring_read.store(0);
    ring_priming = true;
    slack_waited = 0;
    device = SDL_OpenAudioDevice(nullptr, 0, &want, &have, 0);   // SDL converts to what the device wants
    if (!device) {
        SDL_QuitSubSystem(SDL_INIT_AUDIO);
        return 0;
    }
    static const bool registered = atexit(audio_quit) == 0;
    (void)registered;
    SDL_PauseAudioDevice(device, 0);
    return 1;
}

void audio_quit() {
    if (!device) return;
    SDL_CloseAudioDevice(device);
    device = 0;
    SDL_QuitSubSystem(SDL_INIT_AUDIO);
}

int audio_push(const float* samples, int count) {
    if (!device || count <= 0) return 0;
    const uint32_t written = ring_written.load(std::memory_order_relaxed);
    const uint32_t room = audio_ring_frames - (written - ring_read.load(std::memory_order_acquire));
    const uint32_t take = std::min(uint32_t(count), room);
    for (uint32_t i = 0; i < take; i++) ring[(written + i) % audio_ring_frames] = samples[i];
    ring_written.store(written + take, std::memory_order_release);
    return int(take);
}

int audio_queued() {
    return int(ring_written.load(std::memory_order_acquire) - ring_read.load(std::memory_order_acquire));
}
