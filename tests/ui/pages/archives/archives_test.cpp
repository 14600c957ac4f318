// Page "Архивы": reads of every kind against the recording fake link (request
// keys, limits, retries, cancel, page change), the tables, CSV saving, the
// last-write time and period, clearing; and one read against ketran-sim.
#include "archive_records.h"
#include "archives_page.h"
#include "config.h"
#include "device_link.h"
#include "expect_sequence.h"
#include "fake_link.h"
#include "registers.h"
#include "text_values.h"
#include "sim_link.h"
#include "pages/archives/archives.h"
#include "ui_helpers.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTableView>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>

namespace archives_test {

namespace {

using Key = std::vector<uint8_t>;

// Record bytes (after address and function code) of the fake meter's archives.
std::vector<uint8_t> record(std::initializer_list<std::pair<int, uint32_t>> u32s,
                            std::initializer_list<std::pair<int, uint16_t>> u16s = {}, size_t size = 65)
{
    // Bytes that are not named stay zero. Values go in high byte first, so 0x3DCCCCCD at offset 13
    // becomes 3D CC CC CD in bytes 13 to 16. Offsets are not checked: a 32-bit value needs at + 3
    // below size.
    std::vector<uint8_t> r(size, 0);
    for (auto [at, v] : u32s) {
        r[at] = uint8_t(v >> 24);
        r[at + 1] = uint8_t(v >> 16);
        r[at + 2] = uint8_t(v >> 8);
        r[at + 3] = uint8_t(v);
    }
    for (auto [at, v] : u16s) {
        r[at] = uint8_t(v >> 8);
        r[at + 1] = uint8_t(v);
    }
    return r;
}

// An hourly record for the time of a date key (just the time field set).
std::vector<uint8_t> interval_record_for(const Key &key)
{
    // The key holds the month as 1 to 12 and the year as two digits after 2000, while std::tm
    // counts months from 0 and years from 1900: month 1 becomes 0 and year 23 becomes 123. timegm
    // takes the fields as UTC, so the machine's time zone has no effect; {0, 0, 0, 1, 1, 23} gives
    // 1672531200.
    std::tm tm{};
    tm.tm_sec = key[0];
    tm.tm_min = key[1];
    tm.tm_hour = key[2];
    tm.tm_mday = key[3];
    tm.tm_mon = key[4] - 1;
    tm.tm_year = 100 + key[5];
    return record({{1, uint32_t(timegm(&tm))}});
}

// Every test starts with a fresh Tab4 on a recording FakeLink whose default answers can be worked
// out from the request key. Tests mostly set the page's text members directly, press its buttons,
// and then compare the recorded requests with the tables, the stored lines and the progress text.
class ArchivesPage : public ::testing::Test {
protected:
    void SetUp() override
    {
        return_code = 0;
        config::tab_num = Tab4::page_index;
        set_device_link(&fake);
        notebook = std::make_unique<QWidget>();
        notebook->resize(1200, 670);
        page = new Tab4(notebook.get());
        page->resize(1200, 670);
        // Every log entry holds a mode change / event / dose; dates give records of their time.
        fake.archive_records = [](int archive, const Key &key, int mode) -> std::optional<std::vector<uint8_t>> {
            // Mode 1 marks a key that is a date; with mode 0 the key is a two-byte entry number.
            if (mode == 1)
                return interval_record_for(key);
            const uint32_t entry = (key[0] << 8) | key[1];
            // Entry n is dated n minutes after 01/01/23 00:00:00, so a table line shows which
            // entry it came from.
            const uint32_t time = 1672531200 + 60 * entry;
            // In the mode-change log the mode is the 16-bit value at offset 5, and entry % 4 runs
            // through four modes.
            if (archive == 14)
                return record({{1, time}}, {{5, uint16_t(entry % 4)}});
            // Event records hold the clearing time at offset 1 and the start time at offset 5, so
            // each event here lasts 30 seconds.
            if (archive >= 8)
                return record({{1, time + 30}, {5, time}}, {{9, 2}, {11, uint16_t(entry % 4)}});
            // Doser archives start at number 4. A record holds the start, the end 90 s later, the
            // doses 0.1 and 0.5 as 32-bit floats, and the doser counted from 0 at offset 21.
            return record({{1, time}, {5, time + 90}, {13, 0x3DCCCCCD}, {17, 0x3F000000}},
                          {{21, uint16_t(archive - 4)}});
        };
    }
    void TearDown() override
    {
        // The page is destroyed while the link is still set; the link is cleared before fake goes
        // away with the fixture.
        notebook.reset();
        set_device_link(nullptr);
        return_code = -1;
    }

