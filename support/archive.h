// Archive access: ZIP archives (read and append), gzip and raw deflate, RAR archives
// and folder listings. Containers share one shape: open, count, name, size, extract, close.
// Every reader works on a bounded buffer and refuses what it cannot read whole and intact.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

// Largest member, gzip output or RAR file that is unpacked into memory (64 MiB): a bound on
// what a damaged or hostile archive can make us allocate, far above any Spectrum file.
constexpr int archive_max_size = 64 << 20;

// zip.cpp: ZIP archives. Opening reads the whole file; writes go to memory and reach the
// disk at zip_close through a temporary file renamed into place, so a failed write never
// damages the archive. Extraction checks the CRC-32 of every member.
struct zip_handle;
zip_handle* zip_open(const char* path, const char* mode); // "r" read, "w" new archive, "a" append
                                                   // (created when missing); null on failure
zip_handle* zip_open_mem(const void* data, int length); // an archive in memory, read only;
                                                   // the data must outlive the handle
int zip_count(zip_handle* zip);                    // members; 0 for an archive opened with "w"
const char* zip_name(zip_handle* zip, int index);  // null for a bad index
uint32_t zip_size(zip_handle* zip, int index);     // uncompressed size; 0 for a bad index
int zip_find(zip_handle* zip, const char* name);   // newest member of exactly that name, or -1
char* zip_extract(zip_handle* zip, int index);     // size + 1 bytes, the last one zero, or null;
                                                   // the caller frees it
int zip_extract_inplace(zip_handle* zip, int index, void* buffer, int capacity); // size, or 0
int zip_append_mem(zip_handle* zip, const char* name, const char* comment, const void* data,
                   int length, int level);         // level 0 stores, 1-10 deflate; 1/0
int zip_close(zip_handle* zip);                    // writes what was appended and frees the
                                                   // handle; 1 when all of it reached the disk

// zip.cpp: combined paths "folder/archive.zip/member", split after the first ".zip/"
char* unzip(const char* combined, int* size);      // a member with "*" is a pattern: last match
int zipme(const char* combined, const void* data, int length); // appends at level 9; 1/0

// deflate.cpp: raw deflate streams (no zlib or gzip wrapper)
int deflate_decode(const void* input, int input_length, void* output, int capacity);
                                                   // bytes; 0 unless the whole stream fits
int deflate_encode(const void* input, int length, void* output, int capacity, int level);
                                                   // level 0-10 (above acts as 10); bytes or 0
int deflate_bounds(int length);                    // output capacity that always suffices

// gzip.cpp: every member of a gzip stream, joined; bytes after the last member are ignored
char* gunzip(const void* data, int length, int* size); // size + 1 bytes, the last one zero,
                                                   // or null; the caller frees it
std::string gzip_named(const void* data, int length, const char* name); // the same stream whose
                                                   // first header stores `name`; empty if not gzip

// rar.cpp: RAR 4 and RAR 5 archives (files only, folders are left out); several may be open
struct rar_handle;
rar_handle* rar_open(const char* path, const char* mode); // mode "r"; null on failure
rar_handle* rar_open_mem(const void* data, int length);   // the data must outlive the handle
int rar_count(rar_handle* rar);
const char* rar_name(rar_handle* rar, int index);  // UTF-8 up to the first invalid byte;
                                                   // null when that leaves nothing
uint64_t rar_size(rar_handle* rar, int index);
char* rar_extract(rar_handle* rar, int index);     // size + 1 bytes, the last one zero, CRC
                                                   // checked; or null; the caller frees it
void rar_close(rar_handle* rar);

// folder.cpp: folder listings; mode "r" or "R" descends into subfolders, hidden ones excepted
struct dir_handle;
dir_handle* dir_open(const char* folder, const char* mode); // never null: an unreadable
                                                   // folder lists nothing
int dir_count(dir_handle* dir);
const char* dir_name(dir_handle* dir, int index);  // folder + "/" + name; null for a bad index
int dir_file(dir_handle* dir, int index);          // 1 for a file, 0 for a folder or a bad index
uint64_t dir_size(dir_handle* dir, int index);     // bytes of a file, 0 for a folder
void dir_close(dir_handle* dir);
