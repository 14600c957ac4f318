// The main window: its pages in order, the six notifications on every page
// change, and the state at start.
#include "config.h"
#include "fake_link.h"
#include "main_window.h"
#include "notified_pages.h"
#include "pages/program_params/program_params.h"
#include "shared/indicators.h"
#include "pages/calibration/calibration.h"
#include "pages/status/status.h"
#include "ui_helpers.h"

#include <QLabel>

#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTabWidget>

#include <gtest/gtest.h>

namespace main_window_test {

namespace {

TEST(MainWindowTest, TenPagesInOrderAndStartState)
{
    FakeLink link;
    set_device_link(&link);
    MainWindow w;
    EXPECT_EQ(w.windowTitle(), "Монитор для расходомера КЕТРАН (исполнение ОЛМИ-7)");
    EXPECT_EQ(w.size(), QSize(1250, 760));
    EXPECT_EQ(w.minimumSize(), w.maximumSize());
    EXPECT_EQ(w.notebook->size(), QSize(1200, 670));
    const QStringList tabs{"Параметры программы", "Периферия", "Токовые выходы", "Дозатор",   "Архивы",
                           "Измерения",           "Состояние", "Калибровка",     "Параметры", "Сист. настр."};
    ASSERT_EQ(w.notebook->count(), tabs.size());
    for (int i = 0; i < tabs.size(); ++i)
        EXPECT_EQ(w.notebook->tabText(i), tabs[i]);
    EXPECT_EQ(w.notebook->widget(0), static_cast<QWidget *>(w.parametres_prog_tab));
    EXPECT_EQ(w.notebook->currentIndex(), 0);
    EXPECT_EQ(w.open_close_channel->text(), "Соединение");
    EXPECT_TRUE(w.status_channel->text().isEmpty());
    EXPECT_TRUE(w.device_name->text().isEmpty());
    EXPECT_EQ(config::number_channel.load(), 0);
    EXPECT_TRUE(link.calls().empty());  // pages talk to no device while built
    set_device_link(nullptr);
}

TEST(MainWindowTest, EveryPageChangeNotifiesSixPagesInOrder)
{
    FakeLink link;
    set_device_link(&link);
    MainWindow w;
    for (int i = 0; i < w.notebook->count(); ++i)
        w.page(i);  // every page built, as once the engineer has opened each
    NotifiedPages pages(w.notebook);
    // Doser, archives, measurements, status, channel parameters, calibration.
    const QList<int> order{3, 4, 5, 6, 8, 7};
    auto notified = [&pages] { return pages.take(); };
    // The initial selection of page 0 counts once the event loop runs.
    ASSERT_TRUE(wait_until([&] { return pages.count() >= 6; }));
    EXPECT_EQ(notified(), order);
    EXPECT_EQ(config::tab_num.load(), 0);
    for (int page : {9, 1, 5, 0, 2}) {  // also pages that get no notification themselves
        w.notebook->setCurrentIndex(page);
        EXPECT_EQ(config::tab_num.load(), page);
        EXPECT_EQ(notified(), order) << page;
    }
    w.notebook->setCurrentIndex(0);
    set_device_link(nullptr);
}

// A page is built when first selected (or first reached), takes its tab in
// place of the placeholder and from then on hears of every change with the
// other built pages, in their order. Building a page reads nothing.
TEST(MainWindowTest, PagesAreBuiltOnFirstSelectionAndToldWithTheOthers)
{
    FakeLink link;
    set_device_link(&link);
    {
        MainWindow w;
        w.show();
        NotifiedPages pages(w.notebook);
        QCoreApplication::processEvents();  // the initial selection of page 0
        EXPECT_TRUE(pages.take().isEmpty());
        EXPECT_TRUE(w.page_built(0));
        for (int i = 1; i < w.notebook->count(); ++i)
            EXPECT_FALSE(w.page_built(i)) << i;
        EXPECT_EQ(w.findChild<Tab6 *>(), nullptr);
        EXPECT_TRUE(link.calls().empty());

        struct Step {
            int select;  // -1: the status page reached through the window instead
            QList<int> told;
        };
        const Step steps[] = {
            {5, {5}},        // measurements, built and told
            {8, {5, 8}},     // channel parameters
            {1, {5, 8}},     // peripherals: built, has no per-channel parts
            {-1, {6}},       // status, reached while page 1 is selected: told at once
            {3, {3, 5, 6, 8}},
            {0, {3, 5, 6, 8}},
        };
        for (const Step &s : steps) {
            SCOPED_TRACE(s.select);
            if (s.select < 0) {
                Tab6 *status = w.status_tab;
                ASSERT_NE(status, nullptr);
                EXPECT_EQ(w.notebook->widget(Tab6::page_index), static_cast<QWidget *>(status));
                EXPECT_EQ(w.notebook->currentIndex(), 1);
            } else {
                w.notebook->setCurrentIndex(s.select);
                EXPECT_TRUE(w.page_built(s.select));
                EXPECT_EQ(w.notebook->currentIndex(), s.select);
                EXPECT_EQ(config::tab_num.load(), s.select);
                EXPECT_TRUE(w.notebook->currentWidget()->isVisible());
                EXPECT_EQ(w.notebook->currentWidget(), w.page(s.select));
            }
            EXPECT_EQ(pages.take(), s.told);
            if (s.select == 5) {  // the measurements page reads only when started
                EXPECT_TRUE(link.calls().empty());
            }
        }
        const QStringList tabs{"Параметры программы", "Периферия", "Токовые выходы", "Дозатор",   "Архивы",
                               "Измерения",           "Состояние", "Калибровка",     "Параметры", "Сист. настр."};
        ASSERT_EQ(w.notebook->count(), tabs.size());
        for (int i = 0; i < tabs.size(); ++i)
            EXPECT_EQ(w.notebook->tabText(i), tabs[i]);
        EXPECT_FALSE(w.page_built(Tab7::page_index));
    }
    config::tab_num = 0;
    set_device_link(nullptr);
}

// A meter with four channels in alarm, then the link reopened to a meter with
// one channel and no alarm while the live pages stay built: nothing of the
// first meter remains on either page once reading starts again.
TEST(MainWindowTest, ReconnectToAnotherMeterLeavesNothingOfTheFirstOnTheLivePages)
{
    FakeLink link;
    set_device_link(&link);
    config::number_of_retries = 1;
    auto first_meter = [&] {
        config::configuration_device = 0;
        config::configuration_dev = 0;
        config::number_channel = 4;
        for (int c = 0; c < 4; ++c) {
            link.input[16492 + c] = 0x0001;         // "F > Fмакс" on every channel
            link.set_input32(32810 + 32 * c, 777);  // V+ whole part
        }
    };
    auto second_meter = [&] {
        config::number_channel = 1;
        link.clear_input();
        link.set_input32(32810, 5);
    };
    struct Live {
        int index;
        const char *start, *stop;
    };
    const Live pages[] = {{5, "startread", "stopread"}, {6, "startstateread", "stopstateread"}};
    for (const Live &p : pages) {
        SCOPED_TRACE(p.index);
        MainWindow w;
        w.show();
        auto set_link = [&](bool open) {
            w.parametres_prog_tab->textvariable_connection =
                open ? QStringLiteral("Закрыть") : QStringLiteral("Соединение");
        };
        first_meter();
        set_link(true);
        w.notebook->setCurrentIndex(p.index);
        QWidget *page = w.notebook->widget(p.index);
        auto *start = find_named<QPushButton>(page, p.start);
        auto *stop = find_named<QPushButton>(page, p.stop);
        start->click();
        if (p.index == 5) {
            ASSERT_TRUE(wait_until([&] { return find_named<QLabel>(page, "state_label4")->text() == "есть НС"; }));
        } else
            ASSERT_TRUE(
                wait_until([&] { return w.status_tab->indicator_colors().count(indicator_color::alarm) == 4; }));
        stop->click();
        ASSERT_TRUE(wait_until([&] { return start->isEnabled(); }));

        // Reconnect to the other meter while the page stays shown, and read.
        set_link(false);
        second_meter();
        set_link(true);
        link.clear_calls();
        start->click();
        ASSERT_TRUE(wait_until([&] { return link.calls().size() >= 12; }));
        stop->click();
        ASSERT_TRUE(wait_until([&] { return start->isEnabled(); }));
        QCoreApplication::processEvents();
        for (const QLabel *label : page->findChildren<QLabel *>()) {
            EXPECT_FALSE(label->text().contains("777")) << label->objectName().toStdString();
            EXPECT_NE(label->text(), "есть НС") << label->objectName().toStdString();
        }
        for (const Circle *circle : page->findChildren<Circle *>())
            EXPECT_NE(circle->color(), indicator_color::alarm) << circle->objectName().toStdString();
        if (p.index == 6) {
            EXPECT_EQ(w.status_tab->indicator_colors().count(indicator_color::alarm), 0);
        }
    }
    set_device_link(nullptr);
}

}  // namespace

}  // namespace main_window_test
