// ZIP, gzip, raw deflate, RAR and folder listings: round trips, sample archives, and damaged
// input that must be refused without a crash or wrong data.
#include "support/archive.h"
#include "support/util.h"
#include "tests/support/deflated.h"
#include "tests/support/file_bytes.h"
#include "tests/support/rar_builder.h"
#include "tests/support/support_fixture.h"
#include <gtest/gtest.h>
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <random>
#include <string>
#include <vector>
#include <sys/stat.h>
#include <zlib.h>

namespace {

// Sample files live under the shared data root in a media folder, so tests compare against the
// same bytes the emulator loads.
std::string media(const char* name) { return std::string(ORVANTIC_SHARED) + "/media/" + name; }

void write_bytes(const std::string& path, const std::string& bytes) {
  // writefile takes an int length, so the string size is narrowed; fails the current test if the
  // write is refused.
  ASSERT_TRUE(writefile(path.c_str(), bytes.data(), int(bytes.size())));
}

// Takes ownership of a malloc'd result of `size` bytes and checks its terminating zero.
std::string owned(char* data, size_t size) {
  // A null result becomes the literal "(null)", which callers compare against to detect failed
  // extraction without touching memory.
  if (!data) return "(null)";
  // Reads one byte past `size`, so the extractor must allocate `size + 1` bytes and put a zero
  // there.
  EXPECT_EQ(data[size], 0) << "the buffer ends with a zero byte";
  std::string bytes(data, size);
  free(data);
  return bytes;
}

std::string zip_member_bytes(zip_handle* zip, int index) {
  // The expected length comes from the directory's uncompressed size, not from the extracted
  // buffer.
  return owned(zip_extract(zip, index), zip_size(zip, index));
}

std::string unzipped(const std::string& combined) {
  // Starts at -1 so a call that never writes the size would stand out; when `data` is null,
  // `owned` returns before using it.
  int size = -1;
  char* data = unzip(combined.c_str(), &size);
  return owned(data, size_t(size));
}

std::string rar_member_bytes(rar_handle* rar, int index) {
  return owned(rar_extract(rar, index), size_t(rar_size(rar, index)));
}

std::string text_block(size_t size) {  // compressible
  std::string text;
  while (text.size() < size) text += "10 PRINT \"ORVANTIC\": GO TO 10\n";
  return text.substr(0, size);
}

std::string noise_block(size_t size, unsigned seed = 1) {  // incompressible
  // A fixed seed gives the same bytes on every run, so stored-versus-deflated choices and damage
  // offsets stay repeatable.
  std::mt19937 random(seed);
  std::string bytes(size, 0);
  for (char& c : bytes) c = char(random());
  return bytes;
}

// Little-endian, as ZIP and gzip fields are; the comma operator keeps both appends in one
// statement.
void put16(std::string& out, uint32_t v) { out += char(v & 0xFF), out += char(v >> 8 & 0xFF); }
void put32(std::string& out, uint32_t v) { put16(out, v & 0xFFFF), put16(out, v >> 16); }
// Each byte is cast to uint8_t before shifting so a negative char does not sign-extend into the
// high bits.
uint16_t get16(const std::string& s, size_t at) { return uint16_t(uint8_t(s[at]) | uint8_t(s[at + 1]) << 8); }
uint32_t get32(const std::string& s, size_t at) { return get16(s, at) | uint32_t(get16(s, at + 2)) << 16; }
// zlib's CRC-32 is the checksum stored in both ZIP headers and gzip trailers.
uint32_t crc_of(const std::string& s) { return uint32_t(crc32(0, (const Bytef*)s.data(), uInt(s.size()))); }

std::string zlib_raw_deflate(const std::string& data) { return deflated(data, -15); }

// An archive written independently of the code under test, the way streaming writers
// do it when asked: optionally with the sizes and CRC in a data descriptor after the data.
struct fixture_member {
  std::string name;
  std::string data;
  uint16_t method;    // 0 stored, 8 deflated, anything else as given (data stored)
  // When set, the local header carries zeros for CRC and sizes and the real values follow the
  // data.
  bool descriptor;
};

std::string fixture_zip(const std::vector<fixture_member>& members) {
  std::string out, directory;
  for (const fixture_member& m : members) {
    // Methods other than 8 keep the bytes unpacked even if the method number claims compression.
    std::string packed = m.method == 8 ? zlib_raw_deflate(m.data) : m.data;
    // General-purpose flag bit 3 marks a trailing data descriptor.
    uint16_t flags = m.descriptor ? 8 : 0;
    // Remembered for the central entry, which must point back to this local header.
    uint32_t offset = uint32_t(out.size());
    put32(out, 0x04034B50);
    // Version needed 20, the flags, the method, a zero time and a fixed date field.
    put16(out, 20), put16(out, flags), put16(out, m.method), put16(out, 0), put16(out, 0x5A21);
    // With a descriptor, CRC and both sizes are zero here, so a reader must take them from the
    // central directory or descriptor.
    put32(out, m.descriptor ? 0 : crc_of(m.data));
    put32(out, m.descriptor ? 0 : uint32_t(packed.size()));
    put32(out, m.descriptor ? 0 : uint32_t(m.data.size()));
    put16(out, uint16_t(m.name.size())), put16(out, 0);
    out += m.name + packed;
    if (m.descriptor) {
      // The descriptor is written with its optional signature, followed by the CRC, packed size
      // and unpacked size.
      put32(out, 0x08074B50), put32(out, crc_of(m.data));
      put32(out, uint32_t(packed.size())), put32(out, uint32_t(m.data.size()));
    }
    // Unlike the local header, the central entry always carries the real CRC and sizes, even for
    // descriptor members.
    put32(directory, 0x02014B50);
    put16(directory, 20), put16(directory, 20), put16(directory, flags), put16(directory, m.method);
    put16(directory, 0), put16(directory, 0x5A21);
    put32(directory, crc_of(m.data)), put32(directory, uint32_t(packed.size()));
    put32(directory, uint32_t(m.data.size()));
    // Name length, then zero extra and comment lengths.
    put16(directory, uint16_t(m.name.size())), put16(directory, 0), put16(directory, 0);
    // Disk 0, internal attributes 0, external attributes 0x20, then the local header offset saved
    // above.
    put16(directory, 0), put16(directory, 0), put32(directory, 0x20), put32(directory, offset);
    directory += m.name;
  }
  // The directory is built in its own string and appended after all member data, so its offset is
  // the data length.
  uint32_t directory_offset = uint32_t(out.size());
  out += directory;
  // The end record is 22 bytes: disk and directory disk both 0, the entry count twice, directory
  // size, directory offset and a zero comment length.
  put32(out, 0x06054B50), put16(out, 0), put16(out, 0);
  put16(out, uint16_t(members.size())), put16(out, uint16_t(members.size()));
  put32(out, uint32_t(directory.size())), put32(out, directory_offset), put16(out, 0);
  return out;
}

// Offsets of the central directory entries of a well-formed archive, found from its end record.
std::vector<size_t> central_entries(const std::string& zip) {
  // Assumes no archive comment, so the end record is exactly the last 22 bytes.
  size_t end = zip.size() - 22;
  EXPECT_EQ(get32(zip, end), 0x06054B50u);
  std::vector<size_t> entries;
  // The directory offset sits 16 bytes into the end record and the total entry count 10 bytes in.
  size_t at = get32(zip, end + 16);
  for (int i = 0; i < get16(zip, end + 10); i++) {
    entries.push_back(at);
    // Each entry is 46 fixed bytes plus its name, extra and comment, whose lengths sit at offsets
    // 28, 30 and 32.
    at += 46 + get16(zip, at + 28) + get16(zip, at + 30) + get16(zip, at + 32);
  }
  return entries;
}

using archive_test = scratch_folder;

// ---- ZIP ----

TEST_F(archive_test, ZipWrittenAtEveryLevelReadsBackWithTheStandardHeaderValues) {
  // Level 0 is expected to store; noise is expected to be stored at level 9 as well, since its
  // deflated form would not be smaller.
  struct { const char* name; std::string data; int level; uint16_t method; } cases[] = {
      {"empty.txt", "", 9, 0},
      {"stored.bas", text_block(5000), 0, 0},
      {"fast.bas", text_block(70000), 1, 8},
      {"default.bas", text_block(70000), 6, 8},
      {"best.bas", text_block(70000), 10, 8},
      {"beyond.bas", text_block(3000), 12, 8},  // above 10 acts as 10, still a plain deflate member
      {"noise.bin", noise_block(40000), 9, 0},  // deflate does not pay: stored
  };
  std::string path = this->path("levels.zip");
  zip_handle* zip = zip_open(path.c_str(), "w");
  ASSERT_NE(zip, nullptr);
  for (auto& c : cases)
    ASSERT_TRUE(zip_append_mem(zip, c.name, c.level == 0 ? "a comment" : nullptr, c.data.data(),
                               int(c.data.size()), c.level)) << c.name;
  ASSERT_TRUE(zip_close(zip));

  std::string bytes = file_bytes(path);
  std::vector<size_t> entries = central_entries(bytes);
  ASSERT_EQ(entries.size(), std::size(cases));
  for (size_t i = 0; i < entries.size(); i++) {
    SCOPED_TRACE(cases[i].name);
    size_t at = entries[i];
    // The writer's own header version is 10 in both fields, unlike the 20 the hand-built fixtures
    // use.
    EXPECT_EQ(get16(bytes, at + 4), 10) << "version made by";
    EXPECT_EQ(get16(bytes, at + 6), 10) << "version needed";
    EXPECT_EQ(get16(bytes, at + 10), cases[i].method);
    EXPECT_EQ(get32(bytes, at + 16), crc_of(cases[i].data));
    EXPECT_EQ(get32(bytes, at + 38), 0x20u) << "external attributes";
    uint32_t local = get32(bytes, at + 42);
    EXPECT_EQ(get32(bytes, local), 0x04034B50u);
    // The 22 bytes from flags through name length must match, i.e. flags, method, time, date, CRC,
    // both sizes and name length.
    EXPECT_EQ(bytes.compare(local + 6, 22, bytes, at + 8, 22), 0) << "local header matches central";
  }

  zip = zip_open(path.c_str(), "r");
  ASSERT_NE(zip, nullptr);
  ASSERT_EQ(zip_count(zip), int(std::size(cases)));
  for (int i = 0; i < zip_count(zip); i++) {
    EXPECT_STREQ(zip_name(zip, i), cases[i].name);
    EXPECT_EQ(zip_size(zip, i), cases[i].data.size());
    EXPECT_EQ(zip_member_bytes(zip, i), cases[i].data) << cases[i].name;
  }
  // Member 1 is the 5000-byte stored text: 100 bytes must be refused outright, while exactly 5000
  // succeeds because in-place extraction needs no terminating zero.
  std::vector<char> small(100), exact(5000);
  EXPECT_EQ(zip_extract_inplace(zip, 1, small.data(), int(small.size())), 0) << "too small";
  EXPECT_EQ(zip_extract_inplace(zip, 1, exact.data(), int(exact.size())), 5000);
  EXPECT_EQ(std::string(exact.data(), 5000), cases[1].data);
  // Both -1 and the count itself are out of range.
  EXPECT_EQ(zip_name(zip, -1), nullptr);
  EXPECT_EQ(zip_name(zip, zip_count(zip)), nullptr);
  EXPECT_EQ(zip_extract(zip, 99), nullptr);
  zip_close(zip);
}

TEST_F(archive_test, ZipAppendKeepsEveryMemberAndTheNewestOfANameWins) {
  std::string archive = path("cache.zip");
  // zipme takes "archive path/member name" and creates the archive on first use.
  ASSERT_TRUE(zipme((archive + "/screen.scr").c_str(), "old", 3));
  ASSERT_TRUE(zipme((archive + "/inlay.jpg").c_str(), "inlay", 5));
  ASSERT_TRUE(zipme((archive + "/screen.scr").c_str(), "newer", 5));

  zip_handle* zip = zip_open(archive.c_str(), "r");
  ASSERT_NE(zip, nullptr);
  ASSERT_EQ(zip_count(zip), 3);
  // The second "screen.scr" is index 2, so lookup must return the last member of a name rather
  // than the first.
  EXPECT_EQ(zip_find(zip, "screen.scr"), 2);
  EXPECT_EQ(zip_find(zip, "SCREEN.SCR"), -1) << "exact, case-sensitive";
  EXPECT_EQ(zip_member_bytes(zip, 0), "old");
  EXPECT_EQ(zip_member_bytes(zip, 1), "inlay");
  zip_close(zip);
  // The combined path resolves to that same newest member.
  EXPECT_EQ(unzipped(archive + "/screen.scr"), "newer");

  // An archive made by another tool keeps its members when the cache appends to it.
  std::string copied = path("JBA11MSK.tap.zip");
  // A ZIP made by another tool is copied in, so the append is tested against headers this writer
  // did not produce.
  write_bytes(copied, file_bytes(media("containers/JBA11MSK.tap.zip")));
  ASSERT_TRUE(zipme((copied + "/JBA11MSK.scr").c_str(), text_block(6912).data(), 6912));
  EXPECT_EQ(unzipped(copied + "/JBA11MSK.tap"), file_bytes(media("tape/tap/JBA11MSK.tap")));
  EXPECT_EQ(unzipped(copied + "/JBA11MSK.scr"), text_block(6912));

  // Members can be read back before the appended archive is closed.
  zip = zip_open(copied.c_str(), "a");
  ASSERT_NE(zip, nullptr);
  // The archive was opened in append mode, and the new member must be countable and readable
  // before `zip_close`.
  ASSERT_TRUE(zip_append_mem(zip, "more.txt", "", "abc", 3, 9));
  EXPECT_EQ(zip_count(zip), 3);
  EXPECT_EQ(zip_member_bytes(zip, zip_find(zip, "more.txt")), "abc");
  EXPECT_EQ(zip_member_bytes(zip, 0), file_bytes(media("tape/tap/JBA11MSK.tap")));
  EXPECT_TRUE(zip_close(zip));
}

TEST_F(archive_test, ZipFailedAppendNeverTouchesTheArchive) {
  std::string archive = path("keep.zip");
  ASSERT_TRUE(zipme((archive + "/first.tap").c_str(), "data", 4));
  std::string before = file_bytes(archive);

  zip_handle* zip = zip_open(archive.c_str(), "a");
  ASSERT_NE(zip, nullptr);
  std::string long_name(30000, 'x');
  // A 30000-byte name, an empty name and an oversized length must each be refused with the archive
  // left byte for byte as before.
  EXPECT_FALSE(zip_append_mem(zip, long_name.c_str(), "", "x", 1, 9)) << "name too long to read back";
  EXPECT_FALSE(zip_append_mem(zip, "", "", "x", 1, 9)) << "empty name";
  // The buffer holds one byte, so the declared size alone must cause the refusal.
  EXPECT_FALSE(zip_append_mem(zip, "big.bin", "", "x", archive_max_size + 1, 9)) << "over the limit";
  EXPECT_TRUE(zip_close(zip));
  EXPECT_EQ(file_bytes(archive), before);

  // A damaged archive is neither appended to nor replaced.
  std::string damaged = before.substr(0, before.size() - 3);
  // Dropping 3 bytes damages the end record, so the archive cannot be parsed for appending.
  write_bytes(archive, damaged);
  EXPECT_FALSE(zipme((archive + "/second.tap").c_str(), "more", 4));
  EXPECT_EQ(file_bytes(archive), damaged);

  // Opening for writing and appending nothing leaves no file behind.
  std::string unused = path("unused.zip");
  // Opening for writing without appending anything must not leave an empty archive on disk.
  ASSERT_NE(zip = zip_open(unused.c_str(), "w"), nullptr);
  EXPECT_TRUE(zip_close(zip));
  EXPECT_FALSE(std::filesystem::exists(unused));
  EXPECT_EQ(zip_open(path("missing/folder.zip").c_str(), "w"), nullptr);
  EXPECT_EQ(zip_open(path("missing.zip").c_str(), "r"), nullptr);
  // "x" is not a mode the opener accepts.
  EXPECT_EQ(zip_open(archive.c_str(), "x"), nullptr);
}

TEST_F(archive_test, ZipReadsDataDescriptorsStoredAndDeflatedAndAppendsAfterThem) {
  std::string deflated = text_block(20000), stored = noise_block(3000);
  // Member b is stored with a descriptor, so its length is known only from the central directory;
  // a reader cannot find the end of the data from the local header.
  std::string bytes = fixture_zip({{"a.tzx", deflated, 8, true},
                                   {"b.bin", stored, 0, true},
                                   {"c.tap", "plain", 0, false},
                                   {"empty", "", 8, false}});
  zip_handle* zip = zip_open_mem(bytes.data(), int(bytes.size()));
  ASSERT_NE(zip, nullptr);
  ASSERT_EQ(zip_count(zip), 4);
  EXPECT_EQ(zip_member_bytes(zip, 0), deflated);
  EXPECT_EQ(zip_member_bytes(zip, 1), stored);
  EXPECT_EQ(zip_member_bytes(zip, 2), "plain");
  EXPECT_EQ(zip_member_bytes(zip, 3), "");
  zip_close(zip);

  std::string archive = path("descriptors.zip");
  write_bytes(archive, bytes);
  // Appending must place the new member after the descriptor bytes, not over them.
  ASSERT_TRUE(zipme((archive + "/d.txt").c_str(), "new", 3));
  ASSERT_NE(zip = zip_open(archive.c_str(), "r"), nullptr);
  ASSERT_EQ(zip_count(zip), 5);
  EXPECT_EQ(zip_member_bytes(zip, 0), deflated);
  EXPECT_EQ(zip_member_bytes(zip, 1), stored);
  EXPECT_EQ(zip_member_bytes(zip, 4), "new");
  zip_close(zip);
}

TEST_F(archive_test, ZipDamagedMembersFailAloneAndDamagedDirectoriesFailTheOpen) {
  std::string good = fixture_zip({{"one.tap", text_block(4000), 8, false},
                                  {"two.tap", "second member", 0, false}});
  // The directory offset is read from byte 16 of the end record, as in `central_entries`.
  size_t directory = get32(good, good.size() - 22 + 16);
  size_t end = good.size() - 22;
  // Two 30-byte local headers with 7-byte names, plus member 0's deflated length, give the offset
  // of member 1's stored bytes.
  size_t second_data = 30 + 7 + zlib_raw_deflate(text_block(4000)).size() + 30 + 7;

  // Each fault damages member 0 unless it names member 1; -1: the open itself must fail.
  struct { const char* fault; size_t at; std::string bytes; int damaged; } cases[] = {
      {"deflate data", 40, "\xFF\xFF\xFF\xFF", 0},
      {"stored data (CRC)", second_data, "X", 1},
      {"method 14", directory + 10, std::string("\x0E\x00", 2), 0},
      {"encrypted", directory + 8, std::string("\x01\x00", 2), 0},
      {"size over the limit", directory + 24, "\xFF\xFF\xFF\x7F", 0},
      {"data past the end", directory + 20, "\xFF\xFF\x00\x00", 0},
      {"ZIP64 end record", end + 16, "\xFF\xFF\xFF\xFF", -1},
      {"second disk", end + 4, std::string("\x01\x00", 2), -1},
      {"entry counts differ", end + 8, std::string("\x01\x00", 2), -1},
      {"central signature", directory, "PK\x01\x01", -1},
      {"local header offset", directory + 42, std::string("\x05\x00\x00\x00", 4), -1},
      {"entry count too high", end + 8, std::string("\x09\x00\x09\x00", 4), -1},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.fault);
    std::string bytes = good;
    // Each case overwrites bytes in place, so offsets keep their meaning; for example, offset 40
    // is 3 bytes into member 0's deflate stream, after its 30-byte header and 7-byte name.
    bytes.replace(c.at, c.bytes.size(), c.bytes);
    zip_handle* zip = zip_open_mem(bytes.data(), int(bytes.size()));
    // Damage to the end record or directory layout must fail the open; member-level damage must
    // still open.
    ASSERT_EQ(zip != nullptr, c.damaged >= 0);
    if (!zip) continue;
    EXPECT_EQ(zip_extract(zip, c.damaged), nullptr);
    // `1 - damaged` picks the other member: 1 when member 0 is damaged, 0 when member 1 is.
    EXPECT_NE(zip_member_bytes(zip, 1 - c.damaged), "(null)") << "the other member still reads";
    zip_close(zip);
  }
}

