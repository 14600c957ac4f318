// Page "Дозатор" against the recording fake link and against ketran-sim:
// which tabs are shown, what each button sends in which order, what the
// engineer sees, and the background reader.
#include "config.h"
#include "device_link.h"
#include "expect_sequence.h"
#include "fake_link.h"
#include "live_page_fixture.h"
#include "main_window.h"
#include "pages/doser/doser.h"
#include "registers.h"
#include "sim_fixture.h"
#include "sim_link.h"
#include "ui_helpers.h"

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTabWidget>

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace doser_test {

using namespace std::chrono_literals;

namespace {

const std::string word_read = "read_discrete_input";
const std::string entry_input_read = "read_reg_entry_input";
const std::string holding_read = "read_discrete_output_type";
const std::string entry_read = "read_reg_entry";
const std::string word_write = "write_discrete_output_type";
const std::string entry_write = "write_reg_entry";

// References of doser k (1-4), as the register map of the meter gives them.
int control_ref(int k)
{
    return 400272 + k;
}
int state_ref(int k)
{
    return 300022 + k;
}
int time_ref(int k)
{
    return 316396 + k;
}
int volume_ref(int k)
{
    return 349171 + 2 * (k - 1);
}
int choice_ref(int k)
{
    return 400112 + 32 * (k - 1);
}
int dose_value_ref(int k)
{
    return 449213 + 2 * (k - 1);
}
int preset_ref(int n)
{
    return 449913 + 2 * (n - 1);
}

int input_address(int ref)
{
    return ref - 300001;
}
int holding_address(int ref)
{
    return ref - 400001;
}

uint32_t float_bits(float f)
{
    uint32_t b;
    std::memcpy(&b, &f, 4);
    return b;
}

// One reader pass for doser k.
std::vector<ExpectedCall> pass_reads(int k)
{
    return {{word_read, state_ref(k)}, {word_read, time_ref(k)}, {entry_input_read, volume_ref(k)}};
}

// A full read of doser k; the dose value only when the choice read is 0.
std::vector<ExpectedCall> full_read(int k, bool own_dose)
{
    std::vector<ExpectedCall> r = pass_reads(k);
    r.push_back({holding_read, choice_ref(k)});
    if (own_dose)
        r.push_back({entry_read, dose_value_ref(k)});
    return r;
}

std::vector<ExpectedCall> concat(std::initializer_list<std::vector<ExpectedCall>> parts)
{
    std::vector<ExpectedCall> r;
    for (const auto &p : parts)
        r.insert(r.end(), p.begin(), p.end());
    return r;
}

bool same_call(const FakeLink::Call &c, const ExpectedCall &e)
{
    return c.op == e.op && reference_of(c) == e.reference && (!e.words || c.words == *e.words);
}

// Whether the register calls start with `expected`.
::testing::AssertionResult starts_with(const FakeLink &link, const std::vector<ExpectedCall> &expected)
{
    const auto calls = register_calls(link);
    bool same = calls.size() >= expected.size();
    for (std::size_t i = 0; same && i < expected.size(); ++i)
        same = same_call(calls[i], expected[i]);
    if (same)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "got:\n" << describe_calls(calls);
}

// Whether the calls are whole reader passes and full reads of doser k, one
// after another, never interleaved.
bool only_whole_sequences(const std::vector<FakeLink::Call> &calls, int k)
{
    const std::vector<ExpectedCall> shapes[] = {full_read(k, true), full_read(k, false), pass_reads(k)};
    std::size_t i = 0;
    while (i < calls.size()) {
        bool matched = false;
        for (const auto &shape : shapes) {
            if (i + shape.size() > calls.size())
                continue;
            bool ok = true;
            for (std::size_t j = 0; ok && j < shape.size(); ++j)
                ok = same_call(calls[i + j], shape[j]);
            if (ok) {
                i += shape.size();
                matched = true;
                break;
            }
        }
        if (!matched)
            return false;
    }
    return true;
}

int count_of(const FakeLink &link, const std::string &op, int ref)
{
    int n = 0;
    for (const auto &c : register_calls(link))
        n += c.op == op && reference_of(c) == ref;
    return n;
}

// Shown as far as the widgets know (show events, visibility), but never
// painted on a screen: the system Qt paints with threads of its own that
// ThreadSanitizer cannot follow. Screenshots still render with grab().
void show_offscreen(QWidget *w)
{
    w->setAttribute(Qt::WA_DontShowOnScreen);
    w->show();
}

class DoserTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        set_device_link(&link);
        set_device(0, 0, 4);
        config::tab_num = Tab3::page_index;
    }
    void TearDown() override
    {
        page.reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        set_device_link(nullptr);
    }

    // Builds and shows the page; its first panel is built once the event loop runs.
    void make_page()
    {
        page = std::make_unique<Tab3>(nullptr);
        page->settle_time = 5ms;
        show_offscreen(page.get());
        ASSERT_TRUE(wait_until([] { return config::flag_doser.load() == 1; }));
    }
    // The engineer selects an inner tab: its panel is built (and read on the selected page).
    void select_tab(int index)
    {
        page->notebook_doser->setCurrentIndex(index);
        ASSERT_EQ(page->notebook_doser->currentIndex(), index);
    }
    // The engineer picks a text of a read-only choice list.
    void choose(const char *name, const QString &text)
    {
        auto *combo = find_named<QComboBox>(page.get(), name);
        const int i = combo->findText(text);
        ASSERT_GE(i, 0) << text.toStdString();
        combo->setCurrentIndex(i);
        emit combo->textActivated(text);
    }
    void click(const char *name) { find_named<QPushButton>(page.get(), name)->click(); }
    QPushButton *button(const char *name) { return find_named<QPushButton>(page.get(), name); }
    bool has(const char *name) { return page->findChild<QWidget *>(name) != nullptr; }
    QString label(const char *name) { return find_named<QLabel>(page.get(), name)->text(); }
    QString entry(const char *name) { return find_named<QLineEdit>(page.get(), name)->text(); }
    QString choice(const char *name) { return find_named<QComboBox>(page.get(), name)->currentText(); }
    // Idle: "Старт чтения", "Установить" and the dose value row's "Записать"
    // enabled, "Останов" disabled; reading: the reverse.
    bool buttons_show(bool reading)
    {
        bool ok = button("startread")->isEnabled() == !reading && button("stopread")->isEnabled() == reading &&
                  button("choicedosestand")->isEnabled() == !reading;
        if (has("writedose"))
            ok = ok && button("writedose")->isEnabled() == !reading;
        return ok && button("readdose")->isEnabled() && button("executedose")->isEnabled();
    }
    void set_holding_float(int ref, float f) { link.set_holding32(holding_address(ref), float_bits(f)); }
    void set_input_float(int ref, float f) { link.set_input_float(input_address(ref), f); }

    FakeLink link;
    std::unique_ptr<Tab3> page;
};

