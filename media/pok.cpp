// POK cheat files: lines "N<name>", then pokes "M bank address value previous" ("Z" for the
// last poke of a cheat), and "Y" at the end. A value of 256 means "ask the user"; a poke
// whose question goes unanswered is skipped.
#include "media/screen_files.h"
#include "machine/machine.h"
#include "support/dialogs.h"
#include "support/startup.h"
#include <cstdlib>
#include <string>

constexpr int pok_line_max = 255;

// The next decimal number as "%d" reads it; 0 when there is none.
static int pok_number(const char*& p, long* value) {
    char* end;
    *value = strtol(p, &end, 10);
    if (end == p) return 0;
    p = end;
    return 1;
}

static void pok_poke(long bank, long address, uint8_t value) {
    if (bank & 8) MEMw[(address >> 14) & 3][address & 0x3FFF] = value;
    else mem[(bank & 7) * 0x4000 + (address & 0x3FFF)] = value;
}

// Applies one "M"/"Z" line; 0 when it does not hold four numbers.
static int pok_line_poke(const std::string& line, std::string* pending) {
    long field[4];  // bank, address, value, previous value
    const char* p = line.c_str() + 1;
    for (long& f : field)
        if (!pok_number(p, &f)) return 0;
    long value = field[2];
    if (value == 256) {
        const char* answer = prompt(pending->c_str(), "", va("%ld", field[3]));
        pending->clear();
        // No number (the question cancelled, or no dialog program to ask it): a poke of a
        // value the user never gave would corrupt the game, so this one is left out.
        if (!pok_number(answer, &value)) return 1;
    }
    pok_poke(field[0], field[1], value & 0xFF);
    return 1;
}

static void pok_show(std::string* pending) {
    if (!pending->empty()) alert("Warning", pending->c_str());
    pending->clear();
}

static bool pok_kind(char c) { return c == 'N' || c == 'M' || c == 'Z' || c == 'Y'; }

int pok_load(const char* text, int length) {
    if (!text || length <= 0 || text[0] != 'N') return 0;
    std::string pending;  // name of the cheat being read, until shown or asked under
    int position = 0;
    while (position < length && pok_kind(text[position])) {
        int end = position;
        while (end < length && end - position < pok_line_max && text[end] != '\r' && text[end] != '\n') end++;
        const std::string line(text + position, end - position);
        position = end;
        while (position < length && (text[position] == '\r' || text[position] == '\n')) position++;
        switch (line[0]) {
        case 'N':
            pok_show(&pending);
            pending = line.substr(1);
            break;
        case 'Y':
            pok_show(&pending);
            return 1;
        default:
            if (!pok_line_poke(line, &pending)) return 0;
        }
    }
    return 0;
}