    void select(int sub_page)
    {
        find_named<QTabWidget>(page, QStringLiteral("notebook_archive"))->setCurrentIndex(sub_page);
    }
    QPushButton *button(const char *name) { return find_named<QPushButton>(page, QString::fromLatin1(name)); }
    QString progress() { return find_named<QLabel>(page, QStringLiteral("textvariable_progress"))->text(); }
    QTableView *table(const char *name) { return find_named<QTableView>(page, QString::fromLatin1(name)); }
    // Returns the display text of each cell in line r, as the user would see it, so a whole line
    // can be compared at once.
    QStringList row(const char *table_name, int r)
    {
        QAbstractItemModel *m = table(table_name)->model();
        QStringList cells;
        for (int c = 0; c < m->columnCount(); ++c)
            cells << m->index(r, c).data().toString();
        return cells;
    }
    int rows(const char *table_name) { return table(table_name)->model()->rowCount(); }
    bool at_rest() { return button("process_archive_settings")->isEnabled() && !button("cancelarchive")->isEnabled(); }
    // Presses "Прочитать" and waits until the read has ended.
    void read_and_wait()
    {
        button("process_archive_settings")->click();
        // On a timeout this assertion leaves only the helper; the calling test goes on to its own
        // checks.
        ASSERT_TRUE(wait_until([&] { return at_rest(); }));
        // Delivers events still queued when the buttons came to rest, so tables and boxes are up
        // to date for the caller.
        QCoreApplication::processEvents();
    }
    // Returns request keys in sending order, repeats included, without the four header bytes
    // before them.
    std::vector<Key> keys() const
    {
        std::vector<Key> r;
        for (const auto &c : fake.calls_of("read_archive"))
            r.emplace_back(c.bytes.begin() + 4, c.bytes.end());
        return r;
    }