// ---- Tabs shown ----

struct VisibilityCase {
    int device, dev, channels;
    int dosers;  // doser tabs shown: 1..n
};

TEST(DoserTabs, ShownPerDeviceConfiguration)
{
    const VisibilityCase cases[] =
        {
            {0, 0, 0, 4},  // before any connection
            {0, 0, 1, 1}, {0, 0, 2, 2}, {0, 0, 3, 3},
            {0, 0, 4, 4}, {0, 0, 6, 4}, {1, 7, 4, 2},  // two two-beam channels
            {1, 7, 1, 2}, {1, 0, 4, 1}, {1, 3, 4, 1},
            {1, 6, 3, 1}, {2, 7, 3, 3},  // a configuration type that failed to read: the channel count decides
        };
    Tab3 page(nullptr);
    const QTabWidget *tabs = page.notebook_doser;
    ASSERT_EQ(tabs->count(), 5);
    EXPECT_EQ(tabs->tabText(0), "Дозатор 1");
    EXPECT_EQ(tabs->tabText(3), "Дозатор 4");
    EXPECT_EQ(tabs->tabText(4), "Список доз");
    for (const VisibilityCase &c : cases) {
        SCOPED_TRACE(testing::Message() << c.device << '/' << c.dev << '/' << c.channels);
        set_device(c.device, c.dev, c.channels);
        page.change_tab_doser();
        for (int i = 0; i < 4; ++i)
            EXPECT_EQ(tabs->isTabVisible(i), i < c.dosers) << "doser " << i + 1;
        EXPECT_TRUE(tabs->isTabVisible(4));
    }
}

