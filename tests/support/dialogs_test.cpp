/*
 * Tests prompt and app_selectfolder against fake zenity and kdialog shell scripts written into a
 * private PATH folder, so each answer shows exactly which arguments reached the dialog program, or
 * that none ran. SetUp points PATH at that folder alone, and TearDown restores the saved PATH and
 * clears headless.
 */
#include "support/dialogs.h"
#include "support/startup.h"
#include "tests/support/support_fixture.h"
#include <cstring>
#include <fstream>
#include <sys/stat.h>
#include <unistd.h>

// Fake dialog programs on a private PATH: they print their arguments so the
// tests see exactly what reached them.
struct dialogs : scratch_folder {
  std::string saved_path;
  std::string bin;
  void SetUp() override {
    scratch_folder::SetUp();
    // getenv returns null when PATH is unset; an empty string is saved then, so TearDown sets an
    // empty PATH.
    saved_path = getenv("PATH") ? getenv("PATH") : "";
    bin = path("bin");
    mkdir(bin.c_str(), 0755);
    // With PATH naming only this folder, a dialog program can be found only after program has
    // written it there; with none written, no dialog program exists.
    setenv("PATH", bin.c_str(), 1);
  }
  void TearDown() override {
    setenv("PATH", saved_path.c_str(), 1);
    headless = 0;
    scratch_folder::TearDown();
  }
  void program(const char* name, const std::string& body) {
    std::string file = bin + "/" + name;
    std::ofstream(file) << "#!/bin/sh\n" << body << "\n";
    chmod(file.c_str(), 0755);
  }
  void echo_arguments(const char* name) {
    // Each argument is followed by a bar and the list ends with a line feed, so one argument
    // holding spaces looks different from several; the extra second line shows that only the first
    // line of output becomes the answer.
    program(name, "for a in \"$@\"; do printf '%s|' \"$a\"; done\nprintf '\\n'\necho 'second line'");
  }
};

TEST_F(dialogs, prompt_passes_texts_verbatim_without_a_shell) {
  echo_arguments("zenity");
  std::string marker = path("marker");
  // The title holds quotes, $() and backquotes, and any shell expanding them would create the
  // marker file.
  std::string title = "Say \"hi\" $(touch " + marker + ") `touch " + marker + "`";
  const char* answer = prompt(title.c_str(), "Either \"#zxdb-id\" or *", "0");
  EXPECT_EQ(std::string(answer),
            "--entry|--title=" + title + "|--text=Either \"#zxdb-id\" or *|--entry-text=0|\n");
  EXPECT_FALSE(std::filesystem::exists(marker)) << "text reached a shell";
}

TEST_F(dialogs, kdialog_is_used_when_zenity_is_missing) {
  echo_arguments("kdialog");
  // Here the text holds a line feed, so the script's first output line ends inside the text; the
  // answer keeps that line feed but stops there.
  EXPECT_STREQ(prompt("Select block", "1 Intro\n2 Game", "1"),
               "--title|Select block|--inputbox|1 Intro\n");  // the answer is one line
  EXPECT_STREQ(prompt("T", "Q", "1"), "--title|T|--inputbox|Q|1|\n");
}

TEST_F(dialogs, no_dialog_program_means_an_empty_answer_at_once) {
  EXPECT_STREQ(prompt("Game search", "text", "0"), "");
  EXPECT_EQ(app_selectfolder("Select games folder"), nullptr);
}

TEST_F(dialogs, programs_in_the_working_folder_are_never_run) {
  echo_arguments("zenity");
  char before[4096];
  ASSERT_NE(getcwd(before, sizeof(before)), nullptr);
  ASSERT_EQ(chdir(bin.c_str()), 0);
  // Each of these PATH values resolves to the working folder, the empty entries in ":" included,
  // and the working folder is bin where zenity lives, so an empty answer shows those entries were
  // skipped.
  for (const char* entries : {":", ".", "./", "../bin", "bin/.."}) {  // all of them reach the working folder
    setenv("PATH", entries, 1);
    EXPECT_STREQ(prompt("T", "Q", "0"), "") << entries;
  }
  ASSERT_EQ(chdir(before), 0);
}

TEST_F(dialogs, headless_answers_with_the_default_and_starts_nothing) {
  std::string marker = path("started");
  program("zenity", "touch '" + marker + "'\necho typed");
  headless = 1;
  // When headless, the default comes back without running zenity; a null default gives an empty
  // answer.
  EXPECT_STREQ(prompt("Select block", "list", "1"), "1");
  EXPECT_STREQ(prompt("Poke", "", nullptr), "");
  EXPECT_EQ(app_selectfolder("Select games folder"), nullptr);
  EXPECT_FALSE(std::filesystem::exists(marker));
}

TEST_F(dialogs, cancel_gives_an_empty_answer_even_after_output) {
  // The script prints a line and then exits with status 1; that status alone makes the answer
  // empty and the folder null.
  program("zenity", "echo partial\nexit 1");
  EXPECT_STREQ(prompt("T", "Q", "0"), "");
  EXPECT_EQ(app_selectfolder("T"), nullptr);
}

TEST_F(dialogs, long_answers_are_cut_at_a_character_boundary) {
  std::string line;
  // The 400 two-byte characters make 800 bytes; the answer stops at 254 bytes, which is 127 whole
  // characters, so no character is split.
  for (int i = 0; i < 400; i++) line += "\xC3\xA9";
  program("zenity", "printf '%s\\n' '" + line + "'");
  const char* answer = prompt("T", "Q", "0");
  EXPECT_EQ(strlen(answer), 254u);
  EXPECT_EQ(std::string(answer), line.substr(0, 254));
}

TEST_F(dialogs, folder_chooser_returns_the_path_without_line_feed) {
  program("zenity", "for a in \"$@\"; do echo \"$a\" >> '" + path("args") + "'; done\necho '/home/user/My Games'");
  char cwd[4096];
  ASSERT_NE(getcwd(cwd, sizeof(cwd)), nullptr);
  // The folder name keeps its space and loses only the trailing line feed.
  EXPECT_STREQ(app_selectfolder("Select games folder"), "/home/user/My Games");
  std::ifstream in(path("args"));
  std::string args(std::istreambuf_iterator<char>(in), {});
  // The chooser starts in the working folder, passed with a trailing slash.
  EXPECT_EQ(args, std::string("--file-selection\n--directory\n--title=Select games folder\n--filename=") + cwd + "/\n");
}
