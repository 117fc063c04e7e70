// Frame driver: runs the Z80 in spans of T-states, serves its bus requests, raises the frame
// interrupt and draws each display line right after the scanline it belongs to.
//
// Timing. A frame is a split first line followed by full lines. INT rises at the first
// T-state of the split line's second part and stays high for 31 T-states, carrying over
// into the next frame when a frame ends inside it. The split line is completed to a full
// line length, so a line-stepped frame lasts exactly ZX_TS T-states, like the one-step
// frame of run-ahead, and the floating-bus phase (ticks modulo ZX_TS) never drifts.
//
// Without exact timing the spans run a whole instruction at a time where they can (run_span_fast).
// Exact timing (a setting) runs the same frames through a second bus service that holds the CPU
// for the T-states the ULA contends, draws the picture to the beam and reads the floating bus at
// the beam; spans may then end a few T-states late, which the next span makes good.
#include "machine/machine.h"
#include "machine/contention.h"
#include "kits/z80/z80_exec.h"
#include "kits/z80/z80_fast.h"
#include "machine/display.h"
#include "machine/fdc.h"
#include "machine/loader_skip.h"
#include "machine/ports.h"
#include "machine/sound.h"
#include "support/bitmap.h"
#include "support/settings.h"
#include "media/tape_deck.h"
#include "media/rzx_player.h"
#include <algorithm>

z80_t cpu;           // the processor
uint64_t pins;       // pin mask between two T-states
uint64_t ticks;      // T-states since reset
uint8_t zx_int;      // raise INT at the next T-state
int int_counter;     // T-states left with INT high

// The Pentagon's Beta 128 interface pages its ROM in when code runs at 0x3Dxx with the
// 48 BASIC ROM selected, and out again as soon as code runs from RAM.
static inline void pentagon_trdos_paging() {
    uint8_t* basic = rom + 0x4000;
    uint8_t* trdos = rom + 0x8000;
    if ((cpu.pc >> 8) == 0x3D && MEMr[0] == basic) MEMr[0] = trdos;
    else if (cpu.pc >= 0x4000 && MEMr[0] == trdos) MEMr[0] = rom + ((page128 >> 4) & 1) * 0x4000;
}

// The bus request of one T-state: memory through the page tables, I/O through the port map. Inlined
// into the span loop, which serves every T-state. With exact timing a port write (the border, the
// paging) first draws the beam up to now, and in the paper rows so does a memory write the picture
// shows: those hooks sit on the write branches, so other T-states pay nothing for them.
enum class beam_hooks { none, ports, ports_and_screen };

static inline void beam_to_now();
static inline void page_changed();
static inline void screen_write_to_beam(uint16_t address, uint8_t value);

template <beam_hooks hooks = beam_hooks::none>
[[gnu::always_inline]] static inline uint64_t serve(uint64_t p) {
    if (p & Z80_MREQ) {
        const uint16_t addr = z80_get_addr(p);
        if (p & Z80_RD) {
            if (ZX_PENTAGON) pentagon_trdos_paging();
            p = z80_set_data(p, MEMr[addr >> 14][addr & 0x3FFF]);
        } else if (p & Z80_WR) {
            if constexpr (hooks == beam_hooks::ports_and_screen) screen_write_to_beam(addr, z80_get_data(p));
            MEMw[addr >> 14][addr & 0x3FFF] = z80_get_data(p);
        }
    } else if (p & Z80_IORQ) {
        if (p & Z80_M1) p = z80_set_data(p, 0xFF);
        else if (p & Z80_RD) p = z80_set_data(p, inport(z80_get_addr(p)));
        else if (p & Z80_WR) {
            if constexpr (hooks != beam_hooks::none) beam_to_now();
            outport(z80_get_addr(p), z80_get_data(p));
            if constexpr (hooks != beam_hooks::none) page_changed();
        }
    }
    return p;
}

uint64_t tick1(uint64_t p) { return serve(p); }

// `n` T-states in which INT keeps its level and no sound sample falls due: only the CPU and its
// bus run here, so the loop stays small.
static inline uint64_t run_span(uint64_t p, int n) {
    return z80_exec(&cpu, p, n, [](uint64_t q) {
        ticks++;
        return serve(q);
    });
}

