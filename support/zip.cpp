// ZIP archives (PKWARE APPNOTE, single disk, no ZIP64): the central directory is read from
// the whole archive in memory, members are extracted with a CRC-32 check, and appended
// members are built in memory and written out at close through a temporary file.
#include "support/archive.h"
#include "support/util.h"
#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

enum : uint32_t {
  zip_local_signature = 0x04034B50,
  zip_central_signature = 0x02014B50,
  zip_end_signature = 0x06054B50,
};
constexpr size_t zip_local_size = 30;     // local file header without name and extra field
constexpr size_t zip_central_size = 46;   // central directory file header without its texts
constexpr size_t zip_end_size = 22;       // end of central directory record without comment
constexpr size_t zip_text_limit = 21845;  // longest name, extra field or comment accepted
constexpr uint16_t zip_flag_encrypted = 1;

struct zip_entry {  // central directory file header, field for field
  uint32_t signature;
  uint16_t version_made;
  uint16_t version_needed;
  uint16_t flags;
  uint16_t method;
  uint16_t time;  // DOS time: hour << 11 | minute << 5 | second / 2
  uint16_t date;  // DOS date: (year - 1980) << 9 | month << 5 | day
  uint32_t crc;
  uint32_t compressed_size;
  uint32_t uncompressed_size;
  uint16_t name_length;
  uint16_t extra_length;
  uint16_t comment_length;
  uint16_t disk;
  uint16_t internal_attributes;
  uint32_t external_attributes;
  uint32_t local_offset;
};

struct zip_member {
  zip_entry header;
  std::string name;
  std::string extra;
  std::string comment;
  uint64_t data_offset;  // first byte after the member's local header
};

struct zip_handle {
  const uint8_t* data = nullptr;  // archive bytes: the file, the caller's memory or `built`
  size_t size = 0;
  char* file = nullptr;           // whole file as read, owned
  std::vector<uint8_t> built;     // archive being written, without its directory
  std::string path;               // where `built` goes at close; empty when only reading
  bool readable = false;          // opened with "r" or "a"
  bool appended = false;          // members were added since the open
  std::vector<zip_member> members;
  std::string comment;            // archive comment, kept when the archive is rewritten
};

static uint16_t read16(const uint8_t* p) { return uint16_t(p[0] | p[1] << 8); }
static uint32_t read32(const uint8_t* p) { return read16(p) | uint32_t(read16(p + 2)) << 16; }

static void put16(std::vector<uint8_t>& out, uint32_t value) {
  out.push_back(uint8_t(value));
  out.push_back(uint8_t(value >> 8));
}
static void put32(std::vector<uint8_t>& out, uint32_t value) {
  put16(out, value & 0xFFFF);
  put16(out, value >> 16);
}
static void put_text(std::vector<uint8_t>& out, const std::string& text) {
  out.insert(out.end(), text.begin(), text.end());
}

static zip_entry zip_parse_entry(const uint8_t* p) {
  return zip_entry{
      .signature = read32(p), .version_made = read16(p + 4), .version_needed = read16(p + 6),
      .flags = read16(p + 8), .method = read16(p + 10), .time = read16(p + 12),
      .date = read16(p + 14), .crc = read32(p + 16), .compressed_size = read32(p + 20),
      .uncompressed_size = read32(p + 24), .name_length = read16(p + 28),
      .extra_length = read16(p + 30), .comment_length = read16(p + 32), .disk = read16(p + 34),
      .internal_attributes = read16(p + 36), .external_attributes = read32(p + 38),
      .local_offset = read32(p + 42)};
}

// The fields a local header shares with the central one, from version needed to extra length.
static void put_shared_fields(std::vector<uint8_t>& out, const zip_entry& e) {
  put16(out, e.version_needed);
  put16(out, e.flags);
  put16(out, e.method);
  put16(out, e.time);
  put16(out, e.date);
  put32(out, e.crc);
  put32(out, e.compressed_size);
  put32(out, e.uncompressed_size);
  put16(out, e.name_length);
  put16(out, e.extra_length);
}

static void put_central(std::vector<uint8_t>& out, const zip_member& m) {
  const zip_entry& e = m.header;
  put32(out, zip_central_signature);
  put16(out, e.version_made);
  put_shared_fields(out, e);
  put16(out, e.comment_length);
  put16(out, e.disk);
  put16(out, e.internal_attributes);
  put32(out, e.external_attributes);
  put32(out, e.local_offset);
  put_text(out, m.name);
  put_text(out, m.extra);
  put_text(out, m.comment);
}

