// The z80test suites on the 48K as a user runs them: each tape goes in through the tape deck of a
// headless run, the ROM loads and starts it, and the results the program prints are read off the
// screen and compared, line by line, with the text it prints when every test passes.
//
// The results fill several screens, and at each "scroll?" the ROM waits for a key. No key may
// be held at any other time: the IN tests expect port 0xFE to read 0xBF (no key down), and a key
// after the end reaches the BASIC editor, whose ENTER lists the program over the results. So
// each suite is a chain of headless runs, each resumed from the state the last one saved, that
// press ENTER once at their start. A run may only end while the program waits at a prompt: the
// state file does not keep the Q latch, which the SCF and CCF tests see, so a run cut in the
// middle of a test could change its result. A run that ends short of the next prompt is repeated,
// twice as long, from the same state; the emulation is deterministic. The screen at each prompt
// shows every line printed since the one before, which makes the whole transcript.
//
// Each run is the program itself, started headless; two suites go at a time.
#include "tests/e2e/e2e.h"
#include <gtest/gtest.h>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

static const std::string z80test_folder = std::string(ORVANTIC_SHARED) + "/testdata/cpu/z80test/";
static const char* const z80test_suites[] = {"z80full", "z80doc", "z80flags", "z80docflags", "z80ccf", "z80memptr"};

static constexpr int z80test_first_frames = 10000;  // the tape loads (about 4700 frames), then the first screen of tests
static constexpr int z80test_next_frames = 2500;    // from one prompt to the next: 300 to 4500 frames
static constexpr int z80test_frames_max = 40000;    // a run this long that meets no prompt: the program is lost
static constexpr int z80test_upper_rows = 22;       // the rows BASIC prints to; the last two hold "scroll?"

struct z80test_chain {
    const char* suite;
    std::string folder;                  // this chain's screens and states
    int frames = z80test_first_frames;   // length of the next run
    bool resumed = false;                // a state saved at a prompt exists: runs go on from it
    bool done = false;
    std::vector<std::string> transcript; // every line printed, in order
    std::string failure;                 // why the chain stopped short of the result line
};

// The 24 text rows of a screen dump, trailing spaces dropped, character 127 as "©"; empty when
// the dump is missing or short.
static std::vector<std::string> z80test_screen_rows(const std::string& path) {
    const std::vector<uint8_t> scr = read_bytes(path);
    if (scr.size() != 6912) return {};
    std::vector<std::string> rows = screen_text(scr);
    for (std::string& text : rows) {
        text.erase(text.find_last_not_of(' ') + 1);
        for (size_t at; (at = text.find('\x7F')) != std::string::npos;) text.replace(at, 1, "\u00A9");
    }
    return rows;
}

static bool z80test_shows(const std::vector<std::string>& rows, size_t first, size_t end, const char* text) {
    for (size_t i = first; i < end && i < rows.size(); i++)
        if (rows[i].find(text) != std::string::npos) return true;
    return false;
}

// Adds the upper screen to the transcript: the lines it shows beyond those the transcript ends with.
static void z80test_append_screen(std::vector<std::string>& transcript, const std::vector<std::string>& rows) {
    std::vector<std::string> upper(rows.begin(), rows.begin() + z80test_upper_rows);
    while (!upper.empty() && upper.back().empty()) upper.pop_back();
    size_t overlap = std::min(upper.size(), transcript.size());
    while (overlap > 0 && !std::equal(transcript.end() - overlap, transcript.end(), upper.begin())) overlap--;
    transcript.insert(transcript.end(), upper.begin() + overlap, upper.end());
}

static pid_t z80test_start_run(const z80test_chain& chain) {
    std::vector<std::string> args{ORVANTIC_EXE, "--headless", "--model", "48", "--frames", std::to_string(chain.frames),
                                  "--scr", chain.folder + "/screen.scr", "--save-state", chain.folder + "/run.sav"};
    if (chain.resumed) args.insert(args.end(), {"--load-state", chain.folder + "/prompt.sav", "--press", "ENTER"});
    else args.push_back(z80test_folder + chain.suite + ".tap");
    return start_program(args);
}

