// The first gamepad, through SDL's game controller layer: its D-pad and four face buttons as one
// joystick. The subsystem starts on first use; without it, or without a pad, the mask is 0.
#include "frontend/input.h"
#include "support/startup.h"
#include <SDL.h>

static int pad_subsystem;        // 0 not tried yet, 1 running, -1 unavailable
static SDL_GameController* pad;  // first game controller found, or null

static SDL_GameController* gamepad_open_first() {
    for (int i = 0; i < SDL_NumJoysticks(); i++)
        if (SDL_IsGameController(i)) return SDL_GameControllerOpen(i);
    return nullptr;
}

// Mask bits in order: up, down, left, right.
static constexpr SDL_GameControllerButton dpad[4] = {
    SDL_CONTROLLER_BUTTON_DPAD_UP, SDL_CONTROLLER_BUTTON_DPAD_DOWN,
    SDL_CONTROLLER_BUTTON_DPAD_LEFT, SDL_CONTROLLER_BUTTON_DPAD_RIGHT,
};
static constexpr SDL_GameControllerButton face[4] = {
    SDL_CONTROLLER_BUTTON_A, SDL_CONTROLLER_BUTTON_B, SDL_CONTROLLER_BUTTON_X, SDL_CONTROLLER_BUTTON_Y,
};

// Headless runs take no input from the host, a pad included, so they play the same on every machine.
// A loop running thousands of passes a second (fast mode) reads the pad at most every 2 ms.
int gamepad() {
    static uint64_t read_at;   // performance counter at the last reading
    static int mask;           // that reading
    if (headless) return 0;
    if (!pad_subsystem) pad_subsystem = SDL_InitSubSystem(SDL_INIT_GAMECONTROLLER) == 0 ? 1 : -1;
    if (pad_subsystem < 0) return 0;
    const uint64_t now = SDL_GetPerformanceCounter();
    if (now - read_at < SDL_GetPerformanceFrequency() / 500) return mask;
    read_at = now;
    mask = 0;
    SDL_GameControllerUpdate();
    if (pad && !SDL_GameControllerGetAttached(pad)) {
        SDL_GameControllerClose(pad);
        pad = nullptr;
    }
    if (!pad && !(pad = gamepad_open_first())) return 0;
    SDL_GameControllerRumble(pad, 0, 0, 0);
    for (int bit = 0; bit < 4; bit++)
        if (SDL_GameControllerGetButton(pad, dpad[bit])) mask |= 1 << bit;
    for (SDL_GameControllerButton button : face)
        if (SDL_GameControllerGetButton(pad, button)) mask |= 16;
    return mask;
}
