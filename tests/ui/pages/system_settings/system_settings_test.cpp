// Page "Сист. настр.": communication settings, configuration type, service
// commands and the clock frame, against the recording fake link and against
// ketran-sim.
#include "config.h"
#include "device_link.h"
#include "fake_link.h"
#include "main_window.h"
#include "notified_pages.h"
#include "registers.h"
#include "settings_page_fixture.h"
#include "sim_fixture.h"
#include "sim_link.h"
#include "pages/system_settings/system_settings.h"
#include "text_values.h"
#include "ui_helpers.h"

#include <QComboBox>
#include <QDateTime>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <map>
#include <memory>
#include <chrono>
#include <thread>

namespace system_settings_test {

namespace {

// The tables below compare box texts for exact equality, so the space after the line break counts.
// The page shows this text for a negative clock read from the meter and for a summer switch set
// less than a day before the winter one.
const QString bad_date = QStringLiteral("Считанная дата\n недопустима");

// Joins the two registers of a date, high word first: {26203, 3392} gives 26203 * 65536 + 3392 =
// 1717243200. It reads two elements without a length check, so the caller must pass at least two
// words.
int32_t words_to_int(const std::vector<uint16_t> &w)
{
    // The cast comes before the shift because a uint16_t is promoted to signed int, and a high
    // word of 0x8000 or more shifted by 16 would not fit there.
    return static_cast<int32_t>((uint32_t(w[0]) << 16) | w[1]);
}

// The result is dereferenced unchecked, so this is for literals known to be valid dates in the
// page's dd/mm/yy hh:mm:ss form.
int64_t unix_of(const char *text)
{
    return *datetime_text_to_unix(QString::fromUtf8(text));
}

// These globals outlive a test and are shared with the page, so each test starts by putting them
// back. A return_code of 0 stands for an open link and -1 for a closed one. With number_of_retries
// at 1 a failing write is recorded once, which the call counts below depend on.
void reset_state()
{
    return_code = 0;
    config::number_of_retries = 1;
    config::number_channel = 0;
    config::configuration_device = 0;
    config::configuration_dev = 0;
    system_settings::user_time_winter = QStringLiteral("01/01/70 00:00:00");
    system_settings::user_time_summer = QStringLiteral("01/01/70 00:00:00");
}

// Each test gets its own fake link and a page built after the globals are reset. Building the page
// puts nothing on the line: some tests count calls from here without clearing the record first.
class SettingsPage : public SettingsPageFixture {
protected:
    void SetUp() override
    {
        reset_state();
        set_device_link(&fake);
        make_page();
    }
};

// The three communication settings: what is typed, what reaches the meter
// (holding registers 400001-400003, one register each) and what is said. An
// address or RTS the meter cannot keep is refused before anything is sent.
TEST_F(SettingsPage, CommunicationSettingsWrites)
{
    struct Case {
        const char *button, *field, *typed;
        std::vector<uint16_t> sent;  // empty: nothing on the line
        QStringList messages;
    };
    const QStringList bad_address{"Адрес должен быть\nот 1 до 247"};
    const QStringList bad_rts{"RTS должен быть\nот 0 до 255"};
    // Both ends of each range are tried with their outside neighbours, such as 247 and 248. The
    // twenty nines overflow 64 bits yet are still refused aloud as a number, while "abc" is
    // dropped without a word. For the rate the register gets a code and not the speed: 9600 is
    // sent as 3 and 115200 as 7.
    const Case cases[] = {
        {"writeadress", "textvariable_adress", "247", {247}, {}},
        {"writeadress", "textvariable_adress", "1", {1}, {}},
        {"writeadress", "textvariable_adress", "300", {}, bad_address},
        {"writeadress", "textvariable_adress", "0", {}, bad_address},
        {"writeadress", "textvariable_adress", "248", {}, bad_address},
        {"writeadress", "textvariable_adress", "-1", {}, bad_address},
        {"writeadress", "textvariable_adress", "99999999999999999999", {}, bad_address},
        {"writeadress", "textvariable_adress", "abc", {}, {}},
        {"writerts", "textvariable_rts", "50", {50}, {}},
        {"writerts", "textvariable_rts", "0", {0}, {}},
        {"writerts", "textvariable_rts", "255", {255}, {}},
        {"writerts", "textvariable_rts", "256", {}, bad_rts},
        {"writerts", "textvariable_rts", "-5", {}, bad_rts},
        {"writerate", "textvariable_rate", "9600", {3}, {}},
        {"writerate", "textvariable_rate", "115200", {7}, {}},
        {"writerate", "textvariable_rate", "1200", {0}, {}},
    };
    // Addresses on the link count from zero, so register 400001 is address 0. The rate lies
    // between the two typed fields.
    const std::map<std::string, int> address_of{{"writeadress", 0}, {"writerate", 1}, {"writerts", 2}};
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.button) + " " + c.typed);
        fake.clear_calls();
        // The rate is a combo box, so its value is set through the page variable. The other two
        // are entries and get real key presses, with the old text selected first so that typing
        // replaces it and does not add to it.
        if (std::string(c.field) == "textvariable_rate") {
            page->textvariable_rate = QString::fromUtf8(c.typed);
        } else {
            auto *entry = find_named<QLineEdit>(page, QString::fromUtf8(c.field));
            entry->selectAll();
            QTest::keyClicks(entry, QString::fromUtf8(c.typed));
        }
        // The watcher must exist before the click, because a modal box would hold up the click
        // until something answers it.
        MessageBoxWatcher boxes;
        click(c.button);
        EXPECT_EQ(boxes.texts(), c.messages);
        const auto writes = fake.calls_of("write_discrete_output_type");
        // A refused value is checked against the whole call record and not just the writes, so a
        // stray read would fail the row too.
        if (c.sent.empty()) {
            EXPECT_TRUE(fake.calls().empty()) << "nothing may reach the line";
            continue;
        }
        // ASSERT and not EXPECT: the lines after it index writes[0], which must not happen on an
        // empty list.
        ASSERT_EQ(writes.size(), 1u);
        EXPECT_EQ(writes[0].address, address_of.at(c.button));
        EXPECT_EQ(writes[0].words, c.sent);
    }
}