// Takes in the outcome of the chain's last run and decides what comes next.
static void z80test_finish_run(z80test_chain& chain, int status) {
    const std::vector<std::string> rows = z80test_screen_rows(chain.folder + "/screen.scr");
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || rows.size() != 24) {
        chain.failure = "a headless run failed (status " + std::to_string(status) + ")";
        chain.done = true;
        return;
    }
    const bool result = z80test_shows(rows, 0, z80test_upper_rows, "Result:");
    if (result || z80test_shows(rows, z80test_upper_rows, 24, "scroll?")) {
        z80test_append_screen(chain.transcript, rows);
        rename((chain.folder + "/run.sav").c_str(), (chain.folder + "/prompt.sav").c_str());
        chain.resumed = true;
        chain.frames = z80test_next_frames;
        chain.done = result;
        return;
    }
    chain.frames *= 2;
    if (chain.frames <= z80test_frames_max) return;
    chain.failure = "no prompt and no result within " + std::to_string(z80test_frames_max) + " frames; the screen:\n";
    for (const std::string& row : rows) chain.failure += row + "\n";
    chain.done = true;
}

static void z80test_remove_folder(const std::string& folder) {
    for (const char* name : {"screen.scr", "run.sav", "prompt.sav"}) remove((folder + "/" + name).c_str());
    rmdir(folder.c_str());
}

// Every suite's chain, run once for all the tests, two chains at a time.
static std::map<std::string, z80test_chain>& z80test_results() {
    static std::map<std::string, z80test_chain> chains;
    if (!chains.empty()) return chains;
    std::vector<z80test_chain*> waiting;
    for (const char* suite : z80test_suites) {
        char folder[] = "/tmp/orvantic-z80test-XXXXXX";
        z80test_chain& chain = chains[suite];
        chain.suite = suite;
        chain.folder = mkdtemp(folder) ? folder : "";
        if (chain.folder.empty()) {
            chain.failure = "cannot make a temporary folder";
            chain.done = true;
            continue;
        }
        waiting.push_back(&chain);
    }
    std::map<pid_t, z80test_chain*> running;
    auto start = [&](z80test_chain* chain) {
        const pid_t pid = z80test_start_run(*chain);
        if (pid > 0) {
            running[pid] = chain;
            return;
        }
        chain->failure = "cannot start a child process";
        chain->done = true;
    };
    size_t next = 0;
    do {
        while (running.size() < 2 && next < waiting.size()) start(waiting[next++]);
        int status = 0;
        const pid_t pid = wait(&status);
        auto found = running.find(pid);
        if (found == running.end()) continue;
        z80test_chain* chain = found->second;
        running.erase(found);
        z80test_finish_run(*chain, status);
        if (!chain->done) start(chain);
    } while (!running.empty() || next < waiting.size());
    for (z80test_chain* chain : waiting) z80test_remove_folder(chain->folder);
    return chains;
}

static std::string z80test_expected(const char* suite) {
    const std::vector<uint8_t> text = read_bytes(z80test_folder + "expected/" + suite + ".screen.txt");
    return std::string(text.begin(), text.end());
}

// The lines of the tests that failed, each with the line after it (the CRC or IN value found).
static std::string z80test_failed_tests(const std::vector<std::string>& transcript) {
    std::string failed;
    for (size_t i = 0; i < transcript.size(); i++) {
        if (transcript[i].find("FAILED") == std::string::npos) continue;
        failed += transcript[i] + "\n";
        if (i + 1 < transcript.size()) failed += "    " + transcript[i + 1] + "\n";
    }
    return failed;
}

class z80test_on_the_48k : public testing::TestWithParam<const char*> {};

TEST_P(z80test_on_the_48k, loads_from_tape_and_every_test_passes) {
    const char* suite = GetParam();
    const z80test_chain& chain = z80test_results()[suite];
    std::string transcript;
    for (const std::string& line : chain.transcript) transcript += line + "\n";
    ASSERT_TRUE(chain.failure.empty()) << suite << ": " << chain.failure << "\nprinted so far:\n" << transcript;
    const std::string expected = z80test_expected(suite);
    ASSERT_FALSE(expected.empty()) << "no expected text for " << suite;
    EXPECT_EQ(z80test_failed_tests(chain.transcript), "") << suite << " reports failed tests";
    EXPECT_EQ(transcript, expected) << suite;
}

INSTANTIATE_TEST_SUITE_P(tapes, z80test_on_the_48k, testing::ValuesIn(z80test_suites),
                         [](const testing::TestParamInfo<const char*>& info) { return std::string(info.param); });
