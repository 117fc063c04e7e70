// RAR 4 and RAR 5 archives through libarchive. The archive is held in memory; opening
// lists its files. libarchive reads sequentially, so each handle keeps its own reader where
// the last extraction left it: files taken in archive order cost one pass over the archive,
// and only a file before that point makes the reader start again from the beginning.
// libarchive checks the CRC of compressed RAR 4 files and of RAR 5 files but not of stored
// RAR 4 files, so the RAR 4 file headers are walked here to check every file's CRC-32.
#include "support/archive.h"
#include "support/util.h"
#include <archive.h>
#include <archive_entry.h>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>
#include <zlib.h>

constexpr int rar_max_entries = 65536;  // more than any real archive holds

struct rar_file {
  std::string name;     // UTF-8, up to the first invalid byte
  uint64_t size;
  bool size_known;
  int entry;            // position among all the archive's headers, folders included
  bool crc_known;       // a RAR 4 file header gave its CRC-32
  uint32_t crc;
};

struct rar_handle {
  char* file = nullptr;  // whole archive as read, owned (null for caller's memory)
  const uint8_t* data = nullptr;
  size_t size = 0;
  std::vector<rar_file> files;
  archive* reader = nullptr;  // sequential reader, or null before the first extraction
  int read_entries = 0;       // headers that reader has passed
};

static bool rar_next(archive* reader, archive_entry** entry) {
  int status = archive_read_next_header(reader, entry);
  return status == ARCHIVE_OK || status == ARCHIVE_WARN;
}

static archive* rar_reader(rar_handle* rar) {
  archive* reader = archive_read_new();
  if (!reader) return nullptr;
  archive_read_support_format_rar(reader);
  archive_read_support_format_rar5(reader);
  if (archive_read_open_memory(reader, rar->data, rar->size) != ARCHIVE_OK) {
    archive_read_free(reader);
    return nullptr;
  }
  return reader;
}

static std::string rar_valid_utf8(const char* name) {
  if (!name) return "";
  const char* end = name;
  uint32_t code;
  for (const char* next; *end && (next = extract_utf32(end, &code)) != end;) end = next;
  return std::string(name, size_t(end - name));
}

static uint32_t read32(const uint8_t* p) {
  return p[0] | p[1] << 8 | p[2] << 16 | uint32_t(p[3]) << 24;
}

// CRC-32 of each RAR 4 file header in archive order (folders included), or nothing when the
// data is not a plain RAR 4 archive. Each block is a 7-byte base header (CRC, type, flags,
// size), then for blocks with flag 0x8000 a 32-bit data size that follows the header.
static std::vector<uint32_t> rar4_file_crcs(const uint8_t* data, size_t size) {
  static const uint8_t marker[7] = {'R', 'a', 'r', '!', 0x1A, 0x07, 0x00};
  std::vector<uint32_t> crcs;
  if (size < 7 || memcmp(data, marker, 7) != 0) return crcs;
  for (size_t at = 7; size - at >= 7;) {
    const uint8_t* block = data + at;
    uint8_t type = block[2];
    uint16_t flags = uint16_t(block[3] | block[4] << 8);
    size_t header = size_t(block[5] | block[6] << 8);
    if (header < 7 || header > size - at) return {};
    uint64_t length = header;
    if (flags & 0x8000) {
      if (header < 11) return {};
      length += read32(block + 7);
      bool large = type == 0x74 && flags & 0x100 && header >= 36;  // 64-bit packed size
      if (large) length += uint64_t(read32(block + 32)) << 32;
    }
    if (type == 0x74) {
      if (header < 20) return {};
      crcs.push_back(read32(block + 16));
    }
    if (type == 0x7B || length > size - at) break;
    at += size_t(length);
  }
  return crcs;
}

static int rar_list(rar_handle* rar) {
  archive* reader = rar_reader(rar);
  if (!reader) return 0;
  archive_entry* entry;
  int entries = 0;
  bool listed = false;
  while (!listed && entries < rar_max_entries) {
    int status = archive_read_next_header(reader, &entry);
    listed = status == ARCHIVE_EOF;
    if (status != ARCHIVE_OK && status != ARCHIVE_WARN) break;
    entries++;
    if (archive_entry_filetype(entry) != AE_IFREG) continue;
    const char* name = archive_entry_pathname_utf8(entry);
    int64_t size = archive_entry_size(entry);
    rar->files.push_back(rar_file{
        .name = rar_valid_utf8(name ? name : archive_entry_pathname(entry)),
        .size = uint64_t(size > 0 ? size : 0),
        .size_known = archive_entry_size_is_set(entry) != 0,
        .entry = entries - 1,
        .crc_known = false,
        .crc = 0});
  }
  archive_read_free(reader);
  std::vector<uint32_t> crcs = rar4_file_crcs(rar->data, rar->size);
  if (crcs.size() == size_t(entries)) {
    for (rar_file& f : rar->files) f.crc_known = true, f.crc = crcs[size_t(f.entry)];
  }
  return listed;
}

