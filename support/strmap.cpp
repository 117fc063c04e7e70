// The 28-bucket string map: keys partitioned by their first letter, searched by wildcard.
#include "support/util.h"
#include <cstdlib>
#include <cstring>

// Clearing bit 0x20 folds case, and mod 26 gives each letter its own bucket, though not in
// alphabetical order: 'a' becomes 65, and 65 % 26 = 13. A leading '#' goes to 27, and anything
// else, null or empty keys included, goes to 26.
int map_bucket(const char* key) {
  unsigned char c = key ? (unsigned char)key[0] : 0;
  if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z')) return (c & ~0x20) % 26;
  return c == '#' ? 27 : 26;
}

void** bucket_insert(bucket* b, const char* key, void* value, uint32_t* index) {
  // Growing by half plus one keeps a spare slot, so capacities run 1, 2, 4, 7.
  if (b->count + 1 >= b->capacity) {
    uint32_t capacity = b->capacity + b->capacity / 2 + 1;
    char** keys = (char**)realloc(b->keys, capacity * sizeof(char*));
    if (!keys) return nullptr;
    b->keys = keys;
    void** values = (void**)realloc(b->values, capacity * sizeof(void*));
    if (!values) return nullptr;
    b->values = values;
    b->capacity = capacity;
  }
  // The bucket copies and owns the key, and a null key is stored as empty.
  char* copy = strdup(key ? key : "");
  if (!copy) return nullptr;
  uint32_t at = b->count++;
  b->keys[at] = copy;
  b->values[at] = value;
  if (index) *index = at;
  return &b->values[at];
}

// Calls found(slot) for each match in bucket and insertion order until it returns false.
template <typename Found>
static void map_search(bucket* map, const char* pattern, Found found) {
  if (!map || !pattern) return;
  // A leading '*' can stand for any first letter, so every bucket is scanned.
  int first = pattern[0] == '*' ? 0 : map_bucket(pattern);
  int last = pattern[0] == '*' ? map_buckets - 1 : first;
  for (int i = first; i <= last; i++)
    for (uint32_t j = 0; j < map[i].count; j++)
      if (strmatchi(map[i].keys[j], pattern) && !found(&map[i].values[j])) return;
}

void** map_find(bucket* map, const char* pattern) {
  void** result = nullptr;
  map_search(map, pattern, [&](void** slot) {
    result = slot;
    return false;
  });
  return result;
}

void*** map_multifind(bucket* map, const char* pattern, int* count) {
  void*** list = nullptr;
  size_t used = 0, capacity = 0;
  bool failed = false;
  map_search(map, pattern, [&](void** slot) {
    if (used == capacity) {
      size_t grown = capacity + capacity / 2 + 1;
      void*** bigger = (void***)realloc(list, grown * sizeof(void**));
      // A failed growth stops the search, and the partial list is dropped below.
      if (!bigger) return !(failed = true);
      list = bigger;
      capacity = grown;
    }
    list[used++] = slot;
    return true;
  });
  // No match gives null and a count of 0.
  if (failed || !used) {
    free(list);
    list = nullptr;
    used = 0;
  }
  if (count) *count = int(used);
  return list;
}

void map_free(bucket* map) {
  for (int i = 0; i < map_buckets; i++) {
    for (uint32_t j = 0; j < map[i].count; j++) free(map[i].keys[j]);
    free(map[i].keys);
    free(map[i].values);
    // Each bucket is reset to empty, so the map can be filled again.
    map[i] = bucket{};
  }
}
