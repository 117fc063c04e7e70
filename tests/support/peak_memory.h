// The growth of this process's peak resident size across a piece of work, read from
// /proc/self/status after the kernel's peak mark is reset through /proc/self/clear_refs.
#pragma once
#include <cstdio>
#include <cstring>

// VmHWM or VmRSS in KiB, or -1 when /proc cannot tell.
inline long memory_status_kib(const char* field) {
    FILE* status = fopen("/proc/self/status", "r");
    if (!status) return -1;
    char line[256];
    long kib = -1;
    const size_t length = strlen(field);
    while (kib < 0 && fgets(line, sizeof line, status))
        if (!strncmp(line, field, length) && line[length] == ':') sscanf(line + length + 1, "%ld", &kib);
    fclose(status);
    return kib;
}

// Starts a new peak at the present resident size; false where the kernel does not allow it.
inline bool peak_memory_reset() {
    FILE* refs = fopen("/proc/self/clear_refs", "w");
    if (!refs) return false;
    const bool written = fputs("5", refs) >= 0;
    return (fclose(refs) == 0) && written;
}

// KiB the peak rose above the resident size at the reset.
template <typename Work>
long peak_memory_growth_kib(Work work) {
    if (!peak_memory_reset()) return -1;
    const long before = memory_status_kib("VmRSS");
    work();
    const long peak = memory_status_kib("VmHWM");
    return before < 0 || peak < 0 ? -1 : peak - before;
}
