// The folder choice for the files the program writes for the user: beside the executable, or the
// XDG base folders with their usual fallbacks under the home folder.
#include "support/user_paths.h"
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

struct user_folder {
  const char* beside;       // subfolder of the executable's folder
  const char* variable;     // XDG variable naming the base folder, or null
  const char* fallback;     // base folder under the home folder when the variable is unset
};
static constexpr user_folder user_folders[] = {
    {"", "XDG_STATE_HOME", ".local/state"},
    {".Orvantic/", "XDG_CONFIG_HOME", ".config"},
    {".Orvantic/", "XDG_DATA_HOME", ".local/share"},
    {".Orvantic/", "XDG_CACHE_HOME", ".cache"},
    {"", nullptr, "Pictures"},
};

static std::string executable_folder() {
  char path[PATH_MAX];
  ssize_t n = readlink("/proc/self/exe", path, sizeof(path) - 1);
  if (n <= 0) return {};
  std::string folder(path, size_t(n));
  size_t slash = folder.rfind('/');
  return slash == std::string::npos ? std::string() : folder.substr(0, slash == 0 ? 1 : slash);
}

// Installed programs live in a "bin" or "games" folder; the superuser can write those, but
// files left there would be shared by every user and lost to the package manager.
static bool installed_layout(const std::string& folder) {
  std::string name = folder.substr(folder.rfind('/') + 1);
  return name == "bin" || name == "games";
}

int user_files_beside_executable() {
  static const int beside = [] {
    std::string folder = executable_folder();
    return !folder.empty() && !installed_layout(folder) && access(folder.c_str(), W_OK) == 0;
  }();
  return beside;
}

static std::string home_folder() {
  const char* home = getenv("HOME");
  if (home && home[0] == '/') return home;
  const passwd* user = getpwuid(getuid());
  return user && user->pw_dir && user->pw_dir[0] == '/' ? user->pw_dir : "";
}

// Only absolute values count: a relative XDG variable is to be ignored.
static std::string absolute_variable(const char* name) {
  const char* value = name ? getenv(name) : nullptr;
  return value && value[0] == '/' ? value : "";
}

// The Pictures folder named in user-dirs.dirs (XDG_PICTURES_DIR="$HOME/Pictures"), else ~/Pictures.
static std::string pictures_folder(const std::string& home) {
  std::string config = absolute_variable("XDG_CONFIG_HOME");
  if (config.empty()) config = home + "/.config";
  if (FILE* f = fopen((config + "/user-dirs.dirs").c_str(), "r")) {
    char line[PATH_MAX + 32];
    std::string found;
    while (fgets(line, sizeof(line), f)) {
      static const char key[] = "XDG_PICTURES_DIR=\"";
      if (strncmp(line, key, sizeof(key) - 1)) continue;
      std::string value = line + sizeof(key) - 1;
      value.resize(value.find('"') == std::string::npos ? 0 : value.find('"'));
      if (value.rfind("$HOME", 0) == 0) value = home + value.substr(5);
      if (value[0] == '/' && value != home && value != home + "/") found = value;
    }
    fclose(f);
    if (!found.empty()) return found;
  }
  return home + "/Pictures";
}

static std::string base_folder(user_file_kind kind) {
  const user_folder& f = user_folders[kind];
  static const std::string executable = executable_folder();
  if (user_files_beside_executable()) return executable + (executable == "/" ? "" : "/") + f.beside;
  std::string base = absolute_variable(f.variable);
  if (!base.empty()) return base + "/orvantic/";
  std::string home = home_folder();
  if (home.empty()) return {};
  if (kind == user_pictures) return pictures_folder(home) + "/Orvantic/";
  return home + "/" + f.fallback + "/orvantic/";
}

static bool climbs(const char* name) {
  for (const char* p = name; (p = strstr(p, "..")); p += 2)
    if ((p == name || p[-1] == '/') && (p[2] == 0 || p[2] == '/')) return true;
  return false;
}

// Creates each folder of the path up to its last "/". The folders of the user's own files are
// private, as the XDG rules ask; the mode is what mkdir gives before the process mask.
static void make_folders(const std::string& path) {
  for (size_t slash = path.find('/', 1); slash != std::string::npos; slash = path.find('/', slash + 1)) {
    std::string folder = path.substr(0, slash);
    if (mkdir(folder.c_str(), user_files_beside_executable() ? 0777 : 0700) != 0 && errno != EEXIST) return;
  }
}

std::string user_path(user_file_kind kind, const char* name) {
  if (!name || !*name || name[0] == '/' || climbs(name)) return {};
  std::string base = base_folder(kind);
  if (base.empty()) return {};
  std::string path = base + name;
  make_folders(path);
  return path;
}
