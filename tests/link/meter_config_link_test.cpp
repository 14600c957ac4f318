// Reading and writing a meter's configuration through the register layer on
// the real device link library against ketran-sim: what is read depends on
// the meter's configuration, a cancel or a silent meter ends the work at
// once, and the values read are the words the simulator answered.
#include "meter_config/reader.h"
#include "meter_config/writer.h"
#include "sim_link.h"
#include "sim_log.h"

#include <gtest/gtest.h>

#include <QSet>

#include <chrono>

using namespace meter_config;

namespace {

QSet<QString> keys_of(const Snapshot &s)
{
    QSet<QString> keys;
    for (const Entry &e : s.entries)
        keys.insert(e.key);
    return keys;
}

// The words the simulator last answered for a holding register read at `addr`.
std::vector<unsigned> answered(const SimProcess &sim, int addr)
{
    std::vector<unsigned> values;
    for (const LoggedRequest &r : logged_since(sim))
        if (r.fc == 3 && r.addr == addr)
            values = r.values;
    return values;
}

struct RetriesGuard {
    int saved = config::number_of_retries.load();
    explicit RetriesGuard(int n) { config::number_of_retries = n; }
    ~RetriesGuard() { config::number_of_retries = saved; }
};

}  // namespace

TEST(MeterConfigLink, WhatIsReadFollowsTheMetersConfiguration)
{
    RetriesGuard retries(2);
    struct Case {
        std::vector<std::string> args;
        int channels;  // channels of "Параметры" and "Калибровка"
        int dosers;
        bool weights;
    };
    const Case cases[] = {
        {{"--freeze"}, 4, 4, false},
        {{"--freeze", "--channels", "2"}, 2, 2, false},
        {{"--freeze", "--config-type", "1", "--config", "3"}, 1, 1, true},
        {{"--freeze", "--config-type", "1", "--config", "7", "--channels", "2"}, 4, 2, true},
    };
    for (const Case &c : cases) {
        SimSession session(c.args);
        const ReadOutcome r = read_snapshot({QStringLiteral("test"), 1, 19200, QStringLiteral("0")});
        ASSERT_TRUE(r.ok) << r.error.toStdString();
        const QSet<QString> keys = keys_of(r.snapshot);
        for (int ch = 1; ch <= 4; ++ch) {
            EXPECT_EQ(keys.contains(QStringLiteral("parameters/ARU/%1").arg(ch)), ch <= c.channels) << ch;
            EXPECT_EQ(keys.contains(QStringLiteral("calibration/k1/%1").arg(ch)), ch <= c.channels) << ch;
            EXPECT_EQ(keys.contains(QStringLiteral("doser/choice/%1").arg(ch)), ch <= c.dosers) << ch;
        }
        EXPECT_EQ(keys.contains(QStringLiteral("calibration/weight/1")), c.weights);
        // Reading writes nothing, and each value is the words the meter answered.
        EXPECT_TRUE(writes_since(session.sim()).empty());
        for (const Entry &e : r.snapshot.entries) {
            if (e.key.startsWith(QStringLiteral("settings/time_mode")))
                continue;  // read through the clock operation, checked below
            const std::vector<unsigned> words = answered(session.sim(), e.reference - 400001);
            EXPECT_EQ(std::vector<unsigned>(e.words.begin(), e.words.end()), words) << e.key.toStdString();
        }
    }
}

TEST(MeterConfigLink, CancelAndASilentMeterEndTheReadAtOnce)
{
    RetriesGuard retries(3);
    {
        SimSession session({"--freeze", "--delay-ms", "5"});
        CancelToken cancel;
        int calls = 0;
        const ReadOutcome r = read_snapshot(
            {},
            [&](int, int, const QString &) {
                if (++calls == 20)
                    cancel.cancel();
            },
            cancel);
        EXPECT_FALSE(r.ok);
        EXPECT_TRUE(r.cancelled);
        EXPECT_EQ(r.error, QStringLiteral("Чтение прервано"));
        // At most the request under way when the cancel came went out.
        EXPECT_LE(logged_since(session.sim()).size(), 20u + 3u + 1u);
    }
    {
        SimSession session({"--freeze"});
        session.sim().log_lines();
        const_cast<SimProcess &>(session.sim()).pause();
        const auto start = std::chrono::steady_clock::now();
        const ReadOutcome r = read_snapshot({});
        EXPECT_FALSE(r.ok);
        EXPECT_FALSE(r.cancelled);
        EXPECT_TRUE(r.error.startsWith(QStringLiteral("Нет ответа: "))) << r.error.toStdString();
        // One read's attempts (1 s response timeout each), not one per setting.
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
        const_cast<SimProcess &>(session.sim()).resume();
    }
}

TEST(MeterConfigLink, DaylightSavingModeAndUserSwitchTimesGoThroughTheClockOperations)
{
    RetriesGuard retries(2);
    Snapshot file;
    {
        SimSession a({"--freeze", "--set", "400065=2", "--set", "432771=26000,0", "--set", "432773=25000,0"});
        const ReadOutcome ra = read_snapshot({});
        ASSERT_TRUE(ra.ok) << ra.error.toStdString();
        file = ra.snapshot;
    }
    const QSet<QString> keys = keys_of(file);
    ASSERT_TRUE(keys.contains(QStringLiteral("settings/winter_switch")));
    for (const Entry &e : file.entries) {
        if (e.key == QStringLiteral("settings/time_mode"))
            EXPECT_EQ(e.text, QStringLiteral("пользоват."));
        if (e.key == QStringLiteral("settings/winter_switch"))
            EXPECT_EQ(e.words, (QVector<quint16>{26000, 0}));
    }

    // Into a meter in the standard mode: the mode first, then the two switch
    // times, through the clock operations; each read back.
    SimSession b({"--freeze", "--set", "400065=1"});
    const ReadOutcome rb = read_snapshot({});
    ASSERT_TRUE(rb.ok) << rb.error.toStdString();
    const std::size_t from = b.sim().log_lines().size();
    const Plan plan = make_plan(file, rb.snapshot);
    ASSERT_EQ(plan.to_write(), 3);
    const WriteResult result = execute(plan);
    EXPECT_TRUE(result.complete) << result.summary().toStdString();
    EXPECT_EQ(result.count(Status::written), 3);
    std::vector<std::pair<int, std::vector<unsigned>>> writes;
    for (const LoggedRequest &w : writes_since(b.sim(), from))
        writes.emplace_back(w.addr, w.values);
    EXPECT_EQ(writes, (std::vector<std::pair<int, std::vector<unsigned>>>{
                          {64, {2}}, {32770, {26000, 0}}, {32772, {25000, 0}}}));
}
