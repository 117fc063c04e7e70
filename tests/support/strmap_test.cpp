/*
 * Tests the string map that keys values by text. map_bucket picks a bucket from a key's first
 * character, bucket_insert appends to that bucket, and map_find and map_multifind match wildcard
 * patterns against the keys. The fixture gives each test a zero-initialised map and frees it in
 * TearDown, so every test starts empty.
 */
#include "support/util.h"
#include <gtest/gtest.h>
#include <cstring>
#include <string>
#include <vector>

struct strmap : ::testing::Test {
  bucket map[map_buckets] = {};
  std::vector<std::string> values;  // stable storage the map points into
  void TearDown() override { map_free(map); }
  void insert(const char* key, const char* value) {
    // A null slot means the insert failed; ASSERT_NE inside this void helper ends only the helper,
    // not the calling test.
    ASSERT_NE(bucket_insert(&map[map_bucket(key)], key, (void*)value, nullptr), nullptr);
  }
  const char* find(const char* pattern) {
    void** slot = map_find(map, pattern);
    return slot ? (const char*)*slot : nullptr;
  }
  std::vector<std::string> find_all(const char* pattern) {
    // Starts at -1 so a test can tell the call set it; with no match the list is null and the
    // count 0, and free of null does nothing.
    int count = -1;
    void*** slots = map_multifind(map, pattern, &count);
    std::vector<std::string> found;
    for (int i = 0; i < count; i++) found.push_back((const char*)*slots[i]);
    free(slots);
    return found;
  }
};

TEST(strmap_buckets, chosen_by_first_character) {
  const struct {
    const char* key;
    int bucket;
  } cases[] = {
      {"A", 13}, {"apple", 13}, {"N", 0}, {"Z", 12}, {"#123", 27}, {"3D Tanx", 26}, {"\xC3\x84rger", 26}, {"", 26},
  };
  // Letters ignore case ("A" and "apple" share 13), while an empty key, a digit or a non-ASCII
  // first byte all land in 26.
  for (auto& c : cases) EXPECT_EQ(map_bucket(c.key), c.bucket) << c.key;
}

TEST_F(strmap, finds_by_wildcard_in_insertion_order) {
  insert("Manic Miner", "mm");
  insert("Match Day", "md");
  insert("manic miner", "mm2");  // duplicate key in another case
  insert("Atic Atac", "aa");
  insert("#42", "id42");
  insert("3D Deathchase", "3d");
  EXPECT_STREQ(find("manic*"), "mm");
  EXPECT_STREQ(find("MATCH DAY"), "md");
  EXPECT_STREQ(find("#42"), "id42");
  EXPECT_EQ(find("Jet*"), nullptr);
  EXPECT_EQ(find("*Day"), std::string("md"));
  // Keys match without regard to case, so "m*" takes both spellings, in the order they went into
  // the bucket.
  EXPECT_EQ(find_all("m*"), (std::vector<std::string>{"mm", "md", "mm2"}));
  EXPECT_EQ(find_all("Manic Miner"), (std::vector<std::string>{"mm", "mm2"}));
  // A leading "*" walks every bucket in order: 13 ("A"), 25 ("M"), 26 (others), 27 ("#").
  EXPECT_EQ(find_all("*"), (std::vector<std::string>{"aa", "mm", "md", "mm2", "3d", "id42"}));
  EXPECT_EQ(find_all("?*"), (std::vector<std::string>{"3d"}));  // "?" looks only in bucket 26
}

TEST_F(strmap, no_match_gives_no_list) {
  insert("Knight Lore", "kl");
  int count = -1;
  EXPECT_EQ(map_multifind(map, "Z*", &count), nullptr);
  EXPECT_EQ(count, 0);
  EXPECT_EQ(map_find(map, nullptr), nullptr);
}

TEST_F(strmap, keys_are_copies_and_buckets_grow) {
  // Reserving stops the vector from moving its strings, so each c_str pointer handed to the map
  // stays valid for the whole test.
  values.reserve(1000);
  char key[32];
  for (int i = 0; i < 1000; i++) {
    values.push_back(std::to_string(i));
    snprintf(key, sizeof(key), "Game %d", i);
    uint32_t index = 0;
    void** slot = bucket_insert(&map[map_bucket(key)], key, (void*)values.back().c_str(), &index);
    ASSERT_NE(slot, nullptr);
    EXPECT_EQ(index, uint32_t(i));
    EXPECT_EQ(*slot, values.back().c_str());
  }
  strcpy(key, "overwritten");  // the map must not keep the caller's buffer
  bucket& g = map[map_bucket("G")];
  EXPECT_EQ(g.count, 1000u);
  EXPECT_GT(g.capacity, g.count);
  EXPECT_STREQ(find("Game 0"), "0");
  EXPECT_STREQ(find("game 999"), "999");
  EXPECT_EQ(find_all("Game 5??").size(), 100u);
}