static rar_handle* rar_start(rar_handle* rar) {
  if (rar_list(rar)) return rar;
  rar_close(rar);
  return nullptr;
}

rar_handle* rar_open(const char* path, const char* mode) {
  if (!path || !mode || mode[0] != 'r') return nullptr;
  int length;
  char* file = readfile(path, &length);
  if (!file) return nullptr;
  rar_handle* rar = new rar_handle;
  rar->file = file;
  rar->data = (const uint8_t*)file;
  rar->size = size_t(length);
  return rar_start(rar);
}

rar_handle* rar_open_mem(const void* data, int length) {
  if (!data || length <= 0) return nullptr;
  rar_handle* rar = new rar_handle;
  rar->data = (const uint8_t*)data;
  rar->size = size_t(length);
  return rar_start(rar);
}

static bool rar_valid_index(rar_handle* rar, int index) {
  return rar && index >= 0 && size_t(index) < rar->files.size();
}

int rar_count(rar_handle* rar) {
  return rar ? int(rar->files.size()) : 0;
}

const char* rar_name(rar_handle* rar, int index) {
  if (!rar_valid_index(rar, index) || rar->files[index].name.empty()) return nullptr;
  return rar->files[index].name.c_str();
}

uint64_t rar_size(rar_handle* rar, int index) {
  return rar_valid_index(rar, index) ? rar->files[index].size : 0;
}

// Reads the current entry's data whole, checking its size and, where known, its CRC-32.
static bool rar_read_data(archive* reader, const rar_file& f, std::vector<uint8_t>& out) {
  // The caller learns the size from the header alone, so a file without one is refused.
  if (!f.size_known || f.size > uint64_t(archive_max_size)) return false;
  out.reserve(size_t(f.size));
  uint8_t chunk[64 << 10];
  for (;;) {
    la_ssize_t n = archive_read_data(reader, chunk, sizeof(chunk));
    if (n < 0) return false;
    if (n == 0) break;
    if (out.size() + size_t(n) > size_t(archive_max_size)) return false;
    out.insert(out.end(), chunk, chunk + n);
  }
  if (out.size() != f.size) return false;
  return !f.crc_known || crc32(0, out.data(), uInt(out.size())) == f.crc;
}

static void rar_rewind(rar_handle* rar) {
  if (rar->reader) archive_read_free(rar->reader);
  rar->reader = nullptr;
  rar->read_entries = 0;
}

// Moves the handle's reader onto the header of the given entry; null when that fails.
static archive_entry* rar_seek(rar_handle* rar, int entry_index) {
  if (rar->read_entries > entry_index) rar_rewind(rar);
  if (!rar->reader && !(rar->reader = rar_reader(rar))) return nullptr;
  archive_entry* entry = nullptr;
  while (rar->read_entries <= entry_index) {
    if (!rar_next(rar->reader, &entry)) {
      rar_rewind(rar);
      return nullptr;
    }
    rar->read_entries++;
  }
  return entry;
}

char* rar_extract(rar_handle* rar, int index) {
  if (!rar_valid_index(rar, index)) return nullptr;
  const rar_file& f = rar->files[index];
  archive_entry* entry = rar_seek(rar, f.entry);
  std::vector<uint8_t> out;
  bool ok = entry && !archive_entry_is_encrypted(entry) && rar_read_data(rar->reader, f, out);
  // A failed read may leave the reader anywhere: the next extraction starts afresh.
  if (entry && !ok) rar_rewind(rar);
  char* buffer = ok ? (char*)malloc(out.size() + 1) : nullptr;
  if (!buffer) return nullptr;
  if (!out.empty()) memcpy(buffer, out.data(), out.size());
  buffer[out.size()] = 0;
  return buffer;
}

void rar_close(rar_handle* rar) {
  if (!rar) return;
  rar_rewind(rar);
  free(rar->file);
  delete rar;
}