// A selected doser tab that gets hidden gives way to the next tab shown,
// which counts as a tab change: its panel is built. Off the selected page
// nothing is read.
TEST_F(DoserTest, HidingTheSelectedTabSelectsTheNextOneShown)
{
    config::tab_num = 0;
    make_page();
    select_tab(3);
    EXPECT_TRUE(has("startread"));
    set_device(1, 7, 4);
    page->change_tab_doser();
    EXPECT_EQ(page->notebook_doser->currentIndex(), 4);
    EXPECT_TRUE(has("click_read_dose"));
    EXPECT_FALSE(has("startread"));
    EXPECT_TRUE(register_calls(link).empty());
}

// ---- Panels and initial texts ----

TEST_F(DoserTest, PanelsShowTheInitialTextsAndNothingIsReadOffThePage)
{
    config::tab_num = 0;
    make_page();
    EXPECT_EQ(choice("textvariable_rule_dose"), "СТАРТ");
    EXPECT_EQ(label("textvariable_state_dose"), "Нет изм.");
    EXPECT_EQ(label("textvariable_time_dose"), "0.000");
    EXPECT_EQ(label("textvariable_volume_dose"), "0.000");
    EXPECT_EQ(choice("textvariable_choice_dose"), "Уст.");
    EXPECT_EQ(entry("textvariable_dose_value"), "0.000");
    EXPECT_TRUE(buttons_show(false));
    EXPECT_EQ(config::flag_change_doser, 1);
    auto *rules = find_named<QComboBox>(page.get(), "textvariable_rule_dose");
    EXPECT_EQ(rules->count(), 3);
    EXPECT_EQ(rules->itemText(0), "ОТМЕНА");
    EXPECT_EQ(rules->itemText(2), "СТОП");
    auto *choices = find_named<QComboBox>(page.get(), "textvariable_choice_dose");
    ASSERT_EQ(choices->count(), 9);
    EXPECT_EQ(choices->itemText(1), "Доза 1");
    EXPECT_EQ(choices->itemText(8), "Доза 8");

    select_tab(4);
    EXPECT_FALSE(has("readdose"));
    EXPECT_EQ(config::flag_change_doser, 0);
    for (int n = 1; n <= 8; ++n)
        EXPECT_EQ(entry(QStringLiteral("textvariable_dose%1").arg(n).toUtf8().constData()), "0.000") << n;
    EXPECT_TRUE(register_calls(link).empty());
}

// Entering a doser tab on the selected page reads that doser twice (the
// panel build and the tab change each read it); the preset tab reads nothing.
TEST_F(DoserTest, EnteringADoserTabReadsItTwice)
{
    make_page();
    EXPECT_TRUE(expect_sequence(link, concat({full_read(1, true), full_read(1, true)})));
    link.clear_calls();
    link.holding[holding_address(choice_ref(2))] = 4;
    select_tab(1);
    EXPECT_TRUE(expect_sequence(link, concat({full_read(2, false), full_read(2, false)})));
    link.clear_calls();
    select_tab(4);
    EXPECT_TRUE(register_calls(link).empty());
}

// ---- Full read ----

struct FullReadCase {
    int doser;
    int state, time, choice;  // device codes
    float volume, dose_value;
    bool silent;
    // What the engineer sees afterwards.
    const char *state_text, *time_text, *volume_text, *choice_text;
    const char *dose_value_text;  // nullptr: no dose value row
};

