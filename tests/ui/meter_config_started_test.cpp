// The configuration read and written through the program as it starts
// (the real c_files/main.so behind the program's own link) while the window
// runs: the read and the write run on a worker, as the configuration window
// runs them, and what they wrote shows on the page that owns the setting.
#include "meter_config/reader.h"
#include "meter_config/value_rules.h"
#include "meter_config/writer.h"
#include "sim_log.h"
#include "started_program.h"
#include "ui_helpers.h"

#include <QLineEdit>
#include <QPushButton>

#include <gtest/gtest.h>

#include <thread>

namespace meter_config_started_test {

using namespace meter_config;

namespace {

// Runs `work` on a worker thread while the window's event loop goes on.
template <class F> void on_worker(F work)
{
    std::atomic<bool> done{false};
    std::thread t([&] {
        work();
        done = true;
    });
    const bool finished = wait_until([&] { return done.load(); }, 30000);
    t.join();
    EXPECT_TRUE(finished);
}

}  // namespace

TEST(MeterConfigStarted, ReadAndWriteThroughTheStartedProgramShowOnThePage)
{
    SimProcess sim({"--freeze"});
    StartedProgram p(sim, {"--connect"});
    ASSERT_TRUE(p.wait_connected());
    QTest::qWait(300);

    ReadOutcome read;
    on_worker([&] { read = read_snapshot({QStringLiteral("КЕТРАН"), 1, 19200, QStringLiteral("test")}); });
    ASSERT_TRUE(read.ok) << read.error.toStdString();

    // The engineer's file: current output 2's upper flow set to 42.5.
    Snapshot file = read.snapshot;
    const Item *qvp2 = find_item(QStringLiteral("current_outputs/qvp/2"));
    ASSERT_NE(qvp2, nullptr);
    for (Entry &e : file.entries)
        if (e.key == qvp2->key)
            e = make_entry(*qvp2, *words_of(*qvp2, QStringLiteral("42.5")));
    const Plan plan = make_plan(file, read.snapshot);
    ASSERT_EQ(plan.to_write(), 1);

    const std::size_t before = sim.log_lines().size();
    WriteResult result;
    on_worker([&] { result = execute(plan); });
    EXPECT_TRUE(result.complete) << result.summary().toStdString();
    const std::vector<LoggedRequest> writes = writes_since(sim, before);
    ASSERT_EQ(writes.size(), 1u);
    EXPECT_EQ(writes[0].addr, holding_addr(450253));
    EXPECT_EQ(writes[0].values, (std::vector<unsigned>{0x422A, 0}));  // 42.5f

    // "Прочитать" of output 2 on "Токовые выходы" shows it.
    p.window().notebook->setCurrentIndex(2);
    find_named<QPushButton>(&p.window(), QStringLiteral("click_read_current2"))->click();
    auto *field = find_named<QLineEdit>(&p.window(), QStringLiteral("textvariable_exit2_qvp"));
    EXPECT_TRUE(wait_until([&] { return field->text() == QStringLiteral("42.500"); })) << field->text().toStdString();
}

}  // namespace meter_config_started_test
