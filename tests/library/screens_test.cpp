// Catalogue screens: rendering a screen file, the conversion of pictures and damaged files into
// thumbnails, and the worker that fills the table while the browser keeps asking.
#include "library/screens.h"
#include "library/downloads.h"
#include "kits/host/host.h"
#include "machine/display.h"
#include "support/archive.h"
#include "support/settings.h"
#include "support/startup.h"
#include "tests/library/catalogue_fixture.h"
#include "tests/support/file_bytes.h"
#include <algorithm>
#include <chrono>
#include <filesystem>
#include <random>
#include <thread>
#include <vector>

namespace {

// A screen of bright red ink on blue paper whose top-left cell flashes, with one pixel set in
// row 1 of the top-left cell and the whole byte set in column 1 of pixel row 8.
std::vector<uint8_t> sample_screen() {
    // 6912 bytes: 6144 of pixels, then 768 attribute bytes, one for each 8x8 cell.
    std::vector<uint8_t> screen(6912, 0);
    // Attribute 0x40 | 1 << 3 | 2 sets BRIGHT, paper 1 and ink 2, so the colours are palette
    // entries 8 + 2 and 8 + 1.
    for (int i = 0; i < 768; i++) screen[6144 + i] = 0x40 | 1 << 3 | 2;
    // Bit 7 of the first attribute turns on FLASH for the top-left cell only.
    screen[6144] |= 0x80;
    // Pixel row y starts at byte ((y & 7) << 8) | ((y & 0x38) << 2) | ((y & 0xC0) << 5), so row 1
    // begins at byte 256, and bit 7 there is pixel x = 0.
    screen[32 * 8] = 0x80;      // y = 1 lives in the second group of 256 bytes
    // Row 8 begins at (8 & 0x38) << 2 = 32, so byte 33 covers pixels 8 to 15 of row 8.
    screen[32 * 1 + 1] = 0xFF;  // y = 8 lives in the second row of 32 bytes
    return screen;
}

TEST(screen_thumbnail, pixels_colours_flash_and_sampling_follow_the_screen_layout) {
    std::vector<uint8_t> screen = sample_screen();
    // The third argument divides each side, 1 giving 256x192, 2 giving 128x96 and 8 giving 32x24;
    // the fourth picks the flash phase.
    const uint32_t ink = ZXPaletteDef[8 + 2], paper = ZXPaletteDef[8 + 1];
    uint32_t* phase0 = thumbnail(screen.data(), 6912, 1, 0);
    uint32_t* phase1 = thumbnail(screen.data(), 6912, 1, 1);
    ASSERT_TRUE(phase0 && phase1);
    // Pixel (0,1) is the set bit and shows ink; (1,1) is clear and shows paper.
    EXPECT_EQ(phase0[1 * 256 + 0], ink);
    EXPECT_EQ(phase0[1 * 256 + 1], paper);
    // Byte 33 lights x = 8 to 15 of row 8; x = 16 falls in the next byte, which is clear.
    EXPECT_EQ(phase0[8 * 256 + 8], ink);
    EXPECT_EQ(phase0[8 * 256 + 15], ink);
    EXPECT_EQ(phase0[8 * 256 + 16], paper);
    EXPECT_EQ(phase1[1 * 256 + 0], paper) << "the flashing cell is inverted in phase 1";
    EXPECT_EQ(phase1[1 * 256 + 1], ink);
    EXPECT_EQ(phase1[8 * 256 + 8], ink) << "cells without FLASH stay";
    uint32_t* half = thumbnail(screen.data(), 6912, 2, 0);
    ASSERT_TRUE(half);
    // A divided thumbnail takes the top-left pixel of each 2x2 block instead of blending them.
    for (int y = 0; y < 96; y++)
        for (int x = 0; x < 128; x++) ASSERT_EQ(half[y * 128 + x], phase0[2 * y * 256 + 2 * x]) << x << "," << y;
    // The extra bytes, filled with 0x55, change nothing at any of these three lengths.
    for (int length : {6976, 9216, 12288}) {
        screen.resize(size_t(length), 0x55);
        uint32_t* longer = thumbnail(screen.data(), length, 1, 0);
        EXPECT_EQ(memcmp(longer, phase0, 256 * 192 * 4), 0) << length << ": only the first 6912 bytes count";
        free(longer);
    }
    // Any other length, even one byte short or long, still returns a buffer, all zero.
    for (int length : {0, 6911, 6913, 7000}) {
        uint32_t* blank = thumbnail(screen.data(), length, 8, 0);
        ASSERT_TRUE(blank);
        EXPECT_TRUE(std::all_of(blank, blank + 32 * 24, [](uint32_t p) { return p == 0; })) << length;
        free(blank);
    }
    free(phase0);
    free(phase1);
    free(half);
}

TEST(screen_thumbnail, the_question_mark_is_a_screen_of_its_own) {
    uint32_t* picture = thumbnail(question_mark, question_mark_length, 1, 0);
    ASSERT_TRUE(picture);
    const uint32_t blue = ZXPaletteDef[1], white = ZXPaletteDef[15];
    EXPECT_EQ(picture[0], blue);
    EXPECT_GT(std::count(picture, picture + 256 * 192, white), 40 * 64) << "the mark is drawn";
    free(picture);
}

// Minimal pictures: a 2x2 PNG made by the window kit's writer, and a 1x1 white GIF.
std::vector<uint8_t> sample_png() {
    // Four palette colours, the first with its top byte set, encoded by host_png as a 2x2 picture.
    const uint32_t pixels[4] = {ZXPaletteDef[10] | 0xFF000000u, ZXPaletteDef[12], ZXPaletteDef[9], ZXPaletteDef[15]};
    return host_png(pixels, 2, 2);
}
const std::vector<uint8_t> sample_gif = {'G', 'I', 'F', '8', '9', 'a', 1, 0, 1, 0, 0x80, 0, 0, 0xFF, 0xFF, 0xFF, 0, 0, 0,
                                         0x2C, 0, 0, 0, 0, 1, 0, 1, 0, 0, 2, 2, 0x44, 1, 0, 0x3B};

TEST(screen_thumbnail, pictures_look_the_same_in_both_phases_and_damaged_files_give_blank_thumbnails) {
    const std::vector<uint8_t> png = sample_png();
    for (const std::vector<uint8_t>* file : {&png, &sample_gif}) {
        // Slots 1 to 3 get the three sizes and slots 5 to 7 the same buffers, so only the first
        // three are freed.
        void* slots[8] = {};
        screens_convert(slots, file->data(), int(file->size()));
        for (int size = 1; size <= 3; size++) {
            ASSERT_TRUE(slots[size]);
            EXPECT_EQ(slots[size], slots[size + 4]) << "one picture serves both phases";
            free(slots[size]);
        }
    }
    // Truncated pictures, random bytes (some behind a PNG signature) and a PNG claiming a huge
    // picture: whatever stb_image makes of what is left, or blank thumbnails; never a crash.
    std::vector<std::vector<uint8_t>> damaged = {std::vector<uint8_t>(png.begin(), png.begin() + 30),
                                                 std::vector<uint8_t>(sample_gif.begin(), sample_gif.begin() + 20)};
    // A fixed seed keeps the random files the same on every run.
    std::mt19937 random(16);
    for (int i = 0; i < 50; i++) {
        // Each file is 16 to 6015 bytes; odd-numbered ones begin with the first 16 bytes of the
        // real PNG.
        std::vector<uint8_t> noise(random() % 6000 + 16);
        for (uint8_t& b : noise) b = uint8_t(random());
        if (i % 2) memcpy(noise.data(), png.data(), 16);
        damaged.push_back(noise);
    }
    std::vector<uint8_t> huge = png;
    huge[16] = huge[20] = 0x7F;  // width and height of 2 billion pixels
    damaged.push_back(huge);
    for (size_t i = 0; i < damaged.size(); i++) {
        const std::vector<uint8_t>& file = damaged[i];
        void* slots[8] = {};
        screens_convert(slots, file.data(), int(file.size()));
        // Random files start at index 2 and the even ones carry no PNG prefix, so only those and
        // the huge PNG must come out all zero; the prefixed ones may decode to something.
        const bool noise = i >= 2 && i % 2 == 0;
        for (int slot : {1, 2, 3, 5, 6, 7}) {
            ASSERT_TRUE(slots[slot]);
            const uint32_t* p = (const uint32_t*)slots[slot];
            // slot & 3 is the size shift: slots 1 and 5 are 128x96, 2 and 6 are 64x48, 3 and 7 are
            // 32x24.
            const int pixels = (256 >> (slot & 3)) * (192 >> (slot & 3));
            if (noise || &file == &damaged.back()) {
                EXPECT_TRUE(std::all_of(p, p + pixels, [](uint32_t c) { return c == 0; })) << i;
            }
            // A phase 1 slot that shares its buffer with phase 0 was already freed through the
            // lower slot.
            if (slot < 4 || slots[slot] != slots[slot - 4]) free(slots[slot]);
        }
    }
}

// A catalogue whose entries' screens lie in the download cache of a scratch working folder.
struct screen_worker : catalogue {
    // previous is the working folder to return to before the scratch one is removed.
    std::string dir, previous;
    void SetUp() override {
        char name[] = "/tmp/orvantic-screens-XXXXXX";
        ASSERT_NE(mkdtemp(name), nullptr);
        dir = name;
        previous = std::filesystem::current_path();
        std::filesystem::current_path(dir);
        download_cache_folder = ".Orvantic/";
    }
    void TearDown() override {
        // The worker is stopped first, while the catalogue and the cached files it reads still
        // exist.
        worker_stop();
        catalogue::TearDown();
        download_cache_folder.clear();
        std::filesystem::current_path(previous);
        std::filesystem::remove_all(dir);
    }
    // Entry `id` titled "Title <id>" with the given media lines.
    static std::string entry(int id, const std::string& media) {
        return std::to_string(id) + "|1985|Title " + std::to_string(id) + "||P|A-,ZX-Spectrum 48K|5|1Arcade|\n" + media;
    }
    // Zips the bytes into the cache archive at the path the entry's media line maps to, where the
    // worker looks; the T folder is made because every test title starts with T.
    static void cache(int id, const char* path, const std::vector<uint8_t>& bytes) {
        zxdb_t record = zxdb_search(("#" + std::to_string(id)).c_str());
        ASSERT_TRUE(record.id);
        std::filesystem::create_directories(".Orvantic/T");
        ASSERT_EQ(zipme(zxdb_cache_path(path, record).c_str(), bytes.data(), int(bytes.size())), 1);
        zxdb_free(record);
    }
    // Asks as the browser does, once a frame, until the picture is there.
    static const void* wait_for(int id, int size, int* length) {
        const std::string name = "#" + std::to_string(id);
        for (int frame = 0; frame < 10000; frame++) {
            if (const void* picture = zxdb_screen_async(name.c_str(), length, size)) return picture;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return nullptr;
    }
};

TEST_F(screen_worker, screens_from_the_cache_become_thumbnails_and_missing_ones_the_question_mark) {
    ASSERT_EQ(load(entry(101, "/pub/sinclair/screens/load/t/scr/Title101.scr|6912|1|Loading screen\n") +
                   entry(102, "/zxdb/sinclair/entries/0000102/Title102-run.png|100|2|Running screen\n") +
                   entry(103, "/pub/sinclair/games/t/Title103.tap|100|8|Tape image\n") +
                   entry(104, "/pub/sinclair/screens/load/t/scr/Title104.scr|6912|1|Loading screen\n")),
              1);
    cache(101, "/pub/sinclair/screens/load/t/scr/Title101.scr", sample_screen());
    cache(102, "/zxdb/sinclair/entries/0000102/Title102-run.png", sample_png());

    // The first ask returns null and sets the entry's length to 1, the state the other tests treat
    // as queued but not finished.
    EXPECT_EQ(zxdb_screen_async("#101", nullptr, 1), nullptr) << "the first ask only queues";
    EXPECT_EQ(screens_len[101].load(), 1);
    int length = 0;
    // The flash phase read here decides which of slots 1 and 5 the later ask is expected to
    // return.
    const int phase = ZXFlashFlag;
    ASSERT_TRUE(wait_for(101, 0, &length));
    EXPECT_EQ(length, 6912);
    EXPECT_EQ(memcmp(screens[101][0], sample_screen().data(), 6912), 0) << "size 0 is the file itself";
    // Slots 0 to 3 hold phase 0 and 4 to 7 phase 1, so size 1 maps to slot 4 * phase + 1.
    EXPECT_EQ(zxdb_screen_async("#101", nullptr, 1), screens[101][4 * phase + 1]) << "the current flash phase";
    EXPECT_NE(memcmp(screens[101][1], screens[101][5], 128 * 96 * 4), 0) << "FLASH differs between the phases";
    // Divisor 4 in phase 1 is slot 4 + 2 = 6, 64x48 pixels.
    uint32_t* expected = thumbnail(sample_screen().data(), 6912, 4, 1);
    EXPECT_EQ(memcmp(screens[101][6], expected, 64 * 48 * 4), 0);
    free(expected);

    ASSERT_TRUE(wait_for(102, 1, &length)) << "a running screen serves an entry without a loading screen";
    EXPECT_EQ(length, int(sample_png().size()));
    // A picture has no FLASH, so both phases share one buffer.
    EXPECT_EQ(screens[102][1], screens[102][5]);
    EXPECT_EQ(((const uint32_t*)screens[102][3])[0], ZXPaletteDef[10]) << "the picture's top-left colour";

    // No screen line, and a screen that cannot be fetched: both settle on the question mark.
    for (int id : {103, 104}) {
        ASSERT_TRUE(wait_for(id, 0, &length)) << id;
        EXPECT_EQ(length, question_mark_length);
        EXPECT_EQ(screens[id][0], (const void*)question_mark);
    }
    // All four entries are finished, so the queue is empty.
    EXPECT_EQ(worker_progress(), 1.0) << "the queue has drained";
    EXPECT_EQ(zxdb_screen_async("#999", nullptr, 1), nullptr) << "an unknown entry";
    EXPECT_EQ(zxdb_screen_async("#", nullptr, 1), nullptr);
}

// Damaged screen files and cache archives as the browser meets them, through the worker: each
// settles on blank thumbnails or the question mark, and a damaged archive is left as it was.
TEST_F(screen_worker, damaged_screens_and_cache_archives_give_blank_thumbnails_or_the_question_mark) {
    const std::string mirror = ZX_MIRROR_PUB;
    ZX_MIRROR_PUB = "http://127.0.0.1:1/";  // nothing answers: what the cache cannot give is not had
    std::mt19937 random(17);
    auto noise = [&](size_t n) {
        std::vector<uint8_t> bytes(n);
        for (uint8_t& b : bytes) b = uint8_t(random());
        return bytes;
    };
    // A cache archive holding one screen, whole or cut short.
    auto archive_of = [](const std::vector<uint8_t>& member, size_t keep) {
        const std::string path = "scratch.zip";
        zip_handle* zip = zip_open(path.c_str(), "w");
        EXPECT_TRUE(zip && zip_append_mem(zip, "S.scr", "", member.data(), int(member.size()), 0) && zip_close(zip));
        std::string bytes = file_bytes(path);
        std::filesystem::remove(path);
        bytes.resize(std::min(bytes.size(), keep));
        return std::vector<uint8_t>(bytes.begin(), bytes.end());
    };
    const std::vector<uint8_t> screen = sample_screen();
    std::vector<uint8_t> huge_claim = archive_of(screen, SIZE_MAX);
    // Every offset is tried, so each place holding these four bytes is rewritten, whichever field
    // it belongs to.
    for (size_t at = 0; at + 4 <= huge_claim.size(); at++)   // every size field of the archive says 2 GB
        if (!memcmp(&huge_claim[at], "\x00\x1B\x00\x00", 4)) memcpy(&huge_claim[at], "\xFF\xFF\xFF\x7F", 4);
    // 3000 random bytes that begin with the PNG signature.
    std::vector<uint8_t> png_header = noise(3000);
    memcpy(png_header.data(), "\x89PNG\r\n\x1A\n", 8);
    enum outcome { blank, question_mark_shown };
    struct {
        const char* what;
        bool whole_archive;  // the bytes are the cache archive itself, else its screen member
        std::vector<uint8_t> bytes;
        outcome expected;
    } cases[] = {
        {"truncated screen", false, std::vector<uint8_t>(screen.begin(), screen.begin() + 6000), blank},
        {"random short screen", false, noise(5000), blank},
        {"random bytes behind a PNG signature", false, png_header, blank},
        {"oversized screen", false, noise(70000), question_mark_shown},
        {"empty screen", false, {}, question_mark_shown},
        {"truncated archive", true, archive_of(screen, 3000), question_mark_shown},
        {"archive cut before its directory", true, archive_of(screen, 6990), question_mark_shown},
        {"random archive", true, noise(8000), question_mark_shown},
        {"empty archive", true, {}, question_mark_shown},
        {"archive claiming a 2 GB screen", true, huge_claim, question_mark_shown},
    };
    std::string text;
    int id = 3000;
    // Every entry lists the same screen path; the id keeps their cache archives apart.
    for (size_t i = 0; i < std::size(cases); i++) text += entry(id++, "/pub/sinclair/screens/load/t/scr/S.scr|6912|1|Loading screen\n");
    ASSERT_EQ(load(text), 1);
    id = 3000;
    for (const auto& c : cases) {
        zxdb_t record = zxdb_search(va("#%d", id));
        std::string archive = zxdb_cache_path("/pub/sinclair/screens/load/t/scr/S.scr", record);
        // Keeps the path up to and including ".zip": the archive itself, not its member.
        archive.resize(archive.find(".zip/") + 4);
        std::filesystem::create_directories(".Orvantic/T");
        // Whole-archive cases replace the archive bytes directly; the others are zipped as the
        // screen member.
        if (c.whole_archive) ASSERT_EQ(writefile(archive.c_str(), c.bytes.data(), int(c.bytes.size())), 1) << c.what;
        else cache(id, "/pub/sinclair/screens/load/t/scr/S.scr", c.bytes);
        // A copy taken before the worker reads the archive, to show afterwards that reading left
        // it unchanged.
        const std::string before = file_bytes(archive);
        int length = 0;
        ASSERT_TRUE(wait_for(id, 1, &length)) << c.what;
        if (c.expected == question_mark_shown) {
            EXPECT_EQ(screens[id][0], (const void*)question_mark) << c.what;
            EXPECT_EQ(length, question_mark_length) << c.what;
        } else {
            // Blank cases still report the member's own length.
            EXPECT_EQ(length, int(c.bytes.size())) << c.what;
            for (int slot : {1, 2, 3, 5, 6, 7}) {
                const uint32_t* p = (const uint32_t*)screens[id][slot];
                const int pixels = (256 >> (slot & 3)) * (192 >> (slot & 3));
                EXPECT_TRUE(std::all_of(p, p + pixels, [](uint32_t c) { return c == 0; })) << c.what << " slot " << slot;
            }
        }
        EXPECT_EQ(file_bytes(archive), before) << c.what << ": the archive is as it was";
        zxdb_free(record);
        id++;
    }
    ZX_MIRROR_PUB = mirror;
}

// Several hundred screens while the main thread asks for all of them every frame, as the
// browser does; run under ThreadSanitizer it checks the hand-over.
TEST_F(screen_worker, a_page_larger_than_the_queue_is_filled_while_the_browser_keeps_asking) {
    // 300 entries, more than the queue holds at once.
    constexpr int first = 1000, count = 300;
    std::string text;
    for (int id = first; id < first + count; id++)
        text += entry(id, "/pub/sinclair/screens/load/t/scr/T" + std::to_string(id) + ".scr|6912|1|Loading screen\n");
    ASSERT_EQ(load(text), 1);
    std::vector<uint8_t> screen = sample_screen();
    for (int id = first; id < first + count; id++) {
        // The last attribute byte carries the id's low byte, so most entries' raw files differ in
        // their final byte.
        screen[6144 + 767] = uint8_t(id);  // each screen its own
        cache(id, ("/pub/sinclair/screens/load/t/scr/T" + std::to_string(id) + ".scr").c_str(), screen);
    }
    int refused = 0, done = 0;
    // At most 20000 frames of about 200 microseconds, ending once every entry gives a picture in
    // the same frame.
    for (int frame = 0; frame < 20000 && done < count; frame++) {
        done = 0;
        for (int id = first; id < first + count; id++) {
            // A length of 0 both before and after the ask means it was refused, not queued.
            const uint16_t before = screens_len[id].load();
            int length = 0;
            // frame & 3 cycles through sizes 0 to 3, so each size is asked for in turn.
            const void* picture = zxdb_screen_async(va("#%d", id), &length, frame & 3);
            if (picture) {
                done++;
                // Size 0 is the raw file, whose byte 6911 is that last attribute; thumbnails are
                // checked only for a non-zero first pixel.
                if ((frame & 3) == 0) ASSERT_EQ(((const uint8_t*)picture)[6911], uint8_t(id));
                else ASSERT_NE(((const uint32_t*)picture)[0], 0u);
            } else if (before == 0 && screens_len[id].load() == 0) {
                refused++;
            }
        }
        EXPECT_GE(worker_progress(), 0.0);
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    EXPECT_EQ(done, count);
    EXPECT_GT(refused, 0) << "the queue holds 144: the rest were refused, then queued on later frames";
}

TEST_F(screen_worker, stopping_leaves_every_screen_either_finished_or_never_started) {
    // 144 entries with no media lines, enough to fill a queue of 144.
    constexpr int first = 2000, count = 144;
    std::string text;
    for (int id = first; id < first + count; id++) text += entry(id, "");
    ASSERT_EQ(load(text), 1);
    for (int id = first; id < first + count; id++) zxdb_screen_async(va("#%d", id), nullptr, 1);
    // The stop comes while the worker may still be working through the queue.
    worker_stop();
    EXPECT_EQ(worker_progress(), 1.0) << "no worker after the stop";
    for (int id = first; id < first + count; id++) {
        const uint16_t state = screens_len[id].load();
        // Length 1 is the queued state; after a stop each entry must be back at 0 or finished with
        // all eight slots filled.
        ASSERT_NE(state, 1) << id << " was left half done";
        if (state) {
            for (int slot = 0; slot < 8; slot++) ASSERT_TRUE(screens[id][slot]) << id;
        }
    }
    int length = 0;
    // Asking again starts the worker once more, and an entry without a screen line settles on the
    // question mark.
    EXPECT_TRUE(wait_for(first + count - 1, 2, &length)) << "asked again after a restart";
    EXPECT_EQ(length, question_mark_length);
}

}  // namespace
