// The program as main.cpp starts it (the GUI wait link in front of the real
// c_files/main.so, the window, --connect) against the simulated meter: what
// only shows with the program's own start-up wiring.
#include "config.h"
#include "main_window.h"
#include "pages/archives/archives.h"
#include "pages/calibration/calibration.h"
#include "pages/current_outputs/current_outputs.h"
#include "pages/doser/doser.h"
#include "pages/measure/measure.h"
#include "pages/parameters/parameters.h"
#include "pages/periphery/periphery.h"
#include "pages/program_params/program_params.h"
#include "pages/status/status.h"
#include "started_program.h"
#include "traffic/traffic_model.h"
#include "traffic/traffic_window.h"
#include "ui_helpers.h"

#include <QChartView>
#include <QDialogButtonBox>
#include <QDir>
#include <QFileDialog>
#include <QFileSystemModel>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QRegularExpression>
#include <QTabWidget>
#include <QTableView>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <ctime>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace started_program_test {

namespace {

// One request of the simulator's log: function code and protocol address
// (-1 for frames without one, as the identification).
struct Request {
    int fc = 0;
    int addr = -1;
};

std::vector<Request> requests_since(const SimProcess &sim, std::size_t from)
{
    std::vector<Request> out;
    const std::vector<std::string> lines = sim.log_lines();
    for (std::size_t i = from; i < lines.size(); ++i) {
        Request r;
        if (std::sscanf(lines[i].c_str(), "{\"fc\":%d,\"addr\":%d", &r.fc, &r.addr) >= 1)
            out.push_back(r);
    }
    return out;
}

std::string describe(const std::vector<Request> &requests)
{
    std::string s;
    for (const Request &r : requests)
        s += " " + std::to_string(r.fc) + "/" + std::to_string(r.addr);
    return s;
}

// The link as these tests open it: 0.3 s response timeout, one attempt.
void short_timeouts(StartedProgram &p)
{
    p.window().parametres_prog_tab->textvariable_wait_response = QStringLiteral("0.3");
    p.window().parametres_prog_tab->textvariable_count_request = QStringLiteral("1");
}

TEST(StartedProgram, ConnectAtStartComesBeforeAnyPageReads)
{
    SimProcess sim({"--freeze"});
    StartedProgram p(sim, {"--connect"});
    ASSERT_TRUE(p.wait_connected());
    QTest::qWait(500);  // anything start-up still had queued

    // Only the connect's own requests reached the meter: the probe of the
    // address (400001) first, the identification, the channel count
    // (300027), the configuration type (400079) and configuration (300028).
    const std::vector<Request> at_start = requests_since(sim, 0);
    ASSERT_FALSE(at_start.empty());
    EXPECT_EQ(at_start.front().fc, 3);
    EXPECT_EQ(at_start.front().addr, 0) << describe(at_start);
    std::vector<Request> others;
    for (const Request &r : at_start) {
        const bool connects = (r.fc == 3 && (r.addr == 0 || r.addr == 78)) || r.fc == 17 ||
                              (r.fc == 4 && (r.addr == 26 || r.addr == 27));
        if (!connects)
            others.push_back(r);
    }
    EXPECT_TRUE(others.empty()) << others.size() << " not the connect's:" << describe(others);

    // The engineer enters "Параметры": channel 1 is read over the open link,
    // its probe voltage (400125) first.
    const std::size_t before = sim.log_lines().size();
    p.window().notebook->setCurrentIndex(Tab8::page_index);
    ASSERT_TRUE(wait_until([&] { return requests_since(sim, before).size() >= 38; }));
    const std::vector<Request> channel = requests_since(sim, before);
    EXPECT_EQ(channel.front().fc, 3);
    EXPECT_EQ(channel.front().addr, 124) << describe(channel);
    EXPECT_NE(p.window().parameters_tab->textvariable_probe_voltage.get(), read_error_marker);
}

// Without --connect the window shows with only its connection page built and
// nothing reaches the meter: no page reads, and no page exists to read yet.
TEST(StartedProgram, StartsWithTheConnectionPageOnlyAndReachesNoMeter)
{
    SimProcess sim({"--freeze"});
    StartedProgram p(sim);
    MainWindow &w = p.window();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
    QTest::qWait(500);  // anything start-up still had queued
    const std::vector<Request> at_start = requests_since(sim, 0);
    EXPECT_TRUE(at_start.empty()) << describe(at_start);
    EXPECT_EQ(w.notebook->currentIndex(), 0);
    EXPECT_TRUE(w.page_built(0));
    for (int i = 1; i < w.notebook->count(); ++i)
        EXPECT_FALSE(w.page_built(i)) << i;
    // The trend window waits hidden, without its chart.
    EXPECT_EQ(w.findChild<QChartView *>(), nullptr);
    EXPECT_EQ(w.status_channel->text(), QString());
}

// After --connect every page, built when the engineer first selects it, takes
// its tab, reads the meter with its own button (the channel parameters on
// entry) and shows what it read: no field says the read failed.
TEST(StartedProgram, EveryPageWorksAfterItsFirstSelection)
{
    struct Case {
        int index;
        const char *read;  // nullptr: the page reads on entry
        const char *stop;  // live readers: their stop button
    };
    const Case cases[] = {
        {Tab1::page_index, "click_read_exit", nullptr},
        {Tab2::page_index, "click_read_current1", nullptr},
        {Tab3::page_index, "readdose", nullptr},
        {Tab4::page_index, "read_perid_archivation_nofree", nullptr},
        {Tab5::page_index, "startread", "stopread"},
        {Tab6::page_index, "startstateread", "stopstateread"},
        {Tab7::page_index, "readcallibration", nullptr},
        {Tab8::page_index, nullptr, nullptr},
        {9, "readparameters", nullptr},
    };
    // On the pty, through a serial device server and through a Modbus TCP
    // gateway to the same meter: every page shows the same texts each way
    // (times of day aside).
    SimProcess sim({"--freeze", "--tcp", "0", "--modbus-tcp", "0"});
    const QRegularExpression time_of_day(QStringLiteral("\\d\\d/\\d\\d/\\d\\d \\d\\d:\\d\\d:\\d\\d"));
    std::map<std::string, QString> on_the_pty;
    for (const std::string &port : {sim.link(), sim.tcp_url(), sim.modbus_tcp_url()}) {
        SCOPED_TRACE(port);
        const bool pty = port == sim.link();
        StartedProgram p(QString::fromStdString(port), {"--connect"});
        ASSERT_TRUE(p.wait_connected());
        MainWindow &w = p.window();
        for (const Case &c : cases) {
            SCOPED_TRACE(c.index);
            ASSERT_FALSE(w.page_built(c.index));
            const std::size_t before = sim.log_lines().size();
            w.notebook->setCurrentIndex(c.index);
            QCoreApplication::processEvents();  // what the page's first selection queued
            QWidget *page = w.notebook->widget(c.index);
            ASSERT_TRUE(w.page_built(c.index));
            EXPECT_EQ(w.page(c.index), page);
            EXPECT_EQ(w.notebook->currentWidget(), page);
            EXPECT_TRUE(page->isVisible());
            if (c.read)
                find_named<QPushButton>(page, QString::fromLatin1(c.read))->click();
            ASSERT_TRUE(wait_until([&] { return requests_since(sim, before).size() >= (c.stop ? 8u : 1u); }));
            if (c.stop) {
                find_named<QPushButton>(page, QString::fromLatin1(c.stop))->click();
                ASSERT_TRUE(wait_until(
                    [&] { return find_named<QPushButton>(page, QString::fromLatin1(c.read))->isEnabled(); }));
            }
            QTest::qWait(200);  // a read on entry ends
            if (c.index == Tab8::page_index) {
                // Channel 1 read once on entry: its probe voltage (400125) asked once.
                int probes = 0;
                for (const Request &r : requests_since(sim, before))
                    probes += r.fc == 3 && r.addr == 124;
                EXPECT_EQ(probes, 1);
            }
            const QList<QLineEdit *> edits = page->findChildren<QLineEdit *>();
            for (int i = 0; i < edits.size(); ++i) {
                const QLineEdit *edit = edits[i];
                EXPECT_NE(edit->text(), read_error_marker) << edit->objectName().toStdString();
                const std::string key =
                    std::to_string(c.index) + "/" + std::to_string(i) + " " + edit->objectName().toStdString();
                const QString text = QString(edit->text()).replace(time_of_day, QStringLiteral("<time>"));
                if (pty)
                    on_the_pty[key] = text;
                else
                    EXPECT_EQ(text.toStdString(), on_the_pty[key].toStdString()) << key;
            }
            for (const QLabel *label : page->findChildren<QLabel *>())
                EXPECT_NE(label->text(), read_error_marker) << label->objectName().toStdString();
        }
    }
}

// On the pty and through a serial device server alike.
TEST(StartedProgram, TrafficWindowListsTheFramesOfALiveRead)
{
    SimProcess sim({"--freeze", "--tcp", "0"});
    for (const std::string &port : {sim.link(), sim.tcp_url()}) {
        SCOPED_TRACE(port);
        StartedProgram p(QString::fromStdString(port), {"--connect"});
        ASSERT_TRUE(p.wait_connected());

        find_named<QPushButton>(&p.window(), "traffic")->click();
        auto *traffic = p.window().findChild<TrafficWindow *>();
        ASSERT_NE(traffic, nullptr);
        auto *note = traffic->findChild<QLabel *>(QStringLiteral("trace_note"));
        ASSERT_NE(note, nullptr);
        EXPECT_TRUE(note->text().isEmpty()) << note->text().toStdString();

        traffic->drain();
        const int rows_before = traffic->model()->rowCount();
        const std::size_t before = sim.log_lines().size();
        p.window().notebook->setCurrentIndex(9);  // system settings
        find_named<QPushButton>(p.window().notebook->widget(9), "readparameters")->click();
        traffic->drain();
        const std::size_t asked = requests_since(sim, before).size();
        ASSERT_GE(asked, 5u);
        // Each request and its answer, in the window as on the line.
        EXPECT_EQ(traffic->model()->rowCount() - rows_before, int(2 * asked));
        traffic->close();
    }
}

TEST(StartedProgram, DamagedIdentificationShowsNoName)
{
    struct Case {
        const char *what;
        std::vector<std::string> sim_args;
        QString shown;
    };
    const std::vector<Case> cases = {
        {"a clean answer", {"--freeze", "--name", "Стенд 7"}, QStringLiteral("Стенд 7")},
        // Every identification answer has one byte flipped; every other answer is clean.
        {"a damaged answer", {"--freeze", "--name", "Стенд 7", "--corrupt", "1", "--fault-fc", "17"}, QString()},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        SimProcess sim(c.sim_args);
        StartedProgram p(sim, {"--connect"});
        ASSERT_TRUE(p.wait_connected());
        EXPECT_EQ(p.window().device_name->text().trimmed(), c.shown);
        EXPECT_EQ(p.window().parametres_prog_tab->answer_label.get(), QStringLiteral("Соединение\nустановлено"));
    }
}

// The adapter pulled while "Измерения" reads: the link closes, the bar says
// so, one message tells how to reconnect, and a meter plugged in on the same
// path is reached by the window's own connect.
TEST(StartedProgram, LostPortClosesTheLinkWithOneMessage)
{
    SimProcess first({"--freeze"});
    StartedProgram p(first, {"--connect"});
    short_timeouts(p);
    ASSERT_TRUE(p.wait_connected());
    MainWindow &w = p.window();
    w.notebook->setCurrentIndex(Tab5::page_index);
    QWidget *page = w.notebook->widget(Tab5::page_index);

    MessageBoxWatcher boxes;
    const std::size_t before = first.log_lines().size();
    find_named<QPushButton>(page, "startread")->click();
    ASSERT_TRUE(wait_until([&] { return requests_since(first, before).size() >= 10; }));
    first.kill();

    EXPECT_TRUE(wait_until([&] { return w.status_channel->text() == QStringLiteral("Канал закрыт"); }, 4000))
        << w.status_channel->text().toStdString();
    EXPECT_TRUE(wait_until([&] { return find_named<QPushButton>(page, "startread")->isEnabled(); }, 4000))
        << "the reader ended";
    QTest::qWait(1000);  // a second message would show meanwhile
    ASSERT_EQ(boxes.boxes.size(), 1u) << boxes.texts().join(" | ").toStdString();
    EXPECT_EQ(boxes.boxes[0].title, QStringLiteral("Ошибка"));
    EXPECT_TRUE(boxes.boxes[0].text.startsWith(QStringLiteral("Связь с прибором потеряна")))
        << boxes.boxes[0].text.toStdString();
    EXPECT_TRUE(boxes.boxes[0].text.contains(QStringLiteral("\"Соединение\""))) << "how to reconnect";
    EXPECT_EQ(w.open_close_channel->text(), QStringLiteral("Соединение"));
    EXPECT_EQ(return_code.load(), -1);

    // Another meter where the first one was; the bar's button connects.
    SimProcess second({"--freeze", "--name", "Второй прибор"}, first.link());
    w.open_close_channel->click();
    EXPECT_EQ(w.status_channel->text(), QStringLiteral("Канал открыт"));
    EXPECT_EQ(w.device_name->text().trimmed(), QStringLiteral("Второй прибор"));
    const std::size_t again = second.log_lines().size();
    find_named<QPushButton>(page, "startread")->click();
    EXPECT_TRUE(wait_until([&] { return requests_since(second, again).size() >= 10; }));
    find_named<QPushButton>(page, "stopread")->click();
    EXPECT_TRUE(wait_until([&] { return find_named<QPushButton>(page, "startread")->isEnabled(); }));
    EXPECT_EQ(boxes.boxes.size(), 1u);
    w.open_close_channel->click();  // closed before the meter goes
    EXPECT_EQ(w.status_channel->text(), QStringLiteral("Канал закрыт"));
}

// The last two-register float the simulator answered at input register
// `addr` (protocol address), with `decimals` decimals: what "Измерения" shows.
QString answered_float(const SimProcess &sim, int addr, int decimals)
{
    unsigned hi = 0, lo = 0;
    bool seen = false;
    for (const std::string &line : sim.log_lines()) {
        unsigned fc = 0, a = 0, count = 0;
        const auto at = line.find("\"values\":[");
        if (std::sscanf(line.c_str(), "{\"fc\":%u,\"addr\":%u,\"count\":%u", &fc, &a, &count) != 3 || fc != 4 ||
            int(a) != addr || count != 2 || at == std::string::npos ||
            std::sscanf(line.c_str() + at, "\"values\":[%u,%u]", &hi, &lo) != 2)
            continue;
        seen = true;
    }
    if (!seen)
        return QStringLiteral("(not read)");
    const uint32_t bits = hi << 16 | lo;
    float f = 0;
    std::memcpy(&f, &bits, sizeof f);
    return QString::number(double(f), 'f', decimals);
}

// Through a serial device server (tcp://) the window connects at start and
// "Измерения" shows the meter's own values, as the simulator answered them.
TEST(StartedProgram, MeasurementsThroughADeviceServer)
{
    SimProcess sim({"--freeze", "--name", "Сетевой", "--tcp", "0"});
    ASSERT_FALSE(sim.tcp_url().empty());
    StartedProgram p(QString::fromStdString(sim.tcp_url()), {"--connect"});
    ASSERT_TRUE(p.wait_connected()) << p.window().parametres_prog_tab->answer_label.get().toStdString();
    MainWindow &w = p.window();
    EXPECT_EQ(w.device_name->text().trimmed(), QStringLiteral("Сетевой"));
    w.notebook->setCurrentIndex(Tab5::page_index);
    Tab5 *page = w.measure_tab;
    bool shown = false;
    QObject::connect(page, &Tab5::channel_shown, page, [&shown] { shown = true; });
    find_named<QPushButton>(page, "startread")->click();
    ASSERT_TRUE(wait_until([&] { return shown; }, 10000));
    find_named<QPushButton>(page, "stopread")->click();
    ASSERT_TRUE(wait_until([&] { return find_named<QPushButton>(page, "startread")->isEnabled(); }));
    // Channel 1: flow 5 decimals, velocity 4, sound speed 5.
    EXPECT_EQ(find_named<QLabel>(page, "consumption_label1")->text(), answered_float(sim, 49576, 5));
    EXPECT_EQ(find_named<QLabel>(page, "speed_label1")->text(), answered_float(sim, 49552, 4));
    EXPECT_EQ(find_named<QLabel>(page, "sound_speed_label1")->text(), answered_float(sim, 49544, 5));
}

// The device server drops the connection while "Измерения" reads: the link
// closes as on a pulled adapter, the bar says so, one message names the
// connection, and "Соединение" reaches the meter again.
// At the line's pace a reconnected read stops long before the next drop.
TEST(StartedProgram, DroppedConnectionClosesTheLinkWithOneMessage)
{
    SimProcess sim({"--freeze", "--line-baud", "19200", "--tcp", "0", "--drop-connection-after", "200"});
    const QString url = QString::fromStdString(sim.tcp_url());
    StartedProgram p(url, {"--connect"});
    short_timeouts(p);
    ASSERT_TRUE(p.wait_connected());
    MainWindow &w = p.window();
    w.notebook->setCurrentIndex(Tab5::page_index);
    QWidget *page = w.notebook->widget(Tab5::page_index);

    MessageBoxWatcher boxes;
    find_named<QPushButton>(page, "startread")->click();
    EXPECT_TRUE(wait_until([&] { return w.status_channel->text() == QStringLiteral("Канал закрыт"); }, 20000))
        << w.status_channel->text().toStdString();
    EXPECT_TRUE(wait_until([&] { return find_named<QPushButton>(page, "startread")->isEnabled(); }, 4000))
        << "the reader ended";
    QTest::qWait(1000);  // a second message would show meanwhile
    ASSERT_EQ(boxes.boxes.size(), 1u) << boxes.texts().join(" | ").toStdString();
    EXPECT_EQ(boxes.boxes[0].text,
              QStringLiteral("Связь с прибором потеряна: соединение с %1 разорвано.\n"
                             "Канал закрыт. Проверьте сеть и нажмите \"Соединение\".")
                  .arg(url));
    EXPECT_EQ(return_code.load(), -1);

    // The server takes a new connection: the bar's button connects again.
    w.open_close_channel->click();
    EXPECT_EQ(w.status_channel->text(), QStringLiteral("Канал открыт"));
    const std::size_t again = sim.log_lines().size();
    find_named<QPushButton>(page, "startread")->click();
    EXPECT_TRUE(wait_until([&] { return requests_since(sim, again).size() >= 10; }));
    find_named<QPushButton>(page, "stopread")->click();
    EXPECT_TRUE(wait_until([&] { return find_named<QPushButton>(page, "startread")->isEnabled(); }));
    EXPECT_EQ(boxes.boxes.size(), 1u) << boxes.texts().join(" | ").toStdString();
    w.open_close_channel->click();
    EXPECT_EQ(w.status_channel->text(), QStringLiteral("Канал закрыт"));
}

// The device server drops the connection during an hourly archive read: the
// read ends as when the adapter is pulled during it, with one message, the
// records read before the drop stay in the table, and after connecting anew
// a read completes.
TEST(StartedProgram, DroppedConnectionDuringAnArchiveRead)
{
    SimProcess sim({"--freeze", "--tcp", "0", "--drop-connection-after", "40"});
    StartedProgram p(QString::fromStdString(sim.tcp_url()), {"--connect"});
    short_timeouts(p);
    ASSERT_TRUE(p.wait_connected());
    MainWindow &w = p.window();
    w.notebook->setCurrentIndex(Tab4::page_index);
    Tab4 *page = w.archives_tab;
    // The meter's clock is the computer's wall clock; its hourly records
    // reach up to the last full hour.
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    const int64_t from = (int64_t(now) + local.tm_gmtoff) / 3600 * 3600 - 500 * 3600;
    const auto date_text = [](int64_t t) {
        const std::time_t tt = static_cast<std::time_t>(t);
        std::tm tm{};
        gmtime_r(&tt, &tm);
        char text[32];
        std::strftime(text, sizeof text, "%d/%m/%y %H:%M:%S", &tm);
        return QString::fromLatin1(text);
    };
    page->textvariable_date_from = date_text(from);
    page->textvariable_date_to = date_text(from + 3600 * 400);
    auto *start = find_named<QPushButton>(page, "process_archive_settings");
    auto *cancel = find_named<QPushButton>(page, "cancelarchive");
    auto *table = find_named<QTableView>(page, "table");

    MessageBoxWatcher boxes;
    start->click();
    ASSERT_TRUE(wait_until([&] { return !start->isEnabled(); }, 2000));
    ASSERT_TRUE(wait_until([&] { return start->isEnabled() && !cancel->isEnabled(); }, 20000));
    QTest::qWait(500);  // a second message would show meanwhile
    ASSERT_EQ(boxes.boxes.size(), 1u) << boxes.texts().join(" | ").toStdString();
    EXPECT_EQ(boxes.boxes[0].title, QStringLiteral("Ошибка"));
    // As when the adapter is pulled during an archive read: the archive
    // operation reports the failure as a failed read.
    EXPECT_EQ(boxes.boxes[0].text, QStringLiteral("Ошибка чтения архива"));
    EXPECT_NE(find_named<QLabel>(page, "textvariable_progress")->text(), QStringLiteral("Чтение завершено"));
    const int rows = table->model()->rowCount();
    EXPECT_GT(rows, 0);
    EXPECT_LT(rows, 400);
    for (int r = 0; r < rows; ++r) {
        const QString time = table->model()->index(r, 1).data().toString();
        if (time != QStringLiteral("Архивная запись отсутствует"))
            EXPECT_EQ(time, date_text(from + 3600 * int64_t(r))) << r;
    }

    // Connected anew (the bar's button; a link still open is closed first),
    // a short read completes.
    if (w.status_channel->text() == QStringLiteral("Канал открыт"))
        w.open_close_channel->click();
    w.open_close_channel->click();
    ASSERT_EQ(w.status_channel->text(), QStringLiteral("Канал открыт"));
    page->textvariable_date_to = date_text(from + 3600 * 5);
    start->click();
    ASSERT_TRUE(wait_until([&] { return !start->isEnabled(); }, 2000));
    ASSERT_TRUE(wait_until([&] { return start->isEnabled() && !cancel->isEnabled(); }, 20000));
    EXPECT_EQ(find_named<QLabel>(page, "textvariable_progress")->text(), QStringLiteral("Чтение завершено"));
    EXPECT_EQ(boxes.boxes.size(), 1u) << boxes.texts().join(" | ").toStdString();
    w.open_close_channel->click();
}

// Qt's own dialogs speak Russian, as the window does.
TEST(StartedProgram, QtDialogsSpeakRussian)
{
    install_russian_translation();
    install_russian_translation();  // once is enough, twice is harmless
    QMessageBox box(QMessageBox::Question, QStringLiteral("Подтверждение"), QStringLiteral("?"),
                    QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel);
    EXPECT_EQ(box.button(QMessageBox::Yes)->text().remove(QLatin1Char('&')), QStringLiteral("Да"));
    EXPECT_EQ(box.button(QMessageBox::No)->text().remove(QLatin1Char('&')), QStringLiteral("Нет"));
    EXPECT_EQ(box.button(QMessageBox::Cancel)->text().remove(QLatin1Char('&')), QStringLiteral("Отмена"));
    EXPECT_EQ(QCoreApplication::applicationName(), QStringLiteral("ketran-monitor")) << "set_program_identity";

    // Qt's own file chooser: its column headers and the kind of a folder.
    QTemporaryDir dir;
    ASSERT_TRUE(QDir(dir.path()).mkdir(QStringLiteral("протоколы")));
    QFileDialog chooser(nullptr, QStringLiteral("Сохранить график"), dir.path());
    chooser.setOption(QFileDialog::DontUseNativeDialog);
    chooser.setViewMode(QFileDialog::Detail);
    chooser.show();
    auto *files = chooser.findChild<QFileSystemModel *>();
    ASSERT_NE(files, nullptr);
    const QModelIndex folder = files->index(dir.path() + QStringLiteral("/протоколы"), 2);
    ASSERT_TRUE(folder.isValid());
    EXPECT_TRUE(wait_until([&] { return !folder.data().toString().isEmpty(); }));
    EXPECT_EQ(folder.data().toString(), QStringLiteral("Папка"));
    const QStringList headers{"Имя", "Размер", "Тип", "Дата изменения"};
    for (int column = 0; column < headers.size(); ++column)
        EXPECT_EQ(files->headerData(column, Qt::Horizontal).toString(), headers[column]) << column;
    EXPECT_EQ(find_named<QDialogButtonBox>(&chooser, QStringLiteral("buttonBox"))
                  ->button(QDialogButtonBox::Cancel)
                  ->text(),
              QStringLiteral("Отмена"));
    chooser.close();
}

// "Измерения" reading four channels whose values change pass after pass: a
// new value repaints its own label only, never the notebook's tabs or the
// connection bar (each pass would otherwise lay out and repaint the whole
// notebook, which the live display paid for on every pass).
TEST(StartedProgram, LiveValuesRepaintOnlyTheirLabels)
{
    SimProcess sim({"--channels", "4"});
    StartedProgram p(sim, {"--connect"});
    ASSERT_TRUE(p.wait_connected());
    MainWindow &w = p.window();
    w.notebook->setCurrentIndex(Tab5::page_index);
    Tab5 *page = w.measure_tab.built();
    ASSERT_NE(page, nullptr);

    struct PaintCount : QObject {
        int paints = 0;
        bool eventFilter(QObject *, QEvent *e) override
        {
            paints += e->type() == QEvent::Paint;
            return false;
        }
    };
    int passes = 0, changed = 0;  // passes, and passes that showed other texts than the one before
    QString last;
    QObject::connect(page, &Tab5::channel_shown, [&](int channel, const measure::ChannelTexts &texts) {
        if (channel != 4)
            return;
        ++passes;
        QString shown;
        for (const QString &v : texts.values)
            shown += v + QLatin1Char('|');
        changed += !last.isEmpty() && shown != last;
        last = shown;
    });
    find_named<QPushButton>(page, "startread")->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return passes >= 2; }, 10000));
    QTest::qWait(200);  // the first values and the buttons' new states painted

    PaintCount tabs, bar;
    w.notebook->tabBar()->installEventFilter(&tabs);
    w.open_close_channel->installEventFilter(&bar);
    const int from = changed;
    ASSERT_TRUE(QTest::qWaitFor([&] { return changed >= from + 3; }, 30000)) << "the meter's values never changed";
    QTest::qWait(100);
    w.notebook->tabBar()->removeEventFilter(&tabs);
    w.open_close_channel->removeEventFilter(&bar);
    page->stopread();

    EXPECT_EQ(tabs.paints, 0);
    EXPECT_EQ(bar.paints, 0);
}

}  // namespace

// The program's identity, as main.cpp sets it before anything else.
static const bool identity_set = [] {
    set_program_identity();
    return true;
}();

}  // namespace started_program_test
