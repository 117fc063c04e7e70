// I/O port map: every IN and OUT of the CPU, decoded by address bits per model. The devices decode
// only some address lines, so many ports reach several of them; the tests run in a fixed order and
// the first match wins, which is what programs that rely on mirrors or overlaps see.
#include "machine/ports.h"
#include "machine/contention.h"
#include "machine/display.h"
#include "machine/fdc.h"
#include "machine/wd1793.h"
#include "machine/keyboard.h"
#include "machine/machine.h"
#include "machine/sound.h"
#include "media/rzx_player.h"
#include "support/settings.h"
#include "kits/host/host.h"

uint8_t spk;                     // last ULA port write
uint8_t ear;                     // tape level seen by the last keyboard read
mouse_t mouse_sample = {.shape = HOST_ARROW};  // pointer of this frame
int active;                      // browser or menu open: emulation paused
uint8_t kempston_mouse;          // Kempston mouse ports probed so far
uint8_t keyboard_lines_read;     // half-row lines selected by ULA reads since cleared
uint8_t (*ula_tape_level)();     // tape deck's EAR input, null without a tape deck
int ula_port_seen = -1;          // port of the last read the ULA answered

// A trace point for port traffic: set a breakpoint here to watch a program talk to its hardware.
void logport(uint16_t port, uint8_t value, int write) {
}

// The Beta 128 interface decodes ports with A1 = A0 = 1 while its ROM is paged in (Pentagon only).
static bool beta128_ports(uint16_t port) {
    return ZX_PENTAGON && MEMr[0] == rom + 0x8000 && (port & 3) == 3;
}

// ----- ULA

void port_0x00fe(uint8_t value) {
    if ((spk ^ value) & 0x18) sound_before_change();   // MIC or EAR: the speaker's input
    spk = value;
    ZXBorderColor = value & 7;
}

// Keyboard half-rows read when address line A8 + n is low.
static constexpr uint8_t half_row_of_line[8][2] = {
    {4, 1}, {3, 1}, {2, 1}, {1, 1}, {1, 2}, {2, 2}, {3, 2}, {4, 2},
};

// While the game browser holds the screen the machine sees no key at all.
static uint8_t keyboard_rows(uint16_t port) {
    uint8_t value = 0xFF;
    keyboard_lines_read |= (uint8_t)~(port >> 8);
    if (active) return value;
    // Only the address lines held low select half-rows: a loader reads one or none.
    for (unsigned lines = (uint8_t)~(port >> 8); lines; lines &= lines - 1) {
        const int line = __builtin_ctz(lines);
        value &= (uint8_t)keymap[half_row_of_line[line][0]][half_row_of_line[line][1]];
    }
    return value;
}

// Bit 6 follows the EAR output through the ULA's input threshold: issue 3 boards need EAR (bit 4)
// high to read 1, issue 2 boards read 1 with either EAR or MIC (bit 3) high. The tape input flips it.
uint8_t ula_port_value(uint16_t port, uint8_t level) {
    uint8_t value = keyboard_rows(port);
    if (!(spk & (issue2 ? 0x18 : 0x10))) value &= ~0x40;
    return value ^ level;
}

static uint8_t ula_read(uint16_t port) {
    const uint8_t level = ula_tape_level ? ula_tape_level() : 0;
    if (level != ear) sound_before_change();   // the speaker hears the tape through EAR
    ear = level;
    ula_port_seen = port;
    return ula_port_value(port, ear);
}

// An unattached port reads what the ULA is fetching from screen memory at that moment; the +2A,
// +3 and Pentagon have no table and read 0xFF.
static uint8_t floating_bus_read(uint16_t port) {
    if ((port & 0xFF) != 0xFF || !floating_bus) return 0xFF;
    if (contention_on) return contention_floating((uint32_t)(ticks % ZX_TS));  // the beam, held CPU and all
    const uint16_t address = floating_bus[ticks % (ZX > 127 ? 70908 : 69888)];
    return address ? MEMr[address >> 14][address & 0x3FFF] : 0xFF;
}

// ----- AY-3-8912 (128K ports and the Fuller Box)

void port_0xfffd(uint8_t value) {
    ay_select(value);
}

void port_0xbffd(uint8_t value) {
    ay_write(value);
}

// With the light gun attached its trigger and light sensor are wired to AY port A: bit 5 clear while
// the trigger is pulled, bit 4 set when the sensor sees light.
uint8_t inport_0xfffd() {
    if (!ZX_GUNSTICK || ay_current_reg != AY_PORT_A) return ay_read();
    uint8_t value = mouse_sample.left ? 0xDF : 0xEF;
    if (gunstick(0xFF) < 0xFE) value |= 0x10;
    ay_registers[AY_PORT_A] = value;
    return value;
}

// ----- +3 floppy controller: the +2A is the same board without it, and reads 0xFF there.

uint8_t inport_0x2ffd() {
    return ZX == 300 ? fdc_read_status() : 0xFF;
}

uint8_t inport_0x3ffd() {
    return ZX == 300 ? fdc_read_data() : 0xFF;
}

void port_0x3ffd(uint8_t value) {
    if (ZX == 300) fdc_write_data(value);
}

// ----- Beta 128: A7 picks the system register (port 0xFF), else A6-A5 the WD1793 register.

static int beta128_register(uint16_t port) {
    return port & 0x80 ? 4 : (port >> 5) & 3;
}

static uint8_t beta128_read(uint16_t port) {
    play('read', 1);
    return Read1793(beta128_register(port));
}

static void beta128_write(uint16_t port, uint8_t value) {
    play('moto', 10);
    Write1793(beta128_register(port), value);
}

