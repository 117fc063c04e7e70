// Bounded queue over a ring of caller storage, guarded by one mutex and two condition variables.
#include "kits/thread/thread.h"
#include <chrono>

// Clamps count to 0..capacity and puts head at slot 0, so the preloaded values must sit in slots 0
// to count-1; for example, capacity 4 with count 6 starts with 4 items.
void thread_queue_init(thread_queue_t* queue, int capacity, void** values, int count) {
    std::lock_guard<std::mutex> hold(queue->lock);
    queue->values = values;
    queue->capacity = capacity;
    queue->head = 0;
    queue->count.store(count < 0 ? 0 : count > capacity ? capacity : count, std::memory_order_release);
    queue->closed = false;
}

// Waits on `signal` until `ready` holds, for at most timeout_ms (negative: without limit).
template <class Ready>
static bool wait_for(std::unique_lock<std::mutex>& hold, std::condition_variable& signal, int timeout_ms, Ready ready) {
    // The predicate form of wait returns only once ready holds, so an unlimited wait always
    // reports success.
    if (timeout_ms < 0) {
        signal.wait(hold, ready);
        return true;
    }
    return signal.wait_for(hold, std::chrono::milliseconds(timeout_ms), ready);
}

int thread_queue_produce(thread_queue_t* queue, void* value, int timeout_ms) {
    std::unique_lock<std::mutex> hold(queue->lock);
    auto room = [queue] { return queue->closed || queue->count.load(std::memory_order_relaxed) < queue->capacity; };
    // A closed queue refuses the value even when room is free.
    if (!wait_for(hold, queue->emptied, timeout_ms, room) || queue->closed) return 0;
    const int count = queue->count.load(std::memory_order_relaxed);
    // The new item goes just past the newest one; for example, head 3, count 2 and capacity 4
    // write slot 1.
    queue->values[(queue->head + count) % queue->capacity] = value;
    queue->count.store(count + 1, std::memory_order_release);
    // The lock is released before notifying, so the woken consumer can take it at once.
    hold.unlock();
    queue->filled.notify_one();
    return 1;
}

void* thread_queue_consume(thread_queue_t* queue, int timeout_ms) {
    std::unique_lock<std::mutex> hold(queue->lock);
    auto work = [queue] { return queue->closed || queue->count.load(std::memory_order_relaxed) > 0; };
    // After a time-out the count is treated as 0. A closed queue still hands out its remaining
    // items and returns null only once it is empty.
    const int count = wait_for(hold, queue->filled, timeout_ms, work) ? queue->count.load(std::memory_order_relaxed) : 0;
    if (!count) return nullptr;
    void* value = queue->values[queue->head];
    queue->head = (queue->head + 1) % queue->capacity;
    queue->count.store(count - 1, std::memory_order_release);
    hold.unlock();
    queue->emptied.notify_one();
    return value;
}

int thread_queue_count(thread_queue_t* queue) {
    // This acquire pairs with the release stores made under the lock.
    return queue->count.load(std::memory_order_acquire);
}

void thread_queue_close(thread_queue_t* queue) {
    {
        std::lock_guard<std::mutex> hold(queue->lock);
        queue->closed = true;
    }
    // Both signals wake every waiter so each one rechecks closed.
    queue->filled.notify_all();
    queue->emptied.notify_all();
}
