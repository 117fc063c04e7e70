// Archive members as one file: the loadable members of a RAR or ZIP archive joined in the glue
// buffer, so that a game spread over several tapes plays as one tape. Joined tapes stay valid:
// TAP blocks follow each other, a second TZX header reads as a glue block, a second PZX header
// as a "PZXT" block.
#include "media/media.h"
#include "support/archive.h"
#include "support/startup.h"
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>

std::vector<uint8_t> merge;                  // the glue buffer

static constexpr int members_max = 64;       // archive members considered for joining

void glue_init() {
    std::vector<uint8_t>().swap(merge);
}

// The joined members stop growing at the bound every single member already has.
void glue(const uint8_t* data, int length) {
    if (!data || length <= 0) return;
    const size_t room = (size_t)archive_max_size - std::min(merge.size(), (size_t)archive_max_size);
    merge.insert(merge.end(), data, data + std::min((size_t)length, room));
}

int glue_len() {
    return (int)merge.size();
}

static bool glue_full() {
    return merge.size() >= (size_t)archive_max_size;
}

// The kind of tape a member name tells: 1 TAP, 2 TZX, 3 PZX, 0 not a tape.
static int tape_kind(const char* name) {
    static constexpr const char* kinds[] = {".tap", ".tzx", ".pzx"};
    for (int k = 0; k < 3; k++)
        if (strstr(name, kinds[k])) return k + 1;
    return 0;
}

// Members join up to and including the first one that is not a tape. Tapes of different kinds
// do not make one valid tape (TAP bytes after a TZX read as damaged blocks), so joining also
// ends before a tape of another kind than the first one joined.
static bool joins_after(int kind, int first_tape) {
    return !kind || !first_tape || kind == first_tape;
}

// Members are taken in archive order, which the RAR reader serves in one pass.
static void join_rar(rar_handle* rar) {
    for (int i = 0, first_tape = 0, considered = 0; i < rar_count(rar) && considered < members_max && !glue_full(); i++) {
        const char* name = rar_name(rar, i);
        if (!name || !file_is_supported(name, 0)) continue;
        considered++;
        const int kind = tape_kind(name);
        if (!joins_after(kind, first_tape)) return;
        char* bytes = rar_extract(rar, i);
        if (!bytes) continue;
        glue((const uint8_t*)bytes, (int)rar_size(rar, i));
        free(bytes);
        if (!kind) return;
        if (!first_tape) first_tape = kind;
    }
}

// Shorter names first, so that "side2" comes before "side10".
static bool zip_name_order(const std::string& a, const std::string& b) {
    return a.size() != b.size() ? a.size() < b.size() : a < b;
}

static void join_zip(zip_handle* zip) {
    std::vector<std::pair<std::string, int>> members;   // name, index
    for (int i = 0; i < zip_count(zip) && (int)members.size() < members_max; i++) {
        const char* name = zip_name(zip, i);
        if (name && file_is_supported(name, 0)) members.emplace_back(name, i);
    }
    std::stable_sort(members.begin(), members.end(),
                     [](const auto& a, const auto& b) { return zip_name_order(a.first, b.first); });
    int first_tape = 0;
    for (const auto& [name, index] : members) {
        if (glue_full()) return;
        const int kind = tape_kind(name.c_str());
        if (!joins_after(kind, first_tape)) return;
        char* bytes = zip_extract(zip, index);
        if (!bytes) continue;   // a member that does not extract is left out
        glue((const uint8_t*)bytes, (int)zip_size(zip, index));
        free(bytes);
        if (!kind) return;
        if (!first_tape) first_tape = kind;
    }
}

const uint8_t* zip_read(const char* path, int* length) {
    glue_init();
    if (length) *length = 0;
    int size = 0;
    char* file = path ? readfile(path, &size) : nullptr;
    if (!file) return nullptr;
    if (rar_handle* rar = rar_open_mem(file, size)) {
        join_rar(rar);
        rar_close(rar);
    } else if (zip_handle* zip = zip_open_mem(file, size)) {
        join_zip(zip);
        zip_close(zip);
    }
    free(file);
    if (merge.empty()) return nullptr;
    if (length) *length = glue_len();
    return merge.data();
}

// First member of the archive at path, in archive order, that may be loaded; empty for none.
std::string zip_first_member(const char* path) {
    int size = 0;
    char* file = path ? readfile(path, &size) : nullptr;
    if (!file) return "";
    std::string found;
    if (zip_handle* zip = zip_open_mem(file, size)) {
        for (int i = 0; i < zip_count(zip) && found.empty(); i++)
            if (const char* name = zip_name(zip, i); name && file_is_supported(name, file_members_offset)) found = name;
        zip_close(zip);
    } else if (rar_handle* rar = rar_open_mem(file, size)) {
        for (int i = 0; i < rar_count(rar) && found.empty(); i++)
            if (const char* name = rar_name(rar, i); name && file_is_supported(name, file_members_offset)) found = name;
        rar_close(rar);
    }
    free(file);
    return found;
}