// Each command is run with both answers, which shows that the answer alone decides whether the
// line is used. "No" leaves the record empty, and "Yes" writes a single 1 to the command's own
// address.
TEST_F(SettingsPage, ServiceCommandsAskFirstAndWriteOneOnYes)
{
    struct Case {
        const char *button, *title, *question;
        QMessageBox::StandardButton answer;
        int address;
    };
    const Case cases[] = {
        {"initdevice", "Инициализация", "Выполнить инициализацию ?", QMessageBox::No, 77},
        {"initdevice", "Инициализация", "Выполнить инициализацию ?", QMessageBox::Yes, 77},
        {"nulldevice", "Подтверждение", "Обнулить объемы ?", QMessageBox::No, 82},
        {"nulldevice", "Подтверждение", "Обнулить объемы ?", QMessageBox::Yes, 82},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.button) + (c.answer == QMessageBox::Yes ? " yes" : " no"));
        // The rows share one page and one link, so without this a "Yes" row's write would still be
        // there when the next "No" row expects none.
        fake.clear_calls();
        MessageBoxWatcher boxes(c.answer);
        click(c.button);
        ASSERT_EQ(boxes.boxes.size(), 1u);
        EXPECT_EQ(boxes.boxes[0].title, QString::fromUtf8(c.title));
        EXPECT_EQ(boxes.boxes[0].text, QString::fromUtf8(c.question));
        const auto calls = fake.calls();
        if (c.answer == QMessageBox::No) {
            EXPECT_TRUE(calls.empty());
        } else {
            ASSERT_EQ(calls.size(), 1u);
            EXPECT_EQ(calls[0].op, "write_discrete_output_type");
            EXPECT_EQ(calls[0].address, c.address);
            EXPECT_EQ(calls[0].words, std::vector<uint16_t>{1});
        }
    }
}