// The same span a whole instruction at a time, where nothing needs the CPU T-state by T-state: INT
// low (spans end where it changes), no contention, and not on the Pentagon, whose ROM paging follows
// PC on every read. The T-state core finishes an instruction the last span ended in, and runs the
// last one that might not end within the span, which so ends where it would anyway.
struct fast_bus {
    uint64_t start;  // ticks when the run began
    static uint8_t peek(uint16_t a) { return MEMr[a >> 14][a & 0x3FFF]; }
    static uint8_t fetch(uint16_t a, int) { return peek(a); }
    static uint8_t read(uint16_t a, int) { return peek(a); }
    static void write(uint16_t a, uint8_t v, int) { MEMw[a >> 14][a & 0x3FFF] = v; }
    uint8_t in(uint16_t port, int t) const {
        ticks = start + t;
        return inport(port);
    }
    void out(uint16_t port, uint8_t v, int t) const {
        ticks = start + t;
        outport(port, v);
    }
};

// With loader acceleration the CPU stops where it comes to a loop's skip point (after the first
// T-state of the instruction there, where the engine looks) for the engine to skip passes.
template <bool to_skip_points>
[[gnu::noinline]] static uint64_t run_span_fast(uint64_t p, int n) {
    if (ZX_PENTAGON) return run_span(p, n);
    const auto at_point = [](uint16_t pc) { return to_skip_points && loader_skip_point(pc); };
    while (n > 0) {
        if (z80_fast_can_run(&cpu, p)) {
            // An instruction leaves the CPU ready for the next: it changes neither INT nor NMI.
            fast_bus bus{ticks};
            const int t = z80_fast_run(&cpu, p, n, bus, at_point);
            ticks = bus.start + t;
            n -= t;
            if (n <= 0 || !z80_fast_at_boundary(&cpu) || !at_point(cpu.pc)) break;
            if (!cpu.events) {
                p = z80_fast_t1(&cpu, p);
                ticks++;
            } else {
                p = run_span(p, 1);
            }
            n--;
            p = loader_skip_at_point(p);
            // A skip that ends within the span goes on in it; a longer one is left to the frame driver.
            if (loader_skip_credit > n) return p;
            ticks += loader_skip_credit;
            n -= loader_skip_credit;
            loader_skip_credit = 0;
        } else if (z80_fast_at_boundary(&cpu)) {
            break;  // an interrupt or NMI to look at
        } else {
            const int k = std::min(n, z80_fast_to_boundary(&cpu));
            p = run_span(p, k);
            n -= k;
        }
    }
    return n > 0 ? run_span(p, n) : p;
}

// ----- Exact timing

static uint64_t frame_base;           // ticks at the start of the running frame
static uint8_t contended_quarters;    // bit q: quarter q of the address space is contended now
static uint64_t last_control;         // the M1, MREQ and IORQ pins of the last T-state
static int run_ahead_by;              // T-states run beyond the last span's end, owed by the next

// The serving phase of the T-state just run.
static inline int frame_phase() {
    uint64_t phase = ticks - frame_base;
    if (phase >= (uint64_t)ZX_TS) [[unlikely]] {
        frame_base = ticks - ticks % ZX_TS;
        phase = ticks - frame_base;
    }
    return (int)phase;
}

static inline bool contended_at(uint16_t address) { return (contended_quarters >> (address >> 14)) & 1; }

// The wait for the T-state whose pins are `p`, added to the clock before its request is served.
// The ULA holds the CPU at T1 of a machine cycle and at every further internal T-state while the
// address bus points into contended memory; T3 of a memory cycle and T4 of an opcode fetch go on
// unchecked. An I/O cycle to the ULA (A0 = 0) also waits at T2; an odd port in contended memory
// waits at each of its T-states. The +2A/+3 gate array holds memory requests alone, at T1.
template <bool io>
static inline void contend(uint64_t p) {
    const uint16_t address = z80_get_addr(p);
    const uint64_t control = p & (Z80_M1 | Z80_MREQ | Z80_IORQ);
    if constexpr (!io) {
        if ((p & (Z80_MREQ | Z80_RFSH)) == Z80_MREQ && contended_at(address))
            ticks += contention_delay[frame_phase() - 1];
        return;
    }
    const uint64_t last = last_control;
    last_control = control;
    // Uncontended addresses wait only in an I/O cycle to the ULA.
    if (!contended_at(address)) {
        if (control == Z80_IORQ && !(address & 1)) ticks += contention_delay[frame_phase() - 1];  // T2 was let through
        return;
    }
    if (!control) {
        // Right after a memory cycle's request, or an I/O cycle's to the ULA, the ULA lets it go.
        if (last == Z80_IORQ ? !(address & 1) : last != 0) return;
        ticks += contention_delay[frame_phase()];
    } else if (control == Z80_M1 || (control == Z80_IORQ && (address & 1))) {
        ticks += contention_delay[frame_phase()];
    }
}

