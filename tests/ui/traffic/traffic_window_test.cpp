// The traffic window "Обмен": what the engineer sees of the frames, against
// frames handed in as the trace hook hands them, and end to end against the
// simulated meter.

#include "config.h"
#include "fake_link.h"
#include "identification.h"
#include "link_trace.h"
#include "main_window.h"
#include "serial_identify.h"
#include "sim_link.h"
#include "traffic/traffic_model.h"
#include "traffic/traffic_window.h"

#include <QCheckBox>
#include <QFile>
#include <QLabel>
#include <QPushButton>
#include <QTableView>
#include <QTemporaryDir>
#include <QAbstractItemModelTester>
#include <QTest>

#include <gtest/gtest.h>

#include <regex>

namespace traffic_window_test {

namespace {

QString label(const QWidget &w, const char *name)
{
    auto *l = w.findChild<QLabel *>(QString::fromLatin1(name));
    return l ? l->text() : QStringLiteral("<none>");
}

// Reads through the window's own model, so the row is counted among the rows shown: with the
// errors filter on, row 0 is the first failed answer, not the first frame.
QString cell(const TrafficWindow &w, int row, int column)
{
    return w.model()->index(row, column).data().toString();
}

// Calls the trace hook directly, on the test's own thread. The time is in microseconds, so 4000
// shows as 4.0 ms.
void feed(link_trace::Direction d, std::vector<uint8_t> bytes, link_trace::Outcome o = link_trace::ok, uint32_t us = 0)
{
    link_trace::hook(d, bytes.data(), static_cast<int>(bytes.size()), o, us);
}

// Four exchanges: ok in 4 ms, a timeout, a CRC error in 6 ms, an exception in 2 ms.
void feed_four_exchanges()
{
    // Unit 1, function 3, start address 0x0040 = 64, one register, then the two CRC bytes. Address
    // 64 is displayed as 400065, that is 400001 + 64.
    const std::vector<uint8_t> read64 = {0x01, 0x03, 0x00, 0x40, 0x00, 0x01, 0x85, 0xDE};
    feed(link_trace::request, read64);
    feed(link_trace::answer, {0x01, 0x03, 0x02, 0x00, 0x02, 0x39, 0x85}, link_trace::ok, 4000);
    feed(link_trace::request, read64);
    // A timeout has no bytes and no answer time, yet it still takes a row of its own.
    feed(link_trace::answer, {}, link_trace::timeout, 0);
    feed(link_trace::request, read64);
    // The same answer as the first one with its CRC bytes zeroed. The outcome is handed in along
    // with the bytes, as the hook's caller would do it.
    feed(link_trace::answer, {0x01, 0x03, 0x02, 0x00, 0x02, 0x00, 0x00}, link_trace::crc_error, 6000);
    feed(link_trace::request, read64);
    feed(link_trace::answer, {0x01, 0x83, 0x02, 0xC0, 0xF1}, link_trace::exception, 2000);
}

// One window goes through the whole sequence, so each step builds on the rows left by the step
// before: 8 rows, 3 filtered, 16 after the pause, 17 lines in the CSV, 0 after clearing.
TEST(TrafficWindowTest, FramesCountersFilterPauseClearAndCsv)
{
    FakeLink link;  // a library without a trace
    set_device_link(&link);
    TrafficWindow w;
    w.show();
    EXPECT_EQ(w.windowTitle(), QStringLiteral("Обмен"));
    EXPECT_FALSE(label(w, "trace_note").isEmpty()) << "the engineer is told the library gives no frames";
    // Discards frames already waiting in the trace, so that the exact counts below come only from
    // the frames fed here.
    link_trace::take();

    feed_four_exchanges();
    // Moves the waiting frames into the model at once, so the test need not run the event loop.
    w.drain();
    ASSERT_EQ(w.model()->rowCount(), 8);
    EXPECT_EQ(label(w, "requests_count"), QStringLiteral("Запросы: 4"));
    EXPECT_EQ(label(w, "timeouts_count"), QStringLiteral("Таймауты: 1"));
    EXPECT_EQ(label(w, "crc_errors_count"), QStringLiteral("Ошибки CRC: 1"));
    EXPECT_EQ(label(w, "exceptions_count"), QStringLiteral("Исключения: 1"));
    // The mean is taken over answers that arrived, failed ones included: (4 + 6 + 2) / 3 = 4.0.
    // Counting the timeout as zero would give 12 / 4 = 3.0.
    EXPECT_EQ(label(w, "answer_mean"), QStringLiteral("Среднее время ответа: 4.0 мс"));
    EXPECT_EQ(label(w, "answer_worst"), QStringLiteral("Наибольшее: 6.0 мс"));

    // Row by row: direction, bytes, decoded, answer time, outcome.
    const struct {
        int row;
        const char *direction, *bytes, *decoded, *answer_ms, *outcome;
    } rows[] = {
        {0, "→ запрос", "01 03 00 40 00 01 85 DE", "03 чтение 400065, 1 рег.", "", ""},
        {1, "← ответ", "01 03 02 00 02 39 85", "03 400065, 1 рег.: 2", "4.0", "ок"},
        {3, "← ответ", "", "03 400065", "", "таймаут"},
        {5, "← ответ", "01 03 02 00 02 00 00", "03 400065", "6.0", "ошибка CRC"},
        {7, "← ответ", "01 83 02 C0 F1", "03 400065 исключение 2", "2.0", "исключение 2"},
    };
    // Requests are on even rows and answers on odd ones. A read answer carries no register
    // address, so the 400065 on the answer rows has to come from the request before it, even for a
    // timeout with no bytes.
    for (const auto &r : rows) {
        SCOPED_TRACE(r.row);
        EXPECT_EQ(cell(w, r.row, 1), QString::fromUtf8(r.direction));
        EXPECT_EQ(cell(w, r.row, 2), QString::fromUtf8(r.bytes));
        EXPECT_EQ(cell(w, r.row, 3), QString::fromUtf8(r.decoded));
        EXPECT_EQ(cell(w, r.row, 4), QString::fromUtf8(r.answer_ms));
        EXPECT_EQ(cell(w, r.row, 5), QString::fromUtf8(r.outcome));
    }

    // "Только ошибки": the three failed answers.
    w.findChild<QCheckBox *>("errors_only")->setChecked(true);
    // Requests and the good answer are hidden; rows 0 and 2 here are rows 3 and 7 of the full
    // list.
    ASSERT_EQ(w.model()->rowCount(), 3);
    EXPECT_EQ(cell(w, 0, 5), QStringLiteral("таймаут"));
    EXPECT_EQ(cell(w, 2, 5), QStringLiteral("исключение 2"));
    w.findChild<QCheckBox *>("errors_only")->setChecked(false);

    // Paused: nothing new shows; on resume the frames held meanwhile arrive.
    auto *pause = w.findChild<QPushButton *>("pause");
    QTest::mouseClick(pause, Qt::LeftButton);
    feed_four_exchanges();
    // Even an explicit drain must leave the rows and counters alone while paused.
    w.drain();
    EXPECT_EQ(w.model()->rowCount(), 8);
    EXPECT_EQ(label(w, "requests_count"), QStringLiteral("Запросы: 4"));
    // No drain follows this click: resuming must itself bring in the held frames, 8 + 8 = 16 rows.
    QTest::mouseClick(pause, Qt::LeftButton);
    EXPECT_EQ(w.model()->rowCount(), 16);
    EXPECT_EQ(label(w, "timeouts_count"), QStringLiteral("Таймауты: 2"));

    // CSV: the header and every row as shown.
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("обмен.csv"));
    ASSERT_TRUE(w.save_csv(path));
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    // Splitting on CRLF also checks the line ends. 16 rows and the header make 17 lines.
    const QStringList lines = QString::fromUtf8(f.readAll()).split(QStringLiteral("\r\n"), Qt::SkipEmptyParts);
    ASSERT_EQ(lines.size(), 17);
    EXPECT_EQ(lines[0], QStringLiteral("Время;Направление;Байты;Расшифровка;Ответ, мс;Итог"));
    EXPECT_TRUE(lines[2].endsWith(QStringLiteral(";← ответ;01 03 02 00 02 39 85;03 400065, 1 рег.: 2;4.0;ок")))
        << lines[2].toStdString();

