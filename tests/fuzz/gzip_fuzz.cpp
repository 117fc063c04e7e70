// gzip and raw deflate decoding on arbitrary bytes.
#include "support/archive.h"
#include <cstdlib>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > size_t(archive_max_size)) return 0;
  int length = -1;
  char* inflated = gunzip(data, int(size), &length);
  // A decoded buffer must have a length within archive_max_size and a zero byte just past its end;
  // a failed decode must report length zero.
  if (inflated && (length < 0 || length > archive_max_size || inflated[length] != 0)) abort();
  if (!inflated && length != 0) abort();
  free(inflated);
  std::vector<char> out(1 << 16);
  // Raw deflate into a fixed 64 KiB buffer must return a count inside that buffer.
  int n = deflate_decode(data, int(size), out.data(), int(out.size()));
  if (n < 0 || n > int(out.size())) abort();
  return 0;
}