// Reads the central directory that starts at `offset` and holds `count` entries, each of
// which must lie before `end` (the end record) and point at a local header in the file.
static int zip_read_entries(zip_handle* zip, size_t offset, size_t count, size_t end) {
  if (count > (end - offset) / zip_central_size) return 0;
  zip->members.reserve(count);
  size_t at = offset;
  for (size_t i = 0; i < count; i++) {
    if (end - at < zip_central_size) return 0;
    zip_member m;
    m.header = zip_parse_entry(zip->data + at);
    const zip_entry& e = m.header;
    if (e.signature != zip_central_signature || e.name_length == 0xFFFF) return 0;
    if (e.name_length > zip_text_limit || e.extra_length > zip_text_limit ||
        e.comment_length > zip_text_limit)
      return 0;
    at += zip_central_size;
    size_t texts = size_t(e.name_length) + e.extra_length + e.comment_length;
    if (end - at < texts) return 0;
    const char* text = (const char*)zip->data + at;
    m.name.assign(text, e.name_length);
    m.extra.assign(text + e.name_length, e.extra_length);
    m.comment.assign(text + e.name_length + e.extra_length, e.comment_length);
    at += texts;
    size_t local = e.local_offset;
    if (local >= zip->size || zip->size - local < zip_local_size) return 0;
    const uint8_t* header = zip->data + local;
    if (read32(header) != zip_local_signature) return 0;
    m.data_offset = local + zip_local_size + read16(header + 26) + read16(header + 28);
    zip->members.push_back(std::move(m));
  }
  return 1;
}

// Finds the end record (searching back over a comment of up to 64 KiB) and reads the
// directory it describes; `directory` receives the directory's offset.
static int zip_read_directory(zip_handle* zip, size_t* directory) {
  if (zip->size <= zip_end_size) return 0;
  size_t lowest = zip->size > zip_end_size + 0xFFFF ? zip->size - zip_end_size - 0xFFFF : 0;
  for (size_t at = zip->size - zip_end_size;; at--) {
    const uint8_t* p = zip->data + at;
    if (read32(p) == zip_end_signature) {
      uint16_t disk = read16(p + 4), directory_disk = read16(p + 6);
      uint16_t entries_here = read16(p + 8), entries = read16(p + 10);
      uint32_t directory_size = read32(p + 12), offset = read32(p + 16);
      uint16_t comment = read16(p + 20);
      // A saturated size or offset means a ZIP64 archive; it fails here as inconsistent.
      bool consistent = uint64_t(offset) + directory_size <= at &&
                        comment <= zip->size - at - zip_end_size;
      if (consistent) {
        if (disk || directory_disk || entries_here != entries) return 0;
        zip->comment.assign((const char*)p + zip_end_size, comment);
        *directory = offset;
        return zip_read_entries(zip, offset, entries, at);
      }
    }
    if (at == lowest) return 0;
  }
}

static bool zip_valid_index(zip_handle* zip, int index) {
  return zip && zip->readable && index >= 0 && size_t(index) < zip->members.size();
}

static zip_handle* zip_fail(zip_handle* zip) {
  free(zip->file);
  delete zip;
  return nullptr;
}

zip_handle* zip_open_mem(const void* data, int length) {
  if (!data || length <= 0) return nullptr;
  zip_handle* zip = new zip_handle;
  zip->data = (const uint8_t*)data;
  zip->size = size_t(length);
  zip->readable = true;
  size_t directory;
  return zip_read_directory(zip, &directory) ? zip : zip_fail(zip);
}

static bool zip_writable(const std::string& path) {
  size_t slash = path.rfind('/');
  std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
  return access(folder.c_str(), W_OK) == 0 || access(path.c_str(), W_OK) == 0;
}

// Appending keeps every byte before the old directory; a member whose data reaches past
// it (a damaged or unusual archive) would be lost, so such an archive is left alone.
static int zip_prepare_append(zip_handle* zip, size_t directory) {
  for (const zip_member& m : zip->members)
    if (m.data_offset + m.header.compressed_size > directory) return 0;
  zip->built.assign(zip->data, zip->data + directory);
  free(zip->file);
  zip->file = nullptr;
  zip->data = zip->built.data();
  zip->size = zip->built.size();
  return 1;
}