    FakeLink fake;
    std::unique_ptr<QWidget> notebook;
    Tab4 *page = nullptr;
};

// The state of a page nobody has touched: resting buttons, default texts, the twenty hourly
// columns, and no call to the meter from building the page. Column 6 shows a translated heading
// and keeps another name, "Tref_1", under Qt::UserRole.
TEST_F(ArchivesPage, StartsWithTheHourlyControls)
{
    EXPECT_EQ(progress(), QStringLiteral("Пусто..."));
    EXPECT_TRUE(at_rest());
    EXPECT_EQ(find_named<QLineEdit>(page, QStringLiteral("textvariable_date_from"))->text(),
              QStringLiteral("01/01/70 00:00:00"));
    const QStringList headings = archive::table_headings(archive::Kind::interval);
    ASSERT_EQ(headings.size(), 20);
    EXPECT_EQ(table("table")->model()->headerData(4, Qt::Horizontal).toString(), QStringLiteral("Vplus(1k), м3"));
    EXPECT_EQ(table("table")->model()->headerData(6, Qt::Horizontal).toString(), QStringLiteral("Тотк(1k)"));
    EXPECT_EQ(table("table")->model()->headerData(6, Qt::Horizontal, Qt::UserRole).toString(),
              QStringLiteral("Tref_1"));
    EXPECT_EQ(fake.calls().size(), 0u);
}

// Request keys of reads by date: second, minute, hour, day, month, year.
TEST_F(ArchivesPage, DateReadKeys)
{
    struct Case {
        const char *name;
        int sub_page;
        const char *from, *to;
        std::vector<Key> keys;
    };
    // To is not requested, except that From = To still reads one record. The daily case spans 49
    // hours, two whole days, so 01/01/23 06:00:00 is left out although it lies before To. Monthly
    // reads keep the day of From and cut it to the length of shorter months: 31, 28, 31, 30. From
    // 01/01 to 01/03 is only 59 days, yet both months are read.
    const Case cases[] = {
        {"hourly 00:00-03:00",
         0,
         "01/01/23 00:00:00",
         "01/01/23 03:00:00",
         {{0, 0, 0, 1, 1, 23}, {0, 0, 1, 1, 1, 23}, {0, 0, 2, 1, 1, 23}}},
        {"From = To", 0, "01/01/23 10:20:30", "01/01/23 10:20:30", {{30, 20, 10, 1, 1, 23}}},
        {"daily", 1, "30/12/22 06:00:00", "01/01/23 07:00:00", {{0, 0, 6, 30, 12, 22}, {0, 0, 6, 31, 12, 22}}},
        {"monthly from 31/01",
         2,
         "31/01/23 00:00:00",
         "31/05/23 00:00:00",
         {{0, 0, 0, 31, 1, 23}, {0, 0, 0, 28, 2, 23}, {0, 0, 0, 31, 3, 23}, {0, 0, 0, 30, 4, 23}}},
        {"monthly, 59 days", 2, "01/01/23 00:00:00", "01/03/23 00:00:00", {{0, 0, 0, 1, 1, 23}, {0, 0, 0, 1, 2, 23}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        fake.clear_calls();
        select(c.sub_page);
        // Assigning the page's text members stands in for typing; EntryLimits checks that such a
        // change reaches the line edit.
        page->textvariable_date_from = QString::fromUtf8(c.from);
        page->textvariable_date_to = QString::fromUtf8(c.to);
        read_and_wait();
        EXPECT_EQ(keys(), c.keys);
        // Of the four header bytes only the second changes between these cases: it carries the
        // archive number, which equals the sub-page for hourly, daily and monthly reads.
        for (const auto &call : fake.calls_of("read_archive")) {
            EXPECT_EQ(call.bytes[0], 0);
            EXPECT_EQ(call.bytes[1], c.sub_page);
            EXPECT_EQ(call.bytes[2], 0);
            EXPECT_EQ(call.bytes[3], 1);
            EXPECT_EQ(call.mode, 1);
            EXPECT_EQ(call.address, 1);
        }
        EXPECT_EQ(progress(), QStringLiteral("Чтение завершено"));
        // A read replaces the lines of the one before. The first two cases use the same sub-page,
        // so keeping old lines would give 4 rows instead of 1 in the second.
        EXPECT_EQ(rows("table"), int(c.keys.size()));
        EXPECT_EQ(int(page->data_archive02.size()), int(c.keys.size()));
    }
}

// Reads by entry number at the limits of each log.
TEST_F(ArchivesPage, EntryLimits)
{
    struct Case {
        int sub_page;
        const char *first, *count;
        int requests;  // -1: refused with the message
    };
    // Sub-pages 4, 5 and 7 hold 512 entries and sub-page 6 holds 60. First plus count may reach
    // the size but not pass it: 0 + 512 and 10 + 50 are read, 1 + 512 and 10 + 51 are refused. The
    // first entry must itself exist even when the count is 0, so 512 + 0 and 60 + 0 are refused,
    // while 0 + 0 is accepted and sends nothing. -2 stands for no request and no message.
    const Case cases[] = {
        {4, "0", "512", 512}, {4, "1", "512", -1}, {5, "511", "1", 1}, {5, "512", "0", -1}, {7, "0", "512", 512},
        {6, "10", "50", 50},  {6, "10", "51", -1}, {6, "60", "0", -1}, {6, "-1", "5", -1},  {5, "0", "0", 0},
        {4, "1.5", "3", -2},  {4, "0", "abc", -2},  // not whole numbers: nothing happens
    };
    // The order follows sub-pages 4 to 7, because the loop picks the count text with sub_page - 4.
    WatchedText *const count_values[] = {&page->textvariable_amount_archive_free, &page->textvariable_amount_archive_ns,
                                         &page->textvariable_amount_archive_reject,
                                         &page->textvariable_amount_archive_changemode};
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.sub_page) + " " + c.first + "+" + c.count);
        fake.clear_calls();
        select(c.sub_page);
        page->textvariable_first_entry = QString::fromUtf8(c.first);
        *count_values[c.sub_page - 4] = QString::fromUtf8(c.count);
        EXPECT_EQ(find_named<QLineEdit>(page, QStringLiteral("textvariable_first_entry"))->text(),
                  QString::fromUtf8(c.first));
        MessageBoxWatcher boxes;
        read_and_wait();
        const auto calls = fake.calls_of("read_archive");
        if (c.requests >= 0) {
            ASSERT_EQ(int(calls.size()), c.requests);
            EXPECT_TRUE(boxes.boxes.empty());
            // The case 0 + 0 is accepted without a request, so it has no first or last call to
            // look at.
            if (!calls.empty()) {
                const int first = QString::fromUtf8(c.first).toInt();
                EXPECT_EQ((Key(calls.front().bytes.begin() + 4, calls.front().bytes.end())),
                          (Key{uint8_t(first >> 8), uint8_t(first)}));
                // The last entry is first + requests - 1. For 0 + 512 that is 511, sent high byte
                // first as {1, 255}.
                const int last = first + c.requests - 1;
                EXPECT_EQ((Key(calls.back().bytes.begin() + 4, calls.back().bytes.end())),
                          (Key{uint8_t(last >> 8), uint8_t(last)}));
                EXPECT_EQ(calls.front().mode, 0);
            }
        } else {
            EXPECT_TRUE(calls.empty());
            if (c.requests == -1) {
                ASSERT_EQ(boxes.boxes.size(), 1u);
                EXPECT_EQ(boxes.boxes[0].title, QStringLiteral("Ошибка"));
                EXPECT_EQ(boxes.boxes[0].text, QStringLiteral("Запрашиваемые записи находятся за пределами архива"));
            } else {
                EXPECT_TRUE(boxes.boxes.empty());
            }
        }
        // Whether the read ran, was refused with a message or was silently ignored, the buttons
        // must allow a new one.
        EXPECT_TRUE(at_rest());
    }
}

TEST_F(ArchivesPage, DateFieldChecks)
{
    struct Case {
        int sub_page;
        const char *from, *to, *period;
        const char *title, *text;
    };
    // The period counts only on sub-page 3; the other cases carry a harmless 360. Day 32 and hour
    // 24 do not exist, so those texts are refused as dates. In the last case one day every 5 s
    // would need 86400 / 5 = 17280 records, which is too many.
    const Case cases[] = {
        {0, "32/01/23 00:00:00", "01/01/23 00:00:00", "360", "Ошибка", "Дата 1 введена неверно"},
        {1, "01/01/23 00:00:00", "01/01/23 24:00:00", "360", "Ошибка", "Дата 2 введена неверно"},
        {2, "02/01/23 00:00:00", "01/01/23 00:00:00", "360", "Ошибка", "Дата 'До' меньше даты 'От'"},
        {3, "01/01/23 00:00:00", "02/01/23 00:00:00", "0", "Ошибка", "Неверно введен интервал"},
        {3, "01/01/23 00:00:00", "02/01/23 00:00:00", "1.5", "Ошибка", "Неверно введен интервал"},
        {3, "01/01/23 00:00:00", "02/01/23 00:00:00", "-60", "Ошибка", "Неверно введен интервал"},
        {3, "01/01/23 00:00:00", "02/01/23 00:00:00", "5", "Ошибка", "Слишком большое время считывания"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        select(c.sub_page);
        page->textvariable_date_from = QString::fromUtf8(c.from);
        page->textvariable_date_to = QString::fromUtf8(c.to);
        page->textvariable_period_read = QString::fromUtf8(c.period);
        MessageBoxWatcher boxes;
        read_and_wait();
        // Exactly one box: a refused read reports a single reason and stops there.
        ASSERT_EQ(boxes.boxes.size(), 1u);
        EXPECT_EQ(boxes.boxes[0].title, QString::fromUtf8(c.title));
        EXPECT_EQ(boxes.boxes[0].text, QString::fromUtf8(c.text));
        EXPECT_TRUE(fake.calls_of("read_archive").empty());
    }
    // 14400 free-interval records are allowed.
    page->textvariable_period_read = QStringLiteral("6");
    // Sub-page 3 and the one-day range are still set from the last case, so a period of 6 gives
    // 86400 / 6 = 14400 requests.
    MessageBoxWatcher boxes;
    read_and_wait();
    EXPECT_TRUE(boxes.boxes.empty());
    EXPECT_EQ(fake.calls_of("read_archive").size(), 14400u);
}

// Each record is tried number_of_retries times; the read ends at the first
// record that never answers, keeping the lines before it.
TEST_F(ArchivesPage, RetriesThenError)
{
    config::number_of_retries = 3;
    // The new answer function calls the default one, so it needs its own copy; reading
    // fake.archive_records from inside would find the replacement itself.
    auto good = fake.archive_records;
    fake.archive_records = [good](int a, const Key &k, int m) -> std::optional<std::vector<uint8_t>> {
        // k[1] is the low byte of the entry number, so entries 0 and 1 answer and entry 2 is the
        // first that never does.
        if (k[1] >= 2)
            return std::nullopt;
        return good(a, k, m);
    };
    select(6);
    page->textvariable_first_entry = QStringLiteral("0");
    MessageBoxWatcher boxes;
    read_and_wait();
    // The error box may come after the buttons are back at rest, so it is waited for separately.
    ASSERT_TRUE(wait_until([&] { return !boxes.boxes.empty(); }));
    EXPECT_EQ(boxes.boxes[0].title, QStringLiteral("Ошибка"));
    EXPECT_EQ(boxes.boxes[0].text, QStringLiteral("Ошибка чтения архива"));
    // Entries 0 and 1 are asked once each, entry 2 three times, and entry 3 is not tried.
    EXPECT_EQ(keys(), (std::vector<Key>{{0, 0}, {0, 1}, {0, 2}, {0, 2}, {0, 2}}));
    EXPECT_EQ(rows("device_table_reject"), 2);
    EXPECT_EQ(page->data_archive13.size(), 2u);
    EXPECT_EQ(progress(), QStringLiteral("Чтение прервано"));
}

// Holds the fake meter inside one request until the test lets it go.
struct Gate {
    // m guards open. reached is atomic instead, so the test can poll it without taking the lock
    // while the reading thread waits.
    std::mutex m;
    std::condition_variable cv;
    bool open = false;
    std::atomic<bool> reached{false};
    void wait()
    {
        reached = true;
        std::unique_lock l(m);
        // The condition covers a release() that comes before the wait as well as wakeups without
        // cause. The five-second limit keeps a test that fails before release() from blocking the
        // reading thread for good.
        cv.wait_for(l, std::chrono::seconds(5), [&] { return open; });
    }
    void release()
    {
        std::lock_guard l(m);
        // open is set under the lock, so the change cannot slip in between the waiter's check and
        // its going to sleep.
        open = true;
        cv.notify_all();
    }
};

TEST_F(ArchivesPage, CancelKeepsTheLinesRead)
{
    // The answer function shares ownership of the gate, so the gate stays alive for a request
    // still waiting in it even if an assertion ends the test early.
    auto gate = std::make_shared<Gate>();
    auto good = fake.archive_records;
    fake.archive_records = [good, gate](int a, const Key &k, int m) {
        // Stops the read inside its fourth request, entry 3, after entries 0 to 2 have been
        // answered.
        if (k[1] == 3)
            gate->wait();
        return good(a, k, m);
    };
    select(7);
    page->textvariable_first_entry = QStringLiteral("0");
    // Only the click: read_and_wait() would wait for an end that cannot come while the gate is
    // shut.
    button("process_archive_settings")->click();
    ASSERT_TRUE(wait_until([&] { return gate->reached.load(); }));
    EXPECT_FALSE(button("process_archive_settings")->isEnabled());
    EXPECT_TRUE(button("cancelarchive")->isEnabled());
    button("cancelarchive")->click();
    // Cancelling frees the buttons at once, although the request for entry 3 is still held at the
    // gate.
    EXPECT_TRUE(at_rest());
    gate->release();
    // The record in progress is finished; none follows.
    ASSERT_TRUE(wait_until([&] { return rows("device_table_change") == 4; }));
    // Leaves time for an unwanted fifth request to show up before the calls are counted.
    QTest::qWait(50);
    EXPECT_EQ(fake.calls_of("read_archive").size(), 4u);
    EXPECT_EQ(page->data_archive14.size(), 4u);
    EXPECT_EQ(progress(), QStringLiteral("Чтение прервано"));
    // A new read starts again from line 1.
    fake.archive_records = good;
    page->textvariable_amount_archive_changemode = QStringLiteral("2");
    ASSERT_TRUE(wait_until([&] { return at_rest(); }));
    read_and_wait();
    // Two lines, not six: the four from the cancelled read are gone. Entry 0 answers with mode 0,
    // which the table shows as "Работа", and numbering starts from 1 again.
    EXPECT_EQ(rows("device_table_change"), 2);
    EXPECT_EQ(row("device_table_change", 0),
              (QStringList{QStringLiteral("1"), QStringLiteral("01/01/23 00:00:00"), QStringLiteral("Работа")}));
}

TEST_F(ArchivesPage, LeavingThePageEndsTheRead)
{
    auto gate = std::make_shared<Gate>();
    auto good = fake.archive_records;
    fake.archive_records = [good, gate](int a, const Key &k, int m) {
        // Holds the third request, entry 2. With 50 entries to read, 2 / 50 gives the 4 % awaited
        // below.
        if (k[1] == 2)
            gate->wait();
        return good(a, k, m);
    };
    select(5);
    button("process_archive_settings")->click();
    ASSERT_TRUE(wait_until([&] { return gate->reached.load(); }));
    // Record 2 of 50 is under way.
    EXPECT_TRUE(wait_until([&] { return progress() == QStringLiteral("Чтение 4 %"); }));
    // Leaving is done through the page number alone, with no press of cancel. It is changed while
    // the request is held, so the read finds out only after entry 2 is answered.
    config::tab_num = 5;
    gate->release();
    ASSERT_TRUE(wait_until([&] { return at_rest(); }));
    QTest::qWait(50);
    // Entries 0, 1 and 2 were requested and all three lines are kept; the record under way is not
    // thrown away.
    EXPECT_EQ(fake.calls_of("read_archive").size(), 3u);
    EXPECT_EQ(rows("device_table_ns"), 3);
    EXPECT_EQ(progress(), QStringLiteral("Чтение прервано"));
}

// НС lines with empty slots; the saved file skips their numbers.
TEST_F(ArchivesPage, NsReadAndSave)
{
    fake.archive_records = [](int archive, const Key &key, int) -> std::optional<std::vector<uint8_t>> {
        // "Канал 2" on the НС sub-page must lead to archive 9.
        EXPECT_EQ(archive, 9);
        // Entry 1 is an empty slot: both its times hold the empty mark.
        if (key[1] == 1)
            return record({{1, archive::empty_time}, {5, archive::empty_time}}, {{9, 255}});
        return record({{1, 1672617660}, {5, 1672617540}}, {{9, 2}, {11, uint16_t(key[1])}});
    };
    select(5);
    page->textvariable_choice_archive = QStringLiteral("Канал 2");
    page->textvariable_amount_archive_ns = QStringLiteral("3");
    read_and_wait();
    ASSERT_EQ(rows("device_table_ns"), 3);
    // An empty slot still takes a table line, with the same placeholder in all four cells,
    // including the line number.
    EXPECT_EQ(row("device_table_ns", 1), QStringList(4, archive::no_record_text));
    EXPECT_EQ(row("device_table_ns", 2),
              (QStringList{QStringLiteral("3"), QStringLiteral("01/01/23 23:59:00"),
                           QStringLiteral("02/01/23 00:01:00"), QStringLiteral("выше верхнего порога")}));
    save_screenshot(notebook.get(), QStringLiteral("archives_ns"));

    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("ns.csv"));
    // Replaces the page's way of asking for a file name, so saving goes to the temporary folder
    // without a dialog.
    page->choose_file = [path] { return path; };
    MessageBoxWatcher boxes(QMessageBox::Yes);
    button("write_data_to_file")->click();
    ASSERT_TRUE(wait_until([&] { return !boxes.boxes.empty(); }));
    EXPECT_EQ(boxes.boxes[0].title, QStringLiteral("Информация"));
    EXPECT_EQ(boxes.boxes[0].text, QStringLiteral("Архив сохранен"));
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    // The file is compared byte for byte: UTF-8 with no byte order mark, semicolons between cells,
    // CR LF after each line. The numbers go from 1 to 3 because saved lines keep their table
    // numbers.
    EXPECT_EQ(f.readAll(), QByteArray("№ записи;Время начала НС;Время снятия НС;Номер НС\r\n"
                                      "1;01/01/23 23:59:00;02/01/23 00:01:00;превышение максимальной частоты\r\n"
                                      "3;01/01/23 23:59:00;02/01/23 00:01:00;выше верхнего порога\r\n"));
}

// Free-interval reads step by the read period; their empty slots are saved.
TEST_F(ArchivesPage, FreeIntervalKeepsEmptySlotsInTheFile)
{
    fake.archive_records = [](int archive, const Key &key, int) -> std::optional<std::vector<uint8_t>> {
        EXPECT_EQ(archive, 3);
        // One hour at 1800 s gives two slots, 00:00 and 00:30; the second answers as empty.
        if (key[1] == 30)
            return record({{1, archive::empty_time}}, {}, 49);
        auto r = interval_record_for(key);
        // interval_record_for() builds 65 bytes, while this archive's records have 49. The time
        // sits in bytes 1 to 4, so the cut leaves it intact.
        r.resize(49);
        return r;
    };
    select(3);
    page->textvariable_date_from = QStringLiteral("01/01/23 00:00:00");
    page->textvariable_date_to = QStringLiteral("01/01/23 01:00:00");
    page->textvariable_period_read = QStringLiteral("1800");
    read_and_wait();
    EXPECT_EQ(keys(), (std::vector<Key>{{0, 0, 0, 1, 1, 23}, {0, 30, 0, 1, 1, 23}}));
    ASSERT_EQ(rows("table"), 2);
    // Free-interval records have 16 columns, against 20 for the hourly archive.
    EXPECT_EQ(table("table")->model()->columnCount(), 16);

    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("free.csv"));
    page->choose_file = [path] { return path; };
    MessageBoxWatcher boxes;
    button("write_data_to_file")->click();
    ASSERT_TRUE(wait_until([&] { return !boxes.boxes.empty(); }));
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    // An empty slot is saved as 16 placeholders. Unlike in the НС file the line is kept, so the
    // place of the missing record stays visible.
    const QByteArray empty_line = QStringList(16, archive::no_record_text).join(QLatin1Char(';')).toUtf8();
    EXPECT_EQ(f.readAll(),
              QByteArray("№ записи;Дата/Время;Флаги общих НС;Флаги отказов;Vplus(1k). м3;Vminus(1k). м3;Флаги НС(1k);"
                         "Vplus(2k). м3;Vminus(2k). м3;Флаги НС(2k);Vplus(3k). м3;Vminus(3k). м3;Флаги НС(3k);"
                         "Vplus(4k). м3;Vminus(4k). м3;Флаги НС(4k)\r\n"
                         "1;01/01/23 00:00:00;0b0;0b0;0.0;0.0;0b0;0.0;0.0;0b0;0.0;0.0;0b0;0.0;0.0;0b0\r\n") +
                  empty_line + "\r\n");
}

