// Preloaded (LD_PRELOAD) into a Qt program started by bench_startup: once the
// first paint of a top-level window has been handled, the process ends at
// once, so its time, CPU and peak memory up to its first picture are what
// the benchmark reads from its exit. The program itself is not changed.
#include <QCoreApplication>
#include <QEvent>
#include <QTimer>
#include <QWidget>

#include <cstdio>
#include <unistd.h>

namespace {

class FirstPaint : public QObject {
public:
    bool eventFilter(QObject *object, QEvent *event) override
    {
        if (!seen_ && event->type() == QEvent::Paint) {
            auto *widget = qobject_cast<QWidget *>(object);
            if (widget && widget->isVisible()) {
                seen_ = true;
                // Queued: runs once this paint (and the rest of the window's
                // first frame, painted in the same pass) is done.
                QTimer::singleShot(0, [] {
                    std::fflush(nullptr);
                    _exit(0);
                });
            }
        }
        return false;
    }

private:
    bool seen_ = false;
};

void install()
{
    QCoreApplication::instance()->installEventFilter(new FirstPaint);
}

}  // namespace

// Runs inside the application object's constructor.
Q_COREAPP_STARTUP_FUNCTION(install)
