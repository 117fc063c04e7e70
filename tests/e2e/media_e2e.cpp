// The shared media, loaded headless as from the command line: every tape reaches its program on
// its model, the same tapes inside ZIP, gzip and RAR files load alike, and the snapshots show
// their screens. Each tape runs for about the time it takes to play, plus a few seconds for the
// program to show itself; the runs go two at a time.
//
// Not run here, and why (a real Spectrum fares no better):
//   tape/tap/zxodus.tap                  its first block is code: LOAD "" CODE loads it over the
//                                        stack (the program that would CLEAR first comes after it)
//   tape/tap/heroes_wont_fade_away-ts.tap  loads code into 0x5B00, where 128 BASIC keeps its paging
//                                        routines: the 128's Tape Loader crashes; it wants 48 BASIC
//   synthetic/tape/tzx_id11_turbo_oddtiming.tzx  the data block's pilot ends before the ROM has
//                                        waited out its second of silence and counted the pilot
// and not yet loadable by this build (the tape reader passes over these blocks):
//   synthetic/tape/tzx_id18_csw.tzx (CSW block), synthetic/tape/tzx_id23_jump.tzx (jump block)
#include "tests/e2e/e2e.h"
#include <gtest/gtest.h>
#include <algorithm>
#include <cstdlib>
#include <atomic>
#include <cstdio>
#include <set>
#include <string>
#include <thread>
#include <vector>

static const std::string media_folder = std::string(ORVANTIC_SHARED) + "/media/";

// A picture rather than text: a program's own screen.
static constexpr const char* picture = nullptr;

struct media_case {
    const char* file;    // below the shared media folder
    const char* model;
    int frames;
    const char* shows;   // text on the screen, or `picture`
};

struct media_result {
    int status = -1;
    std::vector<uint8_t> scr;
    std::string err, out;   // out ends with the --status line
};

// Runs every case, two processes at a time; results in the cases' order.
static std::vector<media_result> run_all(const std::vector<media_case>& cases) {
    std::vector<media_result> results(cases.size());
    const std::string dir = temp_folder();
    std::atomic<size_t> next{0};
    auto worker = [&] {
        for (size_t i; (i = next++) < cases.size();) {
            const media_case& c = cases[i];
            const std::string scr = dir + "/" + std::to_string(i) + ".scr";
            results[i].status = run_program({"--headless", "--model", c.model, "--frames", std::to_string(c.frames),
                                             "--scr", scr, "--status", media_folder + c.file}, &results[i].err, &results[i].out);
            results[i].scr = read_bytes(scr);
            remove(scr.c_str());
        }
    };
    std::thread second(worker);
    worker();
    second.join();
    return results;
}

// Cells the ROM's characters do not explain, or the colours used: a picture rather than BASIC's text
// (what a machine that crashed and reset shows).
static bool shows_a_picture(const std::vector<uint8_t>& scr) {
    const std::string text = screen_text_joined(scr);
    const long drawn = std::count(text.begin(), text.end(), '?');
    const std::set<uint8_t> attributes(scr.begin() + 6144, scr.end());
    return drawn >= 16 || attributes.size() >= 4;
}

// A field of the --status line, -1 when missing.
static int status_field(const std::string& out, const std::string& name) {
    const size_t at = out.rfind(" " + name + "=");
    return at == std::string::npos ? -1 : atoi(out.c_str() + at + name.size() + 2);
}

// A program showing its own screen once loading is over: no tape plays any more (a loading screen
// is shown while one does, and a loader stopped half-way keeps interrupts off and reads only its
// BREAK key), the screen is a picture, and over the last second the program was alive: its screen
// changed, or it scanned the keyboard for the user, or it kept interrupts on to keep time with the
// frame. A crashed machine fails: stopped with interrupts off, or reset to BASIC's text.
static bool shows_its_own_screen(const media_result& r, std::string* why) {
    const size_t line = r.out.rfind("tape=");
    if (line == std::string::npos) return *why = "no status line", false;
    const std::string status = " " + r.out.substr(line);
    if (status.find(" tape=playing") != std::string::npos) return *why = "the tape still plays: " + status, false;
    if (!shows_a_picture(r.scr)) return *why = "the screen is BASIC's text", false;
    const int frames = status_field(status, "frames");
    const bool alive = status_field(status, "screen_changes") > 0 || status_field(status, "keyboard_scans") > 0 ||
                       (frames > 0 && status_field(status, "interrupts_on") == frames);
    if (!alive) return *why = "the machine has stopped: " + status, false;
    return true;
}

