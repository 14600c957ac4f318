// Page "Токовые выходы" against the recording fake link.
#include "expect_sequence.h"
#include "fake_link.h"
#include "pages/current_outputs/current_outputs.h"
#include "registers.h"
#include "sim_link.h"
#include "ui_helpers.h"

#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include <gtest/gtest.h>

#include <cstring>
#include <memory>

namespace current_outputs_test {

namespace {

// These names are matched against the operations the fake link records. In the tables below, rd,
// rin and wd go with registers of one word, re and we with floats that fill two registers.
const std::string rd = "read_discrete_output_type";
const std::string rin = "read_discrete_input";
const std::string re = "read_reg_entry";
const std::string wd = "write_discrete_output_type";
const std::string we = "write_reg_entry";

// Splits a float into the two registers it fills, high word first. For example 12.5f has the bits
// 0x41480000 and gives {0x4148, 0x0000}.
std::vector<uint16_t> float_words(float f)
{
    uint32_t b;
    // The bits are copied because reading a float through an integer pointer is undefined
    // behaviour in C++.
    std::memcpy(&b, &f, 4);
    return {uint16_t(b >> 16), uint16_t(b & 0xFFFF)};
}

class CurrentOutputsPage : public ::testing::Test {
protected:
    // The table tests also call SetUp and TearDown by hand for each case, inside the pair gtest
    // runs around the whole test. SetUp must therefore cope with a page that already exists:
    // assigning notebook destroys the old widget, and page is then pointed at the new one.
    void SetUp() override
    {
        // A fresh device for every case of a table.
        fake.holding.clear();
        fake.input.clear();
        fake.result_of = nullptr;
        fake.silent = false;
        fake.clear_calls();
        return_code = 0;
        // The link is installed before the page is built, so that whatever the page sends while
        // being built is recorded too.
        set_device_link(&fake);
        notebook = std::make_unique<QWidget>();
        notebook->resize(1200, 670);
        page = new Tab2(notebook.get());
        page->resize(notebook->size());
    }
    void TearDown() override
    {
        // The page goes while the link is still installed. From here page dangles until the next
        // SetUp. A second TearDown in a row finds notebook empty and destroys nothing.
        notebook.reset();
        set_device_link(nullptr);
        return_code = -1;
    }
    // Builds the object name by which a field is found: field(3, "qvp") is
    // "textvariable_exit3_qvp".
    QString field(int n, const char *quantity) const
    {
        return QStringLiteral("textvariable_exit%1_%2").arg(n).arg(quantity);
    }
    // Reads a field's text whatever widget holds it, trying combo box, then line edit. What is
    // left must be a QLabel, since the last cast is used without a check.
    QString shown(int n, const char *quantity) const
    {
        QWidget *w = find_named<QWidget>(page, field(n, quantity));
        if (auto *c = qobject_cast<QComboBox *>(w))
            return c->currentText();
        if (auto *e = qobject_cast<QLineEdit *>(w))
            return e->text();
        return qobject_cast<QLabel *>(w)->text();
    }
    void choose(int n, const char *quantity, const QString &text)
    {
        auto *combo = find_named<QComboBox>(page, field(n, quantity));
        const int i = combo->findText(text);
        // A failed ASSERT leaves this helper, not the calling test, which goes on with the old
        // choice.
        ASSERT_GE(i, 0);
        combo->setCurrentIndex(i);
        // Qt emits textActivated for a choice made by the user, not for setCurrentIndex, so the
        // signal is sent by hand.
        emit combo->textActivated(text);
    }
    // Replaces the text through key events, as a user would. The Delete key clears the selected
    // text first, so an empty text leaves the field empty, which the "Qнп empty" case needs.
    void type_into(int n, const char *quantity, const QString &text)
    {
        auto *e = find_named<QLineEdit>(page, field(n, quantity));
        e->setFocus();
        e->selectAll();
        QTest::keyClick(e, Qt::Key_Delete);
        QTest::keyClicks(e, text);
    }
    void click(const QString &name) { find_named<QPushButton>(page, name)->click(); }

