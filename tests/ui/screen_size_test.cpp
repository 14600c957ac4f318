// The program on screens of two sizes: on a large one the window keeps its
// own 1250x760; on a 1024x768 one every button of the connection bar, the
// archive chart and the secondary windows lies on the screen where the
// engineer can press it. The small screen's cases run in a process of their
// own whose offscreen screen is 1024x768 (tests/ui/CMakeLists.txt).
#include "main_window.h"
#include "started_program.h"
#include "ui_helpers.h"

#include <QGuiApplication>
#include <QPushButton>
#include <QRegion>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QTabWidget>

#include <map>

#include <gtest/gtest.h>

namespace screen_size_test {

namespace {

// Gives position, then size, for failure messages: a full small screen reads "0,0 1024x768".
QString describe(const QRect &r)
{
    return QStringLiteral("%1,%2 %3x%4").arg(r.x()).arg(r.y()).arg(r.width()).arg(r.height());
}

// The available area leaves out what the desktop reserves for itself, such as a task bar, so it
// can be smaller than the screen's geometry.
QRect available()
{
    return QGuiApplication::primaryScreen()->availableGeometry();
}

// A window lies whole inside the screen's available area.
::testing::AssertionResult window_on_screen(QWidget *window)
{
    // Checked first because a hidden window still has a geometry, which could pass the test below.
    if (!window->isVisible())
        return ::testing::AssertionFailure() << window->objectName().toStdString() << " is not shown";
    // The frame geometry includes the title bar and borders, so a window whose contents fit but
    // whose frame sticks out is refused.
    if (!available().contains(window->frameGeometry()))
        return ::testing::AssertionFailure() << window->objectName().toStdString() << " at "
                                             << describe(window->frameGeometry()).toStdString()
                                             << " leaves the screen " << describe(available()).toStdString();
    return ::testing::AssertionSuccess();
}

// A button is shown whole: inside the screen's available area, and not cut
// by its window or by a scroll area's view around it.
::testing::AssertionResult button_on_screen(QWidget *button)
{
    const std::string name = button->objectName().toStdString();
    if (!button->isVisible())
        return ::testing::AssertionFailure() << name << " is not shown";
    // A button's own position is relative to its parent, so it is mapped to screen coordinates
    // before the comparison.
    const QRect global(button->mapToGlobal(QPoint(0, 0)), button->size());
    if (!available().contains(global))
        return ::testing::AssertionFailure() << name << " at " << describe(global).toStdString()
                                             << " leaves the screen " << describe(available()).toStdString();
    // The visible region leaves out what the parents clip. Whatever remains after subtracting it
    // from the full rectangle is hidden: a 100x30 button with its upper 20 rows in view leaves a
    // 100x10 strip and fails.
    if (!QRegion(button->rect()).subtracted(button->visibleRegion()).isEmpty())
        return ::testing::AssertionFailure() << name << " is cut: only "
                                             << describe(button->visibleRegion().boundingRect()).toStdString()
                                             << " of " << describe(button->rect()).toStdString() << " is seen";
    return ::testing::AssertionSuccess();
}

// Gives null while no such window is shown, so callers can poll it. Hidden windows are passed
// over, since one may still exist under the same name.
QWidget *window_named(const QString &name)
{
    for (QWidget *w : QApplication::topLevelWidgets())
        if (w->objectName() == name && w->isVisible())
            return w;
    return nullptr;
}

// The bar's buttons, and the secondary windows each opens.
const QStringList bar_buttons{"open_close_channel", "traffic", "trend_open", "config_open"};
// Both tests walk this list. A window added here also needs a size in the large screen's map,
// where at() throws for an unknown name.
const std::vector<std::pair<QString, QString>> secondary{
    {"traffic", "traffic_window"}, {"trend_open", "trend"}, {"config_open", "config_window"}};

TEST(SmallScreen, EveryButtonWithinTheScreen)
{
    // On a screen of another size the checks below would say nothing about the small one, so the
    // case stops.
    ASSERT_EQ(QGuiApplication::primaryScreen()->geometry(), QRect(0, 0, 1024, 768))
        << "this case runs on a 1024x768 offscreen screen";
    // Declared before the program, so the simulator is destroyed after it.
    SimProcess sim({"--freeze"});
    StartedProgram p(sim);
    MainWindow &w = p.window();
    // Positions and visible regions are meaningful once the window is really on the screen.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
    EXPECT_TRUE(window_on_screen(&w));
    for (const QString &name : bar_buttons)
        EXPECT_TRUE(button_on_screen(find_named<QPushButton>(&w, name)));

    // The archives page with its chart beside the table.
    w.notebook->setCurrentIndex(4);
    QWidget *page = w.notebook->currentWidget();
    QPushButton *toggle = nullptr;
    // The name is searched for among all the page's children and the visible match is taken, as a
    // hidden one could not be pressed.
    for (QPushButton *b : page->findChildren<QPushButton *>(QStringLiteral("archive_chart_toggle")))
        if (b->isVisible())
            toggle = b;
    ASSERT_NE(toggle, nullptr);
    EXPECT_TRUE(button_on_screen(toggle));
    toggle->click();
    // Lets the event loop lay out the chart before its buttons are looked for.
    QTest::qWait(50);
    QPushButton *png = nullptr;
    for (QPushButton *b : page->findChildren<QPushButton *>(QStringLiteral("archive_chart_png")))
        if (b->isVisible())
            png = b;
    ASSERT_NE(png, nullptr) << "the chart is shown";
    EXPECT_TRUE(button_on_screen(png));
    save_screenshot(&w, QStringLiteral("small_screen_archives"));

    for (const auto &[button, window_name] : secondary) {
        find_named<QPushButton>(&w, button)->click();
        QWidget *window = nullptr;
        // The condition also stores the window it finds. If none appears, the failure is noted and
        // the loop goes on to the next window.
        EXPECT_TRUE(wait_until([&] { return (window = window_named(window_name)) != nullptr; })) << window_name.toStdString();
        if (!window)
            continue;
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
        EXPECT_TRUE(window_on_screen(window));
        // Asks whether the button would show with its window, so those on hidden tabs are left
        // out. A button scrolled out of view still counts and fails the check for being cut.
        for (QPushButton *b : window->findChildren<QPushButton *>())
            if (b->isVisibleTo(window))
                EXPECT_TRUE(button_on_screen(b)) << window_name.toStdString() << " " << b->text().toStdString();
        save_screenshot(window, QStringLiteral("small_screen_") + window_name);
        window->close();
    }
}

TEST(LargeScreen, WindowKeepsItsSize)
{
    const QRect room = available();
    // The fixed size can be expected only where the screen has room for it.
    ASSERT_GE(room.width(), 1250);
    ASSERT_GE(room.height(), 760);
    SimProcess sim({"--freeze"});
    StartedProgram p(sim);
    MainWindow &w = p.window();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
    EXPECT_EQ(w.size(), QSize(1250, 760));
    // Equal limits mean that the window cannot be resized.
    EXPECT_EQ(w.minimumSize(), w.maximumSize());
    EXPECT_EQ(w.notebook->size(), QSize(1200, 670));
    auto *scroll = find_named<QScrollArea>(&w, QStringLiteral("pages_scroll"));
    // With the notebook at its full size, the scroll area around the pages must have nothing to
    // scroll.
    EXPECT_FALSE(scroll->horizontalScrollBar()->isVisible());
    EXPECT_FALSE(scroll->verticalScrollBar()->isVisible());
    for (const QString &name : bar_buttons)
        EXPECT_TRUE(button_on_screen(find_named<QPushButton>(&w, name)));
    save_screenshot(&w, QStringLiteral("large_screen"));

    const std::map<QString, QSize> sizes{
        {"traffic_window", {1100, 600}}, {"trend", {1000, 600}}, {"config_window", {1100, 650}}};
    for (const auto &[button, window_name] : secondary) {
        find_named<QPushButton>(&w, button)->click();
        QWidget *window = nullptr;
        EXPECT_TRUE(wait_until([&] { return (window = window_named(window_name)) != nullptr; })) << window_name.toStdString();
        if (!window)
            continue;
        // This size is without the frame, unlike the geometry used for the small screen.
        EXPECT_EQ(window->size(), sizes.at(window_name)) << window_name.toStdString();
        window->close();
    }
}

}  // namespace

}  // namespace screen_size_test
