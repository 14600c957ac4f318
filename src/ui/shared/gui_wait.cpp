#include "gui_wait.h"

#include "job_queue.h"

#include <QApplication>
#include <QEvent>
#include <QEventLoop>
#include <QPointer>
#include <QThread>
#include <QTimer>
#include <QWidget>
#include <QWindow>

#include <condition_variable>
#include <mutex>
#include <vector>

namespace {

// One thread that runs the GUI thread's device calls in the order they come.
JobQueue &device_thread()
{
    static JobQueue thread;
    return thread;
}

bool is_user_input(QEvent::Type t)
{
    switch (t) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick:
    case QEvent::Wheel:
    case QEvent::KeyPress:
    case QEvent::KeyRelease:
    case QEvent::ShortcutOverride:
    case QEvent::Shortcut:
    case QEvent::ContextMenu:
    case QEvent::TouchBegin:
    case QEvent::TouchUpdate:
    case QEvent::TouchEnd:
    case QEvent::TabletPress:
    case QEvent::TabletRelease:
    case QEvent::Close:
        return true;
    default:
        return false;
    }
}

// The top-level window an event to `receiver` belongs to: a widget's window,
// or the window itself (the platform delivers input to a widget's window
// first, which hands it on to the widget).
QWindow *top_window_of(QObject *receiver)
{
    QWindow *window = nullptr;
    if (receiver->isWidgetType())
        window = static_cast<QWidget *>(receiver)->window()->windowHandle();
    else if (receiver->isWindowType())
        window = static_cast<QWindow *>(receiver);
    while (window && window->parent())
        window = window->parent();
    return window;
}

bool is_shown_modal(const QWindow *window)
{
    return window && window->isVisible() && window->modality() != Qt::NonModal;
}

bool closing_to_quit = false;  // GUI thread only: the application's quit closes its windows

bool waiting();

// Windows asked to close during a wait (the window manager's close button):
// asked again once no wait is under way and no message box is open, so the
// close the engineer asked for is made, after the sequence it came during,
// through the window's own close handling (which may still ask).
class DeferredCloses {
public:
    void add(QWindow *window)
    {
        for (const QPointer<QWindow> &w : windows_)
            if (w == window)
                return;
        windows_.push_back(window);
        if (!timer_) {
            timer_ = new QTimer(QCoreApplication::instance());
            timer_->setInterval(50);
            QObject::connect(timer_, &QTimer::timeout, [this] { try_now(); });
        }
        timer_->start();
    }

private:
    void try_now()
    {
        if (waiting() || QGuiApplication::modalWindow())
            return;  // asked again later
        timer_->stop();
        std::vector<QPointer<QWindow>> windows;
        windows.swap(windows_);
        for (const QPointer<QWindow> &w : windows)
            if (w && w->isVisible())
                w->close();
    }

    std::vector<QPointer<QWindow>> windows_;
    QPointer<QTimer> timer_;
};

DeferredCloses &deferred_closes()
{
    static DeferredCloses closes;
    return closes;
}

// Drops user input while installed, except to a modal window (a message box)
// that opened during this wait, and the popups it opens: such a box is
// answered inside the wait, and the sequence goes on once it is.
class InputBlocker : public QObject {
public:
    InputBlocker()
    {
        for (QWindow *w : QGuiApplication::topLevelWindows())
            if (is_shown_modal(w))
                modal_before_.push_back(w);
    }

    bool eventFilter(QObject *receiver, QEvent *event) override
    {
        if (event->type() == QEvent::Quit && receiver == QCoreApplication::instance())
            return quit_closing_windows(receiver, event);
        if (!is_user_input(event->type()))
            return false;
        QWindow *window = top_window_of(receiver);
        if (opened_during_wait(window))
            return false;
        if (event->type() == QEvent::Close) {
            // A message box may always close (its own button does it through
            // a close, even from code), and the application closing its
            // windows to quit is let through.
            if (closing_to_quit || (window && window->modality() != Qt::NonModal))
                return false;
            // A window close not made now: whoever asked sees it refused (a
            // close taken as done while the window stays would be asked again
            // forever), and it is asked again once the wait is over.
            event->ignore();
            if (window)
                deferred_closes().add(window);
        }
        return true;
    }

private:
    // The application's quit (quit(), a session logout) first closes every
    // window, then ends the event loops: its window closes are let through
    // while it runs. A window that refuses to close refuses the quit, and
    // the wait goes on as before.
    static bool quit_closing_windows(QObject *app, QEvent *event)
    {
        const bool outer = closing_to_quit;
        closing_to_quit = true;
        app->event(event);
        closing_to_quit = outer;
        return true;
    }

