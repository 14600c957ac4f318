#include "background_reader.h"

#include "shared/bindings.h"
#include "config.h"

#include <QCoreApplication>

BackgroundReader::BackgroundReader(QObject *page, int page_index)
    : page_(page), inbox_(std::make_unique<ReaderInbox>()), page_index_(page_index)
{
    // The program may end while a reader is in a pass: abandon it, but do not
    // wait for it. A meter that stopped answering can keep one read waiting for
    // number_of_retries response timeouts, and closing the window must end the
    // program at once; main() ends the process, this thread with it, as soon
    // as the event loop returns.
    if (auto *app = QCoreApplication::instance())
        quit_connection_ = QObject::connect(app, &QCoreApplication::aboutToQuit, page, [this] {
            stop_ = true;
            abandon_ = true;
        });
}

BackgroundReader::~BackgroundReader()
{
    QObject::disconnect(quit_connection_);
    stop_and_join();
}

bool BackgroundReader::start(Pass pass, Handler on_end, Handler on_failure)
{
    if (running())
        return false;
    if (thread_.joinable()) {
        // Asked to stop but still finishing its pass: wait for it.
        BusyCursor busy;
        join();
    }
    stop_ = false;
    abandon_ = false;
    const unsigned id = ++run_id_;
    thread_ = std::thread(&BackgroundReader::run, this, std::move(pass), std::move(on_end),
                          std::move(on_failure), id);
    return true;
}

void BackgroundReader::request_stop() { stop_ = true; }

void BackgroundReader::stop_and_join()
{
    stop_ = true;
    abandon_ = true;
    join();
}

void BackgroundReader::join()
{
    if (thread_.joinable())
        thread_.join();
}

void BackgroundReader::post(std::function<void()> call) const { inbox_->put(std::move(call)); }

void ReaderInbox::put(std::function<void()> call)
{
    std::lock_guard g(lock_);
    const bool wake = calls_.empty();  // otherwise a drain is already queued
    calls_.push_back(std::move(call));
    // Queued under the lock: drain() takes the same lock before it runs
    // anything, so everything this thread did before (the wake-up's own
    // allocation included) happens before the GUI thread's drain and its
    // disposal of the wake-up.
    if (wake)
        QMetaObject::invokeMethod(this, "drain", Qt::QueuedConnection);
}

void ReaderInbox::drain()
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

void BackgroundReader::run(Pass pass, Handler on_end, Handler on_failure, unsigned run_id)
{
    // Handlers of a run that a newer run has replaced are stale: the newer
    // run owns the buttons now.
    auto finish = [this, run_id](Handler failure, Handler end) {
        post([this, run_id, failure = std::move(failure), end = std::move(end)] {
            QPointer<QObject> page = page_;
            if (failure)
                failure();  // may show a modal box: the page may be gone after it
            if (page && run_id == run_id_ && end)
                end();
        });
    };
    for (;;) {
        if (config::tab_num.load() != page_index_) {
            if (!abandon_)
                finish({}, on_end);
            return;
        }
        std::lock_guard lock(pass_lock_);
        if (stop_)
            return;
        if (!pass()) {
            if (!abandon_)
                finish(on_failure, on_end);
            return;
        }
    }
}
