// ZIP reader on arbitrary bytes: the directory, every member and the name lookup.
#include "support/archive.h"
#include <cstdlib>
#include <cstring>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > size_t(archive_max_size)) return 0;
  zip_handle* zip = zip_open_mem(data, int(size));
  if (!zip) return 0;
  std::vector<char> small(256);
  for (int i = 0; i < zip_count(zip); i++) {
    const char* name = zip_name(zip, i);
    if (!name || zip_find(zip, name) < i) abort();  // the newest of a name is found
    uint32_t member_size = zip_size(zip, i);
    char* member = zip_extract(zip, i);
    if (member && member[member_size] != 0) abort();
    free(member);
    int n = zip_extract_inplace(zip, i, small.data(), int(small.size()));
    if (n > int(small.size()) || (n && uint32_t(n) != member_size)) abort();
  }
  zip_close(zip);
  return 0;
}
