// Start-up helpers: whole-file I/O, scratch formatting, console colours,
// colour-space conversions and the way warnings reach the user.
#pragma once
#include <cstddef>
#include <cstdint>

// files.cpp
char* readfile(const char* path, int* length);     // whole file + a zero byte, or null; caller frees
int writefile(const char* path, const void* data, int length); // 1 when the file now holds exactly the data
int writefile_executable(const char* path, const void* data, int length); // the same, marked executable
int cwdexe();                                      // working directory := folder of the running executable
int is_folder(const char* path);                   // 1 when path is an existing directory

// strings.cpp
constexpr int va_buffers = 64;                     // rotating scratch buffers per thread
constexpr int va_size = 1536;                      // bytes per buffer; results hold at most va_size - 2 characters
char* va(const char* format, ...) __attribute__((format(printf, 1, 2)));
const char* strstri(const char* text, const char* pattern);   // case-insensitive strstr
const void* memmem2(const void* data, size_t size, const void* pattern, size_t pattern_size);

// startup.cpp: colours (H in degrees / 2, 0..179; S and V 0..255)
void rgb2hsv(uint8_t r, uint8_t g, uint8_t b, uint8_t* h, uint8_t* s, uint8_t* v);
void hsv2rgb(uint8_t h, uint8_t s, uint8_t v, uint8_t* r, uint8_t* g, uint8_t* b);

// startup.cpp: console; bytes 1..7 in the text select a bold ANSI colour
int cprintf(const char* text);                     // characters printed, colour bytes not counted
int cputs(const char* text);                       // cprintf of text and a line feed; 1 when printed

// startup.cpp: messages
extern int headless;                               // set by the entry point: no window, never block on the user
extern void (*alert_sink)(const char* title, const char* text); // the window's message box, set by the entry point
void alert_to_stderr(const char* title, const char* text);      // default sink
int alert(const char* title, const char* text);    // shows the message (stderr when headless); returns 1
[[noreturn]] void die(const char* text);           // fatal error: report and exit with status 255
