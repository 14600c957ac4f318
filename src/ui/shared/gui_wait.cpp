#include "gui_wait.h"

#include <QApplication>
#include <QEvent>
#include <QEventLoop>
#include <QThread>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

namespace {

// One thread that runs the GUI thread's device calls in the order they come.
class DeviceThread {
public:
    DeviceThread() : thread_([this] { serve(); }) {}
    ~DeviceThread()
    {
        {
            std::lock_guard g(lock_);
            quit_ = true;
        }
        wake_.notify_one();
        thread_.join();
    }

    void put(std::function<void()> job)
    {
        {
            std::lock_guard g(lock_);
            jobs_.push_back(std::move(job));
        }
        wake_.notify_one();
    }

private:
    void serve()
    {
        for (;;) {
            std::function<void()> job;
            {
                std::unique_lock g(lock_);
                wake_.wait(g, [this] { return quit_ || !jobs_.empty(); });
                if (jobs_.empty())
                    return;
                job = std::move(jobs_.front());
                jobs_.pop_front();
            }
            job();
        }
    }

    std::mutex lock_;
    std::condition_variable wake_;
    std::deque<std::function<void()>> jobs_;
    bool quit_ = false;
    std::thread thread_;
};

DeviceThread &device_thread()
{
    static DeviceThread thread;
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

// Drops user input to every object while installed.
class InputBlocker : public QObject {
public:
    bool eventFilter(QObject *, QEvent *event) override { return is_user_input(event->type()); }
};

int wait_depth = 0;  // GUI thread only

}  // namespace

bool waiting_on_device()
{
    return wait_depth > 0;
}

void run_while_painting(const std::function<void()> &work)
{
    auto *app = qobject_cast<QApplication *>(QCoreApplication::instance());
    if (!app || QThread::currentThread() != app->thread()) {
        work();
        return;
    }

    QEventLoop loop;
    std::mutex lock;
    std::condition_variable finished;
    bool done = false;
    device_thread().put([&] {
        work();
        std::lock_guard g(lock);
        done = true;
        QMetaObject::invokeMethod(&loop, "quit", Qt::QueuedConnection);
        finished.notify_one();
    });

    InputBlocker blocker;
    if (wait_depth++ == 0)
        QApplication::setOverrideCursor(Qt::WaitCursor);
    app->installEventFilter(&blocker);
    for (;;) {
        {
            std::lock_guard g(lock);
            if (done)
                break;
        }
        if (loop.exec() != 0) {
            // No event loop can run (the application is quitting): just wait.
            std::unique_lock g(lock);
            finished.wait(g, [&] { return done; });
            break;
        }
    }
    app->removeEventFilter(&blocker);
    if (--wait_depth == 0)
        QApplication::restoreOverrideCursor();
}

int GuiWaitLink::build_server(int address, const char *port, int baud, char parity, uint32_t response_s,
                              uint32_t response_us, uint32_t byte_s, uint32_t byte_us)
{
    return call(
        [&] { return inner_->build_server(address, port, baud, parity, response_s, response_us, byte_s, byte_us); });
}
int GuiWaitLink::close_connection()
{
    return call([&] { return inner_->close_connection(); });
}
int GuiWaitLink::read_discrete_output_type(uint16_t *buf, int address)
{
    return call([&] { return inner_->read_discrete_output_type(buf, address); });
}
int GuiWaitLink::read_discrete_output_type32(uint16_t *buf, int address)
{
    return call([&] { return inner_->read_discrete_output_type32(buf, address); });
}
int GuiWaitLink::read_reg_entry(uint16_t *buf, int address)
{
    return call([&] { return inner_->read_reg_entry(buf, address); });
}
int GuiWaitLink::read_discrete_input(uint16_t *buf, int address)
{
    return call([&] { return inner_->read_discrete_input(buf, address); });
}
int GuiWaitLink::read_discrete_input32(uint16_t *buf, int address)
{
    return call([&] { return inner_->read_discrete_input32(buf, address); });
}
int GuiWaitLink::read_reg_entry_input(uint16_t *buf, int address)
{
    return call([&] { return inner_->read_reg_entry_input(buf, address); });
}
int GuiWaitLink::write_discrete_output_type(const uint16_t *buf, int address)
{
    return call([&] { return inner_->write_discrete_output_type(buf, address); });
}
int GuiWaitLink::write_discrete_output_type32(const uint16_t *buf, int address)
{
    return call([&] { return inner_->write_discrete_output_type32(buf, address); });
}
int GuiWaitLink::write_reg_entry(const uint16_t *buf, int address)
{
    return call([&] { return inner_->write_reg_entry(buf, address); });
}
int GuiWaitLink::read_archive(const uint8_t *archive, const uint8_t *count, const uint8_t *key, int mode,
                              uint8_t *response, int device_address)
{
    return call([&] { return inner_->read_archive(archive, count, key, mode, response, device_address); });
}
int GuiWaitLink::read_date(uint16_t *buf, int which)
{
    return call([&] { return inner_->read_date(buf, which); });
}
int GuiWaitLink::write_date(const uint16_t *buf, int which)
{
    return call([&] { return inner_->write_date(buf, which); });
}
int GuiWaitLink::read_time_mode(uint16_t *buf)
{
    return call([&] { return inner_->read_time_mode(buf); });
}
int GuiWaitLink::write_time_mode(const uint16_t *buf)
{
    return call([&] { return inner_->write_time_mode(buf); });
}
