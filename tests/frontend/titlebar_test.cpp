// The window title for each model and file, and in player mode.
#include "frontend/titlebar.h"
#include "kits/host/host.h"
#include "machine/machine.h"
#include "support/settings.h"
#include <gtest/gtest.h>
#include <string>

namespace {

TEST(titlebar, names_the_product_the_model_and_the_file) {
    struct title_case {
        int model;
        const char* path;
        const char* title;
    };
    const title_case cases[] = {
        {48, "games/Manic.tap", "Orvantic 48 - Manic.tap"},
        {128, "Manic.tap", "Orvantic 128 - Manic.tap"},  // a path without a folder shows whole
        {16, nullptr, "Orvantic 16"},
        {200, "", "Orvantic +2"},
        {210, "/a/b/", "Orvantic +2A"},                   // nothing after the last '/'
        {300, "/media/disk.dsk", "Orvantic +3 - disk.dsk"},
    };
    for (const title_case& c : cases) {
        boot(c.model, 0);
        titlebar(c.path);
        EXPECT_EQ(std::string(host->title(nullptr)), c.title);
    }
    ZX_PLAYER = 1;
    titlebar("games/Manic.tap");
    EXPECT_EQ(std::string(host->title(nullptr)).find("Orvantic"), std::string::npos) << "player mode: the program's own name";
    ZX_PLAYER = 0;
    boot(128, 0);
}

}  // namespace
