// Page "Периферия", output No. 0: every entry of the pulse and frequency
// types given texts that are no number the meter can take. The write sequence
// of the type ends at the bad entry (the earlier registers written, none of
// the later), the "Ввод" buttons send nothing, and the page says nothing.
#include "bad_texts.h"
#include "expect_sequence.h"
#include "fake_link.h"
#include "main_window.h"
#include "pages/periphery/periphery.h"
#include "registers.h"
#include "ui_helpers.h"

#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTabWidget>

#include <gtest/gtest.h>

#include <memory>

namespace {

const std::string wd = "write_discrete_output_type";
const std::string we = "write_reg_entry";

// High words of the floats 1 ... 5 (the low words are 0).
std::vector<uint16_t> float_words(int n)
{
    const uint16_t high[] = {0, 0x3F80, 0x4000, 0x4040, 0x4080, 0x40A0};
    return {high[n], 0};
}

class PeripheryBadInput : public ::testing::Test {
protected:
    void SetUp() override
    {
        return_code = 0;
        set_device_link(&fake);
        window = std::make_unique<MainWindow>();
        window->notebook->setCurrentIndex(Tab1::page_index);
        window->show();
        page = window->peripheral_tab;
        QCoreApplication::processEvents();
    }
    void TearDown() override
    {
        window.reset();
        set_device_link(nullptr);
        return_code = -1;
    }
    void choose(const QString &name, const QString &text)
    {
        auto *combo = find_named<QComboBox>(page, name);
        combo->setCurrentIndex(combo->findText(text));
        emit combo->textActivated(text);
    }
    void type_into(const QString &name, const QString &text)
    {
        auto *e = find_named<QLineEdit>(page, name);
        e->selectAll();
        e->del();
        e->insert(text);
    }
    // Fills the entries of the type with valid texts, then `text` into `entry`,
    // then presses `button`.
    void write(const char *type, const char *entry, const QString &text, const char *button)
    {
        choose("textvariable_type_reg", QString::fromUtf8(type));
        if (std::string(type) == "Импульсный") {
            type_into("textvariable_pulse_duration", "300");
            type_into("textvariable_qvp", "1");
            type_into("textvariable_ki", "2");
        } else {
            type_into("textvariable_fmax", "3");
            type_into("textvariable_const_imp", "4");
            type_into("textvariable_qvp", "1");
            type_into("textvariable_qnp", "5");
        }
        type_into(QString::fromUtf8(entry), text);
        fake.clear_calls();
        find_named<QPushButton>(page, QString::fromUtf8(button))->click();
    }

    FakeLink fake;
    std::unique_ptr<MainWindow> window;
    Tab1 *page = nullptr;
};

// The writes of each type, in order, with the valid texts typed.
std::vector<ExpectedCall> pulse_writes()
{
    return {{wd, 400010, {{2}}}, {wd, 400019}, {wd, 400037}, {wd, 416389, {{300}}},
            {we, 449171, float_words(1)}, {we, 449221, float_words(2)}};
}
std::vector<ExpectedCall> frequency_writes()
{
    return {{wd, 400010, {{3}}},          {wd, 400019}, {wd, 400028}, {we, 450177, float_words(3)},
            {we, 449153, float_words(4)}, {we, 449171, float_words(1)}, {we, 449239, float_words(5)}};
}

struct Entry {
    const char *type, *entry;
    int step;  // position of the entry's write in the type's sequence
};
const Entry entries[] = {
    {"Импульсный", "textvariable_pulse_duration", 3}, {"Импульсный", "textvariable_qvp", 4},
    {"Импульсный", "textvariable_ki", 5},             {"Частотный", "textvariable_fmax", 3},
    {"Частотный", "textvariable_const_imp", 4},       {"Частотный", "textvariable_qvp", 5},
    {"Частотный", "textvariable_qnp", 6},
};

std::vector<ExpectedCall> writes_of(const char *type)
{
    return std::string(type) == "Импульсный" ? pulse_writes() : frequency_writes();
}

TEST_F(PeripheryBadInput, WriteEndsAtTheBadEntry)
{
    for (const Entry &e : entries) {
        for (const BadText &t : texts_never_written()) {
            SCOPED_TRACE(std::string(e.type) + " " + e.entry + ": " + t.name);
            MessageBoxWatcher boxes;
            write(e.type, e.entry, t.text, "click_write_exit");
            auto expected = writes_of(e.type);
            expected.resize(e.step);
            EXPECT_TRUE(expect_sequence(fake, expected));
            EXPECT_TRUE(boxes.boxes.empty());
        }
    }
}

// " 12 " and "-0" are numbers: the whole sequence goes out, the entry's
// register with 12 or 0 (a float zero as +0, words 0, 0).
TEST_F(PeripheryBadInput, NumberTextsAreWrittenWithTheRest)
{
    for (const Entry &e : entries) {
        const bool whole = std::string(e.entry) == "textvariable_pulse_duration";
        const std::pair<BadText, std::vector<uint16_t>> typed[] = {
            {blank_twelve, whole ? std::vector<uint16_t>{12} : float_words_12},
            {minus_zero, whole ? std::vector<uint16_t>{0} : float_words_0},
        };
        for (const auto &[text, words] : typed) {
            SCOPED_TRACE(std::string(e.type) + " " + e.entry + ": " + text.name);
            write(e.type, e.entry, text.text, "click_write_exit");
            auto expected = writes_of(e.type);
            expected[e.step].words = words;
            EXPECT_TRUE(expect_sequence(fake, expected));
        }
    }
}

// "Ввод" beside Ки and beside the pulse constant write their field alone.
TEST_F(PeripheryBadInput, EnterButtonsSendNothingForABadText)
{
    struct Button {
        const char *type, *entry, *button;
        int reference;
    };
    const Button buttons[] = {
        {"Импульсный", "textvariable_ki", "entry_entry_ki_un_exit", 449221},
        {"Частотный", "textvariable_const_imp", "entry_impuls_exit", 449153},
    };
    for (const Button &b : buttons) {
        for (const BadText &t : texts_never_written()) {
            SCOPED_TRACE(std::string(b.button) + ": " + t.name);
            MessageBoxWatcher boxes;
            write(b.type, b.entry, t.text, b.button);
            EXPECT_TRUE(register_calls(fake).empty()) << describe_calls(register_calls(fake));
            EXPECT_TRUE(boxes.boxes.empty());
        }
        write(b.type, b.entry, blank_twelve.text, b.button);
        EXPECT_TRUE(expect_sequence(fake, {{we, b.reference, float_words_12}}));
    }
}

}  // namespace