zip_handle* zip_open(const char* path, const char* mode) {
  if (!path || !*path || !mode || !mode[0] || !strchr("rwa", mode[0])) return nullptr;
  zip_handle* zip = new zip_handle;
  struct stat st;
  bool read = mode[0] == 'r' || (mode[0] == 'a' && stat(path, &st) == 0);
  if (mode[0] != 'r') {
    zip->path = path;
    if (!zip_writable(zip->path)) return zip_fail(zip);
  }
  if (!read) return zip;
  int length;
  zip->file = readfile(path, &length);
  if (!zip->file) return zip_fail(zip);
  zip->data = (const uint8_t*)zip->file;
  zip->size = size_t(length);
  zip->readable = true;
  size_t directory;
  if (!zip_read_directory(zip, &directory)) return zip_fail(zip);
  if (mode[0] == 'a' && !zip_prepare_append(zip, directory)) return zip_fail(zip);
  return zip;
}

int zip_count(zip_handle* zip) {
  return zip && zip->readable ? int(zip->members.size()) : 0;
}

const char* zip_name(zip_handle* zip, int index) {
  return zip_valid_index(zip, index) ? zip->members[index].name.c_str() : nullptr;
}

uint32_t zip_size(zip_handle* zip, int index) {
  return zip_valid_index(zip, index) ? zip->members[index].header.uncompressed_size : 0;
}

int zip_find(zip_handle* zip, const char* name) {
  if (!name) return -1;
  for (int i = zip_count(zip) - 1; i >= 0; i--)  // as zip_name shows them: up to a zero byte
    if (strcmp(zip->members[i].name.c_str(), name) == 0) return i;
  return -1;
}

// Unpacks a member into out (room for its uncompressed size); 1 when the data is whole
// and its CRC-32 matches.
static int zip_unpack(zip_handle* zip, const zip_member& m, uint8_t* out) {
  const zip_entry& e = m.header;
  if (e.flags & zip_flag_encrypted || e.uncompressed_size > uint32_t(archive_max_size)) return 0;
  if (m.data_offset > zip->size || zip->size - m.data_offset < e.compressed_size) return 0;
  const uint8_t* packed = zip->data + m.data_offset;
  if (e.method == 0) {
    if (e.compressed_size != e.uncompressed_size) return 0;
    if (e.uncompressed_size) memcpy(out, packed, e.uncompressed_size);
  } else if (e.method == 8) {
    int size = int(e.uncompressed_size);
    if (size && deflate_decode(packed, int(e.compressed_size), out, size) != size) return 0;
  } else {
    return 0;
  }
  return crc32(0, out, e.uncompressed_size) == e.crc;
}

int zip_extract_inplace(zip_handle* zip, int index, void* buffer, int capacity) {
  if (!zip_valid_index(zip, index) || !buffer || capacity < 0) return 0;
  const zip_member& m = zip->members[index];
  if (m.header.uncompressed_size > uint32_t(capacity)) return 0;
  return zip_unpack(zip, m, (uint8_t*)buffer) ? int(m.header.uncompressed_size) : 0;
}

char* zip_extract(zip_handle* zip, int index) {
  if (!zip_valid_index(zip, index)) return nullptr;
  const zip_member& m = zip->members[index];
  if (m.header.uncompressed_size > uint32_t(archive_max_size)) return nullptr;
  char* buffer = (char*)malloc(size_t(m.header.uncompressed_size) + 1);
  if (!buffer) return nullptr;
  if (!zip_unpack(zip, m, (uint8_t*)buffer)) {
    free(buffer);
    return nullptr;
  }
  buffer[m.header.uncompressed_size] = 0;
  return buffer;
}

// DOS date and time of the file of that name when there is one, else of now.
static void zip_timestamp(const char* name, uint16_t* date, uint16_t* time) {
  struct stat st;
  time_t when = stat(name, &st) == 0 ? st.st_mtime : ::time(nullptr);
  struct tm t = {};
  localtime_r(&when, &t);
  int year = std::clamp(t.tm_year + 1900, 1980, 2107);  // the years a DOS date can hold
  *date = uint16_t((year - 1980) << 9 | (t.tm_mon + 1) << 5 | t.tm_mday);
  *time = uint16_t(t.tm_hour << 11 | t.tm_min << 5 | t.tm_sec / 2);
}

static size_t zip_directory_size(zip_handle* zip) {
  size_t size = zip_end_size + zip->comment.size();
  for (const zip_member& m : zip->members)
    size += zip_central_size + m.name.size() + m.extra.size() + m.comment.size();
  return size;
}

