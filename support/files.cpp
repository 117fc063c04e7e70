// Whole-file reading and writing, folder tests, path names and status side files.
#include "support/util.h"
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

// Read once while the process is still single-threaded: asking for the umask means setting it.
static const mode_t process_umask = [] {
  mode_t mask = umask(0);
  umask(mask);
  return mask;
}();

char* readfile(const char* path, int* length) {
  if (length) *length = 0;
  if (!path) return nullptr;
  int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return nullptr;
  struct stat st;
  if (fstat(fd, &st) != 0 || S_ISDIR(st.st_mode) || st.st_size >= INT_MAX) {
    close(fd);
    return nullptr;
  }
  // Special files report no size, so the buffer grows until the end of the data.
  size_t capacity = S_ISREG(st.st_mode) ? size_t(st.st_size) + 1 : 4096;
  size_t used = 0;
  char* buffer = (char*)malloc(capacity);
  while (buffer) {
    if (used + 1 == capacity) {
      char probe;
      ssize_t n = read(fd, &probe, 1);
      if (n < 0 && errno == EINTR) continue;
      if (n == 0) break;
      char* grown = n > 0 && capacity < size_t(INT_MAX) ? (char*)realloc(buffer, capacity * 2) : nullptr;
      if (!grown) {
        free(buffer);
        buffer = nullptr;
        break;
      }
      buffer = grown;
      capacity *= 2;
      buffer[used++] = probe;
      continue;
    }
    ssize_t n = read(fd, buffer + used, capacity - 1 - used);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      free(buffer);
      buffer = nullptr;
      break;
    }
    if (n == 0) break;
    used += size_t(n);
  }
  close(fd);
  if (!buffer || used >= size_t(INT_MAX)) {
    free(buffer);
    return nullptr;
  }
  buffer[used] = 0;
  if (length) *length = int(used);
  return buffer;
}

static bool write_all(int fd, const void* data, int length) {
  const char* p = (const char*)data;
  while (length > 0) {
    ssize_t n = write(fd, p, size_t(length));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    p += n;
    length -= int(n);
  }
  return true;
}

static int write_in_place(const char* path, const void* data, int length) {
  int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return 0;
  bool ok = write_all(fd, data, length);
  return close(fd) == 0 && ok;
}

// A regular file is replaced through a temporary file beside it and a rename,
// so a failed write (full disk, crash) leaves the previous contents intact. Where no
// temporary file can be made, the write fails rather than truncate the file in place.
// The new file keeps the old one's permissions, or gets `mode` less the process mask.
static int replace_file(const char* path, const void* data, int length, mode_t mode) {
  if (!path || !*path || length < 0 || (length > 0 && !data)) return 0;
  struct stat st;
  bool exists = stat(path, &st) == 0;
  if (exists && !S_ISREG(st.st_mode)) return write_in_place(path, data, length);  // devices, pipes
  std::string target = path;
  if (exists) {
    char* resolved = realpath(path, nullptr);  // replace the file a symbolic link points to, not the link
    if (resolved) target = resolved;
    free(resolved);
  }
  std::string temp = target + ".XXXXXX";
  int fd = mkostemp(temp.data(), O_CLOEXEC);
  if (fd < 0) return 0;
  mode = exists ? (st.st_mode & 07777) | (mode & 0111 & ~process_umask) : (mode & ~process_umask);
  bool ok = fchmod(fd, mode) == 0 && write_all(fd, data, length) && fsync(fd) == 0;
  ok = close(fd) == 0 && ok;
  if (ok && rename(temp.c_str(), target.c_str()) == 0) return 1;
  unlink(temp.c_str());
  return 0;
}

int writefile(const char* path, const void* data, int length) {
  return replace_file(path, data, length, 0666);
}

int writefile_executable(const char* path, const void* data, int length) {
  return replace_file(path, data, length, 0777);
}

int cwdexe() {
  char path[PATH_MAX];
  ssize_t n = readlink("/proc/self/exe", path, sizeof(path) - 1);
  if (n <= 0) return 0;
  path[n] = 0;
  char* slash = strrchr(path, '/');
  if (!slash) return 0;
  if (slash == path) slash[1] = 0;  // the executable sits in the root folder
  else *slash = 0;
  return chdir(path) == 0;
}

int is_folder(const char* path) {
  struct stat st;
  return path && stat(path, &st) == 0 && S_ISDIR(st.st_mode);
}

const char* basename__linux__(const char* path) {
  if (!path) return nullptr;
  const char* slash = strrchr(path, '/');
  const char* backslash = strrchr(path, '\\');
  const char* last = slash > backslash ? slash : backslash;
  return last ? last + 1 : path;
}

// Built without a va buffer: a cut name could point at the game file itself.
static std::string side_file(const char* path) {
  return std::string(path) + ".db";
}

void db_set(const char* path, int value) {
  if (!path) return;
  char text[16];
  int length = snprintf(text, sizeof(text), "%d", value);
  writefile(side_file(path).c_str(), text, length);
}

int db_get(const char* path) {
  if (!path) return 0;
  char* text = readfile(side_file(path).c_str(), nullptr);
  if (!text) return 0;
  long value = strtol(text, nullptr, 10);
  free(text);
  return value < INT_MIN || value > INT_MAX ? 0 : int(value);
}
