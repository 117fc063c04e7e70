// gzip streams (RFC 1952): every member is inflated and checked against its CRC-32 and
// length; members follow each other, and bytes after the last one (padding) are ignored.
#include "support/archive.h"
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>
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

// Inflates one member onto the output; the number of input bytes it took, or 0.
static size_t gzip_member(const uint8_t* p, size_t left, std::vector<uint8_t>& out) {
  size_t at = gzip_header_end(p, left);
  if (!at) return 0;
  z_stream stream = {};
  if (inflateInit2(&stream, -MAX_WBITS) != Z_OK) return 0;
  stream.next_in = (Bytef*)p + at;
  stream.avail_in = uInt(left - at);
  size_t start = out.size();
  int status = Z_OK;
  while (status == Z_OK) {
    // The room grows with what the member has produced: small members stay cheap.
    size_t used = out.size();
    size_t room = std::clamp<size_t>(used - start, 16 << 10, 1 << 20);
    room = std::min(room, archive_max_size + 1 - used);
    if (room == 0) break;  // over the limit: refuse rather than grow on
    out.resize(used + room);
    stream.next_out = out.data() + used;
    stream.avail_out = uInt(room);
    status = inflate(&stream, Z_NO_FLUSH);
    out.resize(out.size() - stream.avail_out);
  }
  at += stream.total_in;
  inflateEnd(&stream);
  if (status != Z_STREAM_END || out.size() > size_t(archive_max_size) || left - at < 8) return 0;
  uint32_t crc = crc32(0, out.data() + start, uInt(out.size() - start));
  if (read32(p + at) != crc || read32(p + at + 4) != uint32_t(out.size() - start)) return 0;
  return at + 8;
}

char* gunzip(const void* data, int length, int* size) {
  if (size) *size = 0;
  const uint8_t* p = (const uint8_t*)data;
  if (!p || length <= 0 || !gzip_magic(p, size_t(length))) return nullptr;
  std::vector<uint8_t> out;
  size_t at = 0;
  while (gzip_magic(p + at, size_t(length) - at)) {
    size_t taken = gzip_member(p + at, size_t(length) - at, out);
    if (!taken) return nullptr;
    at += taken;
  }
  char* buffer = (char*)malloc(out.size() + 1);
  if (!buffer) return nullptr;
  if (!out.empty()) memcpy(buffer, out.data(), out.size());
  buffer[out.size()] = 0;
  if (size) *size = int(out.size());
  return buffer;
}
