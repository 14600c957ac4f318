// "Поиск прибора" from the program's own start-up, on the real c_files/main.so
// against a simulated multi-drop line: the dialog's progress and list, the
// choice filling the connection fields, "Соединение" connecting to it.
#include "pages/program_params/program_params.h"
#include "pages/program_params/scan_dialog.h"
#include "registers.h"
#include "started_program.h"
#include "ui_helpers.h"

#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QComboBox>
#include <QProgressBar>
#include <QPushButton>
#include <QTableWidget>

#include <gtest/gtest.h>

#include <set>

namespace meter_scan_test {

namespace {

const char *const line_args[] = {"--bus", "5:19200:Расходомер 5,12:115200:Расходомер 12", "--foreign", "17:19200",
                                 "--freeze"};

std::vector<std::string> line()
{
    return {std::begin(line_args), std::end(line_args)};
}

// Runs the event loop in short slices until `done` holds or `ms` pass. The
// program's own timers keep the event queue busy, so a single long
// processEvents() would look at the condition only seconds apart.
template <class F> bool wait_until(F done, int ms)
{
    QElapsedTimer t;
    t.start();
    while (!done()) {
        if (t.elapsed() > ms)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        QTest::qSleep(2);
    }
    return true;
}

QString cell(QTableWidget *t, int row, int column)
{
    return t->item(row, column) ? t->item(row, column)->text() : QString();
}

TEST(MeterScanWindow, FindsTheMetersAndTheChoiceConnects)
{
    SimProcess sim(line());
    StartedProgram program(sim, {"--baud", "19200"});
    Tab11 *page = program.window().parametres_prog_tab;
    page->scan_limits.bauds = {19200, 115200};
    page->scan_limits.last_address = 20;

    find_named<QPushButton>(page, "meter_scan")->click();
    ScanDialog *dialog = page->scan_dialog();
    ASSERT_NE(dialog, nullptr);
    ASSERT_TRUE(dialog->isVisible());
    auto *state = find_named<QLabel>(dialog, "scan_state");
    auto *address = find_named<QLabel>(dialog, "scan_address");
    auto *table = find_named<QTableWidget>(dialog, "found_meters");

    // The window stays live while the line is scanned: the progress moves on
    // through the event queue.
    std::set<QString> addresses_shown;
    ASSERT_TRUE(wait_until(
        [&] {
            addresses_shown.insert(address->text());
            return state->text().startsWith(QStringLiteral("Поиск завершён"));
        },
        30000))
        << state->text().toStdString();
    EXPECT_GT(addresses_shown.size(), 5u);
    EXPECT_EQ(state->text(), QStringLiteral("Поиск завершён: найдено 3"));
    EXPECT_EQ(find_named<QLabel>(dialog, "scan_found")->text(), QStringLiteral("3"));
    ASSERT_EQ(table->rowCount(), 3);
    const QString rows[3][3] = {
        {"5", "19200", "Расходомер 5, каналов 4, многоканальный"},
        {"17", "19200", "нет ответа на идентификацию (не КЕТРАН?)"},
        {"12", "115200", "Расходомер 12, каналов 4, многоканальный"},
    };
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
            EXPECT_EQ(cell(table, r, c), rows[r][c]) << r << "," << c;
    save_screenshot(dialog, QStringLiteral("meter_scan_dialog"));

    // Nothing but the scan's own reads reached the line: the probe (holding
    // 400001), the identification reads (input 300027, 300028, holding
    // 400079) and function 17. The pages stay off the line meanwhile.
    const auto log = sim.log_lines();
    ASSERT_FALSE(log.empty());
    for (const std::string &l : log) {
        const bool scan_read = l.find("\"fc\":17") != std::string::npos ||
                               l.find("\"fc\":3,\"addr\":0,\"count\":1,") != std::string::npos ||
                               l.find("\"fc\":3,\"addr\":78,\"count\":1,") != std::string::npos ||
                               l.find("\"fc\":4,\"addr\":26,\"count\":1,") != std::string::npos ||
                               l.find("\"fc\":4,\"addr\":27,\"count\":1,") != std::string::npos;
        EXPECT_TRUE(scan_read) << l;
    }

    table->selectRow(2);
    find_named<QPushButton>(dialog, "scan_choose")->click();
    ASSERT_TRUE(wait_until([&] { return page->scan_dialog() == nullptr; }, 3000));
    EXPECT_EQ(find_named<QLineEdit>(page, "adress_device")->text(), QStringLiteral("12"));
    EXPECT_EQ(find_named<QComboBox>(page, "rate_choice")->currentText(), QStringLiteral("115200"));
    EXPECT_EQ(find_named<QLabel>(page, "answer_label")->text(),
              QStringLiteral("Выбран прибор: адрес 12, 115200 бит/с.\nНажмите «Соединение»"));

    save_screenshot(&program.window(), QStringLiteral("meter_scan_chosen"));
    find_named<QPushButton>(page, "chanel_connection")->click();
    ASSERT_TRUE(wait_until([&] { return program.window().status_channel->text() == QStringLiteral("Канал открыт"); }, 5000));
    EXPECT_EQ(page->answer_parsed.trimmed(), QStringLiteral("Расходомер 12"));
    EXPECT_EQ(config::device_num.load(), 12);

    // With the link open the search is refused, and says why.
    find_named<QPushButton>(page, "meter_scan")->click();
    EXPECT_EQ(page->scan_dialog(), nullptr);
    EXPECT_EQ(find_named<QLabel>(page, "answer_label")->text(),
              QStringLiteral("Закройте соединение\nперед поиском прибора"));
}

TEST(MeterScanWindow, StopEndsTheScanWithinOneProbe)
{
    SimProcess sim(line());
    StartedProgram program(sim);
    Tab11 *page = program.window().parametres_prog_tab;
    page->scan_limits.bauds = {1200};  // about half a second a probe

    find_named<QPushButton>(page, "meter_scan")->click();
    ScanDialog *dialog = page->scan_dialog();
    ASSERT_NE(dialog, nullptr);
    auto *state = find_named<QLabel>(dialog, "scan_state");
    auto *stop = find_named<QPushButton>(dialog, "scan_cancel");
    ASSERT_TRUE(wait_until([&] { return find_named<QLabel>(dialog, "scan_address")->text() == "2"; }, 5000));
    EXPECT_TRUE(stop->isEnabled());
    stop->click();
    EXPECT_FALSE(stop->isEnabled());
    // One probe at 1200 bit/s with its settling is well under 2 s.
    ASSERT_TRUE(wait_until([&] { return state->text().startsWith(QStringLiteral("Поиск остановлен")); }, 2000))
        << state->text().toStdString();
    EXPECT_EQ(state->text(), QStringLiteral("Поиск остановлен: найдено 0"));
    find_named<QPushButton>(dialog, "scan_close")->click();
    EXPECT_TRUE(wait_until([&] { return page->scan_dialog() == nullptr; }, 2000));
}

// The scan works on the line it is handed: the program's link stays the one
// every page goes through, and a page's read during the scan fails at once
// without reaching the line. Once the dialog is closed the pages have the
// line again.
TEST(MeterScanWindow, ThePagesLinkStaysInPlaceAndOffTheLineDuringTheScan)
{
    SimProcess sim(line());
    StartedProgram program(sim, {"--baud", "19200", "--address", "5"});
    Tab11 *page = program.window().parametres_prog_tab;
    page->scan_limits.bauds = {1200};  // about half a second a probe
    DeviceLink *const link = device_link();
    ASSERT_NE(link, nullptr);

    find_named<QPushButton>(page, "meter_scan")->click();
    ScanDialog *dialog = page->scan_dialog();
    ASSERT_NE(dialog, nullptr);
    ASSERT_TRUE(wait_until([&] { return find_named<QLabel>(dialog, "scan_address")->text() == "2"; }, 5000));
    EXPECT_EQ(device_link(), link);
    // Holding register 400005: no probe reads it.
    EXPECT_TRUE(reg::read_16(400005).is_error());
    find_named<QPushButton>(dialog, "scan_close")->click();
    ASSERT_TRUE(wait_until([&] { return page->scan_dialog() == nullptr; }, 5000));
    EXPECT_EQ(device_link(), link);
    for (const std::string &l : sim.log_lines())
        EXPECT_EQ(l.find("\"fc\":3,\"addr\":4,"), std::string::npos) << l;

    find_named<QPushButton>(page, "chanel_connection")->click();
    ASSERT_TRUE(wait_until([&] { return program.window().status_channel->text() == QStringLiteral("Канал открыт"); }, 5000));
    EXPECT_EQ(page->answer_parsed.trimmed(), QStringLiteral("Расходомер 5"));
}

// The wait entered in "Ожидание ответа" holds for every probe: a meter that
// answers 120 ms late, later than the search's own wait, is found.
TEST(MeterScanWindow, EnteredWaitFindsALateMeter)
{
    SimProcess sim({"--freeze", "--delay-ms", "120"});
    StartedProgram program(sim, {"--baud", "19200"});
    Tab11 *page = program.window().parametres_prog_tab;
    page->scan_limits.bauds = {19200};
    page->scan_limits.last_address = 1;  // no later probe to hear a late answer in
    auto *wait = find_named<QLineEdit>(page, "wait_response");
    wait->clear();
    QTest::keyClicks(wait, QStringLiteral("0.2"));
    find_named<QPushButton>(page, "meter_scan")->click();
    ScanDialog *dialog = page->scan_dialog();
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(find_named<QLabel>(dialog, "scan_wait")->text(),
              QStringLiteral("Ожидание ответа: 0.2 с, но не меньше времени передачи и ещё 50 мс"));
    auto *state = find_named<QLabel>(dialog, "scan_state");
    ASSERT_TRUE(wait_until([&] { return state->text().startsWith(QStringLiteral("Поиск завершён")); }, 30000))
        << state->text().toStdString();
    EXPECT_EQ(state->text(), QStringLiteral("Поиск завершён: найдено 1"));
    auto *table = find_named<QTableWidget>(dialog, "found_meters");
    ASSERT_EQ(table->rowCount(), 1);
    EXPECT_EQ(cell(table, 0, 0), QStringLiteral("1"));
    EXPECT_EQ(cell(table, 0, 1), QStringLiteral("19200"));
    save_screenshot(dialog, QStringLiteral("meter_scan_late_meter"));
    find_named<QPushButton>(dialog, "scan_close")->click();
    EXPECT_TRUE(wait_until([&] { return page->scan_dialog() == nullptr; }, 5000));
}

// Through a serial device server the server sets the line's rate: the
// address alone is searched, at the rate field's rate, whatever rates the
// search would try on a local port, and the dialog says so. The meter at
// another rate does not hear the server's line.
TEST(MeterScanWindow, ThroughADeviceServerOnlyTheAddressIsSearched)
{
    SimProcess sim({"--tcp", "0", "--bus", "5:19200:Расходомер 5,9:19200:Расходомер 9,12:115200:Расходомер 12",
                    "--freeze"});
    ASSERT_FALSE(sim.tcp_url().empty());
    StartedProgram program(QString::fromStdString(sim.tcp_url()), {"--baud", "19200"});
    Tab11 *page = program.window().parametres_prog_tab;
    page->scan_limits.bauds = {19200, 115200};
    page->scan_limits.last_address = 20;

    find_named<QPushButton>(page, "meter_scan")->click();
    ScanDialog *dialog = page->scan_dialog();
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(find_named<QLabel>(dialog, "scan_network")->text(),
              QStringLiteral("Поиск по сети: скорость задаёт сервер, перебираются только адреса"));
    // One probe an address.
    EXPECT_EQ(find_named<QProgressBar>(dialog, "scan_progress")->maximum(), 20);
    auto *state = find_named<QLabel>(dialog, "scan_state");
    std::set<QString> rates_shown;
    ASSERT_TRUE(wait_until(
        [&] {
            rates_shown.insert(find_named<QLabel>(dialog, "scan_rate")->text());
            return state->text().startsWith(QStringLiteral("Поиск завершён"));
        },
        30000))
        << state->text().toStdString();
    rates_shown.erase(QString());
    EXPECT_EQ(rates_shown, std::set<QString>{QStringLiteral("19200")});
    EXPECT_EQ(state->text(), QStringLiteral("Поиск завершён: найдено 2"));
    auto *table = find_named<QTableWidget>(dialog, "found_meters");
    ASSERT_EQ(table->rowCount(), 2);
    const QString rows[2][3] = {
        {"5", "19200", "Расходомер 5, каналов 4, многоканальный"},
        {"9", "19200", "Расходомер 9, каналов 4, многоканальный"},
    };
    for (int r = 0; r < 2; ++r)
        for (int c = 0; c < 3; ++c)
            EXPECT_EQ(cell(table, r, c), rows[r][c]) << r << "," << c;
    save_screenshot(dialog, QStringLiteral("meter_scan_network"));

    table->selectRow(1);
    find_named<QPushButton>(dialog, "scan_choose")->click();
    ASSERT_TRUE(wait_until([&] { return page->scan_dialog() == nullptr; }, 3000));
    find_named<QPushButton>(page, "chanel_connection")->click();
    ASSERT_TRUE(wait_until([&] { return program.window().status_channel->text() == QStringLiteral("Канал открыт"); }, 5000));
    EXPECT_EQ(page->answer_parsed.trimmed(), QStringLiteral("Расходомер 9"));
}

TEST(MeterScanWindow, NoPortNoScan)
{
    SimProcess sim(line());
    StartedProgram program(sim);
    Tab11 *page = program.window().parametres_prog_tab;
    page->textvariable_port.set(QString());
    find_named<QPushButton>(page, "meter_scan")->click();
    EXPECT_EQ(page->scan_dialog(), nullptr);
    EXPECT_EQ(find_named<QLabel>(page, "answer_label")->text(), QStringLiteral("Устройство не выбрано\n"));
}

}  // namespace

}  // namespace meter_scan_test
