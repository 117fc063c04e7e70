// The I/O port map: which device answers each IN and OUT, per model, and the port-driven
// peripherals (Kempston mouse, light gun).
#pragma once
#include <cstdint>

extern uint8_t spk;              // last ULA port write: border bits 0-2, MIC bit 3, EAR bit 4
extern uint8_t ear;              // last tape level seen by a keyboard read: 0 or 0x40
// Host state the ports read; the front end writes it once per loop pass.
struct mouse_t {
    int x, y;                    // canvas position (0-383, 0-303), CRT curvature undone when ZX_CRT is on
    int left, middle, right;     // buttons, 0/1
    int buttons;                 // host mask: bit 0 left, bit 1 right, bit 2 middle
    int shape;                   // pointer shape: 0 hidden, 1 arrow, 2 hand, 3 text beam, 4 crosshair
};
extern mouse_t mouse_sample;     // the pointer as `input` sampled it for this frame
extern int active;               // the browser or menu holds the screen: the keyboard reads as released
extern uint8_t kempston_mouse;   // bits 0-2: ports 0xFADF, 0xFBDF, 0xFFDF read; the mouse answers at 7
extern uint8_t keyboard_lines_read;  // half-row lines (bit n: A8+n) the ULA reads selected since cleared

// The tape deck's EAR input, asked on every read of the ULA port: returns the level (0 or 0x40) at
// the current T-state and runs the loader detection. Null while no tape deck is attached: level 0.
extern uint8_t (*ula_tape_level)();

// Loader acceleration: the port of the last read the ULA answered (the frame driver sets -1 at each
// frame start, so a port seen this frame reaches the ULA alone, with these keys), and what a read
// of a ULA port returns with the tape at `level`, reading nothing.
extern int ula_port_seen;
uint8_t ula_port_value(uint16_t port, uint8_t level);

uint8_t inport(uint16_t port);   // the CPU's IN
uint8_t inport_(uint16_t port);  // the live decoder behind it
void outport(uint16_t port, uint8_t value);
void ports_reset();              // machine reset: mouse silent again, host pointer shown, ULA latches cleared

// Named ports.
void port_0x00fe(uint8_t value);  // ULA: border, MIC, EAR
void port_0xfffd(uint8_t value);  // AY register select
void port_0xbffd(uint8_t value);  // AY data write
void port_0x3ffd(uint8_t value);  // +3 floppy controller data write
uint8_t inport_0xfffd();          // AY register read, light gun on port A
uint8_t inport_0x2ffd();          // +3 floppy controller main status
uint8_t inport_0x3ffd();          // +3 floppy controller data read

uint8_t gunstick(uint8_t value);  // light-gun bits merged into a port value: bit 0 trigger, bit 2 light
void logport(uint16_t port, uint8_t value, int write);
