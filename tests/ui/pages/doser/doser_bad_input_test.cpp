// Page "Дозатор": the dose value of a doser and the eight presets given texts
// that are no number the meter can take. Nothing of such a text reaches the
// line: the dose value's write (and the read that follows it) is skipped, the
// preset write ends at the bad preset. The page shows no message at all.
#include "bad_texts.h"
#include "config.h"
#include "device_link.h"
#include "expect_sequence.h"
#include "fake_link.h"
#include "live_page_fixture.h"
#include "pages/doser/doser.h"
#include "registers.h"
#include "ui_helpers.h"

#include <QLineEdit>
#include <QPushButton>
#include <QTabWidget>

#include <gtest/gtest.h>

#include <chrono>
#include <memory>

namespace doser_bad_input_test {

using namespace std::chrono_literals;

namespace {

const std::string entry_write = "write_reg_entry";

// Doser 1's registers; the presets from 449913, two registers apart.
constexpr int state_ref = 300023, time_ref = 316397, volume_ref = 349171;
constexpr int choice_ref = 400112, dose_value_ref = 449213;
int preset_ref(int n)
{
    return 449913 + 2 * (n - 1);
}
// High words of the floats 1 ... 8 (the low words are 0).
const uint16_t high_word_of[9] = {0, 0x3F80, 0x4000, 0x4040, 0x4080, 0x40A0, 0x40C0, 0x40E0, 0x4100};

// The read that follows a dose value written: state, time, volume, choice
// (0 on the fake meter) and the dose value.
std::vector<ExpectedCall> full_read()
{
    return {{"read_discrete_input", state_ref},
            {"read_discrete_input", time_ref},
            {"read_reg_entry_input", volume_ref},
            {"read_discrete_output_type", choice_ref},
            {"read_reg_entry", dose_value_ref}};
}

class DoserBadInput : public ::testing::Test {
protected:
    void SetUp() override
    {
        set_device_link(&link);
        set_device(0, 0, 4);
        config::tab_num = Tab3::page_index;
        page = std::make_unique<Tab3>(nullptr);
        page->settle_time = 5ms;
        page->setAttribute(Qt::WA_DontShowOnScreen);
        page->show();
        ASSERT_TRUE(wait_until([] { return config::flag_doser.load() == 1; }));
    }
    void TearDown() override
    {
        page.reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        set_device_link(nullptr);
        config::tab_num = 0;
    }
    void type_into(const char *name, const QString &text)
    {
        auto *e = find_named<QLineEdit>(page.get(), name);
        e->selectAll();
        e->del();
        e->insert(text);
    }

    FakeLink link;
    std::unique_ptr<Tab3> page;
};

TEST_F(DoserBadInput, DoseValue)
{
    ASSERT_EQ(page->notebook_doser->currentIndex(), 0);
    for (const BadText &t : texts_never_written()) {
        SCOPED_TRACE(t.name);
        type_into("textvariable_dose_value", t.text);
        link.clear_calls();
        MessageBoxWatcher boxes;
        find_named<QPushButton>(page.get(), "writedose")->click();
        EXPECT_TRUE(register_calls(link).empty()) << describe_calls(register_calls(link));
        EXPECT_TRUE(boxes.boxes.empty());
    }
    struct Sent {
        BadText typed;
        std::vector<uint16_t> words;
    };
    const Sent sent[] = {{blank_twelve, float_words_12}, {minus_zero, float_words_0}};
    for (const Sent &s : sent) {
        SCOPED_TRACE(s.typed.name);
        type_into("textvariable_dose_value", s.typed.text);
        link.clear_calls();
        find_named<QPushButton>(page.get(), "writedose")->click();
        std::vector<ExpectedCall> expected{{entry_write, dose_value_ref, s.words}};
        for (const auto &r : full_read())
            expected.push_back(r);
        EXPECT_TRUE(expect_sequence(link, expected));
    }
}

// Presets 1-8 hold 1 ... 8, preset 5 the text under test: presets 1-4 are
// written, nothing after. A number text in preset 5 is written with the rest.
TEST_F(DoserBadInput, PresetWriteEndsAtTheBadPreset)
{
    page->notebook_doser->setCurrentIndex(4);
    ASSERT_TRUE(wait_until([this] { return page->findChild<QPushButton *>("click_write_dose") != nullptr; }));
    auto preset_words = [](int n) { return std::vector<uint16_t>{high_word_of[n], 0}; };
    auto write_with = [&](const QString &fifth) {
        for (int n = 1; n <= 8; ++n)
            page->textvariable_dose[n - 1] = n == 5 ? fifth : QString::number(n);
        link.clear_calls();
        find_named<QPushButton>(page.get(), "click_write_dose")->click();
    };
    for (const BadText &t : texts_never_written()) {
        SCOPED_TRACE(t.name);
        MessageBoxWatcher boxes;
        write_with(t.text);
        std::vector<ExpectedCall> expected;
        for (int n = 1; n <= 4; ++n)
            expected.push_back({entry_write, preset_ref(n), preset_words(n)});
        EXPECT_TRUE(expect_sequence(link, expected));
        EXPECT_TRUE(boxes.boxes.empty());
    }
    struct Sent {
        BadText typed;
        std::vector<uint16_t> words;
    };
    const Sent sent[] = {{blank_twelve, float_words_12}, {minus_zero, float_words_0}};
    for (const Sent &s : sent) {
        SCOPED_TRACE(s.typed.name);
        write_with(s.typed.text);
        std::vector<ExpectedCall> expected;
        for (int n = 1; n <= 8; ++n)
            expected.push_back({entry_write, preset_ref(n), n == 5 ? s.words : preset_words(n)});
        EXPECT_TRUE(expect_sequence(link, expected));
    }
}

}  // namespace

}  // namespace doser_bad_input_test