// ----- ULAplus: a register port (0xBF3B) selecting a palette entry or the mode group, and a data
// port (0xFF3B).

static void ulaplus_select(uint8_t value) {
    ulaplus_data = value & 0x3F;
    ulaplus_mode = value >> 6;
}

static void ulaplus_write(uint8_t value) {
    if (!ulaplus_mode) return ulaplus_palette(ulaplus_data, value);
    ulaplus_registers[64] = value;
    ulaplus_enabled = value & 1;
    ulaplus_grayscale = (value >> 1) & 1;
}

static uint8_t ulaplus_read() {
    return ulaplus_mode ? ulaplus_registers[64] : ulaplus_registers[ulaplus_data & 63];
}

// ----- Kempston mouse and light gun

// The mouse stays silent until a program has read all three of its ports, so that games probing
// port 0x1F for a Kempston joystick are not confused by it.
static uint8_t kempston_mouse_probe(uint16_t port) {
    return port == 0xFADF ? 1 : port == 0xFBDF ? 2 : port == 0xFFDF ? 4 : 0;
}

// The host pointer would only get in the way of a program drawing its own, so it is hidden.
static uint8_t kempston_mouse_read(uint16_t port) {
    if (mouse_sample.shape != HOST_HIDDEN) mouse_sample.shape = host->pointer_shape(HOST_HIDDEN);
    if (!(port & 0x0500)) return ~(mouse_sample.middle * 4 + mouse_sample.left * 2 + mouse_sample.right);
    if (!(port & 0x0400)) return (uint8_t)mouse_sample.x;
    return (uint8_t)-mouse_sample.y;
}

// Trigger pulled: bit 0 clears, and bit 2 too when the pointer is on a cell with white ink or paper
// (the target a game flashes). Otherwise bit 2 clears while the beam, timed on the 128K frame,
// passes within a few pixels of the pointer.
uint8_t gunstick(uint8_t value) {
    const mouse_t& m = mouse_sample;
    if (m.left || m.right) {
        if (m.x < 65 || m.x > 319 || m.y < 57 || m.y > 247) return value & 0xFE;
        const uint8_t* screen = mem + ((page128 & 8) ? 7 : 5) * 0x4000;
        const uint8_t attribute = screen[0x1800 + ((m.y - 56) >> 3) * 32 + ((m.x - 64) >> 3)];
        const bool white = (attribute & 7) == 7 || ((attribute >> 3) & 7) == 7;
        return value & (white ? 0xFA : 0xFE);
    }
    const int t = (int)(ticks % 70908), v = t / 311, h = t % 228;
    if (v < 65 || v > 256 || h > 128) return 0xFF;
    const int dx = m.x - h, dy = m.y - v;
    return dx * dx <= 63 && dy * dy <= 63 ? value & 0xFB : value;
}

// ----- decoders

uint8_t inport_(uint16_t port) {
    if (beta128_ports(port)) return beta128_read(port);
    if (ZX >= 210 && (port & 0xF002) == 0x2000) return inport_0x2ffd();
    if (ZX_MOUSE) kempston_mouse |= kempston_mouse_probe(port);
    if (kempston_mouse == 7) {
        if (ZX_MOUSE && !(port & 0x20)) return kempston_mouse_read(port);
    } else if (!(port & 0x20)) {
        return ZX_GUNSTICK ? gunstick(0xFF) : kempston;
    }
    if (ZX >= 210) {
        if (!(port & 0xD002)) return inport_0x2ffd();
        if (!(port & 0xC002)) return inport_0x3ffd();
    }
    if (ZX_ULAPLUS && !(port & 0xC4)) return ulaplus_read();
    if (ZX_GUNSTICK && !(port & 0x1001)) return gunstick(keyboard_rows(port));
    if (ZX > 127 && !(port & 2)) return inport_0xfffd();
    if (!(port & 0x80)) return fuller;
    if (port & 1) return floating_bus_read(port);
    return ula_read(port);
}

// While an input recording plays, every IN returns the recorded byte in place of the live one.
uint8_t inport(uint16_t port) {
    const uint8_t value = __builtin_expect(rzx_replaying(), 0) ? rzx_port_read() : inport_(port);
    logport(port, value, 0);
    return value;
}

void outport(uint16_t port, uint8_t value) {
    logport(port, value, 1);
    if (beta128_ports(port)) return beta128_write(port, value);
    if (ZX >= 210) {
        if ((port & 0xF002) == 0x1000) return port_0x1ffd(value);
        if ((port & 0xF002) == 0x3000) return port_0x3ffd(value);
        if ((port & 0xC002) == 0xC000) return port_0xfffd(value);
        if (!(port & 0x8002)) return port_0x7ffd(value);
    } else if (ZX >= 128 && !(port & 0x8002)) {
        return port_0x7ffd(value);
    }
    if (ZX_ULAPLUS && !(port & 0x40C4)) ulaplus_select(value);
    if (ZX > 127 && !(port & 0x4002)) return port_0xbffd(value);
    if (ZX_ULAPLUS && (port & 0x40C4) == 0x4000) ulaplus_write(value);
    if (ZX > 127 && !(port & 2)) return port_0xfffd(value);
    if (!(port & 0xC0)) return port_0xfffd(value);  // Fuller Box register select, port 0x3F
    if (!(port & 0xA0)) return port_0xbffd(value);  // Fuller Box data, port 0x5F
    if (!(port & 1)) return port_0x00fe(value);
}

void ports_reset() {
    spk = 0;
    ear = 0;
    kempston_mouse = 0;
    mouse_sample.shape = host->pointer_shape(HOST_ARROW);
}