    bool opened_during_wait(QWindow *window) const
    {
        // A popup (a drop-down list, a context menu) counts as the window it
        // was opened from.
        while (window && window->type() == Qt::Popup && window->transientParent())
            window = window->transientParent();
        if (!is_shown_modal(window))
            return false;
        for (const QPointer<QWindow> &before : modal_before_)
            if (before == window)
                return false;
        return true;
    }

    std::vector<QPointer<QWindow>> modal_before_;
};

int wait_depth = 0;  // GUI thread only
// Set once the application's event loops have been told to end (quit(),
// exit(), a session logout): from then on no event loop can run, so a device
// call of the GUI thread is no longer made. Cleared once an event loop runs
// again (tests run exec() again).
bool quitting = false;  // GUI thread only

void watch_application_end(QCoreApplication *app)
{
    static QPointer<QCoreApplication> watched;
    if (watched == app)
        return;
    watched = app;
    // Cleared at the first turn of an event loop after the quit: only a
    // later exec() runs one (no loop can run while the quit unwinds).
    QObject::connect(app, &QCoreApplication::aboutToQuit, app,
                     [] { QTimer::singleShot(0, QCoreApplication::instance(), [] { quitting = false; }); });
}

bool waiting()
{
    return wait_depth > 0;
}

}  // namespace

bool waiting_on_device()
{
    return waiting();
}

bool run_while_painting(const std::function<void()> &work)
{
    auto *app = qobject_cast<QApplication *>(QCoreApplication::instance());
    if (!app || QThread::currentThread() != app->thread()) {
        work();
        return true;
    }
    watch_application_end(app);
    if (quitting)
        return false;  // the sequence ends: no call of it reaches the meter any more

    // Shared with the device thread. The loop lives until `done` has been
    // seen under the lock, so the quit posted to it under that lock always
    // finds it; should the loop end otherwise, the pending quit goes with it.
    struct Shared {
        std::mutex lock;
        std::condition_variable finished;
        bool done = false;
    };
    auto shared = std::make_shared<Shared>();
    QEventLoop loop;
    device_thread().put([&work, &loop, shared] {
        work();
        std::lock_guard g(shared->lock);
        shared->done = true;
        QMetaObject::invokeMethod(&loop, "quit", Qt::QueuedConnection);
        shared->finished.notify_one();
    });
    const auto is_done = [&] {
        std::lock_guard g(shared->lock);
        return shared->done;
    };

    InputBlocker blocker;
    if (wait_depth++ == 0)
        QApplication::setOverrideCursor(Qt::WaitCursor);
    app->installEventFilter(&blocker);
    while (!is_done()) {
        loop.exec();
        if (!is_done()) {
            // The loop ended, and not because the call did: the application
            // is quitting (every event loop was told to end, and none can run
            // again). Wait for the call in hand, which the link's timeouts
            // bound, without an event loop.
            quitting = true;
            std::unique_lock g(shared->lock);
            shared->finished.wait(g, [&] { return shared->done; });
        }
    }
    app->removeEventFilter(&blocker);
    if (--wait_depth == 0)
        QApplication::restoreOverrideCursor();
    return true;
}

int GuiWaitLink::build_server(int address, const char *port, int baud, char parity, uint32_t response_s,
                              uint32_t response_us, uint32_t byte_s, uint32_t byte_us)
{
    int r = -1;
    if (!run_while_painting(
            [&] { r = inner().build_server(address, port, baud, parity, response_s, response_us, byte_s, byte_us); }))
        return -1;
    return r;
}

int GuiWaitLink::pass(const std::function<int()> &op)
{
    int r = -1;
    if (!run_while_painting([&] { r = op(); }))
        return -1;  // not made: the application is quitting
    if (r == link_port_failed)
        report_port_failed();
    return r;
}
