// Preloaded (LD_PRELOAD) into ketran-monitor by the tests and benchmarks that
// start the program as a process on an X server: presses what an engineer
// would press, once the connection bar says the link is open. The program
// itself is not changed.
//   KETRAN_DRIVE       comma-separated steps, done in order: a page's caption
//                      selects that page of the notebook, an absolute path
//                      waits until that file exists, any other word clicks
//                      the button of that objectName (once it shows and is
//                      enabled)
//   KETRAN_DRIVE_MARK  a file that gets one line, the step, right before
//                      each step is done (a button's sequence may keep its
//                      click busy for long)
#include <QAbstractButton>
#include <QApplication>
#include <QFile>
#include <QLineEdit>
#include <QStringList>
#include <QTabWidget>
#include <QTimer>
#include <QWidget>

namespace {

template <class T> T *find_named(const QString &name)
{
    for (QWidget *top : QApplication::topLevelWidgets()) {
        if (top->objectName() == name)
            if (auto *w = qobject_cast<T *>(top))
                return w;
        if (auto *w = top->findChild<T *>(name))
            return w;
    }
    return nullptr;
}

class Driver : public QObject {
public:
    explicit Driver(QStringList steps) : steps_(std::move(steps))
    {
        timer_.setInterval(50);
        connect(&timer_, &QTimer::timeout, this, [this] { tick(); });
        timer_.start();
    }

private:
    void tick()
    {
        if (!connected_) {
            auto *status = find_named<QLineEdit>(QStringLiteral("status_channel"));
            connected_ = status && status->text() == QStringLiteral("Канал открыт");
            return;
        }
        if (steps_.isEmpty()) {
            timer_.stop();
            return;
        }
        const QString step = steps_.front();
        if (step.startsWith(QLatin1Char('/'))) {
            if (QFile::exists(step))
                steps_.pop_front();
            return;
        }
        auto *notebook = find_named<QTabWidget>(QStringLiteral("notebook"));
        int page = -1;
        for (int i = 0; notebook && i < notebook->count(); ++i)
            if (notebook->tabText(i) == step)
                page = i;
        QAbstractButton *button = page < 0 ? find_named<QAbstractButton>(step) : nullptr;
        if (page < 0 && (!button || !button->isVisible() || !button->isEnabled()))
            return;  // not there yet
        steps_.pop_front();
        const QString mark = qEnvironmentVariable("KETRAN_DRIVE_MARK");
        if (!mark.isEmpty()) {
            QFile f(mark);
            if (f.open(QIODevice::WriteOnly | QIODevice::Append))
                f.write((step + QLatin1Char('\n')).toUtf8());
        }
        if (page >= 0)
            notebook->setCurrentIndex(page);
        else
            button->click();
    }

    QStringList steps_;
    QTimer timer_;
    bool connected_ = false;
};

void install()
{
    const QString steps = qEnvironmentVariable("KETRAN_DRIVE");
    if (!steps.isEmpty())
        new Driver(steps.split(QLatin1Char(','), Qt::SkipEmptyParts));
}

}  // namespace

// Runs inside the application object's constructor.
Q_COREAPP_STARTUP_FUNCTION(install)
