// Audio output: 44100 Hz mono float samples pushed by the main thread, played by the device's own
// thread. Between them sits a lock-free single-producer/single-consumer ring; what does not fit is
// dropped, and after running dry the output waits for a little slack before it plays again.
// Without a device (or with SDL_AUDIODRIVER=dummy) pushes are simply accepted or dropped.
#pragma once

constexpr int audio_rate = 44100;        // samples per second
constexpr int audio_device_frames = 512; // device period: 11.6 ms
constexpr int audio_ring_frames = 4096;  // ring capacity: two 2048-sample blocks, 93 ms
constexpr int audio_slack_frames = 1024; // held back after an underrun: 23 ms against frame jitter

int audio_init();                        // opens the output; 1 when it started, 0 when there is none
void audio_quit();                       // closes it when running (also registered to run at exit)
int audio_push(const float* samples, int count);  // samples taken; 0 when the output is not running
int audio_queued();                      // samples waiting in the ring
