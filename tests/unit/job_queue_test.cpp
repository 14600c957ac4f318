// The job queue: jobs run in the order put, on one thread that is not the
// caller's; a full queue holds the caller back until there is room; the
// queue's end runs every job already put.
#include "job_queue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

TEST(JobQueue, RunsEveryJobInOrderOnItsOwnThreadWithinItsLimit)
{
    const std::thread::id caller = std::this_thread::get_id();
    for (const std::size_t limit : {std::size_t(0), std::size_t(1), std::size_t(3)}) {
        SCOPED_TRACE(limit);
        std::vector<int> ran;  // the queue's thread only, read once it has ended
        std::atomic<int> put{0};
        std::atomic<int> most_waiting{0};
        std::atomic<bool> on_caller{false};
        {
            JobQueue queue(limit);
            for (int i = 0; i < 200; ++i) {
                queue.put([&, i] {
                    on_caller = on_caller || std::this_thread::get_id() == caller;
                    // Put, not yet run: at most the limit, and the one the caller is putting.
                    most_waiting = std::max(most_waiting.load(), put.load() - i - 1);
                    ran.push_back(i);
                });
                ++put;
                if (i == 99) {
                    queue.wait_idle();
                    EXPECT_EQ(ran.size(), 100u);
                }
            }
        }
        ASSERT_EQ(ran.size(), 200u);
        for (int i = 0; i < 200; ++i)
            EXPECT_EQ(ran[i], i);
        EXPECT_FALSE(on_caller.load());
        if (limit > 0) {
            EXPECT_LE(most_waiting.load(), int(limit) + 1);
        }
    }
}