TEST_F(archive_test, ZipCutAnywhereIsRefusedOrReadsOnlyIntactMembers) {
  std::string data = text_block(3000);
  std::string good = fixture_zip({{"a.tap", data, 8, false}, {"b.tap", data, 0, true}});
  // Every prefix, from empty up to one byte short, is tried.
  for (size_t length = 0; length < good.size(); length++) {
    std::string cut = good.substr(0, length);  // its own allocation: overreads are caught
    zip_handle* zip = zip_open_mem(cut.data(), int(cut.size()));
    for (int i = 0; i < zip_count(zip); i++) {
      char* member = zip_extract(zip, i);
      if (member) {
        // Any member that does extract from a cut archive must be complete.
        EXPECT_EQ(owned(member, zip_size(zip, i)), data) << "cut at " << length;
      }
    }
    zip_close(zip);
  }
  EXPECT_EQ(zip_open_mem(good.data(), 22), nullptr) << "22 bytes cannot hold an archive";
}

TEST_F(archive_test, ZipSampleArchivesExtractWithMatchingContents) {
  struct { const char* archive; const char* member; const char* original; } cases[] = {
      {"JBA11MSK.tap.zip", "JBA11MSK.tap", "tape/tap/JBA11MSK.tap"},
      {"mixed_tzx_z80_txt.zip", "crashcars.tzx", "tape/tzx/crashcars.tzx"},
      {"mixed_tzx_z80_txt.zip", "p48k.z80", "snapshots/z80/p48k.z80"},
      {"int_skip.trd.zip", "int_skip.trd", "synthetic/disk/int_skip.trd"},
      {"testdsk.dsk.zip", "testdsk.dsk", "disk/plus3/testdsk.dsk"},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.archive);
    // Each sample member must match the loose copy of the same file byte for byte.
    zip_handle* zip = zip_open(media((std::string("containers/") + c.archive).c_str()).c_str(), "r");
    ASSERT_NE(zip, nullptr);
    int index = zip_find(zip, c.member);
    ASSERT_GE(index, 0);
    EXPECT_EQ(zip_member_bytes(zip, index), file_bytes(media(c.original)));
    zip_close(zip);
  }
  zip_handle* zip = zip_open(media("containers/mixed_tzx_z80_txt.zip").c_str(), "r");
  ASSERT_NE(zip, nullptr);
  ASSERT_EQ(zip_count(zip), 3);
  EXPECT_STREQ(zip_name(zip, 0), "readme.txt");
  // Member 0 of the mixed archive is an empty deflated file, which must give an empty string
  // rather than null.
  EXPECT_EQ(zip_member_bytes(zip, 0), "") << "an empty deflated member";
  zip_close(zip);
}

