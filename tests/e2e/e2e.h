// Helpers for end-to-end tests: run the real program headless and read what it produced.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

// Runs the program with the given arguments (program name excluded); returns its exit status,
// or -1 when it could not be started or was killed. Standard error is kept in `err` when given.
int run_program(const std::vector<std::string>& args, std::string* err = nullptr);

// A fresh, empty temporary folder for one test's outputs.
std::string temp_folder();

std::vector<uint8_t> read_bytes(const std::string& path);

// The text of a 6912-byte screen dump, one string per character row (24 rows of 32
// characters), recognising the ROM character set in normal and inverse video; unknown
// cells read as '?'.
std::vector<std::string> screen_text(const std::vector<uint8_t>& scr);
// All rows joined with line feeds.
std::string screen_text_joined(const std::vector<uint8_t>& scr);
