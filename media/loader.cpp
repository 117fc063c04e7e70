// The two ways in for every file: loadfile reads a path (archives and gzip files unwrapped),
// loadbin recognises bytes by their content, never by a name, and hands them to their reader.
#include "media/media.h"
#include "media/disk_images.h"
#include "media/menu_translation.h"
#include "media/rom_patches.h"
#include "media/rzx_player.h"
#include "media/screen_files.h"
#include "media/snapshots.h"
#include "media/tape_deck.h"
#include "media/tape_readers.h"
#include "machine/machine.h"
#include "support/settings.h"
#include "support/archive.h"
#include "support/startup.h"
#include "data/roms.h"
#include "kits/host/host.h"
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>

void (*loadfile_identify)(const char* name, const char* path);  // catalogue lookup of loaded files
std::string last_load;  // the file last given to loadfile, or the archive member chosen in it

static constexpr int zip_nesting_max = 4;   // ZIP inside ZIP: deeper is refused (a ZIP may hold itself)

// The model the bytes want. The same machine is reset, which ejects the earlier media; another
// one is booted keeping them. A Pentagon and a plain 128 count as different machines.
static void loadbin_choose_model(const uint8_t* data, int length) {
    const int wanted = guess(data, length);
    const int pentagon = wanted < 0;
    const int model = abs(wanted);
    if (model == ZX && pentagon == ZX_PENTAGON) {
        reset(model);
        return;
    }
    if (model) ZX_PENTAGON = pentagon;
    boot(model, -1);
}

// The tape is in: the machine becomes one already told to load it. Recorded pulses cannot be
// shortened, so the stock ROM loader must read them.
static void loadbin_tape_loader(int boot) {
    if (boot) loader_load(tape_type == 3 ? loader_code : loader_basic);
    if (tape_has_recording) rom_restore();
}

// The last member of a ZIP is what loads.
static int loadbin_zip(const uint8_t* data, int length, int boot) {
    static int nesting;
    if (nesting >= zip_nesting_max) return load_failed;
    zip_handle* zip = zip_open_mem(data, length);
    if (!zip) return load_failed;
    const int last = zip_count(zip) - 1;
    char* member = last >= 0 ? zip_extract(zip, last) : nullptr;
    const int size = member ? (int)zip_size(zip, last) : 0;
    zip_close(zip);
    nesting++;
    const int result = member ? loadbin_((const uint8_t*)member, size, boot) : load_failed;
    nesting--;
    free(member);
    return result;
}

static int loadbin_tape(const uint8_t* data, int length, int boot) {
    if (pzx_load(data, length) || tzx_load(data, length)) {
        loadbin_tape_loader(boot);
        ZX_AUTOSTOP = length > 65535 && tape_num_stops <= 1;
        return load_tape;
    }
    std::vector<uint8_t> tap(data, data + length);   // the reader rewrites checksums in place
    if (tap_load(tap.data(), length)) {
        loadbin_tape_loader(boot);
        ZX_AUTOSTOP = length > 65535;
        return load_tape;
    }
    if (csw_load(data, length)) {
        loadbin_tape_loader(boot);
        ZX_AUTOSTOP = 1;
        return load_tape;
    }
    return load_failed;
}

// Files that name their own format in their first bytes: when that format's reader refuses
// them, no other reader may take them.
static bool has_own_signature(const uint8_t* data, int length) {
    static constexpr const char* signatures[] = {"ZXTape!\x1A", "PZXT", "Compressed Square Wave\x1A", "RZX!", "ZXST", "ZXAYEMUL"};
    for (const char* signature : signatures)
        if (media_signature(data, length, signature)) return true;
    return false;
}

// Snapshots, recordings, ROM images, screens and cheats: the machine state is replaced.
static int loadbin_state(const uint8_t* data, int length) {
    if (RZX_load(data, length) || szx_load(data, length)) return load_state;
    if (has_own_signature(data, length)) return load_failed;
    const bool cheats = data[0] == 'N';
    if (length == 6912) {
        if (scr_load(data, length) || (cheats && pok_load((const char*)data, length))) return load_state;
    } else {
        if (rom_load(data, length)) return load_state;
        if ((length == 49179 || length == 131103 || length == 147487) && sna_load(data, length)) return load_state;
        if (cheats && pok_load((const char*)data, length)) return load_state;
    }
    // Anything else of 88 bytes or more is taken for a Z80 snapshot, when its header could be one.
    if (length >= 88 && z80_plausible(data, length) && z80_load(data, length)) return load_state;
    return load_failed;
}