TEST_F(DoserTest, FullReadShowsTheDoserAndTheDoseValueRowForChoiceZero)
{
    const FullReadCase cases[] = {
        {1, 1, 17, 0, 0.25f, 0.125f, false, "ИДЕТ ИЗМ.", "17", "0.250", "Уст.", "0.125"},
        {2, 2, 300, 3, 1.5f, 9.0f, false, "ЗАВЕРШЕНО", "300", "1.500", "Доза 3", nullptr},
        {3, 0, 0, 8, 0.0f, 9.0f, false, "НЕТ ИЗМ.", "0", "0.000", "Доза 8", nullptr},
        // Codes without a text leave the state and the choice as they were.
        {4, 7, 65535, 9, 2.0f, 9.0f, false, "Нет изм.", "65535", "2.000", "Уст.", "0.000"},
        // No answer: time and volume show "error", the rest stays.
        {3, 1, 5, 0, 1.0f, 9.0f, true, "Нет изм.", "error", "error", "Уст.", "0.000"},
    };
    for (const FullReadCase &c : cases) {
        SCOPED_TRACE(testing::Message() << "doser " << c.doser << " choice " << c.choice);
        config::tab_num = 0;
        make_page();
        select_tab(c.doser - 1);
        link.input[input_address(state_ref(c.doser))] = c.state;
        link.input[input_address(time_ref(c.doser))] = c.time;
        set_input_float(volume_ref(c.doser), c.volume);
        link.holding[holding_address(choice_ref(c.doser))] = c.choice;
        set_holding_float(dose_value_ref(c.doser), c.dose_value);
        link.silent = c.silent;
        link.clear_calls();
        config::tab_num = Tab3::page_index;
        click("readdose");

        // A failed choice read reads no dose value either.
        EXPECT_TRUE(expect_sequence(link, full_read(c.doser, !c.silent && c.choice == 0)));
        EXPECT_EQ(label("textvariable_state_dose"), QString::fromUtf8(c.state_text));
        EXPECT_EQ(label("textvariable_time_dose"), QString::fromUtf8(c.time_text));
        EXPECT_EQ(label("textvariable_volume_dose"), QString::fromUtf8(c.volume_text));
        EXPECT_EQ(choice("textvariable_choice_dose"), QString::fromUtf8(c.choice_text));
        EXPECT_EQ(has("textvariable_dose_value"), c.dose_value_text != nullptr);
        EXPECT_EQ(has("writedose"), c.dose_value_text != nullptr);
        EXPECT_EQ(config::flag_change_doser.load(), c.dose_value_text ? 1 : 0);
        if (c.dose_value_text) {
            EXPECT_EQ(entry("textvariable_dose_value"), QString::fromUtf8(c.dose_value_text));
        }
        page.reset();
        link.silent = false;
    }
}

// A read that finds the choice back at 0 brings the dose value row back.
TEST_F(DoserTest, DoseValueRowFollowsEveryChoiceRead)
{
    link.holding[holding_address(choice_ref(1))] = 2;
    make_page();
    EXPECT_FALSE(has("textvariable_dose_value"));
    link.holding[holding_address(choice_ref(1))] = 0;
    set_holding_float(dose_value_ref(1), 0.75f);
    click("readdose");
    EXPECT_EQ(entry("textvariable_dose_value"), "0.750");
    EXPECT_TRUE(button("writedose")->isEnabled());
}

// ---- Dose choice and dose value ----

TEST_F(DoserTest, ChoosingADoseWritesNothingUntilSetThenWritesItsPositionAndReadsBack)
{
    make_page();
    select_tab(1);
    link.clear_calls();
    choose("textvariable_choice_dose", "Доза 2");
    EXPECT_FALSE(has("textvariable_dose_value"));
    EXPECT_TRUE(register_calls(link).empty());
    click("choicedosestand");
    EXPECT_TRUE(
        expect_sequence(link, concat({{{word_write, choice_ref(2), std::vector<uint16_t>{2}}}, full_read(2, false)})));
    EXPECT_EQ(choice("textvariable_choice_dose"), "Доза 2");

    link.clear_calls();
    choose("textvariable_choice_dose", "Уст.");
    EXPECT_TRUE(has("textvariable_dose_value"));
    EXPECT_TRUE(register_calls(link).empty());
}

struct DoseValueCase {
    const char *text;
    std::vector<uint16_t> words;  // empty: nothing is written and nothing read
};

TEST_F(DoserTest, DoseValueIsWrittenAsAFloatThenReadBack)
{
    const DoseValueCase cases[] = {
        {"0.25", {0x3E80, 0x0000}}, {"-2", {0xC000, 0x0000}}, {"abc", {}}, {"", {}}, {"1,5", {}},
    };
    make_page();
    select_tab(3);
    for (const DoseValueCase &c : cases) {
        SCOPED_TRACE(c.text);
        auto *value = find_named<QLineEdit>(page.get(), "textvariable_dose_value");
        value->selectAll();
        value->del();
        QTest::keyClicks(value, QString::fromUtf8(c.text));
        ASSERT_EQ(page->textvariable_dose_value.get(), QString::fromUtf8(c.text));
        link.clear_calls();
        click("writedose");
        if (c.words.empty())
            EXPECT_TRUE(register_calls(link).empty());
        else
            EXPECT_TRUE(
                expect_sequence(link, concat({{{entry_write, dose_value_ref(4), c.words}}, full_read(4, true)})));
    }
}

// ---- "Выполнить" ----

struct ExecuteCase {
    int doser;
    const char *command;
    uint16_t code;
    bool full_read;  // a full read follows the write
    bool reads_on;   // the reader runs afterwards for the doser
};