// The doser table: index from 1, dosing time and doses as the engineer reads them.
TEST_F(ArchivesPage, DoserLines)
{
    select(4);
    page->textvariable_choice_chanel = QStringLiteral("№3");
    page->textvariable_first_entry = QStringLiteral("2");
    read_and_wait();
    const auto calls = fake.calls_of("read_archive");
    ASSERT_EQ(calls.size(), 3u);
    // Doser archives are numbered from 4, so "№3" is read from archive 6.
    EXPECT_EQ(calls[0].bytes[1], 6);
    // The line number counts from 1 although the read starts at entry 2. That entry begins two
    // minutes after midnight and ends 90 s later, hence 00:02:00, 00:03:30 and a dosing time of
    // 00:01:30. The record holds doser 2, counted from 0, which is shown as 3.
    EXPECT_EQ(row("device_table_dose", 0),
              (QStringList{QStringLiteral("1"), QStringLiteral("3"), QStringLiteral("01/01/23 00:02:00"),
                           QStringLiteral("01/01/23 00:03:30"), QStringLiteral("00:01:30"), QStringLiteral("0.1"),
                           QStringLiteral("0.5")}));
}

TEST_F(ArchivesPage, SavingOverAnExistingFile)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("a.csv"));
    page->choose_file = [path] { return path; };
    auto write_old = [&] {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("old\r\n");
    };
    // A file that cannot be opened reads as empty, which differs from both the old content and the
    // header.
    auto content = [&] {
        QFile f(path);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    };
    // Nothing has been read on this page, so a successful save writes the heading line alone.
    const QByteArray header = "№ записи;Время смены;Режим\r\n";
    select(7);
    write_old();
    {
        MessageBoxWatcher boxes(QMessageBox::No);
        button("write_data_to_file")->click();
        ASSERT_TRUE(wait_until([&] { return !boxes.boxes.empty(); }));
        EXPECT_EQ(boxes.boxes[0].title, QStringLiteral("Предупреждение"));
        EXPECT_EQ(boxes.boxes[0].text, QStringLiteral("Файл существует. Перезаписать ?"));
        // After the answer No nothing more may happen; the short wait gives a wrongly shown second
        // box time to appear.
        QTest::qWait(20);
        EXPECT_EQ(boxes.boxes.size(), 1u);
        EXPECT_EQ(content(), QByteArray("old\r\n"));
    }
    {
        MessageBoxWatcher boxes(QMessageBox::Yes);
        button("write_data_to_file")->click();
        // With Yes two boxes come one after the other: the question about overwriting, then the
        // result.
        ASSERT_TRUE(wait_until([&] { return boxes.boxes.size() == 2; }));
        EXPECT_EQ(boxes.boxes[1].text, QStringLiteral("Архив сохранен"));
        EXPECT_EQ(content(), header);
    }
    // A folder the program may not write to: the old file stays as it was.
    write_old();
    ASSERT_EQ(::chmod(dir.path().toLocal8Bit().constData(), 0555), 0);
    // Root is not held back by the folder's mode, so under root the save has to run with another
    // effective user id for the refusal to happen at all.
    const bool as_root = ::geteuid() == 0;
    if (as_root) {
        ASSERT_EQ(::seteuid(65534), 0);
    }
    {
        MessageBoxWatcher boxes(QMessageBox::Yes);
        button("write_data_to_file")->click();
        // The result is kept instead of asserted here. A failed assertion would leave the test
        // before the user id and the folder's mode are put back, and later tests and the removal
        // of the folder depend on both.
        const bool shown = wait_until([&] { return boxes.boxes.size() == 2; });
        if (as_root) {
            ASSERT_EQ(::seteuid(0), 0);
        }
        ::chmod(dir.path().toLocal8Bit().constData(), 0700);
        ASSERT_TRUE(shown);
        EXPECT_EQ(boxes.boxes[1].title, QStringLiteral("Ошибка"));
        EXPECT_EQ(boxes.boxes[1].text, QStringLiteral("Ошибка сохранения файла"));
    }
    // A failed save must leave the old bytes whole, neither emptied nor partly overwritten, even
    // though overwriting was agreed to.
    EXPECT_EQ(content(), QByteArray("old\r\n"));
    EXPECT_TRUE(at_rest());
}

