#include "screen_fit.h"

#include <QEvent>
#include <QGuiApplication>
#include <QScreen>
#include <QWidget>

#include <algorithm>

QRect screen_room(const QWidget *window)
{
    QScreen *screen = window->screen();
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    if (!screen)
        return QRect(QPoint(0, 0), QSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX));
    QRect room = screen->availableGeometry();
    // The frame is known once the window has been shown; before that the
    // window system has added none yet.
    if (window->isWindow() && window->testAttribute(Qt::WA_WState_Created)) {
        const QRect frame = window->frameGeometry(), inner = window->geometry();
        room.adjust(inner.left() - frame.left(), inner.top() - frame.top(), inner.right() - frame.right(),
                    inner.bottom() - frame.bottom());
    }
    return room;
}

QSize size_on_screen(const QWidget *window, QSize wanted)
{
    return wanted.boundedTo(screen_room(window).size()).expandedTo(window->minimumSize());
}

namespace {

// Fits its window once more when it is first shown: then the window has its
// frame, and the frame too must lie inside the screen.
class FitWhenShown : public QObject {
public:
    FitWhenShown(QWidget *window, QSize wanted) : QObject(window), wanted_(wanted) { window->installEventFilter(this); }

    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::Show && watched == parent()) {
            watched->removeEventFilter(this);
            place(static_cast<QWidget *>(watched), wanted_);
            deleteLater();
        }
        return false;
    }

    static void place(QWidget *window, QSize wanted)
    {
        window->resize(size_on_screen(window, wanted));
        if (!window->testAttribute(Qt::WA_Moved) && !window->isVisible())
            return;  // the window system places it when shown
        const QRect room = screen_room(window);
        QRect placed = window->geometry();
        placed.moveRight(std::min(placed.right(), room.right()));
        placed.moveBottom(std::min(placed.bottom(), room.bottom()));
        placed.moveLeft(std::max(placed.left(), room.left()));
        placed.moveTop(std::max(placed.top(), room.top()));
        window->move(placed.topLeft() - (window->geometry().topLeft() - window->pos()));
    }

private:
    QSize wanted_;
};

}  // namespace

void fit_on_screen(QWidget *window, QSize wanted)
{
    FitWhenShown::place(window, wanted);
    if (!window->isVisible())
        new FitWhenShown(window, wanted);
}
