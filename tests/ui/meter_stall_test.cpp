// A meter that stalls now and then, seen from the program as it starts: the
// "Измерения" reader must show each quantity's own value or "error", never a
// value that belongs to another register.

#include "main_window.h"
#include "pages/measure/measure.h"
#include "pages/program_params/program_params.h"
#include "started_program.h"
#include "ui_helpers.h"

#include <QPushButton>
#include <QTabWidget>
#include <QElapsedTimer>
#include <QTest>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <map>
#include <random>
#include <thread>

namespace meter_stall_test {

namespace {

TEST(MeterStall, MeasurementsShowOnlyTheirOwnValuesWhileTheMeterStalls)
{
    // A frozen meter shows the same texts on every pass; it answers after each
    // exchange's time on a 115200-baud line.
    SimProcess sim({"--freeze", "--line-baud", "115200"});
    MessageBoxWatcher boxes;  // a reader ended by a failure may say so
    StartedProgram program(sim, {"--baud", "115200"});
    MainWindow &w = program.window();
    Tab11 *connection = w.parametres_prog_tab;
    connection->textvariable_wait_response = QStringLiteral("0.1");
    connection->textvariable_count_request = QStringLiteral("3");
    connection->findChild<QPushButton *>(QStringLiteral("chanel_connection"))->click();
    ASSERT_TRUE(program.wait_connected());

    w.notebook->setCurrentIndex(Tab5::page_index);
    QTest::qWait(50);
    Tab5 *page = w.measure_tab;
    ASSERT_NE(page, nullptr);
    std::map<int, measure::ChannelTexts> reference;  // the first pass, before any stall
    bool stalling = false;
    int shown = 0, wrong = 0, errors = 0;
    const QMetaObject::Connection shown_connection =
        QObject::connect(page, &Tab5::channel_shown, page, [&](int ch, const measure::ChannelTexts &t) {
        if (!stalling) {
            reference[ch] = t;
            return;
        }
        const measure::ChannelTexts &want = reference[ch];
        for (size_t i = 0; i < t.values.size(); ++i) {
            ++shown;
            if (t.values[i] == QStringLiteral("error")) {
                ++errors;
            } else if (t.values[i] != want.values[i]) {
                ++wrong;
                ADD_FAILURE() << "channel " << ch << " row " << i << " showed " << t.values[i].toStdString()
                              << ", holds " << want.values[i].toStdString();
            }
        }
    });
    auto *start = page->findChild<QPushButton *>(QStringLiteral("startread"));
    auto *stop = page->findChild<QPushButton *>(QStringLiteral("stopread"));
    start->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return reference.size() == 4; }, 10000));
    stalling = true;

    // 250 ms stalls at random moments for 6 s; a reader ended by a failure is
    // started again.
    std::atomic<bool> done{false};
    std::atomic<int> stalls{0};
    std::thread staller([&] {
        std::mt19937 rng(2026);
        while (!done) {
            for (int i = 0, n = 10 + static_cast<int>(rng() % 30); i < n && !done; ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            if (done)
                break;
            sim.pause();
            std::this_thread::sleep_for(std::chrono::milliseconds(250));
            sim.resume();
            ++stalls;
        }
    });
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < 6000) {
        if (start->isEnabled())
            start->click();
        QTest::qWait(20);
    }
    done = true;
    staller.join();
    stop->click();
    EXPECT_TRUE(QTest::qWaitFor([&] { return start->isEnabled(); }, 10000));
    // What the reader still posts must not reach the counters below once they are gone.
    QObject::disconnect(shown_connection);

    EXPECT_EQ(wrong, 0) << "of " << shown << " values shown";
    EXPECT_GT(shown, 64) << "passes went on between the stalls";
    EXPECT_GE(stalls.load(), 10);
    std::printf("%d values shown, %d of them \"error\", across %d stalls\n", shown, errors, stalls.load());
}

}  // namespace

}  // namespace meter_stall_test
