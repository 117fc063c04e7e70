// Folder listings, optionally recursive, in the order the system reports the entries.
#include "support/archive.h"
#include <dirent.h>
#include <string>
#include <vector>
#include <sys/stat.h>

// Folders descended into have shorter paths than this.
constexpr size_t dir_max_path = 512;

// One listed entry. The path starts with the folder given to dir_open.
struct dir_item {
  std::string path;
  uint64_t size;  // 0 for folders
  bool folder;
};

// items is filled once, in dir_open; every accessor only indexes into it.
struct dir_handle {
  std::vector<dir_item> items;
  bool recursive;
};

// These nodes live in the stack frames of dir_list, so the chain links the folders currently being
// descended, from the deepest up to the top.
struct dir_ancestor {  // a folder on the way down, to recognise links back up to it
  dev_t device;
  ino_t inode;
  const dir_ancestor* parent;
};

static bool dir_is_ancestor(const dir_ancestor* a, const struct stat& st) {
  for (; a; a = a->parent)
    if (a->device == st.st_dev && a->inode == st.st_ino) return true;
  return false;
}

// Entries go in depth first, with each folder just before its contents. stat follows symbolic
// links, so an entry it cannot resolve is skipped, and a link to a folder is listed as a folder.
static void dir_list(dir_handle* dir, const std::string& folder, const dir_ancestor* parent) {
  DIR* listing = opendir((folder + "/").c_str());
  if (!listing) return;
  while (dirent* entry = readdir(listing)) {
    std::string path = folder + "/" + entry->d_name;
    struct stat st;
    if (stat(path.c_str(), &st) != 0) continue;
    if (!S_ISDIR(st.st_mode)) {
      dir->items.push_back(dir_item{path, uint64_t(st.st_size), false});
      continue;
    }
    // Only folders are tested here: files whose names start with a dot are already listed.
    if (entry->d_name[0] == '.') continue;  // ".", ".." and hidden folders
    dir->items.push_back(dir_item{path, 0, true});
    // A folder is listed even when it is not descended into: the listing is not recursive, the
    // path is too long, or it leads back to a folder on the current path.
    if (!dir->recursive || path.size() >= dir_max_path || dir_is_ancestor(parent, st)) continue;
    dir_ancestor self = {st.st_dev, st.st_ino, parent};
    dir_list(dir, path, &self);
  }
  closedir(listing);
}

dir_handle* dir_open(const char* folder, const char* mode) {
  dir_handle* dir = new dir_handle;
  // Any mode starting with r or R lists subfolders too; any other mode, or none, lists only the
  // top level.
  dir->recursive = mode && (mode[0] == 'r' || mode[0] == 'R');
  if (!folder) return dir;
  std::string path = folder;
  for (char& c : path)
    if (c == '\\') c = '/';
  while (!path.empty() && path.back() == '/') path.pop_back();
  struct stat st;
  if (stat((path + "/").c_str(), &st) != 0) return dir;
  dir_ancestor top = {st.st_dev, st.st_ino, nullptr};
  dir_list(dir, path, &top);
  return dir;
}

static bool dir_valid_index(dir_handle* dir, int index) {
  return dir && index >= 0 && size_t(index) < dir->items.size();
}

int dir_count(dir_handle* dir) {
  return dir ? int(dir->items.size()) : 0;
}

const char* dir_name(dir_handle* dir, int index) {
  return dir_valid_index(dir, index) ? dir->items[index].path.c_str() : nullptr;
}

int dir_file(dir_handle* dir, int index) {
  return dir_valid_index(dir, index) && !dir->items[index].folder;
}

uint64_t dir_size(dir_handle* dir, int index) {
  return dir_valid_index(dir, index) ? dir->items[index].size : 0;
}

void dir_close(dir_handle* dir) {
  delete dir;
}