TEST_F(archive_test, CombinedPathsPickTheMemberByNameOrLastPatternMatch) {
  std::string archive = path("x.zip");
  zip_handle* zip = zip_open(archive.c_str(), "w");
  ASSERT_NE(zip, nullptr);
  for (const char* name : {"one.tzx", "two.TZX", "notes.txt", "dir/three.tzx", "readme"})
    ASSERT_TRUE(zip_append_mem(zip, name, "", name, int(strlen(name)), 9));
  ASSERT_TRUE(zip_close(zip));

  // Patterns pick the last match in archive order: "*.tzx" matches one.tzx and dir/three.tzx and
  // yields the later one, and matching is case-sensitive, so two.TZX is not matched.
  struct { const char* member; const char* expected; } cases[] = {
      {"*.tzx", "dir/three.tzx"},
      {"*.txt", "notes.txt"},
      {"two*", "two.TZX"},
      {"*", "readme"},
      {"one.tzx", "one.tzx"},
      {"ONE.TZX", nullptr},
      {"*.pzx", nullptr},
      {"", nullptr},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.member);
    int size = -1;
    char* data = unzip((archive + "/" + c.member).c_str(), &size);
    if (!c.expected) {
      EXPECT_EQ(data, nullptr);
      // A failed lookup must also zero the size.
      EXPECT_EQ(size, 0);
      continue;
    }
    EXPECT_EQ(owned(data, size_t(size)), c.expected);
  }
  // No initial value is needed, since only the null return is checked.
  int size;
  EXPECT_EQ(unzip(archive.c_str(), &size), nullptr) << "no member part";
  EXPECT_EQ(unzip(path("none.zip/a.tap").c_str(), &size), nullptr);
  EXPECT_FALSE(zipme(path("nozip/a.tap").c_str(), "x", 1));
  EXPECT_FALSE(zipme(nullptr, "x", 1));

  // The first ".zip/" separates the archive, even in a folder that looks like one.
  std::filesystem::create_directories(path("games.zip.d"));
  // "games.zip.d" has ".zip" followed by "." rather than "/", so the split falls at "inner.zip/".
  ASSERT_TRUE(zipme(path("games.zip.d/inner.zip/a.tap").c_str(), "tape", 4));
  EXPECT_EQ(unzipped(path("games.zip.d/inner.zip/a.tap")), "tape");
}

