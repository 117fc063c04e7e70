// The screen worker: the browser asks every frame for the screens on its page; the first ask
// queues a job, one background thread fetches the file and converts it, and the table keeps the
// result for the rest of the run.
#include "library/screens.h"
#include "library/downloads.h"
#include "library/fetch.h"
#include "kits/thread/thread.h"
#include "machine/display.h"
#include <cstdlib>
#include <cstring>
#include <pthread.h>
#include <thread>

std::atomic<uint16_t> screens_len[65536];
void* screens[65536][8];

constexpr int queue_capacity = 144;  // a full page of the browser
static thread_queue_t queue;
static void* queue_values[queue_capacity];
static std::thread worker;
static std::atomic<bool> worker_stopping;

// The table's index: a decimal identifier 1-65535, else -1.
static int screen_id(const char* id) {
    if (!id || !*id || strlen(id) > 5 || strspn(id, "0123456789") != strlen(id)) return -1;
    const int value = atoi(id);
    return value > 0 && value < 65536 ? value : -1;
}

const void* zxdb_screen_async(const char* name, int* length, int size) {
    if (length) *length = 0;
    if (!name || !*name || !strcmp(name, "0") || !strcmp(name, "#")) return nullptr;
    zxdb_t record = zxdb_search(name);
    const int id = screen_id(record.id);
    const void* picture = nullptr;
    const uint16_t state = id < 0 ? 0 : screens_len[id].load(std::memory_order_acquire);
    if (id >= 0 && state == 0) {
        const char* path = zxdb_url("screen", record);
        if (!path) path = zxdb_url("running", record);
        // Marked before the hand-over: the worker only takes jobs in this state.
        screens_len[id].store(1, std::memory_order_relaxed);
        if (!worker_push(path, 1, record)) screens_len[id].store(0, std::memory_order_relaxed);
    } else if (state > 1) {
        if (length) *length = state;
        picture = screens[id][4 * (ZXFlashFlag & 1) + (size & 3)];
    }
    zxdb_free(record);
    return picture;
}

queue_t* queue_t_new(const char* path, zxdb_t record) {
    queue_t* item = (queue_t*)calloc(1, sizeof(queue_t));
    if (!item) return nullptr;
    item->record = zxdb_new(record.text);
    item->path = path ? strdup(path) : nullptr;
    return item;
}

static void queue_t_free(queue_t* item) {
    zxdb_free(item->record);
    free(item->path);
    free(item);
}

int worker_push(const char* path, int timeout_ms, zxdb_t record) {
    if (!worker.joinable()) {
        thread_queue_init(&queue, queue_capacity, queue_values, 0);
        worker = std::thread(worker_fn);
        pthread_setname_np(worker.native_handle(), "worker_fn");
        static bool stop_at_exit = atexit(worker_stop) == 0;
        (void)stop_at_exit;
    }
    if (thread_queue_count(&queue) >= queue_capacity) return 0;
    queue_t* item = queue_t_new(path, record);
    if (!item) return 0;
    if (thread_queue_produce(&queue, item, timeout_ms)) return 1;
    queue_t_free(item);
    return 0;
}

double worker_progress() {
    return worker.joinable() ? 1.0 - thread_queue_count(&queue) / double(queue_capacity) : 1.0;
}

// Fetches and converts one screen, then publishes it: every slot is written before the length.
static void screen_job(queue_t* item) {
    const int id = screen_id(item->record.id);
    if (id < 0 || screens_len[id].load(std::memory_order_acquire) != 1) return;
    int length = 0;
    char* file = item->path ? zxdb_download(item->path, &length, item->record) : nullptr;
    if (worker_stopping.load()) {  // cut short at exit: nothing is published
        free(file);
        screens_len[id].store(0, std::memory_order_relaxed);
        return;
    }
    // The table holds lengths of 2 to 65535 (0 and 1 are states): anything else is no screen.
    void* data = file;
    if (!file || length < 2 || length > 65535) {
        free(file);
        data = (void*)question_mark;
        length = question_mark_length;
    }
    void* slots[8] = {data, nullptr, nullptr, nullptr, data, nullptr, nullptr, nullptr};
    screens_convert(slots, data, length);
    memcpy(screens[id], slots, sizeof(slots));
    screens_len[id].store(uint16_t(length), std::memory_order_release);
}

void worker_fn() {
    abort_downloads_on(&worker_stopping);
    while (queue_t* item = (queue_t*)thread_queue_consume(&queue, -1)) {
        if (!worker_stopping.load()) {
            screen_job(item);
        } else if (int id = screen_id(item->record.id); id >= 0) {
            screens_len[id].store(0, std::memory_order_relaxed);  // never started: asked again after a restart
        }
        queue_t_free(item);
    }
}

void worker_stop() {
    if (!worker.joinable()) return;
    worker_stopping.store(true);
    thread_queue_close(&queue);
    worker.join();
    worker_stopping.store(false);
}