// One click makes three calls in a fixed order: the type is written, then input registers 26 and
// 27 are read back. The readings land in number_channel and configuration_dev, and the label is
// refreshed from the new state.
TEST_F(SettingsPage, ConfigurationTypeWriteThenChannelsThenConfiguration)
{
    // The two values differ, so reads stored in the wrong variable would be noticed. They are set
    // before the click because the reads happen inside it.
    fake.input[26] = 2;
    fake.input[27] = 7;
    page->textvariable_configuration_device = QStringLiteral("Многолучевой");
    click("writedevice");
    const auto calls = fake.calls();
    ASSERT_EQ(calls.size(), 3u);
    EXPECT_EQ(calls[0].op, "write_discrete_output_type");
    EXPECT_EQ(calls[0].address, 78);
    EXPECT_EQ(calls[0].words, std::vector<uint16_t>{1});
    EXPECT_EQ(calls[1].op, "read_discrete_input");
    EXPECT_EQ(calls[1].address, 26);
    EXPECT_EQ(calls[2].op, "read_discrete_input");
    EXPECT_EQ(calls[2].address, 27);
    EXPECT_EQ(config::configuration_device, 1);
    EXPECT_EQ(config::number_channel, 2);
    EXPECT_EQ(config::configuration_dev, 7);
    EXPECT_EQ(find_named<QLabel>(page, "textvariable_configuration")->text(), "2 2х лучевых канала");
}

TEST_F(SettingsPage, FailedReadsLeaveFieldsAsTheyWere)
{
    // With no answer from the meter the page must keep its texts and stay quiet. The values
    // expected next are those of a newly built page, since nothing has been read into it yet.
    fake.silent = true;
    MessageBoxWatcher boxes;
    page->readsettings();
    EXPECT_EQ(find_named<QLineEdit>(page, "textvariable_adress")->text(), "1");
    EXPECT_EQ(find_named<QComboBox>(page, "textvariable_rate")->currentText(), "19200");
    EXPECT_EQ(find_named<QLineEdit>(page, "textvariable_rts")->text(), "50");
    EXPECT_TRUE(boxes.boxes.empty());

    // A rate index outside the list leaves the rate; 3 shows "9600".
    fake.silent = false;
    // holding[1] is the register the rate button writes. The code 9 is read successfully, so this
    // covers a bad value and not a failed read.
    fake.holding[1] = 9;
    page->readsettings();
    EXPECT_EQ(find_named<QComboBox>(page, "textvariable_rate")->currentText(), "19200");
    fake.holding[1] = 3;
    page->readsettings();
    EXPECT_EQ(find_named<QComboBox>(page, "textvariable_rate")->currentText(), "9600");
}

// This test uses no fixture because MainWindow builds the settings page itself, so the globals and
// the link are set up and put back by hand.
TEST(SettingsInMainWindow, ChoosingTheTypeNotifiesTheSixPagesWithoutWriting)
{
    reset_state();
    FakeLink fake;
    set_device_link(&fake);
    {
        // The inner scope destroys the window, with all its pages, while the fake link is still
        // installed and alive.
        MainWindow window;
        for (int i = 0; i < window.notebook->count(); ++i)
            window.page(i);  // every page built, as once the engineer has opened each
        QCoreApplication::processEvents();  // the initial page selection
        // Building and selecting pages may use the link, so the record is emptied here and the
        // final check sees just what the choice caused.
        fake.clear_calls();
        NotifiedPages pages(window.notebook);
        auto *type = find_named<QComboBox>(window.settings_tab, "textvariable_configuration_device");
        type->setFocus();
        // A key press makes the combo box emit its activated signals, which setting the index from
        // code would not do. One step down reaches "Многолучевой" because reset_state left the
        // type at 0.
        QTest::keyClick(type, Qt::Key_Down);  // the engineer picks "Многолучевой"
        EXPECT_EQ(type->currentText(), "Многолучевой");
        EXPECT_EQ(config::configuration_device, 1);
        // The list is compared in order, so page 8 has to be notified before page 7.
        EXPECT_EQ(pages.take(), (QList<int>{3, 4, 5, 6, 8, 7}));
        EXPECT_TRUE(fake.calls_of("write_discrete_output_type").empty());
    }
    set_device_link(nullptr);
    return_code = -1;
}

