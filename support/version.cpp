// Compiled into each executable with the text of its release (see CMakeLists.txt).
#include "support/version.h"
#include <string_view>

#ifndef ORVANTIC_VERSION
#error "the build names the release in ORVANTIC_VERSION"
#endif

const char orvantic_version[] = ORVANTIC_VERSION;
int search_tab_stays = std::string_view(ORVANTIC_VERSION) == "1.02";
