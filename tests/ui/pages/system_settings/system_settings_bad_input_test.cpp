// Page "Сист. настр.": the address, RTS and clock entries given texts that
// are no value the meter can take. Asserted: what reached the line and what
// the engineer was told (never anything that reads as success).
#include "bad_texts.h"
#include "config.h"
#include "device_link.h"
#include "fake_link.h"
#include "pages/system_settings/system_settings.h"
#include "registers.h"
#include "settings_page_fixture.h"
#include "text_values.h"
#include "ui_helpers.h"

#include <QLineEdit>
#include <QPushButton>

#include <gtest/gtest.h>

#include <memory>

namespace system_settings_bad_input_test {

namespace {

const QString bad_address = QStringLiteral("Адрес должен быть\nот 1 до 247");
const QString bad_rts = QStringLiteral("RTS должен быть\nот 0 до 255");

class SettingsBadInput : public SettingsPageFixture {
protected:
    void SetUp() override
    {
        return_code = 0;
        config::number_of_retries = 1;
        system_settings::user_time_winter = QStringLiteral("01/01/70 00:00:00");
        system_settings::user_time_summer = QStringLiteral("01/01/70 00:00:00");
        set_device_link(&fake);
        fresh_page();
    }
    void fresh_page()
    {
        make_page();
        fake.clear_calls();
        fake.result_of = nullptr;
        fake.time_mode = 0;
        // 01/06/24 12:00:00, 27/10/24 03:00:00, 31/03/24 02:00:00
        fake.dates[0] = 1717243200;
        fake.dates[1] = 1729998000;
        fake.dates[2] = 1711850400;
    }
    void type_into(const char *name, const QString &text)
    {
        auto *e = find_named<QLineEdit>(page, QString::fromUtf8(name));
        e->selectAll();
        QTest::keyClick(e, Qt::Key_Delete);
        e->insert(text);
    }
};

// Address (holding register 400001) and RTS (400003), one register each.
// Texts that are not whole numbers send nothing and say nothing; whole
// numbers the meter cannot keep are refused with the field's warning.
TEST_F(SettingsBadInput, AddressAndRts)
{
    struct Field {
        const char *entry, *button;
        int address;
        QString refusal;
    };
    const Field fields[] = {
        {"textvariable_adress", "writeadress", 0, bad_address},
        {"textvariable_rts", "writerts", 2, bad_rts},
    };
    for (const Field &f : fields) {
        for (const BadText &t : texts_never_written()) {
            SCOPED_TRACE(std::string(f.entry) + ": " + t.name);
            fresh_page();
            type_into(f.entry, t.text);
            MessageBoxWatcher boxes;
            click(f.button);
            EXPECT_TRUE(fake.calls().empty()) << "nothing may reach the line";
            // Ten thousand nines is a whole number, far out of range: refused aloud.
            const QStringList expected =
                t.text == QString(10000, QLatin1Char('9')) ? QStringList{f.refusal} : QStringList{};
            EXPECT_EQ(boxes.texts(), expected);
        }
    }

    struct Sent {
        const char *entry, *button;
        BadText typed;
        std::vector<uint16_t> words;  // empty: refused
        QStringList messages;
    };
    const Sent sent[] = {
        {"textvariable_adress", "writeadress", blank_twelve, {12}, {}},
        {"textvariable_adress", "writeadress", minus_zero, {}, {bad_address}},  // address 0
        {"textvariable_rts", "writerts", blank_twelve, {12}, {}},
        {"textvariable_rts", "writerts", minus_zero, {0}, {}},
    };
    for (const Sent &s : sent) {
        SCOPED_TRACE(std::string(s.entry) + ": " + s.typed.name);
        fresh_page();
        type_into(s.entry, s.typed.text);
        MessageBoxWatcher boxes;
        click(s.button);
        EXPECT_EQ(boxes.texts(), s.messages);
        const auto calls = fake.calls();
        if (s.words.empty()) {
            EXPECT_TRUE(calls.empty());
            continue;
        }
        ASSERT_EQ(calls.size(), 1u);
        EXPECT_EQ(calls[0].op, "write_discrete_output_type");
        EXPECT_EQ(calls[0].address, std::string(s.button) == "writeadress" ? 0 : 2);
        EXPECT_EQ(calls[0].words, s.words);
    }
}

// The clock frame in mode "пользоват.": the clock, winter and summer texts
// are written in that order when each is a date. A text that is no date is
// never written; the clock's and winter's pass silently, the summer's is told.
TEST_F(SettingsBadInput, ClockTexts)
{
    std::vector<BadText> texts = texts_never_written();
    texts.push_back(blank_twelve);
    texts.push_back(minus_zero);
    texts.push_back({"a date and more", QStringLiteral("25/10/24 03:00:00") + QString(9983, QLatin1Char('0'))});
    texts.push_back({"a date with a blank before", QStringLiteral(" 25/10/24 03:00:00")});
    texts.push_back({"dots for slashes", QStringLiteral("25.10.24 03:00:00")});

    struct Field {
        const char *name;
        std::vector<int> written;  // `which` of the dates written
        QStringList messages;
    };
    const Field fields[] = {
        {"textvariable_date", {1, 2}, {}},
        {"textvariable_winter", {0}, {}},
        {"textvariable_summer", {0, 1}, {"Неверно введена\n дата перевода 2"}},
    };
    for (const Field &f : fields) {
        for (const BadText &t : texts) {
            SCOPED_TRACE(std::string(f.name) + ": " + t.name);
            fresh_page();
            page->textvariable_time_mode = QStringLiteral("пользоват.");
            page->textvariable_date = QStringLiteral("01/06/24 12:00:00");
            page->textvariable_winter = QStringLiteral("25/10/24 03:00:00");
            page->textvariable_summer = QStringLiteral("31/03/24 02:00:00");
            (page->*(std::string(f.name) == "textvariable_date"     ? &Tab10::textvariable_date
                     : std::string(f.name) == "textvariable_winter" ? &Tab10::textvariable_winter
                                                                    : &Tab10::textvariable_summer)) = t.text;
            MessageBoxWatcher boxes;
            click("writetime");
            EXPECT_EQ(written_dates(), f.written);
            EXPECT_EQ(boxes.texts(), f.messages);
            for (const auto &c : fake.calls_of("write_time_mode"))
                EXPECT_EQ(c.words, std::vector<uint16_t>{2});
        }
    }
}

}  // namespace

}  // namespace system_settings_bad_input_test