static void expect_reached(const media_case& c, const media_result& r) {
    ASSERT_EQ(r.status, 0) << c.file << " did not load: " << r.err;
    ASSERT_EQ(r.scr.size(), 6912u) << c.file;
    const std::string text = screen_text_joined(r.scr);
    EXPECT_EQ(text.find("Tape loading error"), std::string::npos) << c.file << "\n" << text;
    std::string why;
    if (c.shows) EXPECT_NE(text.find(c.shows), std::string::npos) << c.file << " on " << c.model << ": no \"" << c.shows << "\" in\n" << text;
    else EXPECT_TRUE(shows_its_own_screen(r, &why)) << c.file << " on " << c.model << " shows no screen of its own (" << why << "):\n" << text;
}

static void expect_all_reached(const std::vector<media_case>& cases) {
    const std::vector<media_result> results = run_all(cases);
    for (size_t i = 0; i < cases.size(); i++) expect_reached(cases[i], results[i]);
}

// Programs that load and then wait for the user (a key, a question) are checked there.
TEST(media_tapes, real_tapes_reach_their_programs) {
    expect_all_reached({
        {"tape/tap/cursordr_mouse.tap", "48", 800, "Use kempston mouse? (y/n)"},
        {"tape/tap/memoedit_v4-128k.tap", "128", 560, "Changing to USR0 mode"},
        {"tape/tap/sped53.tap", "48", 700, "PULSA UNA TECLA Y LUEGO LOAD"},
        {"tape/tap/artillero-nuevo.tap", "48", 800, "0 OK, 0:1"},   // code first: LOAD "" CODE
        {"tape/tap/ajedrez.tap", "48", 4650, "Mikro-Gen"},
        {"tape/tap/JBA11MSK.tap", "48", 12050, picture},
        {"tape/tap/ElStompo.tap", "48", 13650, picture},
        {"tape/tap/SUNBUCKET_000.tap", "48", 13150, picture},
        {"tape/tap/nirvana.tap", "48", 5100, "NIRVANA ENGINE"},
        {"tape/tap/KnightsDemonsDX.tap", "48", 11400, picture},
        {"tape/tap/overscan.tap", "48", 3600, picture},
        {"tape/tap/ula48.tap", "48", 9250, picture},
        {"tape/tap/ula128.tap", "128", 6750, picture},
        {"tape/tap/eyeache.tap", "pentagon", 10800, picture},
        {"tape/tap/confusio.tap", "pentagon", 3400, picture},   // part one plays while the rest loads
        {"tape/tap/3xay.TAP", "128", 8900, "SATELLITE for 3xAY chip"},
        {"tape/tap/cc12beep.tap", "48", 4550, picture},
        {"tape/tap/ulaplus_PaletteEditor.tap", "48", 6150, picture},
        {"tape/tap/ulaplus_HAM256.tap", "48", 3600, picture},
        {"tape/tap/ulaplus_Multicolour.tap", "48", 1300, "Fullscreen multicolour effects"},
        {"tape/tap/ulaplus_view-bmc4.tap", "48", 950, "ULA Plus bcm4 file viewer"},
        {"tape/tzx/JBA11MSK.tzx", "48", 12100, picture},
        {"tape/tzx/Sgt-Helmet-Zero.tzx", "128", 19700, picture},
        {"tape/tzx/DreamWalker48.tzx", "48", 14350, picture},
        {"tape/tzx/BIFROST_H.tzx", "48", 5400, "BIFROST*"},
        {"tape/tzx/DemoHAM8x1.tzx", "48", 5300, "0123456789ABCDEF"},   // the first of 24 pictures
        {"tape/tzx/explodingplanets.tzx", "48", 7600, picture},
        {"tape/tzx/crashcars.tzx", "48", 7450, picture},
        {"tape/tzx/mangun.tzx", "48", 5850, picture},
        {"tape/tzx/ranas_suicidas.tzx", "48", 3150, picture},
        {"tape/tzx/editionnamegame.tzx", "48", 15000, picture},
    });
}

