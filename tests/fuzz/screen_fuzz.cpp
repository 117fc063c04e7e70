// Screen converter on arbitrary bytes: a fetched screen file becomes the six thumbnails (a PNG, GIF
// or JPEG picture, a screen dump, or blank ones) and the hovered row's screen at every sampling step.
#include "library/screens.h"
#include <cstdlib>
#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 65535) return 0;  // the worker takes nothing longer
    void* slots[8] = {(void*)data, nullptr, nullptr, nullptr, (void*)data, nullptr, nullptr, nullptr};
    screens_convert(slots, data, int(size));
    for (int size_index = 1; size_index <= 3; size_index++) {
        if (!slots[size_index] || !slots[size_index + 4]) abort();
        // Every pixel of each thumbnail is there to be drawn.
        const int pixels = (256 >> size_index) * (192 >> size_index);
        volatile uint32_t sum = 0;
        for (int i = 0; i < pixels; i++) sum += ((const uint32_t*)slots[size_index])[i] ^ ((const uint32_t*)slots[size_index + 4])[i];
        if (slots[size_index + 4] != slots[size_index]) free(slots[size_index + 4]);
        free(slots[size_index]);
    }
    for (int step : {1, 2, 4, 8}) free(thumbnail(data, int(size), step, step & 1));
    return 0;
}
