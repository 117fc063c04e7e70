// gzip streams (RFC 1952): every member is inflated and checked against its CRC-32 and
// length; members follow each other, and bytes after the last one (padding) are ignored.
#include "support/archive.h"
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <zlib.h>

enum : uint8_t { gzip_fhcrc = 2, gzip_fextra = 4, gzip_fname = 8, gzip_fcomment = 16 };

static uint32_t read32(const uint8_t* p) {
  return p[0] | p[1] << 8 | p[2] << 16 | uint32_t(p[3]) << 24;
}

static bool gzip_magic(const uint8_t* p, size_t left) {
  return left >= 3 && p[0] == 0x1F && p[1] == 0x8B && p[2] == 8;
}

// Position of the deflate data after the 10-byte header and its optional parts, or 0.
static size_t gzip_header_end(const uint8_t* p, size_t left) {
  if (left < 10 || !gzip_magic(p, left)) return 0;
  uint8_t flags = p[3];
  size_t at = 10;
  if (flags & gzip_fextra) {
    if (left - at < 2) return 0;
    size_t extra = p[at] | p[at + 1] << 8;
    at += 2;
    if (left - at < extra) return 0;
    at += extra;
  }
  for (uint8_t text : {gzip_fname, gzip_fcomment}) {
    if (!(flags & text)) continue;
    const void* end = memchr(p + at, 0, left - at);
    if (!end) return 0;
    at = size_t((const uint8_t*)end - p) + 1;
  }
  if (flags & gzip_fhcrc) at += 2;
  return at <= left ? at : 0;
}

// Output of the members so far. It grows by doubling through realloc, which moves large blocks
// by remapping pages rather than copying them, and it becomes the result without a copy.
struct gzip_output {
  uint8_t* data = nullptr;
  size_t size = 0;
  size_t capacity = 0;
  ~gzip_output() { free(data); }
  bool reserve(size_t wanted) {
    if (wanted <= capacity) return true;
    uint8_t* grown = (uint8_t*)realloc(data, wanted);
    if (!grown) return false;
    data = grown;
    capacity = wanted;
    return true;
  }
};

// Inflates one member onto the output; the number of input bytes it took, or 0.
static size_t gzip_member(const uint8_t* p, size_t left, gzip_output& out) {
  size_t at = gzip_header_end(p, left);
  if (!at) return 0;
  z_stream stream = {};
  if (inflateInit2(&stream, -MAX_WBITS) != Z_OK) return 0;
  stream.next_in = (Bytef*)p + at;
  stream.avail_in = uInt(left - at);
  size_t start = out.size;
  const size_t limit = size_t(archive_max_size) + 1;  // one byte more tells that the limit was passed
  int status = Z_OK;
  while (status == Z_OK) {
    if (out.size == out.capacity) {
      if (out.capacity >= limit || !out.reserve(std::min(limit, std::max<size_t>(out.capacity * 2, 16 << 10)))) break;
    }
    stream.next_out = out.data + out.size;
    stream.avail_out = uInt(out.capacity - out.size);
    size_t room = stream.avail_out;
    status = inflate(&stream, Z_NO_FLUSH);
    out.size += room - stream.avail_out;
  }
  at += stream.total_in;
  inflateEnd(&stream);
  if (status != Z_STREAM_END || out.size > size_t(archive_max_size) || left - at < 8) return 0;
  uint32_t crc = crc32(0, out.data + start, uInt(out.size - start));
  if (read32(p + at) != crc || read32(p + at + 4) != uint32_t(out.size - start)) return 0;
  return at + 8;
}

char* gunzip(const void* data, int length, int* size) {
  if (size) *size = 0;
  const uint8_t* p = (const uint8_t*)data;
  if (!p || length <= 0 || !gzip_magic(p, size_t(length))) return nullptr;
  gzip_output out;
  // The trailer's length of the (last) member is only a hint: room for it saves regrowing.
  size_t hint = length >= 18 ? read32(p + length - 4) : 0;
  if (!out.reserve(std::clamp<size_t>(hint + 1, 16 << 10, size_t(archive_max_size) + 1))) return nullptr;
  size_t at = 0;
  while (gzip_magic(p + at, size_t(length) - at)) {
    size_t taken = gzip_member(p + at, size_t(length) - at, out);
    if (!taken) return nullptr;
    at += taken;
  }
  if (!out.reserve(out.size + 1)) return nullptr;
  out.data[out.size] = 0;
  if (size) *size = int(out.size);
  char* result = (char*)out.data;
  out.data = nullptr;
  return result;
}

std::string gzip_named(const void* data, int length, const char* name) {
  const uint8_t* p = (const uint8_t*)data;
  size_t at = p && length > 0 ? gzip_header_end(p, size_t(length)) : 0;
  if (!at) return {};
  // Method deflate, only a name, no time: the rest of the member (deflate data, CRC, size) stands.
  std::string out("\x1f\x8b\x08\x08\0\0\0\0\0\x03", 10);
  out += name;
  out += '\0';
  out.append((const char*)p + at, size_t(length) - at);
  return out;
}