// ---- gzip and deflate ----

std::string gzip_member(const std::string& data, uint8_t flags, const std::string& optional) {
  // The gzip magic, then method 8 (deflate).
  std::string out = "\x1F\x8B\x08";
  out += char(flags);
  // Zero modification time, zero extra flags and OS byte 3, completing the 10-byte header.
  out += std::string("\x00\x00\x00\x00\x00\x03", 6);
  // Optional fields are inserted verbatim, so callers must supply them in gzip order: extra, name,
  // comment, then header CRC.
  out += optional + zlib_raw_deflate(data);
  // The trailer is the CRC-32 and the unpacked length modulo 2^32, both little-endian.
  put32(out, crc_of(data));
  put32(out, uint32_t(data.size()));
  return out;
}

std::string gunzipped(const std::string& bytes) {
  int size = -1;
  char* data = gunzip(bytes.data(), int(bytes.size()), &size);
  // Any failure must also report a zero size.
  if (!data) {
    EXPECT_EQ(size, 0);
  }
  return data ? owned(data, size_t(size)) : "(null)";
}

TEST(gzip, HeaderFlagsMembersAndSamplesInflate) {
  std::string data = text_block(10000);
  struct { const char* layout; uint8_t flags; std::string optional; } cases[] = {
      {"plain", 0, ""},
      {"FEXTRA of 6 bytes", 4, std::string("\x06\x00" "AB\x02\x00xy", 8)},
      {"FNAME and FCOMMENT", 8 | 16, std::string("game.tap\0a comment\0", 19)},
      {"FHCRC", 2, "\x12\x34"},
      {"all", 2 | 4 | 8 | 16, std::string("\x01\x00" "Z" "name\0" "text\0" "\x00\x00", 15)},
  };
  // The FHCRC bytes are arbitrary, so these cases expect the header CRC to be skipped rather than
  // checked.
  for (auto& c : cases) EXPECT_EQ(gunzipped(gzip_member(data, c.flags, c.optional)), data) << c.layout;

  std::string second = noise_block(777);
  // Three concatenated members (the last one empty) must inflate to the concatenation of their
  // data.
  std::string joined = gzip_member(data, 8, std::string("a\0", 2)) + gzip_member(second, 0, "") +
                       gzip_member("", 0, "");
  EXPECT_EQ(gunzipped(joined), data + second) << "every member, in order";
  EXPECT_EQ(gunzipped(joined + std::string(512, '\0')), data + second) << "padding ignored";

  EXPECT_EQ(gunzipped(file_bytes(media("containers/explodingplanets.tzx.gz"))),
            file_bytes(media("tape/tzx/explodingplanets.tzx")));
  EXPECT_EQ(gunzipped(file_bytes(media("containers/tzxtest_reference.tap.gz"))),
            file_bytes(media("synthetic/tape/tzxtest_reference.tap")));
}

