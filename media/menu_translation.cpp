// Menu translation of loaded files and memory.
#include "media/menu_translation.h"
#include "support/startup.h"
#include <cstring>
#include <string>

struct translation {
    const char* spanish;
    const char* english;
};

// Walked from the end, so that a word holding a shorter one ("REDEFINIR", "DEFINIR") goes first.
static constexpr translation translations[] = {
    {"ABAJO", "DOWN"},         {"ABORTA", "ABORT"},        {"ABORTAR", "ABORT"},   {"ARRIBA", "UP"},
    {"BOMBA", "BOMB"},         {"COGER", "PICK"},          {"COMENZAR", "START"},   {"CONTROLES", "CONTROLS"},
    {"CURSORES", "CURSOR"},    {"DEFINIR", "DEFINE"},      {"DERECHA", "RIGHT"},   {"DISPARO", "FIRE"},
    {"EMPEZAR", "START"},      {"FUEGO", "FIRE"},          {"INSTRUCCIONES", "INSTRUCTIONS"},
    {"IZQUIERDA", "LEFT"},     {"JUEGO", "GAME"},          {"JUGAR", "PLAY"},      {"PAUSA", "PAUSE"},
    {"PULSA UNA TECLA", "PRESS ANY KEY"},                  {"REDEFINIR", "DEFINE"},
    {"REINICIA", "RESET"},     {"REINICIAR", "RESET"},     {"SALTAR", "JUMP"},     {"SALTO", "JUMP"},
    {"TECLADO", "KEYPAD"},     {"TECLAS", "KEYS"},         {"VIDAS", "LIFES"},
};

// Scans one byte at a time; after a match it jumps past the bytes just written, so a replacement
// is never matched again. With text "AA" in "AAA", only the first two bytes are replaced and 1 is
// returned.
int patch(uint8_t* data, const uint8_t* end, const char* text, const char* replacement, int length) {
    int count = 0;
    for (uint8_t* at = data; at + length <= end;) {
        if (memcmp(at, text, length) != 0) {
            at++;
            continue;
        }
        memcpy(at, replacement, length);
        count++;
        at += length;
    }
    return count;
}

int translate(uint8_t* data, int length) {
    if (!data || length <= 0) return 0;
    const uint8_t* end = data + length;
    int count = 0;
    for (int i = (int)std::size(translations) - 1; i >= 0; i--) {
        std::string spanish = translations[i].spanish, english = translations[i].english;
        // Pads the English word with spaces to the Spanish length, so the patch moves no byte:
        // "ABAJO" (5) becomes "DOWN " (5).
        if (english.size() < spanish.size()) english.append(spanish.size() - english.size(), ' ');
        // Only an English word longer than its Spanish one is left unequal after padding; that
        // pair is skipped with a warning.
        if (english.size() != spanish.size()) {
            alert("Warning", va("Error: %s/%s translation length mismatch", spanish.c_str(), english.c_str()));
            continue;
        }
        const int n = (int)spanish.size();
        count += patch(data, end, spanish.c_str(), english.c_str(), n);
        // The Spectrum marks the end of a text by bit 7 of its last character.
        spanish.back() |= 0x80;
        // The marked last byte becomes the padding space with bit 7, as in "DOWN" followed by
        // 0xA0, so the rewritten text ends where the Spanish one did.
        english.back() |= 0x80;
        count += patch(data, end, spanish.c_str(), english.c_str(), n);
    }
    // The total over both passes of every word, plain and with bit 7 marked.
    return count;
}