TEST_F(SettingsPage, ClockWriteWithLinkClosedWarnsTwice)
{
    // The link is marked closed after the page is built, but the fake stays installed, so any mode
    // call that got past the check would be recorded.
    return_code = -1;
    MessageBoxWatcher boxes;
    click("writetime");
    ASSERT_EQ(boxes.boxes.size(), 2u);
    for (const auto &b : boxes.boxes) {
        EXPECT_EQ(b.title, "Предупреждение");
        EXPECT_EQ(b.text, "Нет соединения");
    }
    EXPECT_TRUE(fake.calls_of("write_time_mode").empty());
    EXPECT_TRUE(fake.calls_of("read_time_mode").empty());
}

// Reads and writes of the clock frame and what the engineer is told.
TEST_F(SettingsPage, ClockFailuresTable)
{
    using Setup = std::function<void(FakeLink &, Tab10 &)>;
    // Makes a result function that returns -1 for the named operation and 0 for the rest. For date
    // calls the address holds `which`, so fail("write_date", 1) fails the winter write but lets
    // the clock write through; the default -1 matches any address. The captures are copies because
    // the function runs after this call has ended.
    auto fail = [](const std::string &op, int which = -1) {
        return
            [op, which](const FakeLink::Call &c) { return c.op == op && (which < 0 || c.address == which) ? -1 : 0; };
    };
    // Leaves the clock text as the new page has it. That text counts as a date, since rows that do
    // not touch it expect the clock to be written.
    auto user_mode = [](Tab10 &p, const char *winter, const char *summer) {
        p.textvariable_time_mode = QStringLiteral("пользоват.");
        p.textvariable_winter = QString::fromUtf8(winter);
        p.textvariable_summer = QString::fromUtf8(summer);
    };
    struct Case {
        const char *name;
        bool write;  // "Записать", otherwise a read of mode and times
        Setup setup;
        QStringList messages;
        std::vector<int> written;  // `which` of every date write attempted, in order
    };
    // The last rows pin the gap between the switches. Against winter 25/10/24 03:00:00, a summer
    // of 24/10/24 03:00:01 is 86399 seconds earlier and is refused, while 03:00:00 is exactly
    // 86400 seconds earlier and is written. Winter has already gone out by then, so a refused
    // summer still leaves {0, 1}.
    const Case cases[] = {
        {"mode read fails",
         false,
         [&](FakeLink &f, Tab10 &) { f.result_of = fail("read_time_mode"); },
         {"Ошибка чтения"},
         {}},
        {"mode code out of range",
         false,
         [](FakeLink &f, Tab10 &) { f.time_mode = 3; },
         {"Считанный режим\nнедопустим"},
         {}},
        {"clock read fails",
         false,
         [&](FakeLink &f, Tab10 &) { f.result_of = fail("read_date", 0); },
         {"Ошибка чтения времени"},
         {}},
        {"negative clock", false, [](FakeLink &f, Tab10 &) { f.dates[0] = -5; }, {bad_date}, {}},
        {"winter read fails",
         false,
         [&](FakeLink &f, Tab10 &) {
             // The clock read is left to succeed, so the single warning expected is the winter
             // one.
             f.time_mode = 2;
             f.result_of = fail("read_date", 1);
         },
         {"Ошибка чтения\nвремени перевода 1"},
         {}},
        {"summer read fails",
         false,
         [&](FakeLink &f, Tab10 &) {
             f.time_mode = 1;
             f.result_of = fail("read_date", 2);
         },
         {"Ошибка чтения\nвремени перевода 2"},
         {}},
        {"mode write fails",
         true,
         [&](FakeLink &f, Tab10 &p) {
             // The mode goes out before the dates, so its failure must leave all three dates
             // unwritten.
             f.result_of = fail("write_time_mode");
             user_mode(p, "25/10/24 03:00:00", "31/03/24 02:00:00");
         },
         {"Ошибка записи"},
         {}},
        {"standard mode writes mode and clock only",
         true,
         [](FakeLink &, Tab10 &p) { p.textvariable_time_mode = QStringLiteral("стандартный"); },
         {},
         {0}},
        {"user mode writes clock, winter, summer",
         true,
         [&](FakeLink &, Tab10 &p) { user_mode(p, "25/10/24 03:00:00", "31/03/24 02:00:00"); },
         {},
         {0, 1, 2}},
        {"clock text not a date: not written, switches are",
         true,
         [&](FakeLink &, Tab10 &p) {
             user_mode(p, "25/10/24 03:00:00", "31/03/24 02:00:00");
             // The shape is right but February has no 31st. Such a text skips the clock write
             // alone, unlike the next rows, where a real date that cannot be stored holds back the
             // switches too.
             p.textvariable_date = QStringLiteral("31/02/24 10:00:00");
         },
         {},
         {1, 2}},
        {"clock after 2038 counts as failed",
         true,
         [&](FakeLink &, Tab10 &p) {
             user_mode(p, "25/10/24 03:00:00", "31/03/24 02:00:00");
             // This is 2147558400 seconds, past the signed 32-bit limit of 2147483647 that is
             // reached on 19 January 2038, so it cannot be sent as a date.
             p.textvariable_date = QStringLiteral("20/01/38 00:00:00");
         },
         {},
         {}},
        {"clock before 1970 counts as failed",
         true,
         [&](FakeLink &, Tab10 &p) {
             user_mode(p, "25/10/24 03:00:00", "31/03/24 02:00:00");
             // With 69 taken as 1969, as the row's name has it, this is one hour before the epoch,
             // or -3600.
             p.textvariable_date = QStringLiteral("31/12/69 23:00:00");
         },
         {},
         {}},
        {"clock write fails: no switch written",
         true,
         [&](FakeLink &f, Tab10 &p) {
             // The failed attempt is still recorded, hence {0} and not an empty list.
             f.result_of = fail("write_date", 0);
             user_mode(p, "25/10/24 03:00:00", "31/03/24 02:00:00");
         },
         {},
         {0}},
        {"winter text wrong: silent",
         true,
         [&](FakeLink &, Tab10 &p) { user_mode(p, "32/10/24 03:00:00", "31/03/24 02:00:00"); },
         {},
         {0}},
        {"summer text wrong",
         true,
         [&](FakeLink &, Tab10 &p) { user_mode(p, "25/10/24 03:00:00", "31/03/24"); },
         {"Неверно введена\n дата перевода 2"},
         {0, 1}},
        {"summer less than a day before winter",
         true,
         [&](FakeLink &, Tab10 &p) { user_mode(p, "25/10/24 03:00:00", "24/10/24 03:00:01"); },
         {bad_date},
         {0, 1}},
        {"summer exactly a day before winter",
         true,
         [&](FakeLink &, Tab10 &p) { user_mode(p, "25/10/24 03:00:00", "24/10/24 03:00:00"); },
         {},
         {0, 1, 2}},
        {"winter write fails: summer not written",
         true,
         [&](FakeLink &f, Tab10 &p) {
             f.result_of = fail("write_date", 1);
             user_mode(p, "25/10/24 03:00:00", "31/03/24 02:00:00");
         },
         {},
         {0, 1}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        reset_state();
        // Replacing the parent deletes the previous row's page along with it, so `page` dangles
        // until the next line sets it.
        notebook = std::make_unique<QWidget>();
        page = new Tab10(notebook.get());
        fake.result_of = nullptr;
        fake.time_mode = 0;
        fake.dates[0] = static_cast<int32_t>(unix_of("01/06/24 12:00:00"));
        fake.dates[1] = static_cast<int32_t>(unix_of("27/10/24 03:00:00"));
        fake.dates[2] = static_cast<int32_t>(unix_of("31/03/24 02:00:00"));
        // Runs after the defaults above, which would otherwise overwrite the row's own dates, mode
        // or failure.
        c.setup(fake, *page);
        // Drops the recorded calls but not result_of, so a failure chosen by the row stays in
        // force.
        fake.clear_calls();
        MessageBoxWatcher boxes;
        if (c.write)
            click("writetime");
        else
            page->read_time_mode();
        EXPECT_EQ(boxes.texts(), c.messages);
        for (const auto &b : boxes.boxes)
            EXPECT_EQ(b.title, "Предупреждение");
        EXPECT_EQ(written_dates(), c.written);
    }
}

TEST_F(SettingsPage, ChoosingAModeRefillsTheSwitchEntries)
{
    // These are set after the page was built, so finding them in the entries shows that they are
    // fetched when a mode is chosen.
    system_settings::user_time_winter = QStringLiteral("27/10/24 03:00:00");
    system_settings::user_time_summer = QStringLiteral("31/03/24 02:00:00");
    auto *winter = find_named<QLineEdit>(page, "textvariable_winter");
    auto *summer = find_named<QLineEdit>(page, "textvariable_summer");
    struct Case {
        const char *mode, *winter, *summer;
        bool read_only;
    };
    // The order matters: the times come back in the third row after the second has blanked the
    // entries, so blanking does not lose the stored values.
    const Case cases[] = {
        {"пользоват.", "27/10/24 03:00:00", "31/03/24 02:00:00", false},
        {"нет перевода", "", "", true},
        {"стандартный", "27/10/24 03:00:00", "31/03/24 02:00:00", true},
    };
    auto *mode = find_named<QComboBox>(page, "textvariable_time_mode");
    for (const Case &c : cases) {
        SCOPED_TRACE(c.mode);
        // The signal is emitted directly because Qt raises it for a user's choice and not for a
        // change made from code.
        emit mode->textActivated(QString::fromUtf8(c.mode));
        EXPECT_EQ(winter->text(), QString::fromUtf8(c.winter));
        EXPECT_EQ(summer->text(), QString::fromUtf8(c.summer));
        EXPECT_EQ(winter->isReadOnly(), c.read_only);
        EXPECT_EQ(summer->isReadOnly(), c.read_only);
    }
    EXPECT_TRUE(fake.calls().empty());
}

TEST_F(SettingsPage, SystemTimeIsTheLocalWallClockWhateverTheZone)
{
    // A null array means TZ was unset, which differs from set but empty; the restore at the end
    // depends on that difference.
    const QByteArray old_tz = qgetenv("TZ");
    setenv("TZ", "Asia/Vladivostok", 1);
    tzset();
    click("writesystemtime");
    const QDateTime local = QDateTime::currentDateTime();
    // Relabels the local reading as UTC without converting it. At 12:00 UTC the local clock shows
    // 22:00, and this value is 22:00 UTC, 36000 seconds ahead of the true time.
    const QDateTime local_as_utc(local.date(), local.time(), Qt::UTC);

    const auto writes = fake.calls_of("write_date");
    ASSERT_EQ(writes.size(), 1u);
    EXPECT_EQ(writes[0].address, 0);
    const int64_t written = words_to_int(writes[0].words);
    EXPECT_EQ(written, *datetime_text_to_unix(page->textvariable_date.get()));
    // Vladivostok is ten hours ahead of UTC: the written time is the local
    // wall-clock reading, not the UTC one (a few seconds apart at most).
    EXPECT_LE(std::llabs(written - local_as_utc.toSecsSinceEpoch()), 60);
    // The real gap is 36000 seconds, so a limit of 32400 leaves an hour of slack but still fails
    // if UTC was written.
    EXPECT_GE(std::llabs(written - QDateTime::currentSecsSinceEpoch()), 9 * 3600);
    EXPECT_TRUE(fake.calls_of("read_date").empty());

    if (old_tz.isNull())
        unsetenv("TZ");
    else
        setenv("TZ", old_tz.constData(), 1);
    tzset();
}

// "Записать системное время" fills the field either way; the engineer learns
// when the time did not reach the meter.
TEST_F(SettingsPage, SystemTimeWriteThatFailsIsReported)
{
    struct Case {
        const char *name;
        // Goes straight into return_code, so -1 closes the link for that row although the fake
        // remains installed.
        int link_state;
        bool write_fails;
        QStringList messages;
        size_t writes;
    };
    const Case cases[] = {
        {"link closed", -1, false, {"Нет соединения"}, 0},
        {"write fails", 0, true, {"Ошибка записи"}, 1},
        {"written", 0, false, {}, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        return_code = c.link_state;
        fake.clear_calls();
        fake.result_of = nullptr;
        if (c.write_fails)
            fake.result_of = [](const FakeLink::Call &call) { return call.op == "write_date" ? -1 : 0; };
        // Emptied so that a valid date found afterwards must come from this click, including in
        // the rows where the write does not succeed.
        page->textvariable_date = QString();
        MessageBoxWatcher boxes;
        click("writesystemtime");
        EXPECT_EQ(boxes.texts(), c.messages);
        EXPECT_TRUE(pattern_check(page->textvariable_date.get()));
        EXPECT_EQ(fake.calls_of("write_date").size(), c.writes);
    }
    fake.result_of = nullptr;
}

// ---- End to end against ketran-sim ----

class SettingsAgainstSim : public ::testing::Test {
protected:
    void SetUp() override
    {
        reset_state();
        // The pointer is not owned: TearDown closes the connection but does not delete the link.
        link = real_device_link();
    }
    void open(SimProcess &sim, int address = 1) { open_sim_link(sim, address); }
    void TearDown() override
    {
        if (link)
            link->close_connection();
        set_device_link(nullptr);
        return_code = -1;
    }
    // Looks in the sim's log for a Modbus function 16 request, which writes multiple registers, at
    // the given address. The comma that ends the key stops a short address from matching the start
    // of a longer one, as 3276 would match 32768.
    static bool clock_written(const SimProcess &sim, int address)
    {
        const std::string key = "\"addr\":" + std::to_string(address) + ",";
        const auto lines = sim.log_lines();
        return std::any_of(lines.begin(), lines.end(), [&](const std::string &l) {
            return l.find("\"fc\":16") != std::string::npos && l.find(key) != std::string::npos;
        });
    }

    DeviceLink *link = nullptr;
};

TEST_F(SettingsAgainstSim, ReadParametersFillsEveryField)
{
    // The address must agree with the one passed to open() below. The other options reappear in
    // the checks as the label texts and configuration values.
    SimProcess sim({"--address", "5", "--channels", "2", "--config", "7", "--config-type", "1", "--work-mode", "2"});
    open(sim, 5);
    QWidget notebook;
    notebook.resize(1200, 670);
    auto *page = new Tab10(&notebook);
    page->resize(notebook.size());
    MessageBoxWatcher boxes;
    find_named<QPushButton>(page, "readparameters")->click();

    EXPECT_TRUE(boxes.boxes.empty());
    EXPECT_EQ(find_named<QLineEdit>(page, "textvariable_adress")->text(), "5");
    EXPECT_EQ(find_named<QComboBox>(page, "textvariable_rate")->currentText(), "19200");
    EXPECT_EQ(find_named<QLineEdit>(page, "textvariable_rts")->text(), "50");
    EXPECT_EQ(find_named<QComboBox>(page, "textvariable_time_mode")->currentText(), "стандартный");
    const QString date = find_named<QLineEdit>(page, "textvariable_date")->text();
    EXPECT_TRUE(pattern_check(date)) << date.toStdString();
    // The initial text would also pass the pattern check, so this shows that the clock was really
    // read.
    EXPECT_NE(date, "01/01/70 00:00:00");
    auto *winter = find_named<QLineEdit>(page, "textvariable_winter");
    auto *summer = find_named<QLineEdit>(page, "textvariable_summer");
    // The exact day is left open; the first digit, the month and the hour are what is checked.
    EXPECT_TRUE(winter->text().startsWith("2") || winter->text().startsWith("3")) << winter->text().toStdString();
    EXPECT_TRUE(pattern_check(winter->text()));
    EXPECT_TRUE(winter->text().contains("/10/") && winter->text().endsWith("03:00:00"));
    EXPECT_TRUE(summer->text().contains("/03/") && summer->text().endsWith("02:00:00"));
    EXPECT_TRUE(winter->isReadOnly());
    // The times read are also stored in the globals from which the entries are refilled when a
    // mode is chosen.
    EXPECT_EQ(system_settings::user_time_winter, winter->text());
    EXPECT_EQ(find_named<QLabel>(page, "textvariable_second_computer")->text(), "20241");
    EXPECT_EQ(find_named<QLabel>(page, "textvariable_primary_computer")->text(), "311");
    EXPECT_EQ(find_named<QLabel>(page, "textvariable_work_mode")->text(), "НАСТРОЙКА");
    EXPECT_EQ(find_named<QLabel>(page, "textvariable_configuration")->text(), "2 2х лучевых канала");
    EXPECT_EQ(find_named<QComboBox>(page, "textvariable_configuration_device")->currentText(), "Многолучевой");
    EXPECT_EQ(config::configuration_device, 1);
    EXPECT_EQ(config::configuration_dev, 7);
    save_screenshot(&notebook, "system_settings");
}

TEST_F(SettingsAgainstSim, UserModeSwitchTimes)
{
    struct Case {
        const char *name, *date, *winter, *summer;
        QStringList messages;
        bool clock_written, summer_written;
    };
    const Case cases[] = {
        {"both switch times", "01/06/24 12:00:00", "25/10/24 03:00:00", "31/03/24 02:00:00", {}, true, true},
        {"summer less than a day before winter",
         "01/06/24 12:00:00",
         "25/10/24 03:00:00",
         "25/10/24 02:00:00",
         {bad_date},
         true,
         false},
        {"clock text not a calendar date",
         "31/02/24 10:00:00",
         "25/10/24 03:00:00",
         "31/03/24 02:00:00",
         {},
         false,
         true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // A new sim for each row gives an empty log, so a write made by an earlier row cannot
        // satisfy clock_written.
        SimProcess sim;
        open(sim);
        QWidget notebook;
        auto *page = new Tab10(&notebook);
        page->readparameters();
        // Taken after the first read, because this is what the entry must return to when the new
        // summer time is refused and the page reads the meter again.
        const QString summer_before = page->textvariable_summer.get();

        page->textvariable_date = QString::fromUtf8(c.date);
        page->textvariable_time_mode = QStringLiteral("пользоват.");
        page->textvariable_winter = QString::fromUtf8(c.winter);
        page->textvariable_summer = QString::fromUtf8(c.summer);
        MessageBoxWatcher boxes;
        find_named<QPushButton>(page, "writetime")->click();

        EXPECT_EQ(boxes.texts(), c.messages);
        // Each date takes two registers, so the clock is at 32768, winter at 32770 and summer at
        // 32772. Winter is valid in all the rows and must always be written.
        EXPECT_EQ(clock_written(sim, 32768), c.clock_written);
        EXPECT_TRUE(clock_written(sim, 32770));
        EXPECT_EQ(clock_written(sim, 32772), c.summer_written);
        // What the page shows now was read back from the meter.
        EXPECT_EQ(find_named<QComboBox>(page, "textvariable_time_mode")->currentText(), "пользоват.");
        EXPECT_EQ(find_named<QLineEdit>(page, "textvariable_winter")->text(), QString::fromUtf8(c.winter));
        EXPECT_EQ(find_named<QLineEdit>(page, "textvariable_summer")->text(),
                  c.summer_written ? QString::fromUtf8(c.summer) : summer_before);
        EXPECT_FALSE(find_named<QLineEdit>(page, "textvariable_winter")->isReadOnly());
        if (c.clock_written) {
            // The meter's clock runs on after the write, so the text is compared up to the tens of
            // minutes: anything from 12:00:00 to 12:09:59 passes.
            EXPECT_TRUE(page->textvariable_date.get().startsWith("01/06/24 12:0"));
        }
        // Closed here because the sim belongs to this loop pass and is gone before the next one
        // opens its own.
        link->close_connection();
    }
}

// "Прочитать параметры" against a meter that never answers, with a huge
// attempts count: pulling the adapter ends the sequence instead of spinning.
TEST_F(SettingsAgainstSim, PulledAdapterEndsReadParameters)
{
    auto sim = std::make_unique<SimProcess>(std::vector<std::string>{"--drop", "1"});
    // A failure here leaves the test before the thread is started; a std::thread destroyed without
    // being joined would end the whole program.
    ASSERT_EQ(link->build_server(1, sim->link().c_str(), 115200, 'N', 0, 200000, 0, 20000), 0);
    return_code = 0;
    config::number_of_retries = 100000;
    auto notebook = std::make_unique<QWidget>();
    auto *page = new Tab10(notebook.get());
    // The stop has to come from a second thread, because readparameters() keeps this one busy. The
    // delay gives the sequence time to start, so the port disappears while it is in use.
    std::thread puller([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(600));
        sim->stop();
    });
    MessageBoxWatcher boxes;
    page->readparameters();  // returns: nothing retries on a port that is gone
    puller.join();
    EXPECT_EQ(page->textvariable_adress.get(), "1") << "the field keeps its text";
    // The setting is global, so the huge count must not carry over into whatever runs next.
    config::number_of_retries = 1;
}

}  // namespace

}  // namespace system_settings_test
