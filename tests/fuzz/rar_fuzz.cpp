// RAR reader (libarchive wrapped by our own listing, extraction and CRC checks) on arbitrary bytes.
#include "support/archive.h"
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > size_t(archive_max_size)) return 0;
  rar_handle* rar = rar_open_mem(data, int(size));
  for (int i = 0; i < rar_count(rar); i++) {
    rar_name(rar, i);
    char* file = rar_extract(rar, i);
    if (file && file[rar_size(rar, i)] != 0) abort();
    free(file);
  }
  rar_close(rar);
  return 0;
}
