// Shared part of the disk image fuzz targets: the image goes into a drive, then the controller
// reads what it can find there, so odd geometries and offsets reach the sector lookups and the
// transfers.
#pragma once
#include "machine/fdc.h"
#include "machine/machine.h"
#include "machine/wd1793.h"
#include "media/disk_images.h"
#include "support/startup.h"
#include <cstddef>
#include <cstdint>

inline void disk_fuzz_boot(int model, int pentagon) {
    static bool booted = false;
    if (booted) return;
    headless = 1;
    ZX_PENTAGON = pentagon;
    boot(model, 0);
    booted = true;
}

// Beta 128: read address and read sector on a few cylinders and both sides of drive A.
inline void disk_fuzz_wd1793() {
    Write1793(4, 0x3C);
    for (int cylinder : {0, 1, 40, 79, 200}) {
        for (int side : {0, 1}) {
            Write1793(4, side ? 0x2C : 0x3C);
            Write1793(3, (uint8_t)cylinder);
            Write1793(0, 0x18);
            Write1793(0, 0xC0);
            for (int i = 0; i < 8; i++) Read1793(3);
            for (int r : {1, 9, 16}) {
                Write1793(2, (uint8_t)r);
                Write1793(0, 0x90);
                for (int i = 0; i < 5000 && (Read1793(4) & 0x40); i++) Read1793(3);
                Write1793(0, 0xA0);
                for (int i = 0; i < 300; i++) Write1793(3, (uint8_t)i);
            }
        }
    }
}

// +3: seek, read ID, read track and read data across drive A.
inline void disk_fuzz_fdc() {
    fdc_motor(1);
    auto send = [](std::initializer_list<uint8_t> bytes) {
        for (uint8_t b : bytes) fdc_write_data(b);
    };
    auto drain = [] {
        for (int i = 0; i < 40000 && (fdc_read_status() & 0x20); i++) fdc_read_data();
        for (int i = 0; i < 8 && fdc_read_status() == 0xD0; i++) fdc_read_data();
    };
    for (int cylinder : {0, 1, 39, 101}) {
        send({0x0F, 0x00, (uint8_t)cylinder});
        send({0x08});
        drain();
        for (uint8_t head : {0x00, 0x04}) {
            send({0x4A, head});
            drain();
            send({0x42, head, (uint8_t)cylinder, 0, 1, 2, 9, 0x2A, 0xFF});
            drain();
            for (int r : {1, 2, 0xC1}) {
                send({0x46, head, (uint8_t)cylinder, (uint8_t)(head >> 2), (uint8_t)r, 2, (uint8_t)r, 0x2A, 0xFF});
                drain();
                send({0x45, head, (uint8_t)cylinder, (uint8_t)(head >> 2), (uint8_t)r, 2, (uint8_t)r, 0x2A, 0xFF});
                for (int i = 0; i < 600 && fdc.phase == 1; i++) fdc_write_data((uint8_t)i);
                drain();
            }
        }
    }
    send({0x4D, 0x00, 2, 9, 0x2A, 0xE5});
    for (int i = 0; i < 36; i++) fdc_write_data((uint8_t)i);
    drain();
}

inline void disk_fuzz_trdos(const uint8_t* data, size_t size, int format) {
    if (size > (4u << 20)) return;
    disk_fuzz_boot(128, 1);
    if (trdos_load(0, data, (int)size, format, nullptr)) disk_fuzz_wd1793();
}
