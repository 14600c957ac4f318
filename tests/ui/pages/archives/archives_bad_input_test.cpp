// Page "Архивы": the date range, the read period and the entry numbers given
// texts that name no date or number. A refused read sends no archive request,
// comes back to rest and leaves the progress text as it was (never "Чтение
// завершено").
#include "bad_texts.h"
#include "config.h"
#include "device_link.h"
#include "fake_link.h"
#include "pages/archives/archives.h"
#include "registers.h"
#include "ui_helpers.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTabWidget>

#include <gtest/gtest.h>

#include <memory>

namespace archives_bad_input_test {

namespace {

using Key = std::vector<uint8_t>;

const QString outside = QStringLiteral("Запрашиваемые записи находятся за пределами архива");
const QString completed = QStringLiteral("Чтение завершено");

// Each test gets a new Tab4 and a FakeLink that records requests in place of the meter. The
// helpers type into the page's line edits by object name, press the read button and collect the
// message boxes, so a test can compare what was typed with what was sent.
class ArchivesBadInput : public ::testing::Test {
protected:
    void SetUp() override
    {
        return_code = 0;
        config::number_of_retries = 1;
        // The page's own number must be current: a read ends once config::tab_num names another
        // page, as LeavingThePageEndsTheRead in archives_test.cpp expects.
        config::tab_num = Tab4::page_index;
        set_device_link(&fake);
        notebook = std::make_unique<QWidget>();
        page = new Tab4(notebook.get());
        // Every request answers with an all-zero record.
        fake.archive_records = [](int archive, const Key &, int) -> std::optional<std::vector<uint8_t>> {
            // The free-interval archive, number 3, has 49-byte records; the others here have 65
            // bytes.
            return std::vector<uint8_t>(archive == 3 ? 49 : 65, 0);
        };
    }
    void TearDown() override
    {
        // The page goes first, while the link is still set and fake is still alive. Only then is
        // the pointer to this fixture's member taken back, because it must not outlive the
        // fixture.
        notebook.reset();
        set_device_link(nullptr);
        return_code = -1;
        config::tab_num = 0;
    }
    void select(int sub_page)
    {
        find_named<QTabWidget>(page, QStringLiteral("notebook_archive"))->setCurrentIndex(sub_page);
    }
    // Edits the field as a user would instead of setting its text, so a validator on the field
    // gets to judge the input. As del() runs first, the former text is gone even when text is
    // empty.
    void type(const QString &name, const QString &text)
    {
        auto *e = find_named<QLineEdit>(page, name);
        e->selectAll();
        e->del();
        e->insert(text);
    }
    QPushButton *button(const char *name) { return find_named<QPushButton>(page, QString::fromLatin1(name)); }
    // Both buttons are checked because they swap states: during a read "process_archive_settings"
    // is disabled and "cancelarchive" is enabled.
    bool at_rest() { return button("process_archive_settings")->isEnabled() && !button("cancelarchive")->isEnabled(); }
    QString progress() { return find_named<QLabel>(page, QStringLiteral("textvariable_progress"))->text(); }
    // Presses "Прочитать", waits for the read to end; the boxes it raised.
    QStringList read()
    {
        // Recorded calls are dropped and the progress text is noted before the click, so the
        // checks after read() concern this read alone.
        fake.clear_calls();
        progress_before = progress();
        // The watcher has to exist before the click, since a box can be raised while click() is
        // still running.
        MessageBoxWatcher boxes;
        button("process_archive_settings")->click();
        EXPECT_TRUE(wait_until([&] { return at_rest(); }));
        QCoreApplication::processEvents();
        for (const auto &b : boxes.boxes)
            EXPECT_EQ(b.title, QStringLiteral("Ошибка"));
        return boxes.texts();
    }
    // Returns the key of each archive request in sending order. The first four recorded bytes are
    // the request header; the key follows and is six bytes for a date or two for an entry number.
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
    QString progress_before;  // the progress text when the last read started
};

// Hourly, daily, monthly and free-interval sub-pages: From and To texts.
TEST_F(ArchivesBadInput, DateTexts)
{
    std::vector<BadText> texts = texts_never_written();
    // The number fields take these two texts as 12 and 0, as the tests below show, but neither is
    // a date, so here they belong with the refused texts.
    texts.push_back(blank_twelve);
    texts.push_back(minus_zero);
    // A valid 17-character date followed by 9983 zeros makes 10000 characters. A valid beginning
    // must not be enough for the text to pass.
    texts.push_back({"a date and more", QStringLiteral("01/01/23 00:00:00") + QString(9983, QLatin1Char('0'))});
    struct Field {
        const char *name;
        QString refusal;
    };
    const Field fields[] = {{"textvariable_date_from", QStringLiteral("Дата 1 введена неверно")},
                            {"textvariable_date_to", QStringLiteral("Дата 2 введена неверно")}};
    for (int sub_page : {0, 1, 2, 3}) {
        for (const Field &f : fields) {
            for (const BadText &t : texts) {
                SCOPED_TRACE(std::to_string(sub_page) + " " + f.name + ": " + t.name);
                select(sub_page);
                // Both dates are made valid again before each bad text, so only the field under
                // test is wrong and the refusal must name that one.
                type("textvariable_date_from", "01/01/23 00:00:00");
                type("textvariable_date_to", "01/01/23 03:00:00");
                if (sub_page == 3)
                    type("textvariable_period_read", "3600");
                type(QString::fromLatin1(f.name), t.text);
                EXPECT_EQ(read(), QStringList{f.refusal});
                EXPECT_TRUE(fake.calls_of("read_archive").empty());
                EXPECT_EQ(progress(), progress_before);
            }
        }
    }
}

// Free-interval sub-page: the read period is a whole number of seconds above 0.
TEST_F(ArchivesBadInput, ReadPeriod)
{
    std::vector<BadText> texts = texts_never_written();
    // This text counts as 0 in a number field, and a period has to be above 0.
    texts.push_back(minus_zero);
    select(3);
    type("textvariable_date_from", "01/01/23 00:00:00");
    type("textvariable_date_to", "01/01/23 03:00:00");
    for (const BadText &t : texts) {
        SCOPED_TRACE(t.name);
        type("textvariable_period_read", t.text);
        EXPECT_EQ(read(), QStringList{QStringLiteral("Неверно введен интервал")});
        EXPECT_TRUE(fake.calls_of("read_archive").empty());
        EXPECT_EQ(progress(), progress_before);
    }
    // 3 hours every 12 s: 900 requests, the first at 00:00:00, the last at 02:59:48.
    type("textvariable_period_read", blank_twelve.text);
    EXPECT_TRUE(read().isEmpty());
    const auto k = keys();
    ASSERT_EQ(k.size(), 900u);
    EXPECT_EQ(k.front(), (Key{0, 0, 0, 1, 1, 23}));
    // Keys run second, minute, hour, day, month, year. The last request starts 899 * 12 = 10788 s
    // after From, which is 02:59:48; To itself is not requested.
    EXPECT_EQ(k.back(), (Key{48, 59, 2, 1, 1, 23}));
    EXPECT_EQ(progress(), completed);
}

// Doser, НС, failures and mode-change sub-pages: first entry and count.
TEST_F(ArchivesBadInput, EntryNumbers)
{
    // Each of these logs has its own count field, picked by sub_page - 4, while all four share the
    // field for the first entry.
    const char *const counts[] = {"textvariable_amount_archive_free", "textvariable_amount_archive_ns",
                                  "textvariable_amount_archive_reject", "textvariable_amount_archive_changemode"};
    for (int sub_page : {4, 5, 6, 7}) {
        const QString count = QString::fromLatin1(counts[sub_page - 4]);
        const QString first = QStringLiteral("textvariable_first_entry");
        for (const QString &field : {first, count}) {
            for (const BadText &t : texts_never_written()) {
                SCOPED_TRACE(std::to_string(sub_page) + " " + field.toStdString() + ": " + t.name);
                select(sub_page);
                type(first, "0");
                type(count, "3");
                type(field, t.text);
                // Ten thousand nines is a whole number far beyond the archive:
                // refused aloud. The other texts are no number: nothing happens.
                const QStringList expected =
                    t.text == QString(10000, QLatin1Char('9')) ? QStringList{outside} : QStringList{};
                EXPECT_EQ(read(), expected);
                EXPECT_TRUE(fake.calls_of("read_archive").empty());
                EXPECT_EQ(progress(), progress_before);
            }
        }
        // Texts that look odd but are accepted, with the first and last key and the number of
        // requests they must lead to.
        struct Sent {
            const QString *field;
            BadText typed;
            Key first_key, last_key;
            std::size_t requests;
        };
        // Keys are entry numbers, high byte first. First entry 12 with count 3 gives entries 12 to
        // 14; first entry 0 with count 12 gives 0 to 11.
        const Sent sent[] = {
            {&first, blank_twelve, {0, 12}, {0, 14}, 3},
            {&first, minus_zero, {0, 0}, {0, 2}, 3},
            {&count, blank_twelve, {0, 0}, {0, 11}, 12},
        };
        for (const Sent &s : sent) {
            SCOPED_TRACE(std::to_string(sub_page) + " " + s.field->toStdString() + ": " + s.typed.name);
            select(sub_page);
            type(first, "0");
            type(count, "3");
            type(*s.field, s.typed.text);
            EXPECT_TRUE(read().isEmpty());
            const auto k = keys();
            ASSERT_EQ(k.size(), s.requests);
            EXPECT_EQ(k.front(), s.first_key);
            EXPECT_EQ(k.back(), s.last_key);
        }
    }
}

}  // namespace

}  // namespace archives_bad_input_test