// The three interval archives share their saved lines.
TEST_F(ArchivesPage, DailyLinesSavedFromTheHourlySubPage)
{
    select(1);
    page->textvariable_date_from = QStringLiteral("01/01/23 00:00:00");
    page->textvariable_date_to = QStringLiteral("03/01/23 00:00:00");
    read_and_wait();
    select(0);
    // Changing the sub-page empties the shared table, but the lines read before remain stored and
    // are what gets saved below.
    EXPECT_EQ(rows("table"), 0);
    EXPECT_EQ(page->textvariable_date_from.get(), QStringLiteral("01/01/23 00:00:00"));
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("d.csv"));
    page->choose_file = [path] { return path; };
    MessageBoxWatcher boxes;
    button("write_data_to_file")->click();
    ASSERT_TRUE(wait_until([&] { return !boxes.boxes.empty(); }));
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QList<QByteArray> lines = f.readAll().split('\n');
    ASSERT_EQ(lines.size(), 4);  // header, two lines, nothing after the last CR LF
    EXPECT_TRUE(lines[1].startsWith("1;01/01/23 00:00:00;0b0;0b0;0.0;0.0;00:00:00;0b0;"));
    // From 01/01 to 03/01 is two days, so the second and last saved record is that of 02/01.
    EXPECT_TRUE(lines[2].startsWith("2;02/01/23 00:00:00;"));
}

