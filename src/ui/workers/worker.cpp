#include "worker.h"

#include "config.h"
#include "registers.h"

#include <QCoreApplication>

Worker::Worker(QObject *page, int page_index)
    : page_(page), inbox_(std::make_unique<WorkerInbox>()), page_index_(page_index)
{
    // The program may end while a run is in a pass: abandon it, but do not
    // wait for it. A meter that stopped answering can keep one read waiting
    // for its attempts' response timeouts, and closing the window must end the
    // program at once; main() ends the process, this thread with it, as soon
    // as the event loop returns.
    if (auto *app = QCoreApplication::instance())
        quit_connection_ = QObject::connect(app, &QCoreApplication::aboutToQuit, page, [this] {
            queued_.reset();
            stop_.cancel();
            abandon_ = true;
        });
}

Worker::~Worker()
{
    QObject::disconnect(quit_connection_);
    stop_and_join();
}

bool Worker::running() const
{
    return (thread_.joinable() && !stop_.cancelled()) || queued_.has_value();
}

bool Worker::start(Plan plan)
{
    if (running())
        return false;
    const unsigned id = ++run_id_;
    current_run_ = id;  // calls posted by the run being replaced are dropped from now on
    if (thread_.joinable()) {
        // Asked to stop but still finishing its pass: start when it has ended.
        queued_ = std::move(plan);
        return true;
    }
    launch(std::move(plan), id);
    return true;
}

void Worker::launch(Plan plan, unsigned run_id)
{
    stop_.reset();
    abandon_ = false;
    thread_run_ = run_id;
    thread_ = std::thread(&Worker::run, this, std::move(plan), run_id);
}

void Worker::request_stop()
{
    queued_.reset();
    stop_.cancel();
}

void Worker::stop_and_join()
{
    queued_.reset();
    stop_.cancel();
    abandon_ = true;
    if (thread_.joinable())
        thread_.join();
}

void Worker::thread_ended(unsigned run_id)
{
    // Joined already (stop_and_join from an end handler) and maybe replaced
    // by a newer thread since: nothing of this one is left to do.
    if (run_id != thread_run_.load())
        return;
    // The thread posted this as its very last act: joining waits only for it
    // to return.
    if (thread_.joinable())
        thread_.join();
    if (queued_) {
        Plan plan = std::move(*queued_);
        queued_.reset();
        launch(std::move(plan), run_id_);
    }
}

void Worker::post(std::function<void()> call) const
{
    const unsigned id = thread_run_.load();
    inbox_->put([this, id, call = std::move(call)] {
        if (id == current_run_.load())
            call();
    });
}

void WorkerInbox::put(std::function<void()> call)
{
    std::lock_guard g(lock_);
    const bool wake = calls_.empty();  // otherwise a drain is already queued
    calls_.push_back(std::move(call));
    // Queued under the lock: drain() takes the same lock before it runs
    // anything, so everything this thread did before happens before the GUI
    // thread's drain.
    if (wake)
        QMetaObject::invokeMethod(this, "drain", Qt::QueuedConnection);
}

void WorkerInbox::drain()
{
    std::deque<std::function<void()>> calls;
    {
        std::lock_guard g(lock_);
        calls.swap(calls_);
    }
    // Taken out first: a call may open a modal box whose event loop drains again.
    for (auto &call : calls)
        call();
}

void Worker::run(Plan plan, unsigned run_id)
{
    // Everything posted from here carries this run's id, whatever the GUI
    // thread has started since.
    auto send = [this, run_id](std::function<void()> call) {
        inbox_->put([this, run_id, call = std::move(call)] {
            if (page_ && run_id == current_run_.load())
                call();
        });
    };
    auto end = [&](Ending how) {
        if (abandon_)
            return;
        if (how == Ending::failed && plan.on_failure)
            inbox_->put([this, failure = plan.on_failure] {
                if (page_)
                    failure();  // may show a modal box
            });
        if (plan.on_end)
            send([on_end = plan.on_end, how] { on_end(how); });
    };
    auto wanted = [&] { return plan.wanted ? plan.wanted() : config::tab_num.load() == page_index_; };

    Ending how = Ending::stopped;
    {
        // A stop request also ends the retries of the register operation in progress.
        reg::ScopedCancel stop_cuts_retries(stop_);
        for (;;) {
            if (!wanted()) {
                how = Ending::left;
                break;
            }
            std::unique_lock lock(pass_lock_);
            if (stop_.cancelled()) {
                how = Ending::stopped;
                break;
            }
            const PassEnd r = plan.pass();
            if (r == PassEnd::done) {
                how = Ending::done;
                break;
            }
            if (r == PassEnd::failed && !plan.go_on_after_failure) {
                how = Ending::failed;
                break;
            }
        }
    }
    const bool hook =
        plan.stop_hook && !abandon_ && (how == Ending::stopped || (how == Ending::left && plan.stop_hook_on_leave));
    if (hook) {
        std::lock_guard lock(pass_lock_);
        plan.stop_hook();
    }
    end(how);
    inbox_->put([this, run_id] {
        if (page_)
            thread_ended(run_id);
    });
}
