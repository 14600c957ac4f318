// The general background worker of a page: one thread that runs a pass of
// device work over and over (live readers, the archive reader, calibration
// procedures, the doser reader) and hands everything it has to show to the
// GUI thread.
//
// Rules it keeps for every page that uses it:
// - At most one thread per worker. start() while a run is going and not asked
//   to stop is ignored. start() while a stopped run finishes its pass never
//   waits for it: the new run is queued and starts as soon as the old thread
//   has ended (a later start or a stop replaces or cancels the queued one).
// - Before each pass: if the page is no longer wanted (by default: tab_num no
//   longer names the page) the run ends ("left"); then the page's lock is taken
//   for the whole pass; if the stop request is set the run ends ("stopped").
// - A pass ends with `again` (run another), `done` (the work is complete, e.g.
//   an archive read) or `failed` (a read failed). A failed pass ends the run
//   unless the plan says to go on (the doser shows "error" and keeps polling).
// - A stop hook, when the plan has one, does the device work of a stop on the
//   worker (a procedure's command 0 and its results, a final full read) once
//   the stop request ends the run; optionally also when the page is left.
// - The stop request is the run's cancel token (stop_token()): a pass hands
//   it to the long core operation it makes (an archive record, a configuration
//   read or write, a line scan), and while a pass runs it also ends the
//   retries of a register operation in progress (the stop hook's own
//   operations are not cut short).
// - The worker never touches a widget: post() queues a call for the GUI
//   thread in the worker's own inbox (a std::mutex-guarded queue drained by
//   one queued wake-up), so the order is kept and every hand-off is one
//   ThreadSanitizer can see. Calls posted by a run that a newer start has
//   replaced are dropped, and so is its end handler. Batcher<T> posts many
//   small results (archive lines) in batches.
// - The destructor abandons the run (the pass tests abandoned() between
//   reads) and joins. stop_and_join() from an end handler waits only for the
//   ended thread to return: a start right after it launches at once. The application's aboutToQuit only abandons: the
//   program ends right after its event loop without waiting for a read that
//   a silent meter keeps waiting.
#pragma once

#include "cancel.h"

#include <QObject>
#include <QPointer>

#include <atomic>
#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

// Runs the calls a worker posted, on the thread it lives on (the GUI thread).
class WorkerInbox : public QObject {
    Q_OBJECT
public:
    // Worker side: queues a call; wakes the GUI thread when the inbox was empty.
    void put(std::function<void()> call);
    Q_INVOKABLE void drain();

private:
    std::mutex lock_;
    std::deque<std::function<void()>> calls_;
};

class Worker {
public:
    enum class PassEnd { again, done, failed };
    enum class Ending { left, done, failed, stopped };

    struct Plan {
        // One pass, on the worker with the page's lock held.
        std::function<PassEnd()> pass;
        // GUI thread: the run ended (not called for an abandoned or replaced run).
        std::function<void(Ending)> on_end;
        // GUI thread, before on_end: a failed pass ended the run. Shown even
        // when the run has been replaced meanwhile (a message the engineer must see).
        std::function<void()> on_failure;
        // Worker: the device work of a stop, after the last pass.
        std::function<void()> stop_hook;
        // A failed pass does not end the run.
        bool go_on_after_failure = false;
        // Leaving the page runs the stop hook too.
        bool stop_hook_on_leave = false;
        // Worker: whether the run should go on; by default, while tab_num names the page.
        std::function<bool()> wanted;
    };

    // `page` receives every posted call; `page_index` is its notebook index.
    Worker(QObject *page, int page_index);
    ~Worker();
    Worker(const Worker &) = delete;
    Worker &operator=(const Worker &) = delete;

    // GUI thread. Starts (or queues) a run of `plan`. False when ignored
    // because a run is going and not asked to stop.
    bool start(Plan plan);
    // GUI thread. Sets the stop request (and cancels a queued start); the pass
    // in progress ends and the run with it. Does not wait.
    void request_stop();
    // GUI thread. Abandons the run and waits for the thread.
    void stop_and_join();

    // GUI thread: a run is going (or queued) and not asked to stop.
    bool running() const;
    // GUI thread: a thread exists (possibly finishing after a stop).
    bool busy() const { return thread_.joinable(); }

    // Worker side.
    bool abandoned() const { return abandon_.load(); }
    bool stop_requested() const { return stop_.cancelled(); }
    // Cancelled by request_stop(), stop_and_join() and the application's quit.
    const CancelToken &stop_token() const { return stop_; }
    // Queues `call` for the GUI thread; dropped if the page is gone first or
    // the run that posted it has been replaced.
    void post(std::function<void()> call) const;
    // The page's lock: held by the worker for one pass.
    std::mutex &page_lock() { return pass_lock_; }

private:
    void launch(Plan plan, unsigned run_id);
    void run(Plan plan, unsigned run_id);
    void thread_ended(unsigned run_id);

    QPointer<QObject> page_;
    std::unique_ptr<WorkerInbox> inbox_;  // lives on the GUI thread
    const int page_index_;
    std::thread thread_;
    CancelToken stop_;
    std::atomic<bool> abandon_{false};
    std::atomic<unsigned> current_run_{0};  // the newest run started; written on the GUI thread
    std::atomic<unsigned> thread_run_{0};   // the run the thread now existing belongs to
    std::mutex pass_lock_;
    unsigned run_id_ = 0;         // GUI thread only
    std::optional<Plan> queued_;  // GUI thread only: start waiting for the thread to end
    QMetaObject::Connection quit_connection_;
};

// Posts results in batches: at most every `interval` or every `count` items,
// and whatever is left at flush().
template <class T> class Batcher {
public:
    using Deliver = std::function<void(std::vector<T>)>;
    Batcher(const Worker &worker, Deliver deliver, std::size_t count = 500,
            std::chrono::milliseconds interval = std::chrono::milliseconds(100))
        : worker_(worker), deliver_(std::move(deliver)), count_(count), interval_(interval)
    {
    }
    ~Batcher() { flush(); }

    void add(T item)
    {
        items_.push_back(std::move(item));
        if (items_.size() >= count_ || std::chrono::steady_clock::now() - last_ >= interval_)
            flush();
    }
    void flush()
    {
        last_ = std::chrono::steady_clock::now();
        if (items_.empty())
            return;
        worker_.post([deliver = deliver_, items = std::move(items_)]() mutable { deliver(std::move(items)); });
        items_.clear();
    }

private:
    const Worker &worker_;
    Deliver deliver_;
    std::size_t count_;
    std::chrono::milliseconds interval_;
    std::vector<T> items_;
    std::chrono::steady_clock::time_point last_ = std::chrono::steady_clock::now();
};