TEST_F(ArchivesPage, ChoiceListsFollowTheChannels)
{
    struct Case {
        int device, dev, channels;
        int dosers;
    };
    // With device 1 the number of dosers follows dev, 0 giving one and 7 giving two, whatever the
    // channel count of 4 says. With device 0 it follows the channel count, and a count of 0 gives
    // all four.
    const Case cases[] = {{1, 0, 4, 1}, {1, 7, 4, 2}, {0, 0, 1, 1}, {0, 0, 2, 2},
                          {0, 0, 3, 3}, {0, 0, 4, 4}, {0, 0, 0, 4}};
    for (const Case &c : cases) {
        config::configuration_device = c.device;
        config::configuration_dev = c.dev;
        config::number_channel = c.channels;
        // The settings are plain globals, so the page is told to take them up before the lists are
        // looked at.
        page->change_tab_archives();
        select(4);
        auto *dose = find_named<QComboBox>(page, QStringLiteral("textvariable_choice_chanel"));
        EXPECT_EQ(dose->count(), c.dosers);
        select(5);
        auto *ns = find_named<QComboBox>(page, QStringLiteral("textvariable_choice_archive"));
        // The НС list has one choice per doser and then the discrete output, so that item's index
        // equals the number of dosers.
        ASSERT_EQ(ns->count(), c.dosers + 1);
        EXPECT_EQ(ns->itemText(c.dosers), QStringLiteral("Дискр. выход"));
        select(0);
    }
}

