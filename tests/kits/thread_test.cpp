// The bounded queue between the browser and the screen worker: order, a full queue that refuses
// after its time-out, and a close that wakes a waiting consumer.
#include "kits/thread/thread.h"
#include <gtest/gtest.h>
#include <thread>

namespace {

TEST(thread_queue, keeps_order_refuses_when_full_and_wakes_the_consumer_on_close) {
    thread_queue_t queue;
    void* storage[2];
    int a, b, c;
    thread_queue_init(&queue, 2, storage, 0);
    EXPECT_EQ(thread_queue_produce(&queue, &a, 1), 1);
    EXPECT_EQ(thread_queue_produce(&queue, &b, 1), 1);
    EXPECT_EQ(thread_queue_produce(&queue, &c, 1), 0) << "full: refused after the time-out";
    EXPECT_EQ(thread_queue_count(&queue), 2);
    EXPECT_EQ(thread_queue_consume(&queue, 0), &a);
    EXPECT_EQ(thread_queue_produce(&queue, &c, 1), 1) << "room again, the ring wraps";
    EXPECT_EQ(thread_queue_consume(&queue, 0), &b);
    EXPECT_EQ(thread_queue_consume(&queue, 0), &c);
    EXPECT_EQ(thread_queue_consume(&queue, 1), nullptr) << "empty: nothing after the time-out";

    void* taken = &a;
    std::thread consumer([&] { taken = thread_queue_consume(&queue, -1); });
    thread_queue_close(&queue);
    consumer.join();
    EXPECT_EQ(taken, nullptr) << "a consumer waiting without limit is woken by the close";
    EXPECT_EQ(thread_queue_produce(&queue, &a, -1), 0) << "a closed queue takes nothing";
}

}  // namespace
