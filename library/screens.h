// Catalogue screens for the browser: fetched and converted on one background thread into
// thumbnails of three sizes and both flash phases, kept for the whole run by ZXDB identifier.
#pragma once
#include <atomic>
#include <cstdint>
#include "library/catalogue.h"

// Per identifier: 0 never asked, 1 queued, else done and the byte length of the fetched file.
// Written with release ordering once every slot is in place; read with acquire.
extern std::atomic<uint16_t> screens_len[65536];
// Per identifier, valid once done: slot 4 x flash phase + size, where size 0 is the fetched file
// and sizes 1, 2, 3 are RGBA pictures of 128x96, 64x48 and 32x24. Never freed.
extern void* screens[65536][8];

constexpr int question_mark_length = 6912;
extern const uint8_t* const question_mark; // the 6912-byte screen of an entry without one

// The entry's screen (anything zxdb_search accepts, "#id" from the browser) in size 0-3 and the
// current flash phase, or null while it is not ready: the first ask queues the job. Never waits.
const void* zxdb_screen_async(const char* name, int* length, int size);

// A job for the worker, which owns it and frees it.
struct queue_t {
    zxdb_t record;  // parsed afresh from the entry's text
    char* path;     // media path to fetch, or null
};
queue_t* queue_t_new(const char* path, zxdb_t record);
// Starts the worker on first use and queues a job for the record's identifier, waiting up to
// timeout_ms for room; 0 when the queue stays full.
int worker_push(const char* path, int timeout_ms, zxdb_t record);
// 1.0 without a worker, else the part of the queue that is free: a display hint.
double worker_progress();
void worker_fn();
// Ends the worker after the job in hand (a download in progress is abandoned unstored) and
// frees the jobs still queued; called at exit.
void worker_stop();

// A 6912-byte screen (or a 6976, 9216 or 12288-byte file starting with one) as RGBA pixels,
// every `step`-th pixel of every `step`-th row (step 1, 2, 4 or 8), with FLASH cells inverted in
// phase 1; all zero for any other length. The caller frees it.
uint32_t* thumbnail(const void* data, int length, int step, int flash);
// Fills the identifier's picture slots 1-3 and 5-7 from a fetched file: a PNG, GIF or JPEG
// picture, else a screen. Worker side.
void screens_convert(void* slots[8], const void* data, int length);