TEST(gzip, DamagedOrCutStreamsAreRefused) {
  std::string data = text_block(5000);
  std::string good = gzip_member(data, 8, std::string("x.tap\0", 6));
  // Offsets are counted from the end: 8 hits the CRC, 4 the length, and 20 lands inside the
  // deflate data.
  struct { const char* fault; size_t from_end; std::string bytes; } cases[] = {
      {"CRC", 8, std::string("\0\0\0\0", 4)},
      {"length", 4, std::string("\x01\0\0\0", 4)},
      {"length over the limit", 4, "\xFF\xFF\xFF\xFF"},
      {"deflate data", 20, "\xFF\xFF\xFF"},
  };
  for (auto& c : cases) {
    std::string bytes = good;
    bytes.replace(bytes.size() - c.from_end, c.bytes.size(), c.bytes);
    EXPECT_EQ(gunzipped(bytes), "(null)") << c.fault;
  }
  // Every prefix, including one that ends just before the trailer, must be refused.
  for (size_t length = 0; length < good.size(); length++)
    EXPECT_EQ(gunzipped(good.substr(0, length)), "(null)") << "cut at " << length;
  // A complete first member followed by only 30 bytes of a second must fail as a whole rather than
  // return the first.
  EXPECT_EQ(gunzipped(good + gzip_member(data, 0, "").substr(0, 30)), "(null)")
      << "a second member cut short";
  EXPECT_EQ(gunzipped("\x1F\x8B\x07" + good.substr(3)), "(null)") << "method other than deflate";
  // Fifteen 0x1F bytes fail the second magic byte.
  EXPECT_EQ(gunzipped(std::string(15, '\x1F')), "(null)");
  EXPECT_EQ(gunzip(nullptr, 10, nullptr), nullptr);

  // Members that together inflate to more than the limit are refused, not allocated.
  std::string mebibyte = gzip_member(text_block(1 << 20), 0, "");
  std::string bomb;
  // One more mebibyte member than the limit spans in whole MiB, so the total inflated size exceeds
  // archive_max_size.
  for (int i = 0; i <= archive_max_size >> 20; i++) bomb += mebibyte;
  EXPECT_EQ(gunzip(bomb.data(), int(bomb.size()), nullptr), nullptr);
}

