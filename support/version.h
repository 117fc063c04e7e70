// The release this executable is. Each deliverable compiles support/version.cpp with its own text,
// so one core library serves both; the tests and tools get the current release.
#pragma once

extern const char orvantic_version[];   // "1.03 wip", or "1.02" in the earlier release
