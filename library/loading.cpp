// Catalogue loading: look the entry up, take its playable file from the download cache, boot
// the model its machine text names and load the file as if the user had opened it.
#include "library/loading.h"
#include "library/catalogue.h"
#include "library/downloads.h"
#include "library/fetch.h"
#include "machine/machine.h"
#include "media/media.h"
#include "media/rom_patches.h"
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>

static char* downloaded;         // the last entry's file, kept until the next load

// The first row whose text occurs in the machine text wins; "48K" titles from 1987 on were
// written for the 128K machines' 48K mode and run best on a 128K.
struct machine_row {
    const char* text;
    int model;
};
static constexpr machine_row machine_rows[] = {
    {"Pentagon", -128}, {"+3", 300}, {"+2A", 210}, {"+2B", 210}, {"+2", 200}, {"USR0", 128}, {"128", 128}, {"48", 48},
};

int zxdb_model(const char* machine, const char* year) {
    if (!machine) return 16;
    if (const char* comma = strchr(machine, ',')) machine = comma + 1;
    for (const machine_row& row : machine_rows) {
        if (!strstr(machine, row.text)) continue;
        if (row.model == 48 && year && atoi(year) >= 1987) return 128;
        return row.model;
    }
    return 16;
}

// The system's folder for temporary files: the working folder is the program's own, which an
// installed program cannot write.
static std::string temporary_folder() {
    const char* folder = getenv("TMPDIR");
    return folder && folder[0] == '/' ? folder : "/tmp";
}

// Hands the bytes to the media loader through a file of a unique name that keeps the remote
// file's ending, so archives and disk images are recognised as when opened by the user.
static int load_downloaded(const char* path, const char* data, int length) {
    const char* file = strrchr(path, '/');
    file = file ? file + 1 : path;
    std::string suffix = std::string("-") + file;
    if (suffix.size() > 40) suffix = "-" + suffix.substr(suffix.size() - 39);
    for (char& c : suffix)
        if (c == '/' || c == '\\') c = '_';
    std::string name = temporary_folder() + "/orvantic.XXXXXX" + suffix;
    int fd = mkstemps(name.data(), int(suffix.size()));
    if (fd < 0) return 0;
    bool written = write(fd, data, size_t(length)) == length;
    close(fd);
    int loaded = written && loadfile(name.c_str(), 1);
    unlink(name.c_str());
    return loaded;
}

int zxdb_load(const char* name, int model) {
    if (!name || !*name || !strcmp(name, "0") || !strcmp(name, "#")) return 0;
    zxdb_t found = zxdb_search(name);
    if (!found.id) return 0;
    ZXDB2 = found;
    free(downloaded);
    downloaded = nullptr;
    int length = 0;
    const char* path = zxdb_url("play", ZXDB2);
    std::string wanted = path ? path : "";
    if (path) downloaded = zxdb_download(path, &length, ZXDB2);
    if (downloaded) {
        if (model) {
            ZX = model;
            boot(model, -1);
        } else {
            ZX_PENTAGON = 0;
            int chosen = zxdb_model(ZXDB2.model, ZXDB2.year);
            ZX = chosen < 0 ? -chosen : chosen;
            boot(ZX, -1);
            if (chosen < 0) {
                ZX_PENTAGON = 1;
                rom_restore();
            }
        }
        if (!load_downloaded(wanted.c_str(), downloaded, length))
            alert("Warning", va("cannot open '%s' file\n", wanted.c_str()));
    } else if (path) {
        alert("Warning", va("cannot download '%s': %s\n", ZXDB2.title, download_error().c_str()));
    } else {
        alert("Warning", va("'%s' has no tape, disk or snapshot in the catalogue\n", ZXDB2.title));
    }
    // The loaded file's own lookup (or an eject) may have replaced the current record meanwhile.
    if (ZXDB.text != ZXDB2.text) ZXDB = zxdb_free(ZXDB);
    ZXDB = ZXDB2;
    return 1;
}

int zxdb_reload(int model) {
    if (!ZXDB.id) return 0;
    return zxdb_load(va("#%s", ZXDB.id), model);
}
