// Downloads against a real local HTTP server: a title is fetched once, cached and started; every
// kind of failure is told plainly and leaves the cache as it was; hostile catalogue paths are
// neither fetched outside http(s) nor written outside the cache.
#include "library/downloads.h"
#include "library/fetch.h"
#include "library/loading.h"
#include "library/screens.h"
#include "machine/machine.h"
#include "media/media.h"
#include "support/archive.h"
#include "support/settings.h"
#include "tests/library/catalogue_fixture.h"
#include "tests/support/file_bytes.h"
#include "tests/library/local_server.h"
#include "tests/media/tape_fixtures.h"
#include "tests/support/captured_alerts.h"
#include <chrono>
#include <filesystem>
#include <map>
#include <thread>

namespace {

// Every file below a folder with its contents, to see what a download wrote.
std::map<std::string, std::string> tree(const std::string& folder) {
    // The map holds each path with its full contents, so two snapshots compare byte for byte.
    std::map<std::string, std::string> files;
    for (const auto& f : std::filesystem::recursive_directory_iterator(folder))
        if (f.is_regular_file()) files[f.path().string()] = file_bytes(f.path().string());
    return files;
}

// No server is needed here. /nvg/ and /pub/ go to their mirrors without that first element, while
// /zxdb/ keeps "zxdb/". Any other first element is taken as an https host. Spaces, backticks and
// '|' are percent-encoded, while `$();&` pass through. A full http URL is kept as given, and an
// apostrophe or a ".." element gives an empty string.
TEST(catalogue_mirrors, media_paths_choose_their_mirror_by_first_element) {
    const std::string nvg = ZX_MIRROR_NVG, pub = ZX_MIRROR_PUB, zxdb = ZX_MIRROR_ZXDB;
    EXPECT_EQ(nvg.rfind("https://", 0), 0u);
    EXPECT_EQ(zxdb_remote_url("/nvg/sinclair/games/a/A.tap"), nvg + "sinclair/games/a/A.tap");
    EXPECT_EQ(zxdb_remote_url("/pub/sinclair/screens/b/B.scr"), pub + "sinclair/screens/b/B.scr");
    EXPECT_EQ(zxdb_remote_url("/zxdb/sinclair/entries/0000001/C.tzx"), zxdb + "zxdb/sinclair/entries/0000001/C.tzx");
    EXPECT_EQ(zxdb_remote_url("/www.example.org/d/D E.tap"), "https://www.example.org/d/D%20E.tap");
    EXPECT_EQ(zxdb_remote_url("/pub/a;b$(c)`d`|e&f.tap"), pub + "a;b$(c)%60d%60%7Ce&f.tap") << "sent, never run";
    EXPECT_EQ(zxdb_remote_url("http://example.org/x.tap"), "http://example.org/x.tap");
    for (const char* refused : {"/pub/it's.tap", "/pub/../../etc/passwd", "/nvg/a/../../b", "/.."})
        EXPECT_EQ(zxdb_remote_url(refused), "") << refused;
}

// A catalogue in a scratch working folder, the mirrors pointed at the local server.
struct downloading : catalogue {
    // The fixture stores the original mirrors, the download limit and the working folder so that
    // TearDown can restore them for later tests.
    local_server server;
    std::string dir, previous, mirrors[3] = {ZX_MIRROR_NVG, ZX_MIRROR_PUB, ZX_MIRROR_ZXDB};
    int limit = download_limit;
    void SetUp() override {
        ASSERT_GT(server.port, 0) << "the local HTTP server did not start";
        // The cache folder is relative, so changing into the scratch folder keeps every write made
        // by a download inside it.
        char name[] = "/tmp/orvantic-downloads-XXXXXX";
        ASSERT_NE(mkdtemp(name), nullptr);
        dir = name;
        previous = std::filesystem::current_path();
        std::filesystem::current_path(dir);
        download_cache_folder = ".Orvantic/";
        point_mirrors("");
    }
    void TearDown() override {
        // The screen worker is stopped first, before media and the catalogue are released, and the
        // working folder is restored before the scratch folder is removed.
        worker_stop();
        eject();
        catalogue::TearDown();
        ZX_MIRROR_NVG = mirrors[0];
        ZX_MIRROR_PUB = mirrors[1];
        ZX_MIRROR_ZXDB = mirrors[2];
        download_limit = limit;
        download_cache_folder.clear();
        std::filesystem::current_path(previous);
        std::filesystem::remove_all(dir);
    }
    // The mirrors at the server, below a prefix that makes it misbehave ("cut/", "loop/", ...).
    void point_mirrors(const std::string& prefix) const {
        ZX_MIRROR_NVG = server.url(("/" + prefix + "nvg/").c_str());
        ZX_MIRROR_PUB = server.url(("/" + prefix + "pub/").c_str());
        // ZXDB points only at the prefix because /zxdb/ paths keep their "zxdb/" element. For
        // example, /zxdb/sinclair/... becomes "/<prefix>zxdb/sinclair/..." on the server.
        ZX_MIRROR_ZXDB = server.url(("/" + prefix).c_str());
    }
};

std::string sample_tape() {
    using namespace tape_fixtures;
    // The tape is a header block for "loader" followed by a 0xFF data block of five bytes.
    bytes tap = tap_header(0, "loader", 5, 10, 5);
    put(tap, tap_block(0xFF, {0, 10, 1, 0, 0xF9}));
    return std::string(tap.begin(), tap.end());
}

TEST_F(downloading, a_title_is_fetched_once_cached_and_started) {
    ASSERT_EQ(load("77|1985|Test Tape||P|A-,ZX-Spectrum 48K|5|1Arcade|\n"
                   "/zxdb/sinclair/entries/0000077/TestTape.tap|40|8|Tape image\n"
                   "/pub/sinclair/screens/load/t/scr/TestTape.scr|6912|1|Loading screen\n"),
              1);
    server.serve("zxdb/sinclair/entries/0000077/TestTape.tap", sample_tape());
    std::string screen(6912, '\0');
    // Of a screen's 6912 bytes, 6144 are bitmap, so offset 6144 is the first attribute byte, set
    // here to something other than zero.
    screen[6144] = 0x38;
    server.serve("pub/sinclair/screens/load/t/scr/TestTape.scr", screen);
    // The vector is static so that the capture-free lambda can reach it.
    static std::vector<std::string> progress;
    show_download_progress([](const char* text) { progress.push_back(text); });
    // The machine boots as a 128 and must end up as a 48, since the entry's model names only 48K.
    boot(128, 0);
    ASSERT_EQ(zxdb_load("#77", 0), 1);
    show_download_progress(nullptr);
    EXPECT_EQ(ZX, 48);
    EXPECT_EQ(medias, 1) << "the tape is mounted";
    ASSERT_FALSE(progress.empty()) << "progress was shown";
    EXPECT_EQ(progress[0], "Downloading TestTape.tap: 1 KB");
    EXPECT_EQ(server.requests(), std::vector<std::string>{"/zxdb/sinclair/entries/0000077/TestTape.tap"});
    // The cache archive goes in a folder named by the title's first letter and is named by the
    // spaceless title with the id in brackets. Each file sits inside it under its base name.
    EXPECT_EQ(file_bytes(".Orvantic/T/TestTape[77].zip").empty(), false) << "the title's cache archive";
    EXPECT_EQ(zxdb_cache_path("/zxdb/sinclair/entries/0000077/TestTape.tap", ZXDB),
              ".Orvantic/T/TestTape[77].zip/TestTape.tap");

    eject();
    boot(128, 0);
    ASSERT_EQ(zxdb_load("#77", 0), 1);
    EXPECT_EQ(medias, 1) << "started again";
    EXPECT_EQ(server.requests().size(), 1u) << "the second start read the cache";

    // The screen worker fetches through the same cache, into the same archive.
    int length = 0;
    // The screen fetch runs on a worker, so the test polls up to 10000 times at 1 ms intervals,
    // about ten seconds, until it reports done.
    for (int frame = 0; frame < 10000 && !zxdb_screen_async("#77", &length, 0); frame++)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_EQ(length, 6912);
    EXPECT_EQ(server.requests().size(), 2u);
    zip_handle* zip = zip_open(".Orvantic/T/TestTape[77].zip", "r");
    ASSERT_TRUE(zip);
    EXPECT_EQ(zip_count(zip), 2) << "the archive was appended to, the tape kept";
    zip_close(zip);

    // A file of exactly 8192 bytes arrives whole.
    server.serve("pub/x/Round.bin", std::string(8192, 'r'));
    zxdb_t record = zxdb_search("#77");
    char* round = zxdb_download("/pub/x/Round.bin", &length, record);
    EXPECT_EQ(length, 8192);
    EXPECT_TRUE(round && round[8191] == 'r');
    free(round);
    zxdb_free(record);
}

TEST_F(downloading, failures_are_told_plainly_and_leave_the_cache_as_it_was) {
    ASSERT_EQ(load("78|1986|Broken||P|A-,ZX-Spectrum 48K|5|1Arcade|\n"
                   "/pub/sinclair/games/b/Broken.tap|100000|8|Tape image\n"),
              1);
    server.serve("pub/sinclair/games/b/Broken.tap", std::string(100000, 'b'));
    zxdb_t record = zxdb_search("#78");
    // A file already cached for the title is put in place before the snapshot. Every failed
    // download must leave it, and everything else, unchanged.
    std::filesystem::create_directories(".Orvantic/B");
    ASSERT_EQ(zipme(zxdb_cache_path("/pub/other/Kept.txt", record).c_str(), "kept", 4), 1);
    const auto before = tree(".Orvantic");
    struct {
        const char* prefix;
        const char* path;
        int limit;
        const char* reason;
    } cases[] = {
        {"", "/pub/sinclair/games/b/Missing.tap", 0, "not found on the server"},
        {"cut/", "/pub/sinclair/games/b/Broken.tap", 0, "the connection was cut off before the end of the file"},
        {"loop/", "/pub/sinclair/games/b/Broken.tap", 0, "the server redirects in a loop"},
        {"page/", "/pub/sinclair/games/b/Broken.tap", 0, "the server sent a web page instead of the file"},
        {"scheme/", "/pub/sinclair/games/b/Broken.tap", 0, "redirects to an address that is not http or https"},
        {"", "/pub/sinclair/games/b/Broken.tap", 65536, "larger than 64 KB"},
        {nullptr, "/pub/sinclair/games/b/Broken.tap", 0, "no network connection"},
    };
    for (const auto& c : cases) {
        // A null prefix points PUB at port 1 instead, so the connection itself fails.
        if (c.prefix) point_mirrors(c.prefix);
        else ZX_MIRROR_PUB = "http://127.0.0.1:1/";  // nothing listens there
        // The limit of 65536 is smaller than the file's 100000 bytes. Zero keeps the saved limit.
        download_limit = c.limit ? c.limit : limit;
        // The length starts at -1 so the test can see that a failure sets it to 0.
        int length = -1;
        char* data = zxdb_download(c.path, &length, record);
        EXPECT_EQ(data, nullptr) << c.reason;
        free(data);
        EXPECT_EQ(length, 0);
        EXPECT_NE(download_error().find(c.reason), std::string::npos) << download_error();
        EXPECT_TRUE(tree(".Orvantic") == before) << c.reason << ": the cache is as it was";
    }
    zxdb_free(record);

    captured_alerts alerts;
    point_mirrors("");
    download_limit = 65536;
    boot(128, 0);
    // The load still answers 1 even though the download fails. It mounts nothing and raises one
    // warning naming the title and the reason.
    EXPECT_EQ(zxdb_load("#78", 0), 1);
    EXPECT_EQ(medias, 0) << "nothing loaded";
    ASSERT_EQ(alerts.lines.size(), 1u);
    EXPECT_EQ(alerts.lines[0], "Warning: cannot download 'Broken': larger than 64 KB\n");
}

TEST_F(downloading, hostile_paths_are_never_run_never_fetched_outside_http_and_never_written_outside_the_cache) {
    ASSERT_EQ(load("79|1987|Hostile||P|A-,ZX-Spectrum 48K|5|1Arcade|\n"), 1);
    zxdb_t record = zxdb_search("#79");
    const std::string marker = dir + "/ran";
    // These paths are sent only as URL text. Each one reaches the server as one request and
    // returns "not found", for two requests in total.
    const std::string sent[] = {"/pub/$(touch " + marker + ").tap", "/pub/`touch " + marker + "`;touch " + marker + "|x.tap"};
    const std::string refused[] = {"file:///etc/passwd", "ftp://127.0.0.1/x.tap", "/pub/../../../etc/passwd",
                                   "/nvg/a/../../../x", "!touch " + marker, "/pub/it's'$(touch " + marker + ").tap",
                                   "gopher://127.0.0.1/x"};
    for (const std::string& path : sent) {
        EXPECT_EQ(zxdb_download(path.c_str(), nullptr, record), nullptr);
        EXPECT_NE(download_error().find("not found"), std::string::npos) << "asked for by name, and missing";
    }
    EXPECT_EQ(server.requests().size(), 2u);
    // A refused scheme, a climbing path or a leading '!' never reaches the server, so the count
    // stays at 2.
    for (const std::string& path : refused) EXPECT_EQ(zxdb_download(path.c_str(), nullptr, record), nullptr) << path;
    EXPECT_EQ(server.requests().size(), 2u) << "no other request";
    zxdb_free(record);

    // An id that climbs folders leaves no cache archive to name, so nothing is downloaded.
    zxdb_t climbing = zxdb_new("../../x|1987|Climb||P|A-,x|1|1G|\n");
    server.serve("pub/Climb.tap", "data");
    EXPECT_EQ(zxdb_cache_path("/pub/Climb.tap", climbing), "");
    EXPECT_EQ(zxdb_download("/pub/Climb.tap", nullptr, climbing), nullptr) << "no cache archive to name";
    zxdb_free(climbing);

    EXPECT_FALSE(std::filesystem::exists(marker)) << "nothing ran";
    // Apart from the cache, no file appears anywhere in the scratch folder.
    for (const auto& [path, bytes] : tree(dir)) EXPECT_EQ(path.rfind(dir + "/.Orvantic/", 0), 0u) << path;
}

}  // namespace
