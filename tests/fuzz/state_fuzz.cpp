// State file reader on any bytes (read through a FILE, as from disk). A file that imports is
// run for a few hundred T-states, so that whatever CPU step, pins and paging it brought in are
// used, then written out and read back.
#include "media/state.h"
#include "machine/machine.h"
#include "support/startup.h"
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <vector>

static void quiet(const char*, const char*) {}

static int import_from(const uint8_t* data, size_t size) {
    if (!size) return import_state(nullptr);
    FILE* file = fmemopen(const_cast<uint8_t*>(data), size, "rb");
    const int result = import_state(file);
    fclose(file);
    return result;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool booted = (boot(128, 0), true);
    (void)booted;
    alert_sink = quiet;
    const std::vector<uint8_t> file(data, data + size);
    if (!import_from(file.data(), file.size())) return 0;
    frame_new();
    run(300);
    char* buffer = nullptr;
    size_t length = 0;
    FILE* out = open_memstream(&buffer, &length);
    const int written = export_state(out);
    fclose(out);
    if (!written || !import_from((const uint8_t*)buffer, length)) abort();  // what was written reads back
    free(buffer);
    return 0;
}
