// The main window: its pages in order, the six notifications on every page
// change, and the state at start.
#include "config.h"
#include "fake_link.h"
#include "main_window.h"
#include "notified_pages.h"
#include "pages/program_params/program_params.h"
#include "ui_helpers.h"

#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTabWidget>

#include <gtest/gtest.h>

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
    const QStringList tabs{"Параметры программы", "Периферия", "Токовые выходы", "Дозатор", "Архивы",
                           "Измерения", "Состояние", "Калибровка", "Параметры", "Сист. настр."};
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

}  // namespace