// Test programs print their results; those without a start line wait at "0 OK" to be RUN.
TEST(media_tapes, test_programs_reach_their_programs) {
    expect_all_reached({
        {"tests/IR_Contention.tap", "48", 1400, "The 4 bars in lower border"},
        {"tests/IntTest.tap", "pentagon", 4000, picture},
        {"tests/ULAvsSJS.tap", "48", 1400, "Reading keyboard ports"},
        {"tests/ay_envelopes.tap", "128", 850, "0 OK, 0:1"},
        {"tests/ay_frequencies.tap", "128", 900, "0 OK, 0:1"},
        {"tests/ay_notelength.tap", "128", 850, "0 OK, 0:1"},
        {"tests/ay_stereo.tap", "128", 750, "0 OK, 0:1"},
        {"tests/ay_tonenoise.tap", "128", 850, "0 OK, 0:1"},
        {"tests/btime-orig.tap", "48", 1400, "border test by Jan Bobrowski"},
        {"tests/ccffrm.tap", "48", 1450, "SCF outcome stability"},
        {"tests/colortest.tap", "48", 750, "0 OK, 0:1"},
        {"tests/contention.tap", "48", 1450, ": 00,00,00,00 = 00"},
        {"tests/fusetest.tap", "48", 1900, "Machine type: 48K"},
        {"tests/imtest.tap", "48", 800, "0 OK, 0:1"},
        {"tests/int_skip.tap", "48", 1500, "ISR entries per /INT signal"},
        {"tests/iocontention.tap", "48", 1450, ": 00,00,00,00 = 00"},
        {"tests/keyboardtest.tap", "48", 950, "0 OK, 0:1"},
        {"tests/memoryrefresh.tap", "48", 1400, "TEST de deteccion de emulador"},
        {"tests/pierde_ints.tap", "48", 1400, "Bytes: C:\\COMP\\zx"},
        {"tests/prtiming.tap", "48", 1850, "Available tests:"},
        {"tests/snow_effect.tap", "48", 750, "0 OK, 0:1"},
        {"tests/stime-orig.tap", "48", 1400, "screen test by Jan Bobrowski"},
        {"tests/testissuekeyboard.tap", "48", 850, "0 OK, 0:1"},
        {"tests/ulatest2.tap", "48", 1450, "ULA test 2 by JB"},
        {"tests/ulatest2a.tap", "48", 1450, "ULA test 2 by JB '05"},
        {"tests/ulatest3-orig.tap", "48", 1500, "ULA test 3 by JB"},
        {"tests/ulatest3.tap", "48", 1600, "ULA test 3 by JB"},
        {"tests/whichvector.tap", "48", 1300, picture},
        {"tests/z80bltst.tap", "48", 1650, "based on David Banks' research"},
        {"tests/z80ccf.tap", "48", 4750, "Z80 CCF test"},
        {"tests/z80doc.tap", "48", 4650, "Z80 doc test"},
        {"tests/z80docflags.tap", "48", 4650, "Z80 doc flags test"},
        {"tests/z80flags.tap", "48", 4650, "Z80 flags test"},
        {"tests/z80full.tap", "48", 4650, "Z80 full test"},
        {"tests/z80memptr.tap", "48", 4650, "Z80 MEMPTR test"},
        {"tests/z80tests.tap", "48", 2650, "Z80 Test Suite"},
        {"tests/zexall2-0.1.tap", "48", 3650, "Z80all2 instruction exerciser"},
        {"tests/zexbit.tap", "48", 3500, "Z80all instruction exerciser"},
        {"tests/zexfix.tap", "48", 3500, "Z80all instruction exerciser"},
        {"tests/zexkey.tap", "48", 4000, "Z80all instruction exerciser"},
    });
}