TEST_F(DoserTest, ExecuteWritesTheCommandThenReadsOrWatches)
{
    const ExecuteCase cases[] = {
        {1, "ОТМЕНА", 0, true, false}, {1, "СТОП", 2, true, false},
        {1, "СТАРТ", 1, false, true},  // doser 1 starts watching without a full read
        {2, "ОТМЕНА", 0, true, false}, {3, "СТАРТ", 1, true, true},
        {4, "СТОП", 2, true, false},
    };
    for (const ExecuteCase &c : cases) {
        SCOPED_TRACE(testing::Message() << "doser " << c.doser << ' ' << c.command);
        make_page();
        select_tab(c.doser - 1);
        link.holding[holding_address(choice_ref(c.doser))] = 1;
        click("readdose");
        choose("textvariable_rule_dose", QString::fromUtf8(c.command));
        link.clear_calls();
        click("executedose");
        EXPECT_EQ(page->reading(), c.reads_on);
        EXPECT_TRUE(buttons_show(c.reads_on));
        std::vector<ExpectedCall> expected = {{word_write, control_ref(c.doser), std::vector<uint16_t>{c.code}}};
        if (c.full_read)
            expected = concat({expected, full_read(c.doser, false)});
        if (c.reads_on) {
            expected = concat({expected, pass_reads(c.doser), pass_reads(c.doser)});
            ASSERT_TRUE(wait_until([&] { return register_calls(link).size() >= expected.size(); }));
            page->stopread();
            EXPECT_TRUE(starts_with(link, expected));
        } else {
            EXPECT_TRUE(expect_sequence(link, expected));
        }
        page.reset();
    }
}

// The start is not sent again while doser 1 is watched, and the engineer is
// told why: never a command dropped without a word.
TEST_F(DoserTest, StartOnDoserOneWhileItsReaderRunsWritesNothingAndSaysWhy)
{
    make_page();
    click("startread");
    ASSERT_TRUE(page->reading());
    ASSERT_TRUE(wait_until([&] { return register_calls(link).size() >= 9; }));
    choose("textvariable_rule_dose", "СТАРТ");
    MessageBoxWatcher boxes;
    click("executedose");
    ASSERT_EQ(boxes.boxes.size(), 1u);
    EXPECT_EQ(boxes.boxes[0].title, QStringLiteral("Информация"));
    EXPECT_TRUE(boxes.boxes[0].text.startsWith(QStringLiteral("Дозатор 1 сейчас опрашивается")));
    EXPECT_TRUE(page->reading());
    EXPECT_TRUE(buttons_show(true));
    EXPECT_TRUE(link.calls_of(word_write).empty());
    EXPECT_TRUE(link.calls_of(entry_write).empty());
}

// ---- The reader ----

// A meter that stops answering: the reader keeps polling, time and volume
// show "error", the state text stays.
TEST_F(DoserTest, ReaderKeepsPollingThroughFailedReads)
{
    link.input[input_address(state_ref(1))] = 1;
    link.input[input_address(time_ref(1))] = 42;
    set_input_float(volume_ref(1), 0.5f);
    make_page();
    click("startread");
    EXPECT_TRUE(buttons_show(true));
    ASSERT_TRUE(wait_until([&] { return label("textvariable_time_dose") == "42"; }));
    EXPECT_EQ(label("textvariable_state_dose"), "ИДЕТ ИЗМ.");
    EXPECT_EQ(config::flag_stop_read.load(), false);

    link.silent = true;
    ASSERT_TRUE(wait_until([&] { return label("textvariable_volume_dose") == "error"; }));
    const std::size_t failed_so_far = link.calls().size();
    ASSERT_TRUE(wait_until([&] { return link.calls().size() > failed_so_far + 30; }));
    EXPECT_TRUE(page->reading());
    EXPECT_TRUE(buttons_show(true));
    EXPECT_EQ(label("textvariable_time_dose"), "error");
    EXPECT_EQ(label("textvariable_state_dose"), "ИДЕТ ИЗМ.");

    link.silent = false;
    ASSERT_TRUE(wait_until([&] { return label("textvariable_time_dose") == "42"; }));
    click("stopread");
    EXPECT_TRUE(buttons_show(false));
    EXPECT_TRUE(config::flag_stop_read.load());
}

// "Останов": the reader ends after its pass with a full read of the doser of
// the selected tab, shown on the page: the dose value row follows the choice
// the meter holds now.
struct FinalReadCase {
    uint16_t choice_before, choice_after;
    const char *choice_text;
    const char *dose_value_text;  // nullptr: no dose value row afterwards
};

