// Page "Периферия", output No. 0 and one output of each slot module: every
// entry of the pulse and frequency types given texts that are no number the meter can take. The write sequence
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
#include <QRadioButton>
#include <QTabWidget>

#include <gtest/gtest.h>

#include <memory>

namespace periphery_bad_input_test {

namespace {

const std::string wd = "write_discrete_output_type";
const std::string we = "write_reg_entry";

// High words of the floats 1 ... 5 (the low words are 0).
std::vector<uint16_t> float_words(int n)
{
    const uint16_t high[] = {0, 0x3F80, 0x4000, 0x4040, 0x4080, 0x40A0};
    return {high[n], 0};
}

struct Column;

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
    // Sets the column up for the type: output No. 0, or the universal module
    // of a slot with output k (0-3 of the slot) selected.
    void prepare(const Column &c, const char *type);
    // Fills the entries of the type with valid texts, then `text` into `entry`,
    // then presses `button`.
    void write(const Column &c, const char *type, const char *entry, const QString &text, const QString &button);

    FakeLink fake;
    std::unique_ptr<MainWindow> window;
    Tab1 *page = nullptr;
};

// A column of the page: output No. 0, or one output of a slot module.
struct Column {
    const char *name;
    int slot;  // 0: output No. 0
    int k;     // the output selected in the slot (0-3)
    QString suffix() const { return slot == 0 ? QString() : QStringLiteral("_slot%1").arg(slot); }
    QString write_button() const
    {
        return slot == 0 ? QStringLiteral("click_write_exit") : QStringLiteral("click_write_slot%1").arg(slot);
    }
};
const Column output0{"output No. 0", 0, 0};
const Column slot1_first{"slot 1, output No. 1", 1, 0};
const Column slot2_last{"slot 2, output No. 8", 2, 3};

void PeripheryBadInput::prepare(const Column &c, const char *type)
{
    if (c.slot != 0) {
        choose(QStringLiteral("textvariable_type_slot%1").arg(c.slot), QStringLiteral("Универс.вых"));
        find_named<QRadioButton>(page, QStringLiteral("enabled_slot%1_%2").arg(c.slot).arg(c.k))->click();
    }
    choose("textvariable_type_reg" + c.suffix(), QString::fromUtf8(type));
}

void PeripheryBadInput::write(const Column &c, const char *type, const char *entry, const QString &text,
                              const QString &button)
{
    prepare(c, type);
    const QString sfx = c.suffix();
    if (std::string(type) == "Импульсный") {
        type_into("textvariable_pulse_duration" + sfx, "300");
        type_into("textvariable_qvp" + sfx, "1");
        type_into("textvariable_ki" + sfx, "2");
    } else {
        type_into("textvariable_fmax" + sfx, "3");
        type_into("textvariable_const_imp" + sfx, "4");
        type_into("textvariable_qvp" + sfx, "1");
        type_into("textvariable_qnp" + sfx, "5");
    }
    type_into(QString::fromUtf8(entry) + sfx, text);
    fake.clear_calls();
    find_named<QPushButton>(page, button)->click();
}

// The writes of each type, in order, with the valid texts typed.
// Output No. 0, pulse and frequency type.
std::vector<ExpectedCall> output0_pulse()
{
    return {{wd, 400010, {{2}}}, {wd, 400019}, {wd, 400037}, {wd, 416389, {{300}}},
            {we, 449171, float_words(1)}, {we, 449221, float_words(2)}};
}
std::vector<ExpectedCall> output0_frequency()
{
    return {{wd, 400010, {{3}}},          {wd, 400019}, {wd, 400028}, {we, 450177, float_words(3)},
            {we, 449153, float_words(4)}, {we, 449171, float_words(1)}, {we, 449239, float_words(5)}};
}
// Output No. 1, the first of slot 1, pulse type: the module type first, and
// the first output of a slot writes its pulse duration before the active state.
std::vector<ExpectedCall> slot1_first_pulse()
{
    return {{wd, 400008, {{1}}},          {wd, 400011, {{2}}}, {wd, 416390, {{300}}}, {wd, 400020}, {wd, 400038},
            {we, 449173, float_words(1)}, {we, 449223, float_words(2)}};
}
// Output No. 8, the last of slot 2, frequency type.
std::vector<ExpectedCall> slot2_last_frequency()
{
    return {{wd, 400009, {{1}}},          {wd, 400018, {{3}}},          {wd, 400027},
            {wd, 400036},                 {we, 450193, float_words(3)}, {we, 449169, float_words(4)},
            {we, 449187, float_words(1)}, {we, 449255, float_words(5)}};
}

struct Entry {
    const Column *column;
    const char *type, *entry;
    std::vector<ExpectedCall> (*writes)();
    int step;  // position of the entry's write in the sequence
};
const Entry entries[] = {
    {&output0, "Импульсный", "textvariable_pulse_duration", output0_pulse, 3},
    {&output0, "Импульсный", "textvariable_qvp", output0_pulse, 4},
    {&output0, "Импульсный", "textvariable_ki", output0_pulse, 5},
    {&output0, "Частотный", "textvariable_fmax", output0_frequency, 3},
    {&output0, "Частотный", "textvariable_const_imp", output0_frequency, 4},
    {&output0, "Частотный", "textvariable_qvp", output0_frequency, 5},
    {&output0, "Частотный", "textvariable_qnp", output0_frequency, 6},
    {&slot1_first, "Импульсный", "textvariable_pulse_duration", slot1_first_pulse, 2},
    {&slot1_first, "Импульсный", "textvariable_qvp", slot1_first_pulse, 5},
    {&slot1_first, "Импульсный", "textvariable_ki", slot1_first_pulse, 6},
    {&slot2_last, "Частотный", "textvariable_fmax", slot2_last_frequency, 4},
    {&slot2_last, "Частотный", "textvariable_const_imp", slot2_last_frequency, 5},
    {&slot2_last, "Частотный", "textvariable_qvp", slot2_last_frequency, 6},
    {&slot2_last, "Частотный", "textvariable_qnp", slot2_last_frequency, 7},
};

TEST_F(PeripheryBadInput, WriteEndsAtTheBadEntry)
{
    for (const Entry &e : entries) {
        for (const BadText &t : texts_never_written()) {
            SCOPED_TRACE(std::string(e.column->name) + " " + e.type + " " + e.entry + ": " + t.name);
            MessageBoxWatcher boxes;
            write(*e.column, e.type, e.entry, t.text, e.column->write_button());
            auto expected = e.writes();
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
            SCOPED_TRACE(std::string(e.column->name) + " " + e.type + " " + e.entry + ": " + text.name);
            write(*e.column, e.type, e.entry, text.text, e.column->write_button());
            auto expected = e.writes();
            expected[e.step].words = words;
            EXPECT_TRUE(expect_sequence(fake, expected));
        }
    }
}

// "Ввод" beside Ки and beside the pulse constant write their field alone.
TEST_F(PeripheryBadInput, EnterButtonsSendNothingForABadText)
{
    struct Button {
        const Column *column;
        const char *type, *entry, *button;
        int reference;
    };
    const Button buttons[] = {
        {&output0, "Импульсный", "textvariable_ki", "entry_entry_ki_un_exit", 449221},
        {&output0, "Частотный", "textvariable_const_imp", "entry_impuls_exit", 449153},
        {&slot1_first, "Импульсный", "textvariable_ki", "entry_entry_ki_un_slot1", 449223},
        {&slot2_last, "Частотный", "textvariable_const_imp", "entry_impuls_slot2", 449169},
    };
    for (const Button &b : buttons) {
        for (const BadText &t : texts_never_written()) {
            SCOPED_TRACE(std::string(b.button) + ": " + t.name);
            MessageBoxWatcher boxes;
            write(*b.column, b.type, b.entry, t.text, QString::fromLatin1(b.button));
            EXPECT_TRUE(register_calls(fake).empty()) << describe_calls(register_calls(fake));
            EXPECT_TRUE(boxes.boxes.empty());
        }
        write(*b.column, b.type, b.entry, blank_twelve.text, QString::fromLatin1(b.button));
        EXPECT_TRUE(expect_sequence(fake, {{we, b.reference, float_words_12}}));
    }
}

}  // namespace

}  // namespace periphery_bad_input_test