TEST_F(ArchivesPage, LastWriteTimeAndPeriod)
{
    // Each archive has its own time of last write. The three values differ, so a read from the
    // wrong register would show.
    fake.set_input32(32774, 1672531200);  // hourly
    fake.set_input32(32776, 1672617600);  // daily
    fake.set_input32(32780, 1672617540);  // free interval
    fake.holding[16387] = 13;
    // The lambda is called on the spot, so get is the button itself.
    auto *get = [&] { return button("read_perid_archivation_nofree"); }();
    get->click();
    EXPECT_EQ(page->textvariable_time_last_write.get(), QStringLiteral("01/01/23 00:00:00"));
    select(1);
    // Changing the sub-page does not read anything by itself: the hourly time stays on the label
    // until the button is pressed again.
    EXPECT_EQ(find_named<QLabel>(page, QStringLiteral("textvariable_time_last_write"))->text(),
              QStringLiteral("01/01/23 00:00:00"));
    button("read_perid_archivation_nofree")->click();
    EXPECT_EQ(page->textvariable_time_last_write.get(), QStringLiteral("02/01/23 00:00:00"));
    select(3);
    fake.clear_calls();
    button("read_perid_archivation_free")->click();
    EXPECT_EQ(page->textvariable_time_last_write.get(), QStringLiteral("01/01/23 23:59:00"));
    EXPECT_EQ(find_named<QLabel>(page, QStringLiteral("textvariable_perid_archivation"))->text(),
              QStringLiteral("1 час"));
    // The link's calls take numbers that include the register type: input register 32780 is 300001
    // + 32780 = 332781, and holding register 16387 is 400001 + 16387 = 416388. The time is read
    // before the period.
    EXPECT_TRUE(expect_sequence(fake, {{"read_discrete_input32", 332781}, {"read_discrete_output_type", 416388}}));
    // A value outside the list leaves the text; a failed time read skips the period.
    fake.holding[16387] = 21;
    button("read_perid_archivation_free")->click();
    EXPECT_EQ(page->textvariable_perid_archivation.get(), QStringLiteral("1 час"));
    fake.clear_calls();
    // Only the time read fails. The sequence below then ends after that one call, and the time
    // shown before is kept.
    fake.result_of = [](const FakeLink::Call &c) { return c.op == "read_discrete_input32" ? -1 : 0; };
    button("read_perid_archivation_free")->click();
    EXPECT_TRUE(expect_sequence(fake, {{"read_discrete_input32", 332781}}));
    EXPECT_EQ(page->textvariable_time_last_write.get(), QStringLiteral("01/01/23 23:59:00"));
}

