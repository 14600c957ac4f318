/*
 * A worker thread takes jobs from the front of a deque while put() adds them at the back. One
 * condition variable serves the worker, callers waiting for room and callers waiting for idle, so
 * each change wakes all of them and each rechecks its own condition.
 */
#include "job_queue.h"

JobQueue::JobQueue(std::size_t limit) : limit_(limit), thread_([this] { serve(); }) {}

JobQueue::~JobQueue()
{
    {
        std::lock_guard g(lock_);
        quit_ = true;
    }
    changed_.notify_all();
    thread_.join();
}

void JobQueue::put(std::function<void()> job)
{
    {
        std::unique_lock g(lock_);
        changed_.wait(g, [this] { return limit_ == 0 || jobs_.size() < limit_; });
        jobs_.push_back(std::move(job));
    }
    changed_.notify_all();
}

void JobQueue::wait_idle()
{
    std::unique_lock g(lock_);
    changed_.wait(g, [this] { return jobs_.empty() && !busy_; });
}

void JobQueue::serve()
{
    for (;;) {
        std::function<void()> job;
        {
            std::unique_lock g(lock_);
            changed_.wait(g, [this] { return quit_ || !jobs_.empty(); });
            if (jobs_.empty())
                return;  // asked to end, nothing left to run
            job = std::move(jobs_.front());
            jobs_.pop_front();
            // Set under the same lock as the pop, or wait_idle() could see an empty queue while
            // this job has yet to run.
            busy_ = true;
        }
        changed_.notify_all();  // room for a waiting put()
        job();
        job = nullptr;  // what it held goes here, before the queue counts as idle
        {
            std::lock_guard g(lock_);
            busy_ = false;
        }
        changed_.notify_all();
    }
}