TEST_F(DoserTest, StopEndsWithAFullReadOfTheSelectedDoser)
{
    const FinalReadCase cases[] = {
        {5, 0, "Уст.", "3.500"},
        {0, 3, "Доза 3", nullptr},
    };
    for (const FinalReadCase &c : cases) {
        SCOPED_TRACE(c.choice_text);
        link.set_holding(holding_address(choice_ref(2)), c.choice_before);
        make_page();
        select_tab(1);
        EXPECT_EQ(has("textvariable_dose_value"), c.choice_before == 0);
        click("startread");
        ASSERT_TRUE(wait_until([&] { return register_calls(link).size() >= 20; }));
        // Meanwhile the meter's choice changed.
        link.set_holding(holding_address(choice_ref(2)), c.choice_after);
        set_holding_float(dose_value_ref(2), 3.5f);
        link.clear_calls();
        click("stopread");
        EXPECT_TRUE(buttons_show(false));
        ASSERT_TRUE(wait_until([&] {
            return choice("textvariable_choice_dose") == QString::fromUtf8(c.choice_text) &&
                   has("textvariable_dose_value") == (c.dose_value_text != nullptr);
        }));
        if (c.dose_value_text) {
            EXPECT_EQ(entry("textvariable_dose_value"), QString::fromUtf8(c.dose_value_text));
        }
        EXPECT_TRUE(buttons_show(false));
        page.reset();  // joins the reader
        const auto calls = register_calls(link);
        const std::size_t tail = c.choice_after == 0 ? 5 : 4;
        ASSERT_GE(calls.size(), tail);
        EXPECT_TRUE(only_whole_sequences({calls.end() - tail, calls.end()}, 2)) << describe_calls(calls);
        EXPECT_EQ(count_of(link, holding_read, choice_ref(2)), 1);
        EXPECT_EQ(count_of(link, entry_read, dose_value_ref(2)), c.choice_after == 0 ? 1 : 0);
        EXPECT_EQ(config::flag_doser_read.load(), 0);
    }
}

// An inner tab change stops the reader; its final read is of the newly
// selected doser, which the new panel reads twice more. Doser 1 is not read
// again once doser 3 is.
TEST_F(DoserTest, TabChangeWhileReadingReadsTheNewDoser)
{
    make_page();
    click("startread");
    ASSERT_TRUE(wait_until([&] { return register_calls(link).size() >= 20; }));
    link.clear_calls();
    page->settle_time = 1000ms;  // as in the program: the reader's pass ends meanwhile
    select_tab(2);
    EXPECT_FALSE(page->reading());
    EXPECT_TRUE(buttons_show(false));
    ASSERT_TRUE(wait_until([&] { return count_of(link, holding_read, choice_ref(3)) == 3; }));
    const auto calls = register_calls(link);
    bool doser3_seen = false;
    for (const auto &c : calls) {
        const int ref = reference_of(c);
        const bool doser3 = ref == state_ref(3) || ref == choice_ref(3);
        doser3_seen = doser3_seen || doser3;
        if (doser3_seen) {
            EXPECT_NE(ref, state_ref(1)) << describe_calls(calls);
        }
    }
}

// Leaving the page ends the reader at its next check, without a full read.
TEST_F(DoserTest, LeavingThePageEndsTheReaderWithoutAFullRead)
{
    make_page();
    click("startread");
    ASSERT_TRUE(wait_until([&] { return register_calls(link).size() >= 20; }));
    const int full_reads = count_of(link, holding_read, choice_ref(1));
    config::tab_num = 5;
    ASSERT_TRUE(wait_until([&] { return !page->reading(); }));
    EXPECT_TRUE(buttons_show(false));
    wait_until([] { return false; }, 50);
    EXPECT_EQ(count_of(link, holding_read, choice_ref(1)), full_reads);
}

// The dose value row built while reading has its "Записать" disabled until the
// reader stops.
TEST_F(DoserTest, DoseValueRowBuiltWhileReadingFollowsTheButtonStates)
{
    make_page();
    click("startread");
    choose("textvariable_choice_dose", "Доза 1");
    EXPECT_FALSE(has("writedose"));
    choose("textvariable_choice_dose", "Уст.");
    ASSERT_TRUE(has("writedose"));
    EXPECT_TRUE(buttons_show(true));
    click("stopread");
    EXPECT_TRUE(buttons_show(false));
}