int loadbin_(const uint8_t* data, int length, int boot) {
    if (!data || length <= 10) return load_failed;
    if (media_signature(data, length, "PK\x03\x04")) return loadbin_zip(data, length, boot);
    if (boot) loadbin_choose_model(data, length);
    ZX_AUTOPLAY = 1;
    ZX_AUTOSTOP = 0;
    if (load_ay(data, length)) return load_music;
    if (media_signature(data, length, "MV - CPC") || media_signature(data, length, "EXTENDED")) {
        if (boot) loader_load(loader_disk);
        if (const int error = dsk_load(data, length)) {
            alert("Warning", va("+3 disk not loaded: %s\n", dsk_error_text(error)));
            return load_failed;
        }
        return load_disk;
    }
    if (int result = loadbin_tape(data, length, boot)) return result;
    return loadbin_state(data, length);
}

int loadbin(const uint8_t* data, int length, int boot) {
    const int result = loadbin_(data, length, boot);
    if (result > load_state) media_mount(data, length);
    return result;
}

// ---------------------------------------------------------------------------------------
// Paths

// A disk of the Beta 128 interface goes into drive A of a Pentagon, which starts TR-DOS when the
// disk holds a "boot" program (unless SHIFT is held) and otherwise shows the catalogue. The user's
// file is only read: the drive works on its own copy.
static int loadfile_trdos(const std::vector<uint8_t>& data, int format, int boot) {
    if (!romtrdos503()) {
        alert("Warning", "TR-DOS ROM not found: trdos.rom (put it in the roms folder beside the program or in $ORVANTIC_ROMS)\n");
        return load_failed;
    }
    std::string why;
    if (!trdos_load(0, data.data(), (int)data.size(), format, &why)) {
        alert("Warning", va("TR-DOS disk not loaded: %s\n", why.c_str()));
        return load_failed;
    }
    if (!boot) return load_disk;
    ZX_PENTAGON = 1;
    ::boot(128, 1);
    if (host->key_held(HK_SHIFT) || !loader_load(loader_trdos)) return load_disk;
    const std::string program = trdos_program_to_run(0);
    loader_trdos_command(program == "-" ? nullptr : program.c_str());
    return load_disk;
}

// Takes over a buffer that one of the readers returned (or null).
static std::vector<uint8_t> bytes_of(char* owned, int length) {
    std::vector<uint8_t> bytes;
    if (owned) bytes.assign(owned, owned + length);
    free(owned);
    return bytes;
}

// The file's bytes; from an archive, its loadable members joined, and last_load then names the
// member chosen. A path "archive.zip/member" that is no file names a member of a ZIP.
static std::vector<uint8_t> loadfile_bytes(const char* path) {
    struct stat info;
    int length = 0;
    if (stat(path, &info) != 0) {
        char* member = unzip(path, &length);
        return bytes_of(member, length);
    }
    if (const uint8_t* joined = zip_read(path, &length)) {
        std::vector<uint8_t> bytes(joined, joined + length);
        if (std::string member = zip_first_member(path); !member.empty()) last_load = member;
        return bytes;
    }
    char* file = readfile(path, &length);
    return bytes_of(file, length);
}

int loadfile(const char* path, int boot) {
    if (!path) return load_failed;
    struct stat info;
    const bool exists = stat(path, &info) == 0;
    if (!exists && !strstr(path, ".zip/")) return load_failed;
    // The bound every archive member already has: a file this large is no Spectrum medium, and
    // kept in the media list it would be written into the state file.
    if (exists && S_ISREG(info.st_mode) && info.st_size > archive_max_size) {
        alert("Warning", va("'%s' is larger than 64 MiB: not loaded\n", path));
        return load_failed;
    }
    if (path != last_load.c_str()) last_load = path;
    const std::string name = last_load;
    std::vector<uint8_t> data = loadfile_bytes(name.c_str());
    if (data.size() >= 3 && data[0] == 0x1F && data[1] == 0x8B && data[2] == 0x08) {
        int length = 0;
        if (char* inflated = gunzip(data.data(), (int)data.size(), &length)) data = bytes_of(inflated, length);
    }
    if (ZX_AUTOLOCALE) translate(data.data(), (int)data.size());   // the user's file itself is never written
    const int format = trdos_format_of_name(last_load);
    int result = format ? loadfile_trdos(data, format, boot) : loadbin(data.data(), (int)data.size(), boot);
    if (result && boot && loadfile_identify) loadfile_identify(last_load.c_str(), name.c_str());
    return result;
}