    QTest::mouseClick(w.findChild<QPushButton *>("clear"), Qt::LeftButton);
    EXPECT_EQ(w.model()->rowCount(), 0);
    EXPECT_EQ(label(w, "requests_count"), QStringLiteral("Запросы: 0"));

    w.close();
    EXPECT_FALSE(link_trace::enabled()) << "closing the window stops collecting";
    // The link is a local of this test, so the global pointer must be reset before it goes out of
    // scope.
    set_device_link(nullptr);
}

// The ring's bound as rows: the oldest leave the top, in both views; the
// model tester checks every notice the view gets.
TEST(TrafficModelTest, OldestRowsLeaveTheTopInBothViews)
{
    // Room for four frames, so a few small batches are enough to push rows out.
    TrafficModel model(4);
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
    // Builds answers that differ in the fifth byte, the tag, which the helper below reads back
    // from the bytes column as two hex digits: tag 10 shows as 0A.
    const auto batch = [](std::initializer_list<std::pair<uint8_t, link_trace::Outcome>> items) {
        std::vector<link_trace::Frame> frames;
        for (const auto &[tag, outcome] : items) {
            link_trace::Frame f;
            f.direction = link_trace::answer;
            f.outcome = outcome;
            f.bytes = {0x01, 0x03, 0x02, 0x00, tag, 0, 0};
            frames.push_back(f);
        }
        return frames;
    };
    const auto tags = [&] {
        QStringList t;
        for (int r = 0; r < model.rowCount(); ++r)
            t << model.index(r, 2).data().toString().section(QLatin1Char(' '), 4, 4);
        return t.join(QLatin1Char(','));
    };
    model.append(batch({{1, link_trace::timeout}, {2, link_trace::ok}, {3, link_trace::crc_error}}));
    EXPECT_EQ(tags(), QStringLiteral("01,02,03"));
    // 3 + 2 = 5 frames in a ring of four: 01 leaves.
    model.append(batch({{4, link_trace::ok}, {5, link_trace::ok}}));
    EXPECT_EQ(tags(), QStringLiteral("02,03,04,05"));
    model.set_errors_only(true);
    EXPECT_EQ(tags(), QStringLiteral("03"));
    // The ring now holds 04 to 07, of which only 06 failed. The filtered view loses 03 at the top
    // and gains 06 in the same append.
    model.append(batch({{6, link_trace::timeout}, {7, link_trace::ok}}));  // 02 and 03 leave
    EXPECT_EQ(tags(), QStringLiteral("06"));
    model.append(batch({{8, link_trace::exception}, {9, link_trace::ok}, {10, link_trace::ok}, {11, link_trace::ok}}));
    EXPECT_EQ(tags(), QStringLiteral("08")) << "a batch as large as the ring replaces it";
    model.set_errors_only(false);
    EXPECT_EQ(tags(), QStringLiteral("08,09,0A,0B"));
    // The two timeouts were 01 and 06, both gone from the ring by now.
    EXPECT_EQ(model.ring().counters().timeouts, 2u) << "counters keep frames that left the ring";
}

TEST(TrafficWindowTest, ButtonAtTheEndOfTheConnectionBarOpensOneWindow)
{
    FakeLink link;
    set_device_link(&link);
    {
        // The inner scope destroys the main window before the trace is checked again below.
        MainWindow main;
        auto *button = main.findChild<QPushButton *>("traffic");
        ASSERT_NE(button, nullptr);
        EXPECT_EQ(button->text(), QStringLiteral("Обмен"));
        main.findChild<QWidget *>("cont1")->grab().save(QStringLiteral("/tmp/traffic-bar.png"));
        button->click();
        // The second click must reuse the open window; the count below would otherwise be 2.
        button->click();
        const auto windows = main.findChildren<TrafficWindow *>();
        ASSERT_EQ(windows.size(), 1);
        EXPECT_TRUE(windows[0]->isVisible());
        EXPECT_FALSE(windows[0]->isModal());
        EXPECT_TRUE(link_trace::enabled());
    }
    EXPECT_FALSE(link_trace::enabled()) << "the window went with the main window";
    set_device_link(nullptr);
}

// End to end: the identification frame and register reads against a meter
// that drops and garbles answers; the counters agree with the meter's log.
TEST(TrafficWindowTest, AgainstTheSimulatedMeter)
{
    // Drops and corruptions vary from run to run, so the expected counts are taken from the
    // simulator's log and not written here as numbers.
    SimProcess sim({"--drop", "0.1", "--corrupt", "0.1", "--freeze", "--name", "ОЛМИ-7 стенд"});
    DeviceLink *link = real_device_link();
    TrafficWindow w;
    w.show();
    EXPECT_TRUE(label(w, "trace_note").isEmpty()) << "main.so gives its frames";
    link_trace::take();

    // The connection page's identification, then reads.
    serial_exchange(QString::fromStdString(sim.link()), 19200, identification_request(1), identification_answer_size,
                    300);
    ASSERT_EQ(link->build_server(1, sim.link().c_str(), 19200, 'N', 0, 100000, 0, 20000), 0);
    uint16_t buf[2] = {};
    for (int i = 0; i < 30; ++i) {
        // Results are ignored on purpose, since some of these reads are meant to fail. The 60
        // reads give both kinds of fault a chance to occur.
        link->read_discrete_output_type(buf, 64);
        link->read_reg_entry_input(buf, 2 * i);
    }
    link->close_connection();
    w.drain();

    int dropped = 0, corrupted = 0, requests = 0;
    for (const std::string &line : sim.log_lines()) {
        // Log lines without a function code are not requests and would upset the count.
        if (line.find("\"fc\":") == std::string::npos)
            continue;
        ++requests;
        dropped += line.find("\"dropped\":true") != std::string::npos;
        corrupted += line.find("\"corrupted\":true") != std::string::npos;
    }
    EXPECT_EQ(label(w, "requests_count"), QStringLiteral("Запросы: %1").arg(requests));
    EXPECT_EQ(label(w, "timeouts_count"), QStringLiteral("Таймауты: %1").arg(dropped));
    EXPECT_EQ(label(w, "crc_errors_count"), QStringLiteral("Ошибки CRC: %1").arg(corrupted));
    // The identification was sent before the link was opened, so it must be the first row.
    EXPECT_EQ(cell(w, 0, 3), QStringLiteral("17 идентификация"));

    w.resize(1250, 600);
    w.grab().save(QStringLiteral("/tmp/traffic.png"));
    w.close();
}

}  // namespace

}  // namespace traffic_window_test