int zip_append_mem(zip_handle* zip, const char* name, const char* comment, const void* data,
                   int length, int level) {
  if (!zip || zip->path.empty() || !name || !*name || length < 0 || (length && !data)) return 0;
  if (!comment) comment = "";
  size_t name_length = strlen(name), comment_length = strlen(comment);
  if (name_length > zip_text_limit || comment_length > zip_text_limit) return 0;
  if (length > archive_max_size || zip->members.size() >= 0xFFFF) return 0;

  std::vector<uint8_t> packed;
  int packed_size = 0;
  if (level > 0 && length > 0) {
    packed.resize(size_t(deflate_bounds(length)));
    packed_size = deflate_encode(data, length, packed.data(), int(packed.size()), level);
  }
  // Deflate that saves less than 2 % is not worth the reader's time: store instead.
  bool deflated = packed_size > 0 && int64_t(packed_size) * 100 < int64_t(length) * 98;
  uint32_t stored_size = deflated ? uint32_t(packed_size) : uint32_t(length);

  // Readers take archives of up to INT_MAX bytes; refuse what would grow it past that.
  size_t grown = zip->built.size() + zip_local_size + name_length + stored_size +
                 zip_directory_size(zip) + zip_central_size + name_length + comment_length;
  if (grown > size_t(INT_MAX)) return 0;

  zip_member m;
  m.name = name;
  m.comment = comment;
  uint32_t crc = uint32_t(crc32(0, (const Bytef*)data, uInt(length)));
  m.header = zip_entry{
      .signature = zip_central_signature, .version_made = 10, .version_needed = 10, .flags = 0,
      .method = uint16_t(deflated ? 8 : 0), .crc = crc,
      .compressed_size = stored_size, .uncompressed_size = uint32_t(length),
      .name_length = uint16_t(name_length), .extra_length = 0,
      .comment_length = uint16_t(comment_length), .disk = 0, .internal_attributes = 0,
      .external_attributes = 0x20, .local_offset = uint32_t(zip->built.size())};
  zip_timestamp(name, &m.header.date, &m.header.time);
  m.data_offset = zip->built.size() + zip_local_size + name_length;

  std::vector<uint8_t>& out = zip->built;
  put32(out, zip_local_signature);
  put_shared_fields(out, m.header);
  put_text(out, m.name);
  const uint8_t* bytes = deflated ? packed.data() : (const uint8_t*)data;
  out.insert(out.end(), bytes, bytes + stored_size);
  zip->members.push_back(std::move(m));
  zip->appended = true;
  zip->data = out.data();
  zip->size = out.size();
  return 1;
}

int zip_close(zip_handle* zip) {
  if (!zip) return 0;
  int ok = 1;
  if (zip->appended) {
    std::vector<uint8_t>& out = zip->built;
    size_t offset = out.size();
    for (const zip_member& m : zip->members) put_central(out, m);
    uint32_t directory_size = uint32_t(out.size() - offset);
    put32(out, zip_end_signature);
    put16(out, 0);
    put16(out, 0);
    put16(out, uint32_t(zip->members.size()));
    put16(out, uint32_t(zip->members.size()));
    put32(out, directory_size);
    put32(out, uint32_t(offset));
    put16(out, uint32_t(zip->comment.size()));
    put_text(out, zip->comment);
    ok = writefile(zip->path.c_str(), out.data(), int(out.size()));
  }
  free(zip->file);
  delete zip;
  return ok;
}

// Splits "folder/archive.zip/member" after the first ".zip/"; the member part, or null.
static const char* zip_split(const char* combined, std::string* archive) {
  const char* split = combined ? strstr(combined, ".zip/") : nullptr;
  if (!split) return nullptr;
  archive->assign(combined, size_t(split + 4 - combined));
  return split + 5;
}

char* unzip(const char* combined, int* size) {
  if (size) *size = 0;
  std::string archive;
  const char* member = zip_split(combined, &archive);
  if (!member) return nullptr;
  zip_handle* zip = zip_open(archive.c_str(), "r");
  if (!zip) return nullptr;
  int index = -1;
  if (strchr(member, '*')) {
    for (int i = zip_count(zip) - 1; i >= 0 && index < 0; i--)
      if (strmatchi(zip_name(zip, i), member)) index = i;
  } else {
    index = zip_find(zip, member);
  }
  char* data = index >= 0 ? zip_extract(zip, index) : nullptr;
  if (data && size) *size = int(zip_size(zip, index));
  zip_close(zip);
  return data;
}

int zipme(const char* combined, const void* data, int length) {
  std::string archive;
  const char* member = zip_split(combined, &archive);
  if (!member) return 0;
  zip_handle* zip = zip_open(archive.c_str(), "a");
  if (!zip) return 0;
  int appended = zip_append_mem(zip, member, "", data, length, 9);
  return zip_close(zip) && appended;
}