// Starting, stopping and starting again at once never runs two readers: the
// link sees whole passes and full reads, one after another.
TEST_F(DoserTest, AtMostOneReader)
{
    make_page();
    link.clear_calls();
    for (int round = 0; round < 10; ++round) {
        page->startread(1);
        page->startread(1);  // ignored while reading
        const std::size_t before = link.calls().size();
        ASSERT_TRUE(wait_until([&] { return link.calls().size() > before + 3; }));
        page->stopread();
    }
    page->startread(1);
    ASSERT_TRUE(wait_until([&] { return link.calls().size() > 60; }));
    page->stopread();
    // The stop ends with a full read of the doser (its last register is the
    // choice or the dose value); closing the page before then cuts it short.
    ASSERT_TRUE(wait_until([&] {
        const auto calls = register_calls(link);
        return only_whole_sequences(calls, 1) && !calls.empty() &&
               (reference_of(calls.back()) == 400112 || reference_of(calls.back()) == 449213);
    })) << describe_calls(register_calls(link));
    page.reset();  // closing the page joins the reader
    EXPECT_TRUE(only_whole_sequences(register_calls(link), 1)) << describe_calls(register_calls(link));
}

// ---- Presets ----

TEST_F(DoserTest, PresetsAreReadInOrderAndAFailedOneShowsError)
{
    make_page();
    select_tab(4);
    const float values[8] = {0.01f, 0.05f, 0.1f, 0.25f, 0.5f, 1.0f, 2.0f, 5.0f};
    for (int n = 1; n <= 8; ++n)
        set_holding_float(preset_ref(n), values[n - 1]);
    link.result_of = [](const FakeLink::Call &c) { return reference_of(c) == preset_ref(6) ? -1 : 0; };
    link.clear_calls();
    click("click_read_dose");
    std::vector<ExpectedCall> expected;
    for (int n = 1; n <= 8; ++n)
        expected.push_back({entry_read, preset_ref(n)});
    EXPECT_TRUE(expect_sequence(link, expected));
    const char *texts[8] = {"0.010", "0.050", "0.100", "0.250", "0.500", "error", "2.000", "5.000"};
    for (int n = 1; n <= 8; ++n)
        EXPECT_EQ(entry(QStringLiteral("textvariable_dose%1").arg(n).toUtf8().constData()),
                  QString::fromUtf8(texts[n - 1]))
            << n;
}

struct PresetWriteCase {
    int bad;  // preset holding a text that is not a number, 0 for none
    const char *bad_text;
};

TEST_F(DoserTest, PresetWriteStopsAtATextThatIsNotANumber)
{
    const PresetWriteCase cases[] = {{0, ""}, {1, "x"}, {4, "1.2.3"}, {8, ""}};
    make_page();
    select_tab(4);
    for (const PresetWriteCase &c : cases) {
        SCOPED_TRACE(c.bad);
        for (int n = 1; n <= 8; ++n)
            page->textvariable_dose[n - 1] = n == c.bad ? QString::fromUtf8(c.bad_text) : QString::number(n);
        link.clear_calls();
        click("click_write_dose");
        std::vector<ExpectedCall> expected;
        const int written = c.bad == 0 ? 8 : c.bad - 1;
        for (int n = 1; n <= written; ++n)
            expected.push_back(
                {entry_write, preset_ref(n), std::vector<uint16_t>{uint16_t(float_bits(float(n)) >> 16), 0}});
        EXPECT_TRUE(expect_sequence(link, expected));
    }
}

// ---- End to end ----