TEST_F(ArchivesPage, Clearing)
{
    struct Case {
        bool archives, journals;
        QMessageBox::StandardButton answer;
        std::vector<ExpectedCall> writes;
    };
    // Archives are cleared by writing 1 to 400066 and journals by writing 1 to 400067, in that
    // order when both are chosen. Answering No writes nothing, and neither does Yes with no box
    // ticked.
    const std::vector<Case> cases = {
        {false, true, QMessageBox::Yes, {{"write_discrete_output_type", 400067, {{1}}}}},
        {true,
         true,
         QMessageBox::Yes,
         {{"write_discrete_output_type", 400066, {{1}}}, {"write_discrete_output_type", 400067, {{1}}}}},
        {true, true, QMessageBox::No, {}},
        {false, false, QMessageBox::Yes, {}},
    };
    select(8);
    for (const Case &c : cases) {
        fake.clear_calls();
        find_named<QCheckBox>(page, QStringLiteral("enabled_all_archive"))->setChecked(c.archives);
        find_named<QCheckBox>(page, QStringLiteral("enabled_all_journals"))->setChecked(c.journals);
        MessageBoxWatcher boxes(c.answer);
        button("cleanarchive")->click();
        // The question is asked in every case, even with nothing chosen, and it has been answered
        // by the time click() returns.
        ASSERT_EQ(boxes.boxes.size(), 1u);
        EXPECT_EQ(boxes.boxes[0].title, QStringLiteral("Подтверждение"));
        EXPECT_EQ(boxes.boxes[0].text, QStringLiteral("Выполнить очистку ?"));
        EXPECT_TRUE(expect_sequence(fake, c.writes));
    }
    // The choices stay while the program runs.
    find_named<QCheckBox>(page, QStringLiteral("enabled_all_archive"))->setChecked(true);
    select(0);
    select(8);
    EXPECT_TRUE(find_named<QCheckBox>(page, QStringLiteral("enabled_all_archive"))->isChecked());
    // The last case left both boxes unticked and only the first was ticked since, so this shows
    // that the two choices are kept apart.
    EXPECT_FALSE(find_named<QCheckBox>(page, QStringLiteral("enabled_all_journals"))->isChecked());
}

// End to end: the hourly archive and the НС log of the simulated meter.
TEST(ArchivesSim, HourlyAndNsFromTheMeter)
{
    SimSession session({"--freeze"});
    ArchivesPageWindow window({1200, 670}, ArchivesPageWindow::Shown::no);
    Tab4 *page = window.page;
    find_named<QPushButton>(page, QStringLiteral("read_perid_archivation_nofree"))->click();
    const QString last = page->textvariable_time_last_write.get();
    // This is the text for time zero. Seeing it here would mean no time was read, and the range
    // worked out below would be meaningless.
    ASSERT_NE(last, QStringLiteral("01/01/70 00:00:00"));
    // The last two days up to the last record written.
    const int64_t to = *datetime_text_to_unix(last);
    // From lies 47 hours before the last record and To one hour after it. To itself is not
    // requested, so the 48-hour span gives 48 records, the last of them at the time just read.
    page->textvariable_date_from = unix_to_datetime_text(to - 47 * 3600);
    page->textvariable_date_to = unix_to_datetime_text(to + 3600);
    find_named<QPushButton>(page, QStringLiteral("process_archive_settings"))->click();
    auto *rest = find_named<QPushButton>(page, QStringLiteral("process_archive_settings"));
    // A real exchange with the simulator takes longer than one with the fake link, hence the limit
    // of 20 seconds.
    ASSERT_TRUE(wait_until([&] { return rest->isEnabled(); }, 20000));
    QCoreApplication::processEvents();
    auto *table = find_named<QTableView>(page, QStringLiteral("table"));
    ASSERT_EQ(table->model()->rowCount(), 48);
    EXPECT_EQ(find_named<QLabel>(page, QStringLiteral("textvariable_progress"))->text(),
              QStringLiteral("Чтение завершено"));
    // Each line is the record of its hour, or a slot the meter left empty.
    int records = 0;
    for (int r = 0; r < 48; ++r) {
        const QString time = table->model()->index(r, 1).data().toString();
        if (time != archive::no_record_text) {
            EXPECT_EQ(time, unix_to_datetime_text(to - 47 * 3600 + 3600 * r)) << r;
            ++records;
        }
    }
    // Empty slots are skipped above, so without this minimum a table with no records in it would
    // pass.
    EXPECT_GE(records, 40);
    save_screenshot(&window.window, QStringLiteral("archives_hourly"));

    find_named<QTabWidget>(page, QStringLiteral("notebook_archive"))->setCurrentIndex(5);
    page->textvariable_amount_archive_ns = QStringLiteral("30");
    find_named<QPushButton>(page, QStringLiteral("process_archive_settings"))->click();
    auto *rest_ns = find_named<QPushButton>(page, QStringLiteral("process_archive_settings"));
    ASSERT_TRUE(wait_until([&] { return rest_ns->isEnabled(); }, 20000));
    QCoreApplication::processEvents();
    auto *ns = find_named<QTableView>(page, QStringLiteral("device_table_ns"));
    ASSERT_EQ(ns->model()->rowCount(), 30);
    // Entry 2 has not been cleared yet; entry 4 is a power loss.
    EXPECT_EQ(ns->model()->index(2, 3).data().toString(), QStringLiteral("-"));
    // Column 3 holds the event text, and row numbers equal entry numbers because the log is read
    // from entry 0.
    EXPECT_EQ(ns->model()->index(4, 3).data().toString(), QStringLiteral("пропажа питания"));
    EXPECT_EQ(ns->model()->index(11, 0).data().toString(), archive::no_record_text);
    save_screenshot(&window.window, QStringLiteral("archives_ns_sim"));
}

}  // namespace

}  // namespace archives_test
