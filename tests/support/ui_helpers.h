// Helpers for page tests: find widgets by object name, wait for the event loop,
// answer message boxes.
#pragma once

#include <QAbstractButton>
#include <QApplication>
#include <QElapsedTimer>
#include <QMessageBox>
#include <QPointer>
#include <QTest>
#include <QTimer>
#include <QWidget>

#include <functional>
#include <ostream>
#include <stdexcept>
#include <string>

// Readable QStrings in test failure messages.
inline void PrintTo(const QString &s, std::ostream *os)
{
    *os << '"' << s.toStdString() << '"';
}

template <class W> W *find_named(QWidget *root, const QString &name)
{
    W *w = root->findChild<W *>(name);
    if (!w)
        throw std::runtime_error("no widget named " + name.toStdString());
    return w;
}

// Saves a picture of the widget into $KETRAN_SCREENSHOT_DIR when it is set, so
// a developer can look at a page in the state a test left it.
inline void save_screenshot(QWidget *widget, const QString &name)
{
    const QString dir = qEnvironmentVariable("KETRAN_SCREENSHOT_DIR");
    if (!dir.isEmpty())
        widget->grab().save(dir + "/" + name + ".png");
}

// Processes events until `done` holds or `ms` pass; true when it held.
inline bool wait_until(const std::function<bool()> &done, int ms = 5000)
{
    QElapsedTimer t;
    t.start();
    while (!done()) {
        if (t.elapsed() > ms)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QTest::qWait(5);
    }
    return true;
}

// Records every message box that appears (title, text) and answers it with
// `answer` (or closes it), while the test runs.
class MessageBoxWatcher : public QObject {
public:
    struct Box {
        QString title, text;
    };
    explicit MessageBoxWatcher(QMessageBox::StandardButton answer = QMessageBox::Ok) : answer_(answer)
    {
        timer_.setInterval(5);
        QObject::connect(&timer_, &QTimer::timeout, this, [this] { poll(); });
        timer_.start();
    }
    std::vector<Box> boxes;
    QStringList texts() const
    {
        QStringList r;
        for (const auto &b : boxes)
            r << b.text;
        return r;
    }

private:
    void poll()
    {
        for (QWidget *w : QApplication::topLevelWidgets()) {
            auto *box = qobject_cast<QMessageBox *>(w);
            if (!box || !box->isVisible() || seen_.contains(QPointer<QMessageBox>(box)))
                continue;
            seen_.removeAll(QPointer<QMessageBox>());  // boxes since destroyed
            seen_.append(box);
            boxes.push_back({box->windowTitle(), box->text()});
            QAbstractButton *b = box->button(answer_);
            if (b)
                b->click();
            else
                box->done(0);
        }
    }
    QMessageBox::StandardButton answer_;
    QTimer timer_;
    QList<QPointer<QMessageBox>> seen_;
};
