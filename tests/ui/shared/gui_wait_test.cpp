// A button's sequence against a meter that takes its time: the window keeps
// painting (timers run, posted results arrive), user input is dropped until
// the sequence ends, and the busy cursor shows.
#include "config.h"
#include "fake_link.h"
#include "registers.h"
#include "pages/system_settings/system_settings.h"
#include "shared/gui_wait.h"
#include "ui_helpers.h"

#include <QPushButton>
#include <QTimer>

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace gui_wait_test {

namespace {

// A meter that answers every request after `delay` (or never: the link's
// response timeout, which the delay stands for).
struct SlowLink : FakeLink {
    explicit SlowLink(std::chrono::milliseconds delay)
    {
        result_of = [delay](const Call &) {
            std::this_thread::sleep_for(delay);
            return -1;
        };
    }
};

TEST(GuiWait, SequenceKeepsPaintingDropsInputAndShowsTheBusyCursor)
{
    SlowLink slow(std::chrono::milliseconds(150));
    GuiWaitLink link(&slow);
    set_device_link(&link);
    return_code = 0;
    Tab10 page(nullptr);
    page.show();

    auto *other = find_named<QPushButton>(&page, "writerate");
    int clicks = 0;
    QObject::connect(other, &QPushButton::clicked, [&] { ++clicks; });

    int ticks = 0, busy_ticks = 0;
    QTimer timer;
    timer.setInterval(10);
    QObject::connect(&timer, &QTimer::timeout, [&] {
        ++ticks;
        if (QApplication::overrideCursor() && QApplication::overrideCursor()->shape() == Qt::WaitCursor)
            ++busy_ticks;
    });
    timer.start();
    // The engineer clicks another button and presses a key mid-sequence.
    QTimer::singleShot(100, [&] {
        QTest::mouseClick(other, Qt::LeftButton);
        QTest::keyClick(other, Qt::Key_Space);
    });

    page.readsettings();  // three reads, 150 ms each
    timer.stop();

    EXPECT_EQ(slow.calls().size(), 3u);
    EXPECT_GE(ticks, 20);  // about 45 ticks of 10 ms in 450 ms
    EXPECT_EQ(busy_ticks, ticks);
    EXPECT_EQ(clicks, 0);
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);

    // Once the sequence has ended, input is handled again.
    QTest::mouseClick(other, Qt::LeftButton);
    EXPECT_EQ(clicks, 1);
    set_device_link(nullptr);
}

TEST(GuiWait, CallsFromOtherThreadsRunDirectly)
{
    FakeLink fake;
    GuiWaitLink link(&fake);
    std::thread::id ran_on;
    fake.result_of = [&](const FakeLink::Call &) {
        ran_on = std::this_thread::get_id();
        return 0;
    };
    std::thread::id worker_id;
    std::thread worker([&] {
        worker_id = std::this_thread::get_id();
        uint16_t w = 0;
        link.read_discrete_output_type(&w, 0);
    });
    worker.join();
    EXPECT_EQ(ran_on, worker_id);
    EXPECT_FALSE(waiting_on_device());
}

}  // namespace

}  // namespace gui_wait_test