TEST(deflate, EveryLevelRoundTripsWithinTheBound) {
  std::string text = text_block(100000), noise = noise_block(50000);
  for (const std::string* data : {&text, &noise}) {
    for (int level = -1; level <= 11; level++) {
      SCOPED_TRACE(level);
      // The buffer is sized by `deflate_bounds`, so every level must fit even when storing noise.
      std::vector<char> packed(size_t(deflate_bounds(int(data->size()))));
      int n = deflate_encode(data->data(), int(data->size()), packed.data(), int(packed.size()), level);
      ASSERT_GT(n, 0);
      // Levels -1 and 0 both store, and stored blocks add framing, so the output is longer than
      // the input.
      if (level <= 0) {
        EXPECT_GT(n, int(data->size())) << "level 0 stores";
      }
      if (level >= 1 && data == &text) {
        EXPECT_LT(n, int(data->size()) / 10);
      }
      std::vector<char> out(data->size());
      ASSERT_EQ(deflate_decode(packed.data(), n, out.data(), int(out.size())), int(data->size()));
      EXPECT_EQ(std::string(out.data(), out.size()), *data);
      // One byte short of room must fail with 0, not a partial write.
      EXPECT_EQ(deflate_decode(packed.data(), n, out.data(), int(out.size()) - 1), 0) << "no room";
      EXPECT_EQ(deflate_decode(packed.data(), n - 1, out.data(), int(out.size())), 0) << "cut";
    }
  }
  std::vector<char> tiny(4);
  // A 4-byte output buffer cannot hold any stream, so encoding reports 0.
  EXPECT_EQ(deflate_encode(text.data(), int(text.size()), tiny.data(), int(tiny.size()), 9), 0);
  EXPECT_EQ(deflate_bounds(0), 133);
  // Traced: 1000 * 110 / 100 = 1100, plus 128 gives 1228.
  EXPECT_EQ(deflate_bounds(1000), 1228);        // n * 110 / 100 + 128
  EXPECT_EQ(deflate_bounds(10000000), 11000128);
}

