// Jobs run one after another, in the order they were put, on one thread of
// the queue's own: what a caller hands off so as not to wait for it (the
// history's writes, the decoding and writing of archive answers while the
// next request is on the line, the GUI thread's device calls).
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

class JobQueue {
public:
    // At most `limit` jobs wait to run (put() waits for room meanwhile), so
    // memory stays flat however fast they come; 0: no limit.
    explicit JobQueue(std::size_t limit = 0);
    // Runs every job already put, then ends the thread.
    ~JobQueue();
    JobQueue(const JobQueue &) = delete;
    JobQueue &operator=(const JobQueue &) = delete;

    void put(std::function<void()> job);
    // Returns once every job put so far has run. Not from a job.
    void wait_idle();

private:
    void serve();

    const std::size_t limit_;
    std::mutex lock_;
    std::condition_variable changed_;
    std::deque<std::function<void()>> jobs_;
    bool busy_ = false;  // a job is running
    bool quit_ = false;
    std::thread thread_;  // last: started once everything above exists
};
