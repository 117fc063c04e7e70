// Desktop dialogs through zenity or kdialog. No shell is involved: titles and
// questions (which hold quotes, dollars and backquotes from files and the
// catalogue) reach the program as plain arguments.
#include "support/dialogs.h"
#include "support/startup.h"
#include <cerrno>
#include <csignal>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

static char prompt_answer[256];                    // last answer of prompt
static char chosen_folder[PATH_MAX];               // last folder of app_selectfolder

// Full path of an executable named name in a PATH folder, or empty.
static std::string find_program(const char* name) {
  const char* path = getenv("PATH");
  std::string folders = path ? path : "/usr/local/bin:/usr/bin:/bin";
  for (size_t start = 0; start <= folders.size();) {
    size_t end = folders.find(':', start);
    if (end == std::string::npos) end = folders.size();
    // An empty or relative entry names a place under the working folder, which holds downloads
    // and is the executable's own folder: never run from it.
    if (end > start && folders[start] == '/') {
      std::string candidate = folders.substr(start, end - start) + "/" + name;
      struct stat st;
      if (stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(candidate.c_str(), X_OK) == 0)
        return candidate;
    }
    start = end + 1;
  }
  return "";
}

// Starts program with args (args[0] is its name), one end of a new pipe as its standard input
// (`fd` STDIN_FILENO) or output (STDOUT_FILENO); the other end is left in *ours. -1 when it
// could not be started.
static pid_t dialog_start(const std::string& program, const std::vector<std::string>& args, int fd, int* ours) {
  std::vector<char*> argv;
  for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  int pipe_fds[2];
  if (pipe2(pipe_fds, O_CLOEXEC) != 0) return -1;
  const int theirs = pipe_fds[fd == STDIN_FILENO ? 0 : 1];
  *ours = pipe_fds[fd == STDIN_FILENO ? 1 : 0];
  pid_t pid = fork();
  if (pid == 0) {  // child: only async-signal-safe calls until exec
    if (theirs == fd) fcntl(fd, F_SETFD, 0);
    else if (dup2(theirs, fd) < 0) _exit(127);
    execv(program.c_str(), argv.data());
    _exit(127);
  }
  close(theirs);
  if (pid < 0) close(*ours);
  return pid;
}

// Waits for a started program; 1 when it exited with 0.
static int dialog_finish(pid_t pid) {
  int status = 0;
  while (waitpid(pid, &status, 0) < 0)
    if (errno != EINTR) return 0;
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Runs program with args (args[0] is its name) and keeps the first line of its
// standard output, line feed included. 1 when the program ran and exited with 0.
static int dialog_run(const std::string& program, const std::vector<std::string>& args, std::string* line) {
  line->clear();
  int output;
  const pid_t pid = dialog_start(program, args, STDOUT_FILENO, &output);
  if (pid < 0) return 0;
  // Drain everything so the program never blocks on a full pipe; keep the first line only.
  bool line_done = false;
  char chunk[512];
  for (;;) {
    ssize_t n = read(output, chunk, sizeof(chunk));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    for (ssize_t i = 0; i < n && !line_done; i++) {
      if (line->size() < PATH_MAX) line->push_back(chunk[i]);
      line_done = chunk[i] == '\n';
    }
  }
  close(output);
  return dialog_finish(pid);
}

// zenity arguments, or kdialog ones when zenity is missing; empty program when neither exists.
struct dialog_command {
  std::string program;
  std::vector<std::string> args;
};

static dialog_command dialog_choose(const std::vector<std::string>& zenity, const std::vector<std::string>& kdialog) {
  std::string program = find_program("zenity");
  if (!program.empty()) return {program, zenity};
  program = find_program("kdialog");
  if (!program.empty()) return {program, kdialog};
  return {};
}

const char* prompt(const char* title, const char* question, const char* default_answer) {
  std::string t = title ? title : "", q = question ? question : "", d = default_answer ? default_answer : "";
  memset(prompt_answer, 0, sizeof(prompt_answer));
  if (headless) {
    snprintf(prompt_answer, sizeof(prompt_answer), "%s", d.c_str());
    return prompt_answer;
  }
  dialog_command command = dialog_choose({"zenity", "--entry", "--title=" + t, "--text=" + q, "--entry-text=" + d},
                                         {"kdialog", "--title", t, "--inputbox", q, d});
  std::string line;
  if (command.program.empty() || !dialog_run(command.program, command.args, &line)) return prompt_answer;
  size_t length = line.size() < sizeof(prompt_answer) ? line.size() : sizeof(prompt_answer) - 1;
  if (length < line.size())
    while (length && (line[length] & 0xC0) == 0x80) length--;  // never cut a UTF-8 character in half
  memcpy(prompt_answer, line.data(), length);
  return prompt_answer;
}

const char* app_selectfolder(const char* title) {
  if (headless) return nullptr;
  std::string t = title ? title : "";
  char cwd[PATH_MAX];
  std::string start = getcwd(cwd, sizeof(cwd)) ? cwd : ".";
  dialog_command command = dialog_choose({"zenity", "--file-selection", "--directory", "--title=" + t, "--filename=" + start + "/"},
                                         {"kdialog", "--title", t, "--getexistingdirectory", start});
  std::string line;
  if (command.program.empty() || !dialog_run(command.program, command.args, &line)) return nullptr;
  if (!line.empty() && line.back() == '\n') line.pop_back();
  if (line.empty() || line.size() >= sizeof(chosen_folder)) return nullptr;
  memcpy(chosen_folder, line.c_str(), line.size() + 1);
  return chosen_folder;
}

int message_dialog(const char* title, const char* text) {
  if (headless) return 0;
  const std::string program = find_program("xmessage");
  if (program.empty()) return 0;
  const std::string t = title ? title : "", body = text ? text : "";
  int input;
  const pid_t pid = dialog_start(program, {"xmessage", "-title", t, "-center", "-buttons", "okay:0", "-default", "okay",
                                           "-file", "-"}, STDIN_FILENO, &input);
  if (pid < 0) return 0;
  // A box that fails to start closes the pipe early: that must not end this program.
  void (*previous)(int) = signal(SIGPIPE, SIG_IGN);
  for (size_t done = 0; done < body.size();) {
    ssize_t n = write(input, body.data() + done, body.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += size_t(n);
  }
  close(input);
  signal(SIGPIPE, previous);
  return dialog_finish(pid);
}
