// POK reader on any text. Questions take their default answer; names go to standard error
// (run with -close_fd_mask=2 to keep the output readable).
#include "media/screen_files.h"
#include "machine/machine.h"
#include "support/startup.h"
#include <cstddef>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool booted = (headless = 1, boot(48, 0), true);
    (void)booted;
    const std::vector<char> text(data, data + size);
    pok_load(text.data(), (int)text.size());
    return 0;
}