// A write the picture shows: the beam is drawn up to now first, so the lines above and the part of
// this line already passed keep what the ULA fetched.
static inline bool shows(uint16_t address, uint8_t value) {
    const uint8_t* page = MEMw[address >> 14];
    const uint8_t* screen = mem + ((page128 & 8) ? 7 : 5) * 0x4000;
    return page == screen && (address & 0x3FFF) < 6912 && page[address & 0x3FFF] != value;
}

static inline void beam_to_now() { beam_to(frame_phase()); }
static inline void page_changed() { contended_quarters = contention_quarters(); }
static inline void screen_write_to_beam(uint16_t address, uint8_t value) {
    if (shows(address, value)) beam_to_now();
}

// The ULA holds the CPU only along the 128 T-states of each paper line, and a memory write shows only
// while the beam is in the paper rows. Elsewhere a T-state needs less: through the paper rows the
// writes are drawn to the beam, outside them only border writes, and each costs little more than
// without exact timing. A line's contended stretch starts two T-states early, so the wait rules see
// the cycle before its first wait, and ends two late, for the waits looked up a phase back.
constexpr int HELD_T = 128 + 4;    // T-states of a line's contended stretch, margins included

// `held`: 0 nothing waits, 1 memory requests wait (+2A/+3), 2 I/O and internal T-states too.
template <beam_hooks hooks, int held>
[[gnu::noinline]] static uint64_t run_span_beam(uint64_t p, int n) {
    return z80_exec(&cpu, p, n, [](uint64_t q) {
        ticks++;
        if constexpr (held) contend<held == 2>(q);
        return serve<hooks>(q);
    });
}

static inline uint64_t run_span_exact(uint64_t p, int n) {
    // The rows run from the top paper line's first pixel on the canvas (24 T-states before the
    // ULA's first fetch) to a line after the last paper line, by which time the beam has drawn it.
    const int held_begin = contention.paper_start - 2;  // the first line's contended stretch
    const int rows_begin = std::min(held_begin, contention.fetch_start - 24);
    const int rows_end = contention.fetch_start - 24 + 193 * contention.line;
    const uint64_t end = ticks + n;
    do {
        const int phase = frame_phase(), left = (int)(end - ticks);
        if (phase < rows_begin || phase >= rows_end) {
            const int outside = phase < rows_begin ? rows_begin - phase : ZX_TS - phase + rows_begin;
            p = run_span_beam<beam_hooks::ports, 0>(p, std::min(left, outside));
            continue;
        }
        const int since = phase - held_begin;
        const int t = since < 0 ? since : since % contention.line;
        if (since >= 0 && since < 192 * contention.line && t < HELD_T) {
            const int k = std::min(left, HELD_T - t);
            p = contention.io ? run_span_beam<beam_hooks::ports_and_screen, 2>(p, k) : run_span_beam<beam_hooks::ports_and_screen, 1>(p, k);
        } else {
            const int next = t < 0 ? -t : contention.line - t;
            p = run_span_beam<beam_hooks::ports_and_screen, 0>(p, std::min({left, next, rows_end - phase}));
        }
    } while (ticks < end);
    return p;
}

// Loader acceleration skips loops by what a pass costs without contention: with exact timing it
// looks only on a machine without I/O contention and at code outside contended memory.
static inline bool skip_is_exact() {
    return !contention_on || (!contention.io && !((contention_quarters() >> (cpu.pc >> 14)) & 1));
}

