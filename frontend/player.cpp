// Player executables: this program's own bytes, then one payload per appended file, each
// introduced by the marker; a separator byte stands before every marker after the first, so a
// payload ends one byte before the next marker and the last one runs to the end of the file.
#include "frontend/player.h"
#include "library/catalogue.h"
#include "machine/machine.h"
#include "media/media.h"
#include "support/archive.h"
#include "support/startup.h"
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

void payload_marker(char marker[payload_marker_size]) {
    // Kept reversed, and read through volatile so the compiler cannot fold it back into a forward
    // constant: the program's own bytes must never hold the marker it looks for.
    static const volatile char reversed[payload_marker_size + 1] = "dEdDeBmEcitnavrO";
    for (int i = 0; i < payload_marker_size; i++) marker[i] = reversed[payload_marker_size - 1 - i];
}

int payload_offset(const char* image, int length) {
    char marker[payload_marker_size];
    payload_marker(marker);
    const void* hit = memmem2(image, (size_t)length, marker, payload_marker_size);
    return hit ? (int)((const char*)hit - image) : length;
}

const char* payload_find(const char* image, int length, int index, int* out_len) {
    char marker[payload_marker_size];
    payload_marker(marker);
    auto find = [&](int from) -> int {
        const void* hit = memmem2(image + from, (size_t)(length - from), marker, payload_marker_size);
        return hit ? (int)((const char*)hit - image) : -1;
    };
    int at = length >= payload_marker_size ? find(0) : -1;
    while (at >= 0) {
        int start = at + payload_marker_size;
        int next = start < length ? find(start) : -1;
        int size = (next < 0 ? length : next - 1) - start;
        if (size <= 0) return nullptr;   // an empty payload ends the scan
        if (index-- == 0) {
            if (out_len) *out_len = size;
            return image + start;
        }
        at = next;
    }
    return nullptr;
}

int player_wanted(int argc, char** argv) {
    for (int i = 1; i < argc; i++)
        if (!strcmp(argv[i], "--make-player")) return 1;
    return 0;
}

static int usage(const char* why) {
    fprintf(stderr, "orvantic: %s\nusage: orvantic --make-player GAME [--catalogue Orvantic.db] -o OUT\n", why);
    return 1;
}

int player_main(int argc, char** argv) {
    const char *game = nullptr, *catalogue = nullptr, *out = nullptr;
    for (int i = 1; i < argc; i++) {
        const char** target = !strcmp(argv[i], "--make-player") ? &game
                            : !strcmp(argv[i], "--catalogue") ? &catalogue
                            : !strcmp(argv[i], "-o") ? &out : nullptr;
        if (!target) return usage(va("unknown argument %s", argv[i]));
        if (i + 1 >= argc) return usage(va("%s needs a file", argv[i]));
        *target = argv[++i];
    }
    if (!game || !out) return usage("a game and an output file are needed");
    headless = 1;
    if (!player_make(game, catalogue, out)) return 2;
    printf("orvantic: player written to %s\n", out);
    return 0;
}

// A file's bytes, or empty with the reason shown.
static std::string read_payload(const char* path, const char* what) {
    int length = 0;
    char* bytes = readfile(path, &length);
    std::string data = bytes ? std::string(bytes, (size_t)length) : std::string();
    free(bytes);
    if (!bytes) alert("Warning", va("cannot read the %s '%s'\n", what, path));
    else if (data.empty()) alert("Warning", va("the %s '%s' is empty\n", what, path));
    return data;
}

static bool holds_marker(const std::string& data) {
    return payload_offset(data.data(), (int)data.size()) != (int)data.size();
}

// The catalogue as a player recognises it: a gzip stream that stores the name "Orvantic.db",
// and one the catalogue accepts.
static std::string catalogue_payload(const char* path) {
    std::string data = read_payload(path, "catalogue");
    if (data.empty()) return {};
    std::string named = gzip_named(data.data(), (int)data.size(), "Orvantic.db");
    const int accepted = !named.empty() && zxdb_initmem(named.data(), (int)named.size());
    zxdb_unload();
    if (!accepted) alert("Warning", va("'%s' is not a compressed catalogue\n", path));
    return accepted ? named : std::string();
}

int player_make(const char* game, const char* catalogue, const char* out) {
    int length = 0;
    char* self = readfile("/proc/self/exe", &length);
    if (!self) {
        alert("Warning", "cannot read the running program\n");
        return 0;
    }
    // A player makes players of its program alone, without its own games.
    std::string image(self, (size_t)payload_offset(self, length));
    free(self);

    std::string game_bytes = read_payload(game, "game");
    if (game_bytes.empty()) return 0;
    // The player would start to nothing: better to say so now.
    boot(128, 0);
    if (!loadbin_((const uint8_t*)game_bytes.data(), (int)game_bytes.size(), 1)) {
        alert("Warning", va("cannot open '%s' file\n", game));
        return 0;
    }
    std::string payloads[2];
    if (catalogue && (payloads[0] = catalogue_payload(catalogue)).empty()) return 0;
    payloads[1] = game_bytes;

    char marker[payload_marker_size];
    payload_marker(marker);
    bool first = true;
    for (const std::string& payload : payloads) {
        if (payload.empty()) continue;
        if (holds_marker(payload)) {
            alert("Warning", va("'%s' holds the payload marker and cannot be appended\n", &payload == payloads ? catalogue : game));
            return 0;
        }
        if (!first) image += '\n';
        image.append(marker, payload_marker_size);
        image += payload;
        first = false;
    }
    if (!writefile_executable(out, image.data(), (int)image.size())) {
        alert("Warning", va("cannot write '%s'\n", out));
        return 0;
    }
    return 1;
}