// Disks boot the model they are for, whatever the model asked: a +3 runs its menu's Loader, a
// Pentagon starts TR-DOS, which runs the disk's "boot" program or, without one, lists the
// catalogue (Kpacku, HEARTMD and pang16c have none: their BASIC program is RUN by name, as on a
// real one; Pang also wants an ATM's 16-colour mode).
// Not run here: disk/trdos/mescaline_pentagon.trd runs its boot program, which reads its 106
// sectors without an error and then falls back to 48 BASIC; why is not yet known.
TEST(media_disks, disks_boot_their_model_and_reach_their_programs) {
    expect_all_reached({
        {"disk/plus3/testdsk.dsk", "48", 600, "RUN PROGRAM OK"},
        {"synthetic/disk/testdsk_extended.dsk", "128", 600, "RUN PROGRAM OK"},
        {"disk/plus3/Paw_A17_+3.dsk", "plus3", 900, "Professional Adventure Writer"},
        {"disk/plus3/CrystalKingdomDizzy2017.dsk", "plus3", 1500, picture},
        {"containers/testdsk.dsk.zip", "48", 600, "RUN PROGRAM OK"},
        {"disk/trdos/Kpacku_deluxe.trd", "48", 300, "Kpacku  <B>"},
        {"disk/trdos/HEARTMD.TRD", "plus3", 300, "HEART   <B>"},
        {"disk/trdos/ENJOY-short.TRD", "pentagon", 1500, picture},
        {"disk/trdos/pang16c.scl", "pentagon", 300, "PANG 16C<B>"},
        {"disk/trdos/machined.$b", "pentagon", 900, picture},
        {"synthetic/disk/int_skip.trd", "pentagon", 600, "ISR entries per /INT signal"},
        {"synthetic/disk/int_skip.scl", "pentagon", 600, "ISR entries per /INT signal"},
        {"synthetic/disk/int_skip.fdi", "pentagon", 600, "ISR entries per /INT signal"},
        {"containers/int_skip.trd.zip", "128", 600, "ISR entries per /INT signal"},
        {"containers/Kpacku_deluxe.trd.zip", "pentagon", 300, "Kpacku  <B>"},
    });
}

// One small BASIC program encoded a different way per file; each prints its own line.
TEST(media_tapes, every_tape_encoding_loads) {
    expect_all_reached({
        {"synthetic/tape/tzxtest_reference.tap", "48", 1100, "TAP REFERENCE OK"},
        {"synthetic/tape/tzx_id10_standard.tzx", "48", 1100, "ID 10 OK"},
        {"synthetic/tape/tzx_id11_turbo_romtiming.tzx", "48", 1100, "ID 11 OK"},
        {"synthetic/tape/tzx_id12_13_14_pure.tzx", "48", 1100, "ID 12 13 14 OK"},
        {"synthetic/tape/tzx_id15_direct.tzx", "48", 1100, "ID 15 OK"},
        {"synthetic/tape/tzx_id19_generalized.tzx", "48", 1100, "ID 19 OK"},
        {"synthetic/tape/tzx_id20_pause_stop.tzx", "48", 1100, "ID 20 STOP OK"},
        {"synthetic/tape/tzx_id21_22_group.tzx", "48", 1100, "ID 21 22 OK"},
        {"synthetic/tape/tzx_id24_25_loop.tzx", "48", 1100, "ID 24 25 LOOP OK"},
        {"synthetic/tape/tzx_id26_27_call.tzx", "48", 1100, "ID 26 27 CALL OK"},
        {"synthetic/tape/tzx_id2a_stop48.tzx", "48", 1100, "ID 2A 128K OK"},
        {"synthetic/tape/tzx_id2a_stop48.tzx", "128", 1100, "ID 2A 128K OK"},
        {"synthetic/tape/tzx_id5a_glue.tzx", "48", 1100, "ID 5A GLUE OK"},
        {"synthetic/tape/tzx_info_blocks.tzx", "48", 1100, "INFO BLOCKS OK"},
        {"synthetic/tape/tzxtest.pzx", "48", 1100, "PZX OK"},
        {"synthetic/tape/tzxtest_stop48.pzx", "48", 1100, "PZX STOP OK"},
        {"synthetic/tape/tzxtest_v101_rle.csw", "48", 1100, "CSW V1 OK"},
        {"synthetic/tape/tzxtest_v2_zrle.csw", "48", 1100, "CSW V2 OK"},
        {"synthetic/tape/tzxtest_v2_rle_22050.csw", "48", 1100, "CSW V2 RLE OK"},
        {"synthetic/tape/tzxtest_reference.tap", "16", 1100, "TAP REFERENCE OK"},
        {"synthetic/tape/tzxtest_reference.tap", "plus2", 1100, "TAP REFERENCE OK"},
        {"synthetic/tape/tzxtest_reference.tap", "plus2a", 1100, "TAP REFERENCE OK"},
        {"synthetic/tape/tzxtest_reference.tap", "plus3", 1100, "TAP REFERENCE OK"},
        {"synthetic/tape/tzxtest_reference.tap", "pentagon", 1100, "TAP REFERENCE OK"},
    });
}