// The sound lags behind the CPU and catches up at span ends (see sound_catch_up). A span ends where
// INT drops; with loader acceleration and exact timing also where the engine asks or at each sound
// sample, where it looks at the CPU.
void run(int count) {
    if (zx_int) {
        pins |= Z80_INT;
        zx_int = 0;
        int_counter = 32;
        int_rose_at = ticks;
        RZX_tick();  // the next recorded frame's input; a snapshot it loads may change the pins
    }
    uint64_t p = pins;
    sound_clock = ticks;
    sound_lagging = true;
    count -= run_ahead_by;
    run_ahead_by = 0;
    if (contention_on) contended_quarters = contention_quarters();  // port writes keep it after this
    while (count > 0) {
        int n = count;
        if (int_counter > 0) {
            // INT stays high for int_counter - 1 more T-states and drops before the next one.
            if (int_counter == 1) {
                p &= ~Z80_INT;
                int_counter = 0;
            } else {
                n = std::min(n, int_counter - 1);
            }
        }
        const uint64_t start = ticks;
        if (!loader_skip_on) [[likely]] {
            p = contention_on ? run_span_exact(p, n) : run_span_fast<false>(p, n);
        } else if (loader_skip_credit > 0) {
            // The CPU has run these T-states already (a loop skipped): only time and sound go on.
            n = std::min(n, loader_skip_credit);
            loader_skip_credit -= n;
            ticks += n;
        } else {
            // The fast path stops at skip points by itself; the exact one ends its spans where the
            // engine asks, or at each sound sample, so that the engine looks often enough to find loops.
            if (contention_on) {
                if (loader_skip_stop > ticks) n = (int)std::min<uint64_t>(n, loader_skip_stop - ticks);
                else n = std::min(n, sound_ticks_to_sample());
            }
            p = contention_on ? run_span_exact(p, n) : run_span_fast<true>(p, n);
            if (!loader_skip_credit && skip_is_exact()) p = loader_skip_look(p);
        }
        // Held T-states count as time run (only with exact timing does a span outrun n).
        n = (int)(ticks - start);
        if (int_counter > 0) int_counter = int_counter > n ? int_counter - n : 1;
        if (mic_on) tape_ticks += n;
        count -= n;
        sound_catch_up(ticks);
    }
    if (count < 0) run_ahead_by = -count;
    sound_lagging = false;
    pins = p;
}

void frame_new() {
    zx_int = 1;
    contention_on = ZX_EXACT && contention_config();
    frame_base = ticks - ticks % ZX_TS;
    if (!contention_on) run_ahead_by = 0;
    tape_frame_check();
    loader_skip_frame();
}

// Line layout of a line-stepped frame.
struct frame_layout {
    int first_part;   // T-states of the split line before INT
    int line;         // T-states per line
    int lines;        // full lines after the split line
    int draw_delay;   // display line y is drawn after full line y + draw_delay
};
static constexpr frame_layout layout_48{23, 224, 311, 8};
static constexpr frame_layout layout_128{25, 228, 310, 7};
static constexpr frame_layout layout_plus2{26, 228, 310, 7};

static void frame_lines(const frame_layout& l, int go, bool shown) {
    // With exact timing the picture follows the beam, which the bus service also moves on.
    const bool to_beam = go && shown && contention_on;
    if (to_beam) beam_start(app, contention.fetch_start - 24 - 56 * l.line, l.line);
    if (go) {
        zx_int = 0;
        run(l.first_part);
        zx_int = 1;
        // With nothing to draw the full lines run on as one stretch.
        run(l.line - l.first_part + (shown ? 0 : l.lines * l.line));
    }
    if (!shown) return;
    for (int n = 1; n <= l.lines; n++) {
        if (go) run(l.line);
        int y = n - l.draw_delay;
        if (to_beam) beam_to((uint32_t)(ticks - frame_base));
        else if (y >= 0 && y < APP_H) draw(app, y);
    }
    if (to_beam) beam_stop();
}

// The Pentagon has no split line: INT rises with line 0 and the picture starts later.
static void frame_pentagon(int go, bool shown) {
    if (!shown) {
        if (go) {
            zx_int = 1;
            run(320 * 224);
        }
        return;
    }
    for (int n = 0; n < 320; n++) {
        if (go) {
            zx_int = n == 0;
            run(224);
        }
        int y = n - 24;
        if (y >= 0 && y < 296) draw(app, y);
    }
}

static void frame_run(int mode, int go) {
    if (mode == -1) {
        if (go) run(ZX_TS);
    } else if (ZX_PENTAGON) {
        frame_pentagon(go, mode == 1);
    } else if (ZX == 200) {
        frame_lines(layout_plus2, go, mode == 1);
    } else if (ZX <= 48) {
        frame_lines(layout_48, go, mode == 1);
    } else {
        frame_lines(layout_128, go, mode == 1);
    }
}

// The +3 controller's byte timeout catches up with the frame, so a transfer the CPU abandoned
// drains even while no port is touched.
void frame(int mode, int go) {
    if (go) frame_new();
    frame_run(mode, go);
    // Skips stay inside frames: run() called on its own runs every T-state.
    loader_skip_on = 0;
    if (fdc.phase == 1) fdc_catch_up();
}
