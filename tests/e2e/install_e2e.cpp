// Installation as a desktop program: the files land where desktops look for them, a Spectrum
// file opens with the program, and the installed program keeps its files in the user's folders.
#include "tests/e2e/e2e.h"
#include <gtest/gtest.h>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <unistd.h>

namespace fs = std::filesystem;

static std::string text_of(const std::string& path) {
    std::vector<uint8_t> bytes = read_bytes(path);
    return std::string(bytes.begin(), bytes.end());
}

// Runs a program from the PATH with only the given environment; its exit status, its output in `out`.
static int run_with_environment(const std::vector<std::string>& environment, const std::vector<std::string>& argv,
                                std::string* out = nullptr) {
    // env -i clears the environment, so only PATH (needed to find the command by name) and the
    // given NAME=VALUE entries reach the program; those entries must come before argv, because env
    // reads every argument before the command as an assignment.
    std::vector<std::string> command{"env", "-i", std::string("PATH=") + getenv("PATH")};
    command.insert(command.end(), environment.begin(), environment.end());
    command.insert(command.end(), argv.begin(), argv.end());
    // The output goes to a file in its own fresh temporary folder, which is read and then removed
    // whole, so repeated calls never see each other's output.
    const std::string out_file = temp_folder() + "/out.txt";
    pid_t pid = start_program(command, out_file.c_str());
    // A start that failed counts as status -1 rather than being waited on.
    int status = pid > 0 ? finish_program(pid) : -1;
    if (out) *out = text_of(out_file);
    fs::remove_all(fs::path(out_file).parent_path());
    return status;
}

// The build is installed once for the whole suite into a prefix under a temporary root; every test
// reads that shared tree, and the root is removed after the last test.
struct installed : testing::Test {
    static std::string root, prefix;
    static void SetUpTestSuite() {
        root = temp_folder();
        prefix = root + "/usr";
        // The install runs with only PATH set, so the result does not depend on the tester's
        // environment.
        ASSERT_EQ(run_with_environment({}, {ORVANTIC_CMAKE, "--install", ORVANTIC_BUILD, "--prefix", prefix}), 0);
    }
    static void TearDownTestSuite() { fs::remove_all(root); }
};
std::string installed::root, installed::prefix;

TEST_F(installed, puts_the_programs_entry_icon_types_and_manual_in_their_places) {
    for (const char* file : {"bin/orvantic", "bin/orvantic-1.02", "share/applications/orvantic.desktop",
                             "share/icons/hicolor/scalable/apps/orvantic.svg", "share/mime/packages/orvantic.xml",
                             "share/man/man1/orvantic.1", "share/man/man1/orvantic-1.02.1"})
        EXPECT_TRUE(fs::exists(prefix + "/" + file)) << file;
    // The catalogue is expected in the install only when the build folder has one.
    if (fs::exists(std::string(ORVANTIC_BUILD) + "/Orvantic.db")) {
        EXPECT_TRUE(fs::exists(prefix + "/share/orvantic/Orvantic.db")) << "the catalogue the setup built";
    }
    const std::string entry = prefix + "/share/applications/orvantic.desktop";
    EXPECT_EQ(run_with_environment({}, {"desktop-file-validate", entry}), 0);
    // The Exec line must name the installed program by its full path and end in %F, so a desktop
    // passes the chosen files to it.
    EXPECT_NE(text_of(entry).find("Exec=" + prefix + "/bin/orvantic %F\n"), std::string::npos) << text_of(entry);
    // Each Spectrum MIME type must be matched to its file extension in the installed glob list.
    const std::string globs = text_of(prefix + "/share/mime/globs2");
    for (const char* glob : {"application/x-zx-tzx:*.tzx", "application/x-zx-z80:*.z80", "application/x-zx-dsk:*.dsk",
                             "application/x-zx-rzx:*.rzx", "audio/x-zx-ay:*.ay"})
        EXPECT_NE(globs.find(glob), std::string::npos) << glob;
}

TEST_F(installed, a_tape_opens_with_the_program) {
    const std::string home = root + "/home";
    fs::create_directories(home);
    std::string out;
    // The XDG folders point at the installed share folder and an empty private home, so xdg-mime
    // sees only this install's default and none of the tester's own choices.
    EXPECT_EQ(run_with_environment({"HOME=" + home, "XDG_DATA_DIRS=" + prefix + "/share", "XDG_DATA_HOME=" + home + "/data",
                                    "XDG_CONFIG_HOME=" + home + "/config"},
                                   {"xdg-mime", "query", "default", "application/x-zx-tzx"}, &out),
              0);
    EXPECT_EQ(out, "orvantic.desktop\n");
}

// The installed program's folder is a system "bin" folder: the state file and the settings go to
// the user's XDG folders, and nothing is left beside the program.
TEST_F(installed, keeps_the_state_and_settings_in_the_users_folders) {
    if (!getenv("DISPLAY")) GTEST_SKIP() << "no X server (the test command runs one with xvfb-run)";
    const std::string home = root + "/user";
    fs::create_directories(home);
    std::vector<std::string> command{"env", "-i", std::string("PATH=") + getenv("PATH"), "HOME=" + home,
                                     std::string("DISPLAY=") + getenv("DISPLAY"), prefix + "/bin/orvantic"};
    // Inserting at index 3 keeps these assignments ahead of the program path; env treats any
    // argument before the command as an assignment.
    if (const char* auth = getenv("XAUTHORITY")) command.insert(command.begin() + 3, std::string("XAUTHORITY=") + auth);
    if (const char* roms = getenv("ORVANTIC_ROMS")) command.insert(command.begin() + 3, std::string("ORVANTIC_ROMS=") + roms);
    pid_t program = start_program(command);
    ASSERT_GT(program, 0);
    bool shown = false;
    // Polls every 250 ms for up to 40 tries (about ten seconds); xdotool search exits 0 once a
    // window title starting with Orvantic exists.
    for (int attempt = 0; attempt < 40 && !shown; attempt++) {
        std::this_thread::sleep_for(std::chrono::milliseconds(250));
        pid_t search = start_program({"xdotool", "search", "--name", "^Orvantic"});
        shown = search > 0 && finish_program(search) == 0;
    }
    EXPECT_TRUE(shown) << "the window opened";
    // Status 0 means the program handled SIGTERM and left normally, which is when it writes its
    // state and settings, so the two checks below depend on it.
    EXPECT_EQ(stop_program(program), 0) << "the program leaves through its normal exit";
    EXPECT_TRUE(fs::exists(home + "/.local/state/orvantic/Orvantic.sav"));
    EXPECT_TRUE(fs::exists(home + "/.config/orvantic/Orvantic.ini"));
    // Anything besides the two program names in bin would be a file the program left beside
    // itself.
    for (const auto& file : fs::directory_iterator(prefix + "/bin"))
        EXPECT_TRUE(file.path().filename() == "orvantic" || file.path().filename() == "orvantic-1.02") << file.path();
}