// ---- RAR ----

using rar_builder::rar4_stored;

TEST(rar, Rar5SampleListsAndExtractsItsFiles) {
  std::string bytes = file_bytes(media("containers/tzx_and_tap.rar"));
  rar_handle* from_path = rar_open(media("containers/tzx_and_tap.rar").c_str(), "r");
  rar_handle* from_memory = rar_open_mem(bytes.data(), int(bytes.size()));
  // Both handles stay open together, so a path handle and a memory handle must not share reader
  // state.
  for (rar_handle* rar : {from_path, from_memory}) {  // both open at once
    ASSERT_NE(rar, nullptr);
    ASSERT_EQ(rar_count(rar), 2);
    for (int i = 0; i < 2; i++) {
      std::string name = rar_name(rar, i);
      // Member order is not assumed, so the original is chosen by name.
      std::string original = name == "tzx_id10_standard.tzx" ? "synthetic/tape/tzx_id10_standard.tzx"
                                                               : "tape/tap/artillero-nuevo.tap";
      EXPECT_TRUE(name == "tzx_id10_standard.tzx" || name == "artillero-nuevo.tap") << name;
      EXPECT_EQ(rar_size(rar, i), file_bytes(media(original.c_str())).size());
      EXPECT_EQ(rar_member_bytes(rar, i), file_bytes(media(original.c_str()))) << name;
    }
    EXPECT_EQ(rar_name(rar, 2), nullptr);
    EXPECT_EQ(rar_extract(rar, -1), nullptr);
  }
  rar_close(from_path);
  rar_close(from_memory);
  // RAR archives open only for reading; the "w" mode is refused.
  EXPECT_EQ(rar_open(media("containers/tzx_and_tap.rar").c_str(), "w"), nullptr);
  EXPECT_EQ(rar_open(media("containers/JBA11MSK.tap.zip").c_str(), "r"), nullptr) << "not RAR";
}

