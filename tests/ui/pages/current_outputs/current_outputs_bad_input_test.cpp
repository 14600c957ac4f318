// Page "Токовые выходы": every entry of an output given texts that are no
// number the meter can take. What reaches the line is the outputs' own write
// order (parameter, Qвп, Qнп, Kфильтра, range) cut where the bad text stands.
#include "bad_texts.h"
#include "expect_sequence.h"
#include "fake_link.h"
#include "pages/current_outputs/current_outputs.h"
#include "registers.h"
#include "ui_helpers.h"

#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>

#include <gtest/gtest.h>

#include <memory>

namespace current_outputs_bad_input_test {

namespace {

const std::string wd = "write_discrete_output_type";
const std::string we = "write_reg_entry";

class CurrentOutputsBadInput : public ::testing::Test {
protected:
    void SetUp() override
    {
        fake.holding.clear();
        fake.clear_calls();
        return_code = 0;
        set_device_link(&fake);
        notebook = std::make_unique<QWidget>();
        page = new Tab2(notebook.get());
    }
    void TearDown() override
    {
        notebook.reset();
        set_device_link(nullptr);
        return_code = -1;
    }
    void choose(const char *quantity, const QString &text)
    {
        auto *combo = find_named<QComboBox>(page, QStringLiteral("textvariable_exit2_%1").arg(quantity));
        combo->setCurrentIndex(combo->findText(text));
        emit combo->textActivated(text);
    }
    void type_into(const char *quantity, const QString &text)
    {
        auto *e = find_named<QLineEdit>(page, QStringLiteral("textvariable_exit2_%1").arg(quantity));
        e->setFocus();
        e->selectAll();
        QTest::keyClick(e, Qt::Key_Delete);
        e->insert(text);  // typed at once: ten thousand key clicks add nothing
    }

    FakeLink fake;
    std::unique_ptr<QWidget> notebook;
    Tab2 *page = nullptr;
};

// Output 2 set to "Q1+" (1), "0-20" (1), Qвп 1, Qнп 2, Kфильтра 3; then one
// entry gets the text under test.
TEST_F(CurrentOutputsBadInput, WriteStopsAtTheBadEntryAndSaysNothing)
{
    // The writes of output 2 up to (not including) each entry.
    const std::vector<ExpectedCall> before_qvp = {{wd, 400376, {{1}}}};
    std::vector<ExpectedCall> before_qnp = before_qvp;
    before_qnp.push_back({we, 450253, {{0x3F80, 0}}});
    std::vector<ExpectedCall> before_kfilter = before_qnp;
    before_kfilter.push_back({we, 450261, {{0x4000, 0}}});
    struct Entry {
        const char *quantity;
        const std::vector<ExpectedCall> *before;
    };
    const Entry entries[] = {{"qvp", &before_qvp}, {"qnp", &before_qnp}, {"kfilter", &before_kfilter}};

    for (const Entry &e : entries) {
        for (const BadText &t : texts_never_written()) {
            SCOPED_TRACE(std::string(e.quantity) + ": " + t.name);
            SetUp();
            choose("parameter", "Q1+");
            choose("range", "0-20");
            type_into("qvp", "1");
            type_into("qnp", "2");
            type_into("kfilter", "3");
            type_into(e.quantity, t.text);
            MessageBoxWatcher boxes;
            find_named<QPushButton>(page, "click_write_current2")->click();
            QCoreApplication::processEvents();
            EXPECT_TRUE(expect_sequence(fake, *e.before));
            EXPECT_TRUE(boxes.boxes.empty());
            TearDown();
        }
    }
}

// Number texts the conversion takes are sent, the rest of the sequence too.
TEST_F(CurrentOutputsBadInput, BlanksAroundANumberAndMinusZeroAreSent)
{
    struct Case {
        const char *quantity;
        BadText typed;
        std::vector<uint16_t> qvp, qnp, kfilter;
    };
    const Case cases[] = {
        {"qvp", blank_twelve, float_words_12, {0x4000, 0}, {3}},
        {"qnp", blank_twelve, {0x3F80, 0}, float_words_12, {3}},
        {"kfilter", blank_twelve, {0x3F80, 0}, {0x4000, 0}, {12}},
        {"qvp", minus_zero, float_words_0, {0x4000, 0}, {3}},
        {"qnp", minus_zero, {0x3F80, 0}, float_words_0, {3}},
        {"kfilter", minus_zero, {0x3F80, 0}, {0x4000, 0}, {0}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.quantity) + ": " + c.typed.name);
        SetUp();
        choose("parameter", "Q1+");
        choose("range", "0-20");
        type_into("qvp", "1");
        type_into("qnp", "2");
        type_into("kfilter", "3");
        type_into(c.quantity, c.typed.text);
        find_named<QPushButton>(page, "click_write_current2")->click();
        EXPECT_TRUE(expect_sequence(fake, {{wd, 400376, {{1}}},
                                           {we, 450253, c.qvp},
                                           {we, 450261, c.qnp},
                                           {wd, 400384, c.kfilter},
                                           {wd, 400380, {{1}}}}));
        TearDown();
    }
}

}  // namespace

}  // namespace current_outputs_bad_input_test