// Against the simulated meter: a dose set on doser 1 and started with
// "Выполнить" runs, watched by the reader, to "ЗАВЕРШЕНО" with the measured
// volume at the set dose (the meter stops within one model step of it).
TEST(DoserSim, DoseRunsToCompletion)
{
    SimSession session({"--time-scale", "25"});
    set_device(0, 0, 4);
    config::tab_num = Tab3::page_index;
    {
        Tab3 page(nullptr);
        page.settle_time = 5ms;
        page.resize(900, 520);
        show_offscreen(&page);
        ASSERT_TRUE(wait_until([] { return config::flag_doser.load() == 1; }));
        auto label = [&](const char *name) { return find_named<QLabel>(&page, name)->text(); };
        // The meter starts with doser 1 on its own dose value.
        ASSERT_EQ(find_named<QComboBox>(&page, "textvariable_choice_dose")->currentText(), "Уст.");
        ASSERT_EQ(find_named<QLineEdit>(&page, "textvariable_dose_value")->text(), "0.100");

        auto *value = find_named<QLineEdit>(&page, "textvariable_dose_value");
        value->selectAll();
        QTest::keyClicks(value, "0.5");
        find_named<QPushButton>(&page, "writedose")->click();
        EXPECT_EQ(value->text(), "0.500");

        page.textvariable_rule_dose = QStringLiteral("СТАРТ");
        find_named<QPushButton>(&page, "executedose")->click();
        EXPECT_TRUE(page.reading());
        ASSERT_TRUE(wait_until([&] { return label("textvariable_state_dose") == "ИДЕТ ИЗМ."; }, 5000));
        ASSERT_TRUE(wait_until([&] { return label("textvariable_volume_dose").toDouble() > 0.1; }, 10000));
        save_screenshot(&page, "doser_running");
        ASSERT_TRUE(wait_until([&] { return label("textvariable_state_dose") == "ЗАВЕРШЕНО"; }, 20000));
        find_named<QPushButton>(&page, "stopread")->click();
        ASSERT_TRUE(wait_until([&] { return !page.reading(); }));
        wait_until([] { return false; }, 100);

        const QString volume = reg::read_entry_input(volume_ref(1), format_float3).text();
        EXPECT_EQ(label("textvariable_volume_dose"), volume);
        EXPECT_EQ(label("textvariable_time_dose"), reg::read_16_input(time_ref(1)).text());
        // Channel 1 runs about 14 m3/h: one 2.5 s model step adds at most 0.011 m3.
        EXPECT_GE(volume.toDouble(), 0.5);
        EXPECT_LE(volume.toDouble(), 0.512);
        EXPECT_GT(label("textvariable_time_dose").toInt(), 100);

        // The presets as the meter holds them.
        page.notebook_doser->setCurrentIndex(4);
        find_named<QPushButton>(&page, "click_read_dose")->click();
        const char *presets[8] = {"0.010", "0.050", "0.100", "0.250", "0.500", "1.000", "2.000", "5.000"};
        for (int n = 1; n <= 8; ++n)
            EXPECT_EQ(find_named<QLineEdit>(&page, QStringLiteral("textvariable_dose%1").arg(n))->text(),
                      QString::fromUtf8(presets[n - 1]));
        save_screenshot(&page, "doser_presets");
    }
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    config::tab_num = 0;
}

// In the program's window: the page is read when first selected, and the
// window's notifications re-apply which doser tabs are shown.
TEST(DoserInMainWindow, FirstSelectionReadsAndNotificationsHideTabs)
{
    SimSession session({"--freeze"});
    set_device(0, 0, 4);
    {
        MainWindow window;
        window.dispenser_tab->settle_time = 5ms;
        show_offscreen(&window);
        QCoreApplication::processEvents();
        EXPECT_EQ(config::flag_doser.load(), 0);  // no panel before the page is first shown
        window.notebook->setCurrentIndex(Tab3::page_index);
        ASSERT_TRUE(wait_until([] { return config::flag_doser.load() == 1; }));
        Tab3 *page = window.dispenser_tab;
        // The meter's start state for doser 1: no run, its own dose of 0.100 m3.
        ASSERT_TRUE(
            wait_until([&] { return find_named<QLabel>(page, "textvariable_state_dose")->text() == "НЕТ ИЗМ."; }));
        EXPECT_EQ(find_named<QLineEdit>(page, "textvariable_dose_value")->text(), "0.100");
        EXPECT_EQ(find_named<QComboBox>(page, "textvariable_choice_dose")->currentText(), "Уст.");
        save_screenshot(&window, "doser_window");

        set_device(1, 7, 4);
        window.notebook->setCurrentIndex(5);
        window.notebook->setCurrentIndex(Tab3::page_index);
        const QTabWidget *tabs = page->notebook_doser;
        EXPECT_TRUE(tabs->isTabVisible(0));
        EXPECT_TRUE(tabs->isTabVisible(1));
        EXPECT_FALSE(tabs->isTabVisible(2));
        EXPECT_FALSE(tabs->isTabVisible(3));
        EXPECT_TRUE(tabs->isTabVisible(4));
    }
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    config::tab_num = 0;
}

}  // namespace

}  // namespace doser_test
