// A bounded queue of pointers between threads: producers wait for room up to a time-out, the
// consumer waits for work, and the fill count can be read without the lock.
#pragma once
#include <atomic>
#include <condition_variable>
#include <mutex>

struct thread_queue_t {
    std::mutex lock;
    std::condition_variable filled;  // an item arrived, or the queue was closed
    std::condition_variable emptied; // an item was taken
    void** values = nullptr;         // caller's storage, `capacity` slots used as a ring
    int capacity = 0;
    int head = 0;                    // next item to take
    std::atomic<int> count{0};
    bool closed = false;
};

// Starts the queue over the caller's storage, holding its first `count` values.
void thread_queue_init(thread_queue_t* queue, int capacity, void** values, int count);
// Adds a value, waiting up to `timeout_ms` for room (negative: without limit); 1 when added,
// 0 when it timed out or the queue is closed.
int thread_queue_produce(thread_queue_t* queue, void* value, int timeout_ms);
// Takes the oldest value, waiting up to `timeout_ms` for one (negative: without limit); null when
// none came in time or the queue is closed and empty.
void* thread_queue_consume(thread_queue_t* queue, int timeout_ms);
// Items waiting; read without the lock, so only a hint while other threads work.
int thread_queue_count(thread_queue_t* queue);
// Refuses new values from now on and wakes every waiting thread.
void thread_queue_close(thread_queue_t* queue);
