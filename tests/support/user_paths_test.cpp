#include "support/user_paths.h"
#include <gtest/gtest.h>
#include <climits>
#include <string>
#include <unistd.h>

static std::string test_folder() {
  char path[PATH_MAX];
  ssize_t n = readlink("/proc/self/exe", path, sizeof(path) - 1);
  std::string exe(path, n > 0 ? size_t(n) : 0);
  return exe.substr(0, exe.rfind('/'));
}

// The tests run from the build folder, where a program keeps its files beside itself.
TEST(user_paths, a_program_in_its_build_folder_keeps_its_files_beside_itself) {
  ASSERT_EQ(user_files_beside_executable(), 1);
  const std::string folder = test_folder();
  EXPECT_EQ(user_path(user_state, "Orvantic.sav"), folder + "/Orvantic.sav");
  EXPECT_EQ(user_path(user_config, "Orvantic.ini"), folder + "/.Orvantic/Orvantic.ini");
  EXPECT_EQ(user_path(user_pictures, "game-0001.png"), folder + "/game-0001.png");
  EXPECT_EQ(user_path(user_cache, "H/Head[1].zip"), folder + "/.Orvantic/H/Head[1].zip");
  EXPECT_EQ(access((folder + "/.Orvantic/H").c_str(), W_OK), 0) << "the folders leading to the file are made";
}

// Names may come from catalogue titles: none may leave the program's folders.
TEST(user_paths, names_that_leave_the_folder_are_refused) {
  for (const char* name : {"", "/etc/passwd", "..", "../x", "a/../../x", "a/.."})
    EXPECT_EQ(user_path(user_cache, name), "") << name;
  for (const char* name : {"a..b", "..a", ".hidden"})
    EXPECT_NE(user_path(user_cache, name), "") << name;
}
