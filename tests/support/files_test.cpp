/*
 * Tests the file helpers in a scratch folder: readfile's buffer and length, writefile replacing a
 * file through a temporary name beside it, is_folder, cwdexe, basename__linux__, and the .db side
 * files that db_set and db_get keep next to a game. contents and put use plain streams, so each
 * helper is checked against bytes read or written without going through it.
 */
#include "support/util.h"
#include "tests/support/support_fixture.h"
#include <cstring>
#include <fstream>
#include <sys/stat.h>
#include <unistd.h>

using files = scratch_folder;

static std::string contents(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

static void put(const std::string& path, const std::string& data) {
  std::ofstream(path, std::ios::binary) << data;
}

TEST_F(files, readfile_returns_bytes_with_terminating_zero) {
  std::string data("ab\0cd", 5);
  put(path("bin"), data);
  int length = -1;
  char* buffer = readfile(path("bin").c_str(), &length);
  ASSERT_NE(buffer, nullptr);
  EXPECT_EQ(length, 5);
  EXPECT_EQ(std::string(buffer, 5), data);
  // The buffer has one byte more than the file, a zero, so the contents can be used as a C string;
  // the zero at index 2 shows that the size comes from the length, not from strlen.
  EXPECT_EQ(buffer[5], 0);
  free(buffer);
}

TEST_F(files, readfile_of_empty_file_is_a_lone_zero_byte) {
  put(path("empty"), "");
  int length = -1;
  char* buffer = readfile(path("empty").c_str(), &length);
  ASSERT_NE(buffer, nullptr);
  EXPECT_EQ(length, 0);
  EXPECT_EQ(buffer[0], 0);
  free(buffer);
}

TEST_F(files, readfile_refuses_missing_files_and_folders) {
  int length = 7;
  EXPECT_EQ(readfile(path("missing").c_str(), &length), nullptr);
  // On failure the length is set to 0, overwriting the 7 placed there; a null path with a null
  // length also just returns null.
  EXPECT_EQ(length, 0);
  EXPECT_EQ(readfile(dir.c_str(), &length), nullptr);
  EXPECT_EQ(readfile(nullptr, nullptr), nullptr);
}

TEST_F(files, readfile_reads_files_that_report_no_size) {
  // procfs files report size 0 but have contents: the buffer must grow.
  int length = 0;
  char* buffer = readfile("/proc/self/maps", &length);
  ASSERT_NE(buffer, nullptr);
  EXPECT_GT(length, 0);
  // The maps text holds no zero bytes, so strlen matching the length shows that the terminator
  // sits right after the last byte read.
  EXPECT_EQ(int(strlen(buffer)), length);
  free(buffer);
}

TEST_F(files, writefile_creates_and_replaces_without_leftovers) {
  std::string target = path("state.sav");
  ASSERT_EQ(writefile(target.c_str(), "first version", 13), 1);
  ASSERT_EQ(writefile(target.c_str(), "v2", 2), 1);
  EXPECT_EQ(contents(target), "v2");
  // A zero-length write succeeds and leaves the file empty.
  ASSERT_EQ(writefile(target.c_str(), "", 0), 1);
  EXPECT_EQ(contents(target), "");
  int entries = 0;
  // After three writes only the target should remain in the scratch folder.
  for (auto& entry : std::filesystem::directory_iterator(dir)) entries++, (void)entry;
  EXPECT_EQ(entries, 1) << "temporary file left behind";
}

TEST_F(files, writefile_keeps_mode_and_writes_through_symbolic_links) {
  std::string target = path("settings.ini");
  std::string link = path("link.ini");
  put(target, "old");
  chmod(target.c_str(), 0640);
  ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0);
  // Writing through the link replaces the file it points to; the link stays a link, and the file
  // keeps its 0640 mode.
  ASSERT_EQ(writefile(link.c_str(), "new", 3), 1);
  EXPECT_EQ(contents(target), "new");
  EXPECT_TRUE(std::filesystem::is_symlink(link));
  struct stat st;
  ASSERT_EQ(stat(target.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
}

// A name so long that the temporary name beside it cannot exist: the write must fail and
// leave the old contents, never truncate the file to write it in place.
TEST_F(files, writefile_without_a_temporary_file_fails_and_keeps_the_file) {
  const std::string target = path(std::string(250, 'n').c_str());
  // The write fails before the file even exists, because the temporary name cannot be made; fopen
  // then creates the target directly.
  ASSERT_EQ(writefile(target.c_str(), "old", 3), 0) << "the temporary name is too long too";
  FILE* file = fopen(target.c_str(), "w");
  ASSERT_NE(file, nullptr);
  fputs("old", file);
  fclose(file);
  EXPECT_EQ(writefile(target.c_str(), "new contents", 12), 0);
  int length = 0;
  char* kept = readfile(target.c_str(), &length);
  ASSERT_NE(kept, nullptr);
  // "old" survives, so writefile did not fall back to opening the target itself for writing.
  EXPECT_EQ(std::string(kept, length), "old");
  free(kept);
}

TEST_F(files, writefile_reports_failure_and_writes_to_devices_in_place) {
  EXPECT_EQ(writefile(path("no/such/folder/file").c_str(), "x", 1), 0);
  // A negative length is refused before any file is created.
  EXPECT_EQ(writefile(path("negative").c_str(), "x", -1), 0);
  EXPECT_FALSE(std::filesystem::exists(path("negative")));
  // /dev/null is written in place and is still a character device afterwards, not replaced by a
  // regular file.
  EXPECT_EQ(writefile("/dev/null", "x", 1), 1);
  EXPECT_TRUE(std::filesystem::is_character_file("/dev/null"));
}

TEST_F(files, is_folder_tells_folders_from_files) {
  put(path("file"), "x");
  EXPECT_EQ(is_folder(dir.c_str()), 1);
  EXPECT_EQ(is_folder(path("file").c_str()), 0);
  EXPECT_EQ(is_folder(path("missing").c_str()), 0);
  EXPECT_EQ(is_folder(nullptr), 0);
}

TEST(files_cwdexe, moves_to_the_executable_folder) {
  char before[4096], after[4096], exe[4096];
  ASSERT_NE(getcwd(before, sizeof(before)), nullptr);
  // readlink writes no terminator, so one byte is kept free and a zero is stored at n.
  ssize_t n = readlink("/proc/self/exe", exe, sizeof(exe) - 1);
  ASSERT_GT(n, 0);
  exe[n] = 0;
  ASSERT_EQ(chdir("/"), 0);
  // Starting from /, cwdexe returns 1 and moves the working folder to the folder that holds the
  // executable.
  EXPECT_EQ(cwdexe(), 1);
  ASSERT_NE(getcwd(after, sizeof(after)), nullptr);
  EXPECT_EQ(std::string(after), std::filesystem::path(exe).parent_path().string());
  ASSERT_EQ(chdir(before), 0);
}

TEST(files_basename, takes_the_part_after_the_last_separator) {
  const struct {
    const char* path;
    const char* base;
  } cases[] = {
      {"dir\\sub/file.z80", "file.z80"},
      {"dir/sub\\file.tap", "file.tap"},
      {"name.tzx", "name.tzx"},
      {"folder/", ""},
      {"", ""},
  };
  for (auto& c : cases) EXPECT_STREQ(basename__linux__(c.path), c.base) << c.path;
}

TEST_F(files, status_side_files_round_trip) {
  std::string game = path("Manic Miner.tap");
  EXPECT_EQ(db_get(game.c_str()), 0);
  db_set(game.c_str(), 3);
  // The side file is the game path plus ".db" and holds the number as text.
  EXPECT_EQ(contents(game + ".db"), "3");
  EXPECT_EQ(db_get(game.c_str()), 3);
  db_set(game.c_str(), -12);
  EXPECT_EQ(db_get(game.c_str()), -12);
  put(game + ".db", "garbage");
  // Contents that are not a number read as 0, the same as a missing side file.
  EXPECT_EQ(db_get(game.c_str()), 0);
}

TEST_F(files, status_side_file_of_a_long_path_never_touches_the_game) {
  // A path exactly as long as a scratch buffer holds: cutting "<path>.db" to
  // that length would name the game itself.
  std::string folder = dir;
  while (folder.size() < 1300) folder += "/" + std::string(200, 'f');
  std::filesystem::create_directories(folder);
  // The number of g's makes the whole path va_size - 2 bytes long: the folder, one slash, the g's,
  // then the 4 bytes of ".tap".
  std::string deep = folder + "/" + std::string(va_size - 2 - folder.size() - 1 - 4, 'g') + ".tap";
  ASSERT_EQ(deep.size(), size_t(va_size - 2));
  put(deep, "game bytes");
  db_set(deep.c_str(), 1);
  // The game's bytes are untouched and the status reads back, so the side file got its own full
  // name.
  EXPECT_EQ(contents(deep), "game bytes");
  EXPECT_EQ(db_get(deep.c_str()), 1);
}
