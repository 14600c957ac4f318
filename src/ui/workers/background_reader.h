// The background reader of a live page: one thread that repeats a pass of
// register reads until the page is left, the engineer stops it or a read fails.
//
// Rules it keeps for every page that uses it:
// - At most one reader thread per page. start() while the previous reader is
//   still finishing its last pass (stop pressed, pass not done yet) waits for
//   that pass to end (join, with a busy cursor) and then starts the new one;
//   a pass is bounded (a fixed list of reads, each ending at its timeout), so
//   the wait is too. start() while a reader is running and not asked to stop
//   is ignored.
// - Each pass: if tab_num no longer names the page, the reader ends and posts
//   the page's end handler; then it takes the page's lock for the whole pass;
//   if the stop request is set it ends silently; otherwise it runs the pass.
//   A pass that reports a failed read ends the reader: the page's failure
//   handler is posted, then its end handler.
// - The worker never touches a widget: everything it has to show is posted to
//   the GUI thread with post(). The calls wait in the reader's own inbox,
//   guarded by a std::mutex, and one queued wake-up makes the GUI thread run
//   them in order; nothing but the wake-up travels through Qt's event queue, so
//   every hand-off between the threads is one ThreadSanitizer can see.
//   End and failure handlers of a run that has been replaced by a newer run
//   are dropped (only the failure handler's own message is still shown).
// - The destructor abandons the pass in progress (the pass body tests
//   abandoned() between reads) and joins. The application's aboutToQuit only
//   abandons it: the program ends right after its event loop, without waiting
//   for a read that a silent meter keeps waiting.
#pragma once

#include <QObject>
#include <QPointer>

#include <atomic>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

// Runs the calls a worker posted, on the thread it lives on (the GUI thread).
class ReaderInbox : public QObject {
    Q_OBJECT
public:
    // Worker side: queues a call; wakes the GUI thread when the inbox was empty.
    void put(std::function<void()> call);
    Q_INVOKABLE void drain();

private:
    std::mutex lock_;
    std::deque<std::function<void()>> calls_;
};

class BackgroundReader {
public:
    // One pass of the page's reads; runs on the worker with the page's lock
    // held. Returns false when a read failed.
    using Pass = std::function<bool()>;
    using Handler = std::function<void()>;

    // `page` receives every posted call; `page_index` is its notebook index.
    BackgroundReader(QObject *page, int page_index);
    ~BackgroundReader();
    BackgroundReader(const BackgroundReader &) = delete;
    BackgroundReader &operator=(const BackgroundReader &) = delete;

    // GUI thread. Starts a reader running `pass` over and over. `on_end` runs
    // on the GUI thread when the reader ends by itself (page left, failed
    // read); `on_failure` before it when a read failed. Returns false when the
    // start was ignored because a reader is running.
    bool start(Pass pass, Handler on_end, Handler on_failure = {});
    // GUI thread. Sets the stop request; the pass in progress completes and
    // the reader ends before the next one. Does not wait.
    void request_stop();
    // GUI thread. Abandons the pass in progress and waits for the thread.
    void stop_and_join();

    // A reader thread exists that has not been asked to stop.
    bool running() const { return thread_.joinable() && !stop_.load(); }

    // Worker side.
    // True once the page is going away: the pass should end without showing
    // anything more.
    bool abandoned() const { return abandon_.load(); }
    // Queues `call` for the GUI thread; dropped if the page is gone first.
    void post(std::function<void()> call) const;

private:
    void run(Pass pass, Handler on_end, Handler on_failure, unsigned run_id);
    void join();

    QPointer<QObject> page_;
    std::unique_ptr<ReaderInbox> inbox_;  // lives on the GUI thread
    const int page_index_;
    std::thread thread_;
    std::atomic<bool> stop_{false};
    std::atomic<bool> abandon_{false};
    std::mutex pass_lock_;  // the page's lock, held for one pass
    unsigned run_id_ = 0;   // GUI thread only: which run's handlers still count
    QMetaObject::Connection quit_connection_;
};
