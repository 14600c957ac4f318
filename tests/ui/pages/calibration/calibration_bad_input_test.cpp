// Calibration page: the ten "Ввод" entries of a channel and the four beam
// weights given texts that are no number the meter can take. A "Ввод" sends
// nothing for them; the weights' "Запись" ends at the bad weight. The page
// says nothing either way.
#include "bad_texts.h"
#include "config.h"
#include "device_link.h"
#include "expect_sequence.h"
#include "fake_link.h"
#include "live_page_fixture.h"
#include "pages/calibration/calibration.h"
#include "registers.h"
#include "ui_helpers.h"

#include <QLineEdit>
#include <QPushButton>
#include <QTabWidget>

#include <gtest/gtest.h>

#include <memory>

namespace calibration_bad_input_test {

namespace {

const std::string write_float = "write_reg_entry";

class CalibrationBadInput : public ::testing::Test {
protected:
    void SetUp() override
    {
        set_device_link(&fake);
        set_device(0, 0, 4);
        config::tab_num = Tab7::page_index;
        page = std::make_unique<Tab7>(nullptr);
        QCoreApplication::processEvents();
    }
    void TearDown() override
    {
        page.reset();
        set_device_link(nullptr);
        config::tab_num = 0;
    }
    void select(int subpage)
    {
        page->notebook_calibration->setCurrentIndex(subpage - 1);
        QCoreApplication::processEvents();
    }
    void type(const char *name, const QString &text)
    {
        auto *e = find_named<QLineEdit>(page.get(), QString::fromUtf8(name));
        e->selectAll();
        e->del();
        e->insert(text);
    }
    void click(const char *name) { find_named<QPushButton>(page.get(), QString::fromUtf8(name))->click(); }

    FakeLink fake;
    std::unique_ptr<Tab7> page;
};

// Each "Ввод" with its entry and the register of channel 3.
struct Enter {
    const char *button, *entry;
    int reference;
};
const Enter enters[] = {
    {"enterzerooffset", "textvariable_zero_offset", 449821},
    {"enteruzwall", "textvariable_uz_wall", 449765},
    {"enteruzcover", "textvariable_uz_cover", 449773},
    {"enteruzstabl", "textvariable_rate_uzs_tabl", 449749},
    {"enteraddrelay", "textvariable_add_relay", 449813},
    {"k1enter", "textvariable_k1", 449789},
    {"k2enter", "textvariable_k2", 449797},
    {"k3enter", "textvariable_k3", 449805},
    {"kpenter", "textvariable_kp", 449781},
    {"ksenter", "textvariable_ks", 449901},
};

TEST_F(CalibrationBadInput, EnterButtonsOfAChannel)
{
    select(3);
    for (const Enter &e : enters) {
        for (const BadText &t : texts_never_written()) {
            SCOPED_TRACE(std::string(e.button) + ": " + t.name);
            type(e.entry, t.text);
            fake.clear_calls();
            MessageBoxWatcher boxes;
            click(e.button);
            EXPECT_TRUE(fake.calls().empty()) << describe_calls(fake.calls());
            EXPECT_TRUE(boxes.boxes.empty());
        }
        const std::pair<BadText, std::vector<uint16_t>> numbers[] = {{blank_twelve, float_words_12},
                                                                     {minus_zero, float_words_0}};
        for (const auto &[typed, words] : numbers) {
            SCOPED_TRACE(std::string(e.button) + ": " + typed.name);
            type(e.entry, typed.text);
            fake.clear_calls();
            click(e.button);
            EXPECT_TRUE(expect_sequence(fake, {{write_float, e.reference, words}}));
        }
    }
}

// Квес.1-4 hold 1, 2, 3, 4 (floats 0x3F800000, 0x40000000, 0x40400000,
// 0x40800000); the weight under test gets the text.
TEST_F(CalibrationBadInput, WeightsWriteEndsAtTheBadWeight)
{
    select(5);
    const int refs[] = {449889, 449891, 449893, 449895};
    const std::vector<uint16_t> words[] = {{0x3F80, 0}, {0x4000, 0}, {0x4040, 0}, {0x4080, 0}};
    auto write_with = [&](int bad, const QString &text) {
        for (int i = 1; i <= 4; ++i) {
            const QString name = QStringLiteral("textvariable_weight_coef%1").arg(i);
            type(name.toUtf8().constData(), i == bad ? text : QString::number(i));
        }
        fake.clear_calls();
        click("writeweight");
    };
    for (int bad = 1; bad <= 4; ++bad) {
        for (const BadText &t : texts_never_written()) {
            SCOPED_TRACE("Квес." + std::to_string(bad) + ": " + t.name);
            MessageBoxWatcher boxes;
            write_with(bad, t.text);
            std::vector<ExpectedCall> expected;
            for (int i = 1; i < bad; ++i)
                expected.push_back({write_float, refs[i - 1], words[i - 1]});
            EXPECT_TRUE(expect_sequence(fake, expected));
            EXPECT_TRUE(boxes.boxes.empty());
        }
        const std::pair<BadText, std::vector<uint16_t>> numbers[] = {{blank_twelve, float_words_12},
                                                                     {minus_zero, float_words_0}};
        for (const auto &[typed, sent] : numbers) {
            SCOPED_TRACE("Квес." + std::to_string(bad) + ": " + typed.name);
            write_with(bad, typed.text);
            std::vector<ExpectedCall> expected;
            for (int i = 1; i <= 4; ++i)
                expected.push_back({write_float, refs[i - 1], i == bad ? sent : words[i - 1]});
            EXPECT_TRUE(expect_sequence(fake, expected));
        }
    }
}

}  // namespace

}  // namespace calibration_bad_input_test
