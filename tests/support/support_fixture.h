// A scratch folder for tests that touch the file system, removed afterwards.
#pragma once
#include <gtest/gtest.h>
#include <cstdlib>
#include <filesystem>
#include <string>

struct scratch_folder : ::testing::Test {
  std::string dir;
  void SetUp() override {
    char name[] = "/tmp/orvantic-test-XXXXXX";
    ASSERT_NE(mkdtemp(name), nullptr);
    dir = name;
  }
  void TearDown() override { std::filesystem::remove_all(dir); }
  std::string path(const char* name) const { return dir + "/" + name; }
};
