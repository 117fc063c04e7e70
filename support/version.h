// The release this executable is. Each deliverable compiles support/version.cpp with its own text,
// so one core library serves both; the tests and tools get the current release.
#pragma once

extern const char orvantic_version[];   // "1.03 wip", or "1.02" in the earlier release
// The earlier release's catalogue browser keeps its search tab selected after a search that
// starts nothing (a setting of the release, not of the user; tests switch it).
extern int search_tab_stays;