    FakeLink fake;
    std::unique_ptr<QWidget> notebook;
    // Not owned here: the page is a child of notebook and is deleted with it.
    Tab2 *page = nullptr;
};

// The order matters as much as the texts, because the position in a list is the code in the
// register: "|Q2|" is at position 6 and "4-20" at 2, the words the write test expects.
TEST(CurrentOutputsLists, ListsInFull)
{
    using namespace current_outputs;
    EXPECT_EQ(exit1_parameter_list(), (QStringList{"Нет", "Q1+", "Q1-", "|Q1|", "Q2+", "Q2-", "|Q2|", "Q3+", "Q3-",
                                                   "|Q3|", "Q4+", "Q4-", "|Q4|"}));
    EXPECT_EQ(exit1_range_list(), (QStringList{"0-5", "0-20", "4-20"}));
    EXPECT_EQ(status_list(), (QStringList{"Без ошибок", "Знач. > ВГ", "Знач. < НГ"}));
}

TEST_F(CurrentOutputsPage, FourGroupsWithTheirInitialTexts)
{
    for (int n = 1; n <= 4; ++n) {
        SCOPED_TRACE(n);
        EXPECT_EQ(find_named<QGroupBox>(page, QStringLiteral("frame_current_exit%1").arg(n))->title(),
                  QStringLiteral("Токовый выход №%1").arg(n));
        EXPECT_EQ(shown(n, "parameter"), "Нет");
        EXPECT_EQ(shown(n, "range"), "0-5");
        EXPECT_EQ(shown(n, "qvp"), "0");
        EXPECT_EQ(shown(n, "qnp"), "0");
        EXPECT_EQ(shown(n, "kfilter"), "1");
        EXPECT_EQ(shown(n, "status"), "Без ошибок");
        EXPECT_EQ(find_named<QPushButton>(page, QStringLiteral("click_read_current%1").arg(n))->text(), "Прочитать");
        EXPECT_EQ(find_named<QPushButton>(page, QStringLiteral("click_write_current%1").arg(n))->text(), "Записать");
    }
    // Two by two: 1 and 2 above, 3 and 4 below.
    auto pos = [this](int n) {
        // Positions are taken relative to the page, so they compare correctly even if the groups
        // sit in different containers.
        return find_named<QGroupBox>(page, QStringLiteral("frame_current_exit%1").arg(n))->mapTo(page, QPoint());
    };
    // Layouts place their widgets when the page is shown; before that the positions mean nothing.
    page->show();
    EXPECT_EQ(pos(1).y(), pos(2).y());
    EXPECT_LT(pos(1).x(), pos(2).x());
    EXPECT_EQ(pos(1).x(), pos(3).x());
    EXPECT_LT(pos(1).y(), pos(3).y());
    // Building and showing the page must send nothing to the device.
    EXPECT_TRUE(fake.calls().empty());
}

// Read of each output: its six registers in order, then its fields; the
// other outputs' fields stay.
TEST_F(CurrentOutputsPage, ReadEachOutput)
{
    // refs follows the order of the reads: parameter, range, qvp, qnp, kfilter, status. The
    // one-word references rise by 1 from output to output, the float ones (qvp, qnp) by 2.
    struct Case {
        int n;
        int parameter, range, kfilter, status;
        float qvp, qnp;
        int refs[6];
        const char *texts[6];  // parameter, range, qvp, qnp, kfilter, status
    };
    // Outputs 1 to 3 use codes that have a text, such as parameter 12 for "|Q4|", the last entry.
    // Output 4 uses codes one past the end of each list (13, 3 and 3), so its choices and status
    // must keep their initial texts while the numbers still change.
    const Case cases[] = {
        {1,
         3,
         2,
         4,
         0,
         20.0f,
         0.0f,
         {400375, 400379, 450251, 450259, 400383, 300109},
         {"|Q1|", "4-20", "20.000", "0.000", "4", "Без ошибок"}},
        {2,
         4,
         1,
         2,
         1,
         5.5f,
         0.25f,
         {400376, 400380, 450253, 450261, 400384, 300110},
         {"Q2+", "0-20", "5.500", "0.250", "2", "Знач. > ВГ"}},
        {3,
         12,
         0,
         200,
         2,
         3.0f,
         2.7f,
         {400377, 400381, 450255, 450263, 400385, 300111},
         {"|Q4|", "0-5", "3.000", "2.700", "200", "Знач. < НГ"}},
        {4,
         13,
         3,
         8,
         3,
         1.0f,
         -1.0f,
         {400378, 400382, 450257, 450265, 400386, 300112},
         {"Нет", "0-5", "1.000", "-1.000", "8", "Без ошибок"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.n);
        SetUp();
        // The fake's registers are indexed from zero: holding reference 400375 is index 374, input
        // reference 300109 is index 108.
        fake.holding[c.refs[0] - 400001] = uint16_t(c.parameter);
        fake.holding[c.refs[1] - 400001] = uint16_t(c.range);
        for (auto [ref, f] : {std::pair{c.refs[2], c.qvp}, std::pair{c.refs[3], c.qnp}}) {
            const auto w = float_words(f);
            fake.holding[ref - 400001] = w[0];
            // Subtracting 400000 instead of 400001 gives the next register, which holds the low
            // word: 450251 fills indexes 50250 and 50251.
            fake.holding[ref - 400000] = w[1];
        }
        fake.holding[c.refs[4] - 400001] = uint16_t(c.kfilter);
        fake.input[c.refs[5] - 300001] = uint16_t(c.status);
        click(QStringLiteral("click_read_current%1").arg(c.n));
        EXPECT_TRUE(expect_sequence(
            fake,
            {{rd, c.refs[0]}, {rd, c.refs[1]}, {re, c.refs[2]}, {re, c.refs[3]}, {rd, c.refs[4]}, {rin, c.refs[5]}}));
        const char *const quantities[] = {"parameter", "range", "qvp", "qnp", "kfilter", "status"};
        for (int i = 0; i < 6; ++i)
            EXPECT_EQ(shown(c.n, quantities[i]), QString::fromUtf8(c.texts[i])) << quantities[i];
        for (int other = 1; other <= 4; ++other)
            if (other != c.n) {
                // Every case reads a qvp shown with three decimals, so a value landing in the
                // wrong output would differ from the initial "0".
                EXPECT_EQ(shown(other, "qvp"), "0");
            }
        TearDown();
    }
}

TEST_F(CurrentOutputsPage, StatusWithoutEntryKeepsThePreviousText)
{
    // The first read moves the status off its initial text. Only then does the second read, with
    // code 3 beyond the three entries, tell "kept" from "reset to the initial text".
    fake.input[300109 - 300001] = 2;
    click("click_read_current1");
    EXPECT_EQ(shown(1, "status"), "Знач. < НГ");
    fake.input[300109 - 300001] = 3;
    click("click_read_current1");
    EXPECT_EQ(shown(1, "status"), "Знач. < НГ");
}

TEST_F(CurrentOutputsPage, SilentDeviceShowsErrorInTheFlowsOnly)
{
    // Values other than the initial ones are set first, so a failed read that reset a field would
    // be noticed.
    choose(2, "parameter", "Q3-");
    choose(2, "range", "0-20");
    type_into(2, "kfilter", "5");
    fake.silent = true;
    click("click_read_current2");
    // A failed read does not end the sequence: the six registers are still asked for.
    EXPECT_EQ(fake.calls().size(), 6u);
    EXPECT_EQ(shown(2, "parameter"), "Q3-");
    EXPECT_EQ(shown(2, "range"), "0-20");
    EXPECT_EQ(shown(2, "qvp"), "error");
    EXPECT_EQ(shown(2, "qnp"), "error");
    EXPECT_EQ(shown(2, "kfilter"), "5");
    EXPECT_EQ(shown(2, "status"), "Без ошибок");
}

// Writes: five registers with the range last; a text that cannot be sent
// ends the write there.
TEST_F(CurrentOutputsPage, WriteOutput)
{
    // A null parameter means that no field of the page is touched before the write. calls lists
    // what must be sent, and for a text that cannot be sent it ends before that value.
    struct Case {
        const char *name;
        int n;
        const char *parameter, *range, *qvp, *qnp, *kfilter;
        std::vector<ExpectedCall> calls;
    };
    const auto f = float_words;
    // The calls go parameter, qvp, qnp, kfilter, range. A stop at the filter therefore leaves the
    // range unwritten too, while the values before it have already gone out. 255 and 300 lie on
    // either side of the filter's upper limit. "1,5" is refused because of its decimal comma.
    const Case cases[] = {
        {"output 3 |Q2| 4-20",
         3,
         "|Q2|",
         "4-20",
         "12.5",
         "0.5",
         "3",
         {{wd, 400377, {{6}}},
          {we, 450255, f(12.5f)},
          {we, 450263, f(0.5f)},
          {wd, 400385, {{3}}},
          {wd, 400381, {{2}}}}},
        {"output 1 defaults",
         1,
         nullptr,
         nullptr,
         nullptr,
         nullptr,
         nullptr,
         {{wd, 400375, {{0}}}, {we, 450251, f(0)}, {we, 450259, f(0)}, {wd, 400383, {{1}}}, {wd, 400379, {{0}}}}},
        {"filter 1.5 stops after Qнп",
         4,
         "Q4+",
         "0-20",
         "1",
         "2",
         "1.5",
         {{wd, 400378, {{10}}}, {we, 450257, f(1)}, {we, 450265, f(2)}}},
        {"filter above a byte stops after Qнп",
         4,
         "Q4+",
         "0-20",
         "1",
         "2",
         "300",
         {{wd, 400378, {{10}}}, {we, 450257, f(1)}, {we, 450265, f(2)}}},
        {"filter 255",
         4,
         "Q4+",
         "0-20",
         "1",
         "2",
         "255",
         {{wd, 400378, {{10}}}, {we, 450257, f(1)}, {we, 450265, f(2)}, {wd, 400386, {{255}}}, {wd, 400382, {{1}}}}},
        {"Qвп not a number stops after the parameter", 2, "Q1+", "0-20", "1,5", "2", "1", {{wd, 400376, {{1}}}}},
        {"Qнп empty stops after Qвп", 2, "Q1+", "0-20", "1", "", "1", {{wd, 400376, {{1}}}, {we, 450253, f(1)}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        // The untouched page sends its initial texts: "Нет" as 0, two zero flows, filter 1 and
        // range "0-5" as 0.
        if (c.parameter) {
            choose(c.n, "parameter", QString::fromUtf8(c.parameter));
            choose(c.n, "range", QString::fromUtf8(c.range));
            type_into(c.n, "qvp", QString::fromUtf8(c.qvp));
            type_into(c.n, "qnp", QString::fromUtf8(c.qnp));
            type_into(c.n, "kfilter", QString::fromUtf8(c.kfilter));
        }
        click(QStringLiteral("click_write_current%1").arg(c.n));
        EXPECT_TRUE(expect_sequence(fake, c.calls));
        TearDown();
    }
}

// End to end: every output read from the simulated meter; one written and
// read back.
TEST(CurrentOutputsSim, ReadWriteAndReadBack)
{
    // Declared before the widgets, so the session is destroyed after them.
    SimSession session;
    QWidget notebook;
    notebook.resize(1200, 670);
    auto *page = new Tab2(&notebook);
    page->resize(notebook.size());
    notebook.show();
    auto shown = [page](int n, const char *q) {
        QWidget *w = find_named<QWidget>(page, QStringLiteral("textvariable_exit%1_%2").arg(n).arg(q));
        if (auto *c = qobject_cast<QComboBox *>(w))
            return c->currentText();
        if (auto *e = qobject_cast<QLineEdit *>(w))
            return e->text();
        return qobject_cast<QLabel *>(w)->text();
    };
    struct Expected {
        const char *parameter, *range, *qvp, *qnp, *kfilter;
    };
    // The values the simulated meter starts with, indexed by output number minus one.
    const Expected expected[] = {{"|Q1|", "4-20", "20.000", "0.000", "1"},
                                 {"Q2+", "0-20", "5.000", "0.000", "2"},
                                 {"Q3+", "4-20", "40.000", "10.000", "4"},
                                 {"|Q4|", "0-5", "3.000", "2.700", "8"}};
    const QStringList statuses = current_outputs::status_list();
    for (int n = 1; n <= 4; ++n) {
        SCOPED_TRACE(n);
        find_named<QPushButton>(page, QStringLiteral("click_read_current%1").arg(n))->click();
        const Expected &e = expected[n - 1];
        EXPECT_EQ(shown(n, "parameter"), QString::fromUtf8(e.parameter));
        EXPECT_EQ(shown(n, "range"), QString::fromUtf8(e.range));
        EXPECT_EQ(shown(n, "qvp"), QString::fromUtf8(e.qvp));
        EXPECT_EQ(shown(n, "qnp"), QString::fromUtf8(e.qnp));
        EXPECT_EQ(shown(n, "kfilter"), QString::fromUtf8(e.kfilter));
        // The status is not pinned to one text; any entry of the list passes.
        EXPECT_TRUE(statuses.contains(shown(n, "status")));
    }
    save_screenshot(&notebook, "current_outputs");

    // Index 2 is output 3. The reference changes the page's own values, and the click methods are
    // called directly, so this part goes round the widgets for input.
    current_outputs::CurrentValues &v = page->outputs[2];
    v[current_outputs::parameter] = QStringLiteral("|Q2|");
    v[current_outputs::range] = QStringLiteral("0-20");
    v[current_outputs::qvp] = QStringLiteral("12.25");
    v[current_outputs::qnp] = QStringLiteral("1.5");
    v[current_outputs::kfilter] = QStringLiteral("16");
    page->click_write_current3();
    // The values just written are overwritten, so the checks below can pass only if the read
    // brings them back from the meter.
    v[current_outputs::parameter] = QStringLiteral("Нет");
    v[current_outputs::range] = QStringLiteral("0-5");
    for (auto q : {current_outputs::qvp, current_outputs::qnp, current_outputs::kfilter})
        v[q] = QString();
    page->click_read_current3();
    EXPECT_EQ(shown(3, "parameter"), "|Q2|");
    EXPECT_EQ(shown(3, "range"), "0-20");
    // "12.25" was written and "12.250" is expected, the three-decimal form the page gives to a
    // float it has read.
    EXPECT_EQ(shown(3, "qvp"), "12.250");
    EXPECT_EQ(shown(3, "qnp"), "1.500");
    EXPECT_EQ(shown(3, "kfilter"), "16");
}

}  // namespace

}  // namespace current_outputs_test