// The loading screen of The Big Javi's Adventure, as its tape carries it.
static std::vector<uint8_t> jba_loading_screen() {
    const std::vector<uint8_t> tap = read_bytes(media_folder + "tape/tap/JBA11MSK.tap");
    std::vector<std::vector<uint8_t>> blocks;
    for (size_t i = 0; i + 2 <= tap.size();) {
        const size_t n = tap[i] | tap[i + 1] << 8;
        if (i + 2 + n > tap.size()) break;
        blocks.emplace_back(tap.begin() + i + 2, tap.begin() + i + 2 + n);
        i += 2 + n;
    }
    if (blocks.size() < 4 || blocks[3].size() != 6914) return {};
    return std::vector<uint8_t>(blocks[3].begin() + 1, blocks[3].end() - 1);
}

// Every encoding of the same tape, plain or in a container, has loaded the same loading screen
// by the time the game's header comes; the other containers load what they hold.
TEST(media_containers, archives_and_encodings_load_like_the_plain_tape) {
    const std::vector<uint8_t> screen = jba_loading_screen();
    ASSERT_EQ(screen.size(), 6912u);
    const std::vector<media_case> same_screen = {
        {"tape/tap/JBA11MSK.tap", "48", 3050, nullptr},
        {"tape/tzx/JBA11MSK.tzx", "48", 3050, nullptr},
        {"synthetic/tape/JBA11MSK.pzx", "48", 3050, nullptr},
        {"synthetic/tape/JBA11MSK_v2_zrle.csw", "48", 3050, nullptr},
        {"containers/JBA11MSK.tap.zip", "48", 3050, nullptr},
    };
    const std::vector<media_result> screens = run_all(same_screen);
    for (size_t i = 0; i < same_screen.size(); i++) {
        ASSERT_EQ(screens[i].status, 0) << same_screen[i].file << ": " << screens[i].err;
        EXPECT_TRUE(screens[i].scr == screen) << same_screen[i].file << " shows another screen:\n" << screen_text_joined(screens[i].scr);
        std::string why;
        EXPECT_FALSE(shows_its_own_screen(screens[i], &why)) << same_screen[i].file << ": a loading screen taken for the game's";
    }
    const std::vector<media_case> pair = {
        {"tape/tzx/explodingplanets.tzx", "48", 3100, nullptr},
        {"containers/explodingplanets.tzx.gz", "48", 3100, nullptr},
    };
    const std::vector<media_result> gz = run_all(pair);
    ASSERT_EQ(gz[1].status, 0) << gz[1].err;
    EXPECT_TRUE(gz[0].scr == gz[1].scr) << "the gzip file plays like the TZX inside it";
    expect_all_reached({
        {"containers/tzxtest_reference.tap.gz", "48", 1100, "TAP REFERENCE OK"},
        {"containers/tzx_and_tap.rar", "48", 1100, "ID 10 OK"},   // the TZX; the TAP after it is no part of it
        {"containers/mixed_tzx_z80_txt.zip", "48", 10, "   1>REM"},   // shorter name first: the snapshot
        {"containers/p48k_v3.z80.gz", "128", 10, "   1>REM"},
    });
}

