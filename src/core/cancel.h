// A request to stop a long operation (an archive read, a configuration read or
// write, a line scan), shared by the thread that asks and the thread that
// works. The asking side calls cancel(); the working side looks at
// cancelled() between exchanges and ends at the next one. Every long core
// operation takes a `const CancelToken &`; a caller that never stops one
// passes CancelToken::never().
#pragma once

#include <atomic>

class CancelToken {
public:
    CancelToken() = default;
    CancelToken(const CancelToken &) = delete;
    CancelToken &operator=(const CancelToken &) = delete;

    void cancel() noexcept { flag_.store(true, std::memory_order_release); }
    // Ready for the next operation.
    void reset() noexcept { flag_.store(false, std::memory_order_release); }
    bool cancelled() const noexcept { return flag_.load(std::memory_order_acquire); }

    // A token nobody cancels.
    static const CancelToken &never() noexcept
    {
        static const CancelToken token;
        return token;
    }

private:
    std::atomic<bool> flag_{false};
};
static_assert(std::atomic<bool>::is_always_lock_free, "a cancel request from a signal handler must not lock");