TEST(rar, Rar4FilesExtractAndBadDataFailsItsCrc) {
  std::string tape = text_block(3000);
  // The second name is valid UTF-8 up to "é" and then has a 0xFF byte.
  std::string bytes = rar4_stored({{"game.tap", tape}, {"caf\xC3\xA9\xFFx.txt", "note"}});
  rar_handle* rar = rar_open_mem(bytes.data(), int(bytes.size()));
  ASSERT_NE(rar, nullptr);
  ASSERT_EQ(rar_count(rar), 2);
  EXPECT_STREQ(rar_name(rar, 0), "game.tap");
  EXPECT_STREQ(rar_name(rar, 1), "caf\xC3\xA9") << "cut at the first byte that is not UTF-8";
  EXPECT_EQ(rar_member_bytes(rar, 0), tape);
  EXPECT_EQ(rar_member_bytes(rar, 1), "note");
  rar_close(rar);

  std::string damaged = bytes;
  // The text is stored, so its bytes appear verbatim; flipping one bit there must be caught by
  // member 0's CRC while member 1 is untouched.
  damaged[bytes.find("10 PRINT") + 3] ^= 1;
  ASSERT_NE(rar = rar_open_mem(damaged.data(), int(damaged.size())), nullptr);
  EXPECT_EQ(rar_extract(rar, 0), nullptr) << "CRC mismatch";
  EXPECT_EQ(rar_member_bytes(rar, 1), "note");
  rar_close(rar);

  // Prefixes in steps of 7 bytes; any member that extracts from a cut archive must be whole.
  for (size_t length = 0; length < bytes.size(); length += 7) {
    std::string cut = bytes.substr(0, length);
    rar = rar_open_mem(cut.data(), int(cut.size()));
    for (int i = 0; i < rar_count(rar); i++) {
      char* data = rar_extract(rar, i);
      if (data) {
        EXPECT_EQ(owned(data, size_t(rar_size(rar, i))), i ? "note" : tape);
      }
    }
    rar_close(rar);
  }
}

// The handle keeps its reader between extractions; taking files out of order or twice must
// still give each file's own bytes.
TEST(rar, FilesExtractInAnyOrder) {
  std::string bytes = rar4_stored({{"a.tap", "first"}, {"b.tap", "second"}, {"c.tap", "third"}});
  rar_handle* rar = rar_open_mem(bytes.data(), int(bytes.size()));
  ASSERT_NE(rar, nullptr);
  const char* expected[] = {"first", "second", "third"};
  // Backward, repeated and wrapped orders make sure the reader repositions for each file.
  for (int index : {2, 0, 1, 1, 2, 0})
    EXPECT_EQ(rar_member_bytes(rar, index), expected[index]) << index;
  rar_close(rar);
}

// ---- folders ----

TEST_F(archive_test, FolderListingSkipsHiddenFoldersButKeepsHiddenFiles) {
  namespace fs = std::filesystem;
  fs::create_directories(path("games/sub/deeper"));
  fs::create_directories(path("games/.hidden"));
  write_bytes(path("games/a.tap"), "12345");
  write_bytes(path("games/.secret.tap"), "1");
  write_bytes(path("games/sub/b.tzx"), "12");
  write_bytes(path("games/sub/deeper/c.z80"), "123");
  write_bytes(path("games/.hidden/d.tap"), "1234");
  // The link is listed as a folder, but its contents are not, so the walk does not follow it.
  fs::create_directory_symlink("..", path("games/sub/loop"));  // points back up the tree

  // The lambda closes the handle after reading it, so each `dir_open` result is consumed exactly
  // once.
  auto listing = [](dir_handle* dir) {
    std::map<std::string, std::pair<int, uint64_t>> items;
    for (int i = 0; i < dir_count(dir); i++)
      items[dir_name(dir, i)] = {dir_file(dir, i), dir_size(dir, i)};
    dir_close(dir);
    return items;
  };
  std::string games = path("games");
  // The trailing "//" must not appear in the names, which come back as the folder path plus one
  // slash.
  auto all = listing(dir_open((games + "//").c_str(), "r"));
  std::map<std::string, std::pair<int, uint64_t>> expected = {
      {games + "/a.tap", {1, 5}},
      {games + "/.secret.tap", {1, 1}},
      {games + "/sub", {0, 0}},
      {games + "/sub/b.tzx", {1, 2}},
      {games + "/sub/deeper", {0, 0}},
      {games + "/sub/deeper/c.z80", {1, 3}},
      {games + "/sub/loop", {0, 0}},
  };
  EXPECT_EQ(all, expected);

  // An empty mode lists only the top level: a.tap, .secret.tap and sub.
  auto flat = listing(dir_open(games.c_str(), ""));
  EXPECT_EQ(flat.size(), 3u);
  EXPECT_TRUE(flat.count(games + "/sub"));

  std::string backslashed = games;
  std::replace(backslashed.begin(), backslashed.end(), '/', '\\');
  // Backslash separators with "R" must give the same forward-slash names as the "r" listing.
  EXPECT_EQ(listing(dir_open(backslashed.c_str(), "R")), expected);
  EXPECT_TRUE(listing(dir_open(path("nowhere").c_str(), "r")).empty());
  EXPECT_TRUE(listing(dir_open(nullptr, "r")).empty());
  // A null handle gives a null name.
  EXPECT_EQ(dir_name(nullptr, 0), nullptr);
}

}  // namespace