// A 48K SNA snapshot whose screen holds noise and whose code at 0x8000 is `code`.
static std::vector<uint8_t> crashed_snapshot(const std::vector<uint8_t>& code) {
    std::vector<uint8_t> sna(27 + 49152, 0);
    sna[23] = 0x00, sna[24] = 0xFF;   // SP 0xFF00, where the saved PC waits
    sna[25] = 1;                      // IM 1
    uint32_t noise = 12345;
    for (int a = 0; a < 6912; a++) sna[27 + a] = (uint8_t)((noise = noise * 1103515245 + 12345) >> 16);
    std::copy(code.begin(), code.end(), sna.begin() + 27 + 0x4000);
    sna[27 + 0xBF00] = 0x00, sna[27 + 0xBF01] = 0x80;
    return sna;
}

// Garbage on the screen is no program's own screen: neither a machine stopped by DI and HALT nor
// one that jumped to 0 and started BASIC afresh.
TEST(media_snapshots, a_crashed_machine_shows_no_screen_of_its_own) {
    const std::string dir = temp_folder();
    const std::vector<std::pair<const char*, std::vector<uint8_t>>> crashes = {
        {"halted.sna", {0xF3, 0x76}},   // DI; HALT
        {"reset.sna", {0xC7}},          // RST 0
    };
    for (const auto& [name, code] : crashes) {
        const std::string path = dir + "/" + name, scr = dir + "/" + name + ".scr";
        const std::vector<uint8_t> sna = crashed_snapshot(code);
        FILE* f = fopen(path.c_str(), "wb");
        ASSERT_TRUE(f && fwrite(sna.data(), 1, sna.size(), f) == sna.size() && !fclose(f));
        media_result r;
        r.status = run_program({"--headless", "--model", "48", "--frames", "200", "--scr", scr, "--status", path}, &r.err, &r.out);
        r.scr = read_bytes(scr);
        ASSERT_EQ(r.status, 0) << name << ": " << r.err;
        std::string why;
        EXPECT_FALSE(shows_its_own_screen(r, &why)) << name << "\n" << r.out;
    }
}

// Snapshots put the machine where it was saved: BASIC with its program, or a demo's picture.
TEST(media_snapshots, snapshots_show_their_screens) {
    expect_all_reached({
        {"snapshots/sna/p48k.sna", "128", 10, "   1>REM"},
        {"snapshots/sna/p128.sna", "48", 10, "128 BASIC"},
        {"snapshots/sna/UKflag-pentagon.sna", "48", 10, picture},
        {"snapshots/z80/p16k.z80", "128", 10, "   1>REM"},
        {"snapshots/z80/p48k.z80", "128", 10, "   1>REM"},
        {"snapshots/z80/p128.z80", "48", 10, "128 BASIC"},
        {"snapshots/z80/pplus2.z80", "48", 10, "128 BASIC"},
        {"snapshots/z80/pplus2a40.z80", "48", 10, "+3 BASIC"},
        {"snapshots/z80/hires128.z80", "48", 10, picture},
        {"snapshots/z80/over48.z80", "128", 10, picture},
        {"snapshots/z80/over128.z80", "48", 10, picture},
        {"tests/Timing_Tests-48k_v1.0.sna", "128", 60, "Timing 48k Spectrum"},
        {"synthetic/snapshots/p48k_v1_compressed.z80", "128", 10, "   1>REM"},
        {"synthetic/snapshots/p48k_v1_uncompressed.z80", "128", 10, "   1>REM"},
        {"synthetic/snapshots/p48k_v2.z80", "128", 10, "   1>REM"},
        {"synthetic/snapshots/p48k_v3.z80", "128", 10, "   1>REM"},
        {"synthetic/snapshots/p48k_v3_rawpages.z80", "128", 10, "   1>REM"},
        {"synthetic/snapshots/p48k_resaved.sna", "128", 10, "   1>REM"},
        {"synthetic/snapshots/p48k.szx", "128", 100, "   1>REM"},   // SZX: long enough to crash on a wrong model
        {"synthetic/snapshots/p48k_uncompressed.szx", "128", 100, "   1>REM"},
        {"synthetic/snapshots/p128_v2.z80", "48", 10, "128 BASIC"},
        {"synthetic/snapshots/p128_v3.z80", "48", 10, "128 BASIC"},
        {"synthetic/snapshots/p128.szx", "48", 100, "128 BASIC"},
    });
}
