// Raw deflate streams (RFC 1951) over zlib, for ZIP members and whole buffers.
#include "support/archive.h"
#include <algorithm>
#include <climits>
#include <zlib.h>

int deflate_bounds(int length) {
  int64_t n = std::max(length, 0);
  int64_t bound = std::max(n + 5 * (n / 31744) + 133, n * 110 / 100 + 128);
  return int(std::min<int64_t>(bound, INT_MAX));
}

int deflate_decode(const void* input, int input_length, void* output, int capacity) {
  if (!input || !output || input_length <= 0 || capacity <= 0) return 0;
  z_stream stream = {};
  if (inflateInit2(&stream, -MAX_WBITS) != Z_OK) return 0;
  stream.next_in = (Bytef*)input;
  stream.avail_in = uInt(input_length);
  stream.next_out = (Bytef*)output;
  stream.avail_out = uInt(capacity);
  int status = inflate(&stream, Z_FINISH);
  int produced = int(stream.total_out);
  inflateEnd(&stream);
  // Output that stopped short (buffer full, input cut off, bad code) is not the data.
  return status == Z_STREAM_END ? produced : 0;
}

// Levels 0-10 as the archive format's writers know them; zlib stops at 9, whose lazy
// matching already probes further than level 10 asked for. Levels 1-3 match greedily in both.
int deflate_encode(const void* input, int length, void* output, int capacity, int level) {
  if ((!input && length > 0) || length < 0 || !output || capacity <= 0) return 0;
  level = std::clamp(level, 0, 9);
  z_stream stream = {};
  if (deflateInit2(&stream, level, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK) return 0;
  stream.next_in = (Bytef*)input;
  stream.avail_in = uInt(length);
  stream.next_out = (Bytef*)output;
  stream.avail_out = uInt(capacity);
  int status = deflate(&stream, Z_FINISH);
  int produced = int(stream.total_out);
  deflateEnd(&stream);
  return status == Z_STREAM_END ? produced : 0;
}
