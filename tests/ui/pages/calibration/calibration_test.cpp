// Calibration page: sub-pages shown per configuration, the read of all
// calibration values, the single-value writes, scan range and beam weights,
// and the three procedures on their workers, against the recording fake link
// and against ketran-sim.
#include "config.h"
#include "device_link.h"
#include "expect_sequence.h"
#include "fake_link.h"
#include "live_page_fixture.h"
#include "main_window.h"
#include "pages/calibration/calibration.h"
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

#include <algorithm>
#include <cstring>
#include <memory>
#include <regex>
#include <set>
#include <string>
#include <vector>

namespace calibration_test {

namespace {

using calibration::Procedure;

const std::string entry = "read_reg_entry";
const std::string entry_input = "read_reg_entry_input";
const std::string word_input = "read_discrete_input";
const std::string word = "read_discrete_output_type";
const std::string write_word = "write_discrete_output_type";
const std::string write_float = "write_reg_entry";

// The channel calibration map, channels 1-4.
struct Refs {
    int c[4];
    int of(int channel) const { return c[channel - 1]; }
};
const Refs zero_cmd{{400265, 400266, 400267, 400268}};
const Refs sensor_cmd{{400114, 400146, 400178, 400210}};
const Refs delay_cmd{{400269, 400270, 400271, 400272}};
const Refs difference{{349473, 349475, 349477, 349479}};
const Refs offset{{449817, 449819, 449821, 449823}};
const Refs wall{{449761, 449763, 449765, 449767}};
const Refs cover{{449769, 449771, 449773, 449775}};
const Refs optimal{{300125, 300126, 300127, 300128}};
const Refs scan{{300121, 300122, 300123, 300124}};
const Refs scan_start{{400347, 400348, 400349, 400350}};
const Refs scan_end{{400351, 400352, 400353, 400354}};
const Refs uzs{{349545, 349547, 349549, 349551}};
const Refs uzs_tabl{{449745, 449747, 449749, 449751}};
const Refs add_delay{{449809, 449811, 449813, 449815}};
const Refs k1{{449785, 449787, 449789, 449791}};
const Refs k2{{449793, 449795, 449797, 449799}};
const Refs k3{{449801, 449803, 449805, 449807}};
const Refs kp{{449777, 449779, 449781, 449783}};
const Refs ks{{449897, 449899, 449901, 449903}};

// "Прочитать" of channel c, in order.
std::vector<ExpectedCall> read_all(int c)
{
    return {{entry, offset.of(c)},       {entry_input, difference.of(c)},
            {entry, wall.of(c)},         {entry, cover.of(c)},
            {word_input, optimal.of(c)}, {word_input, scan.of(c)},
            {word, scan_start.of(c)},    {word, scan_end.of(c)},
            {entry_input, uzs.of(c)},    {entry, uzs_tabl.of(c)},
            {entry, add_delay.of(c)},    {entry, k1.of(c)},
            {entry, k2.of(c)},           {entry, k3.of(c)},
            {entry, kp.of(c)},           {entry, ks.of(c)}};
}

uint32_t bits(float f)
{
    uint32_t b;
    std::memcpy(&b, &f, 4);
    return b;
}

class CalibrationPage : public ::testing::Test {
protected:
    void SetUp() override
    {
        set_device_link(&fake);
        set_device(0, 0, 4);
        config::tab_num = Tab7::page_index;
    }
    void TearDown() override
    {
        page.reset();
        set_device_link(nullptr);
    }
    // The page, its first sub-page built (and read), the calls recorded so far cleared.
    void make_page()
    {
        page = std::make_unique<Tab7>(nullptr);
        page->resize(1200, 640);
        QCoreApplication::processEvents();
        fake.clear_calls();
    }
    void select(int channel)
    {
        page->notebook_calibration->setCurrentIndex(channel - 1);
        fake.clear_calls();
    }
    template <class W = QWidget> W *widget(const char *name)
    {
        return find_named<W>(page.get(), QString::fromUtf8(name));
    }
    void click(const char *name) { widget<QPushButton>(name)->click(); }
    QString label(const char *name) { return widget<QLabel>(name)->text(); }
    QString field(const char *name) { return widget<QLineEdit>(name)->text(); }
    QString choice(const char *name) { return widget<QComboBox>(name)->currentText(); }
    void type(const char *name, const QString &text)
    {
        auto *e = widget<QLineEdit>(name);
        e->selectAll();
        QTest::keyClicks(e, text);
    }
    bool enabled(const char *name) { return widget(name)->isEnabled(); }
    // Register calls of `op` to `reference`.
    int count_of(const std::string &op, int reference)
    {
        int n = 0;
        for (const auto &c : register_calls(fake))
            n += c.op == op && reference_of(c) == reference;
        return n;
    }
    // Every procedure's worker has ended and its last results are shown.
    void settle()
    {
        for (Procedure p : {Procedure::zero, Procedure::sensor, Procedure::delay})
            ASSERT_TRUE(wait_until([&] { return !page->procedure_busy(p); })) << int(p);
        QCoreApplication::processEvents();
    }

    FakeLink fake;
    std::unique_ptr<Tab7> page;
};

const char *const start_buttons[] = {"startcallibrationnull", "startcallibrationsensor", "startcallibrationdelay"};
const char *const stop_buttons[] = {"stopcallibrationnull", "stopcallibrationsensor", "stopcallibrationdelay"};
const char *const other_buttons[] = {
    "readcallibration", "enterzerooffset", "enteruzwall", "enteruzcover", "enteruzstabl", "enteraddrelay", "k1enter",
    "k2enter",          "k3enter",         "kpenter",     "ksenter",      "readsensor",   "writesensor"};
const char *const fields[] = {"textvariable_zero_offset", "textvariable_uz_wall", "textvariable_k1",
                              "textvariable_start_frequency", "textvariable_stop_frequency"};

// ---- Layout and page values ----

TEST_F(CalibrationPage, BuiltWithInitialTextsAndControlsAtRest)
{
    config::tab_num = 0;  // built while another page is selected: nothing is read
    make_page();
    EXPECT_TRUE(register_calls(fake).empty());
    QTabWidget *nb = page->notebook_calibration;
    ASSERT_EQ(nb->count(), 5);
    const char *titles[] = {"Канал 1", "Канал 2", "Канал 3", "Канал 4", "Весовые коэффициенты"};
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(nb->tabText(i), QString::fromUtf8(titles[i]));
    EXPECT_EQ(page->selected_channel(), 1);
    EXPECT_EQ(field("textvariable_zero_offset"), "0.0");
    EXPECT_EQ(field("textvariable_uz_wall"), "0.0");
    EXPECT_EQ(field("textvariable_uz_cover"), "0.0");
    EXPECT_EQ(label("textvariable_difference_time"), "0.000000");
    EXPECT_EQ(label("textvariable_rate_uzs"), "0.000000");
    EXPECT_EQ(label("textvariable_optimal_frequency"), "0.200 МГц");
    EXPECT_EQ(label("textvariable_scan_frequency"), "0.200 МГц");
    EXPECT_EQ(choice("textvariable_start_frequency"), "0.200 МГц");
    EXPECT_EQ(choice("textvariable_stop_frequency"), "0.200 МГц");
    EXPECT_EQ(field("textvariable_rate_uzs_tabl"), "0.00000");
    EXPECT_EQ(field("textvariable_add_relay"), "0.00000");
    for (const char *k :
         {"textvariable_k1", "textvariable_k2", "textvariable_k3", "textvariable_kp", "textvariable_ks"})
        EXPECT_EQ(field(k), "1.00000") << k;
    // The frequency list.
    auto *start = widget<QComboBox>("textvariable_start_frequency");
    ASSERT_EQ(start->count(), 46);
    EXPECT_EQ(start->itemText(0), "0.200 МГц");
    EXPECT_EQ(start->itemText(18), "0.313 МГц");
    EXPECT_EQ(start->itemText(40), "1.000 МГц");
    EXPECT_EQ(start->itemText(45), "2.000 МГц");
    EXPECT_FALSE(start->isEditable());
    // Rest set.
    for (const char *b : start_buttons)
        EXPECT_TRUE(enabled(b)) << b;
    for (const char *b : stop_buttons)
        EXPECT_FALSE(enabled(b)) << b;
    for (const char *b : other_buttons)
        EXPECT_TRUE(enabled(b)) << b;
    // Captions are the buddies of their fields.
    bool found = false;
    for (QLabel *l : page->findChildren<QLabel *>())
        if (l->text() == "Смещение нуля, мкс")
            found = l->buddy() == widget("textvariable_zero_offset");
    EXPECT_TRUE(found);
    // The weights sub-page.
    page->notebook_calibration->setCurrentIndex(4);
    for (int i = 1; i <= 4; ++i)
        EXPECT_EQ(field(QStringLiteral("textvariable_weight_coef%1").arg(i).toUtf8().constData()), "0");
    EXPECT_TRUE(enabled("readweight"));
    EXPECT_TRUE(enabled("writeweight"));
    save_screenshot(page.get(), "calibration_weights");
}

// ---- Read of all calibration values ----

class ReadAll : public CalibrationPage, public ::testing::WithParamInterface<int> {};

TEST_P(ReadAll, ReadsTheChannelsRegistersInOrderAndShowsThem)
{
    const int c = GetParam();
    fake.set_holding32(offset.of(c) - 400001, bits(0.0125f));
    fake.set_input_float(difference.of(c) - 300001, 0.0134f);
    fake.set_holding32(wall.of(c) - 400001, bits(3.23f));
    fake.set_holding32(cover.of(c) - 400001, bits(2.3f));
    fake.input[optimal.of(c) - 300001] = 40;
    fake.input[scan.of(c) - 300001] = 18;
    fake.holding[scan_start.of(c) - 400001] = 25;
    fake.holding[scan_end.of(c) - 400001] = 45;
    fake.set_input_float(uzs.of(c) - 300001, 1.4823f);
    fake.set_holding32(uzs_tabl.of(c) - 400001, bits(1.4823f));
    fake.set_holding32(add_delay.of(c) - 400001, bits(2.45f));
    fake.set_holding32(k1.of(c) - 400001, bits(0.9985f));
    fake.set_holding32(ks.of(c) - 400001, bits(1.25f));
    make_page();
    select(c);  // the selection reads, with the calibration page selected
    // The start and end frequency are both read before either is shown.
    QString start_when_end_read;
    fake.result_of = [&](const FakeLink::Call &call) {
        if (reference_of(call) == scan_end.of(c))
            start_when_end_read = page->textvariable_start_frequency.get();
        return 0;
    };
    page->textvariable_start_frequency = QStringLiteral("0.200 МГц");
    fake.clear_calls();
    click("readcallibration");
    EXPECT_TRUE(expect_sequence(fake, read_all(c)));
    EXPECT_EQ(start_when_end_read, "0.200 МГц");
    EXPECT_EQ(field("textvariable_zero_offset"), "0.01250");
    EXPECT_EQ(label("textvariable_difference_time"), "0.013400");
    EXPECT_EQ(field("textvariable_uz_wall"), "3.23000");
    EXPECT_EQ(field("textvariable_uz_cover"), "2.30000");
    EXPECT_EQ(label("textvariable_optimal_frequency"), "1.000 МГц");
    EXPECT_EQ(label("textvariable_scan_frequency"), "0.313 МГц");
    EXPECT_EQ(choice("textvariable_start_frequency"), "0.400 МГц");
    EXPECT_EQ(choice("textvariable_stop_frequency"), "2.000 МГц");
    EXPECT_EQ(label("textvariable_rate_uzs"), "1.48230");
    EXPECT_EQ(field("textvariable_rate_uzs_tabl"), "1.48230");
    EXPECT_EQ(field("textvariable_add_relay"), "2.45000");
    EXPECT_EQ(field("textvariable_k1"), "0.99850");
    EXPECT_EQ(field("textvariable_k2"), "0.00000");
    EXPECT_EQ(field("textvariable_ks"), "1.25000");
}

INSTANTIATE_TEST_SUITE_P(Channels, ReadAll, ::testing::Values(1, 2, 3, 4));

TEST_F(CalibrationPage, FailedReadsShowTheMarkerAndKeepFrequencies)
{
    make_page();
    // Frequency indexes outside the list leave their texts.
    fake.input[124] = 46;     // optimal, channel 1
    fake.input[120] = 200;    // scan
    fake.holding[346] = 300;  // start (the whole register is the index)
    fake.holding[350] = 46;   // end
    click("readcallibration");
    EXPECT_EQ(label("textvariable_optimal_frequency"), "0.200 МГц");
    EXPECT_EQ(label("textvariable_scan_frequency"), "0.200 МГц");
    EXPECT_EQ(choice("textvariable_start_frequency"), "0.200 МГц");
    EXPECT_EQ(choice("textvariable_stop_frequency"), "0.200 МГц");

    fake.silent = true;
    fake.input[124] = 40;
    click("readcallibration");
    for (const char *f : {"textvariable_zero_offset", "textvariable_uz_wall", "textvariable_uz_cover",
                          "textvariable_rate_uzs_tabl", "textvariable_add_relay", "textvariable_k1", "textvariable_k2",
                          "textvariable_k3", "textvariable_kp", "textvariable_ks"})
        EXPECT_EQ(field(f), "error") << f;
    EXPECT_EQ(label("textvariable_difference_time"), "error");
    EXPECT_EQ(label("textvariable_rate_uzs"), "error");
    EXPECT_EQ(label("textvariable_optimal_frequency"), "0.200 МГц");
    EXPECT_EQ(choice("textvariable_start_frequency"), "0.200 МГц");
}

TEST_F(CalibrationPage, ScanFrequencyOfChannelTwoComesFrom300122)
{
    fake.input[121] = 18;
    make_page();
    select(2);
    click("readcallibration");
    EXPECT_EQ(count_of(word_input, 300122), 1);
    EXPECT_EQ(count_of(word_input, 300121), 0);
    EXPECT_EQ(label("textvariable_scan_frequency"), "0.313 МГц");
}

// ---- Single-value writes ----

struct EnterCase {
    const char *button;
    const char *entry;
    const Refs *refs;
};
const EnterCase enter_cases[] = {
    {"enterzerooffset", "textvariable_zero_offset", &offset},
    {"enteruzwall", "textvariable_uz_wall", &wall},
    {"enteruzcover", "textvariable_uz_cover", &cover},
    {"enteruzstabl", "textvariable_rate_uzs_tabl", &uzs_tabl},
    {"enteraddrelay", "textvariable_add_relay", &add_delay},
    {"k1enter", "textvariable_k1", &k1},
    {"k2enter", "textvariable_k2", &k2},
    {"k3enter", "textvariable_k3", &k3},
    {"kpenter", "textvariable_kp", &kp},
    {"ksenter", "textvariable_ks", &ks},
};

TEST_F(CalibrationPage, EachEnterWritesItsEntryAsAFloatToTheChannelsRegister)
{
    make_page();
    for (int c : {1, 3}) {
        select(c);
        for (const EnterCase &e : enter_cases) {
            SCOPED_TRACE(std::string(e.button) + " channel " + std::to_string(c));
            type(e.entry, "1.5");
            fake.clear_calls();
            click(e.button);
            EXPECT_TRUE(expect_sequence(fake, {{write_float, e.refs->of(c), std::vector<uint16_t>{16320, 0}}}));
            // Not a number (a decimal comma, letters, nothing): nothing is written.
            for (const char *bad : {"1,5", "abc", ""}) {
                type(e.entry, bad);
                fake.clear_calls();
                click(e.button);
                EXPECT_TRUE(fake.calls().empty()) << bad;
            }
        }
    }
}

// ---- Scan range ----

TEST_F(CalibrationPage, ScanRangeReadAndWrittenAsFrequencyIndexes)
{
    fake.holding[348] = 25;
    fake.holding[352] = 45;
    make_page();
    select(3);
    click("readsensor");
    EXPECT_TRUE(expect_sequence(fake, {{word, 400349}, {word, 400353}}));
    EXPECT_EQ(choice("textvariable_start_frequency"), "0.400 МГц");
    EXPECT_EQ(choice("textvariable_stop_frequency"), "2.000 МГц");

    widget<QComboBox>("textvariable_start_frequency")->setCurrentIndex(18);
    page->textvariable_start_frequency = QStringLiteral("0.313 МГц");
    page->textvariable_stop_frequency = QStringLiteral("1.000 МГц");
    fake.clear_calls();
    click("writesensor");
    // No check that the start lies below the end.
    EXPECT_TRUE(expect_sequence(
        fake, {{write_word, 400349, std::vector<uint16_t>{18}}, {write_word, 400353, std::vector<uint16_t>{40}}}));
}

// ---- Beam weights ----

TEST_F(CalibrationPage, WeightsReadWithSevenDecimalsAndWrittenUpToTheFirstNonNumber)
{
    fake.set_holding32(49888, bits(0.1382f));
    fake.set_holding32(49890, bits(0.3618f));
    fake.set_holding32(49892, bits(0.5f));
    fake.set_holding32(49894, bits(0.25f));
    make_page();
    page->notebook_calibration->setCurrentIndex(4);
    EXPECT_TRUE(fake.calls().empty());  // the weights sub-page reads nothing when selected
    click("readweight");
    EXPECT_TRUE(expect_sequence(fake, {{entry, 449889}, {entry, 449891}, {entry, 449893}, {entry, 449895}}));
    EXPECT_EQ(field("textvariable_weight_coef1"), "0.1382000");
    EXPECT_EQ(field("textvariable_weight_coef2"), "0.3618000");
    EXPECT_EQ(field("textvariable_weight_coef4"), "0.2500000");

    type("textvariable_weight_coef3", "0.5a");
    fake.clear_calls();
    click("writeweight");
    EXPECT_TRUE(expect_sequence(
        fake, {{write_float, 449889, std::vector<uint16_t>{uint16_t(bits(0.1382f) >> 16), uint16_t(bits(0.1382f))}},
               {write_float, 449891}}));
    type("textvariable_weight_coef3", "0.5");
    fake.clear_calls();
    click("writeweight");
    EXPECT_TRUE(expect_sequence(fake, {{write_float, 449889},
                                       {write_float, 449891},
                                       {write_float, 449893, std::vector<uint16_t>{16128, 0}},
                                       {write_float, 449895}}));
}

// ---- Which sub-pages are shown ----

struct VisibilityCase {
    int device, dev, channels;
    std::vector<int> shown;  // sub-pages 1-5 (5: weights)
    bool reads;              // the rule reads the selected channel on the calibration page
};

class Visibility : public CalibrationPage, public ::testing::WithParamInterface<VisibilityCase> {};

TEST_P(Visibility, ShowsTheRowsSubPagesAndReadsOnlyInTheLastThreeRows)
{
    const VisibilityCase &v = GetParam();
    make_page();
    set_device(v.device, v.dev, v.channels);
    // Another notebook page selected: never a read.
    config::tab_num = 5;
    page->change_tab_calibration();
    EXPECT_TRUE(fake.calls().empty());
    for (int i = 1; i <= 5; ++i) {
        const bool shown = std::find(v.shown.begin(), v.shown.end(), i) != v.shown.end();
        EXPECT_EQ(page->notebook_calibration->isTabVisible(i - 1), shown) << "sub-page " << i;
    }
    // The calibration page selected.
    config::tab_num = Tab7::page_index;
    page->change_tab_calibration();
    if (v.reads) {
        EXPECT_TRUE(expect_sequence(fake, read_all(1)));
    } else
        EXPECT_TRUE(fake.calls().empty());
}

INSTANTIATE_TEST_SUITE_P(Rows, Visibility,
                         ::testing::Values(VisibilityCase{1, 3, 4, {1, 5}, false},  // multibeam, not configuration 7
                                           VisibilityCase{1, 0, 1, {1, 5}, false},
                                           VisibilityCase{1, 7, 2, {1, 2, 3, 4, 5}, false},  // two two-beam channels
                                           VisibilityCase{0, 0, 1, {1}, false}, VisibilityCase{0, 0, 2, {1, 2}, true},
                                           VisibilityCase{0, 0, 3, {1, 2, 3}, true},
                                           VisibilityCase{0, 0, 4, {1, 2, 3, 4}, true},
                                           VisibilityCase{0, 0, 0, {1, 2, 3, 4}, true},  // before any connection
                                           VisibilityCase{2, 0, 2, {1, 2, 5}, true},  // configuration type read failed
                                           VisibilityCase{2, 0, 3, {1, 2, 3, 5}, true},
                                           VisibilityCase{2, 0, 6, {1, 2, 3, 4, 5}, true}));

TEST_F(CalibrationPage, HidingTheSelectedSubPageSelectsAShownOneAndReadsIt)
{
    make_page();
    select(4);
    set_device(0, 0, 2);
    page->change_tab_calibration();
    const int current = page->notebook_calibration->currentIndex();
    ASSERT_TRUE(current == 0 || current == 1);
    EXPECT_TRUE(page->notebook_calibration->isTabVisible(current));
    EXPECT_EQ(page->selected_channel(), current + 1);
    // Read at the new selection, and again by the rule.
    std::vector<ExpectedCall> twice = read_all(current + 1);
    const auto again = read_all(current + 1);
    twice.insert(twice.end(), again.begin(), again.end());
    EXPECT_TRUE(expect_sequence(fake, twice));
}

// In the window: selecting the calibration page reads the selected channel
// in the rule's last three rows only.
TEST(CalibrationInMainWindow, SelectingThePageReadsPerTheVisibilityRule)
{
    struct Case {
        int device, dev, channels;
        bool reads;
    };
    for (const Case &c : {Case{0, 0, 0, true}, Case{0, 0, 2, true}, Case{1, 3, 4, false}, Case{0, 0, 1, false}}) {
        SCOPED_TRACE(c.device * 100 + c.dev * 10 + c.channels);
        FakeLink fake;
        set_device_link(&fake);
        set_device(c.device, c.dev, c.channels);
        config::tab_num = 0;  // as at start
        MainWindow window;
        QCoreApplication::processEvents();  // the initial selections
        // At start only the channel parameters page reads (its first channel,
        // as the window's first selection of it counts); its tests cover that.
        fake.clear_calls();
        window.notebook->setCurrentIndex(Tab7::page_index);
        QCoreApplication::processEvents();
        if (c.reads) {
            EXPECT_TRUE(expect_sequence(fake, read_all(1)));
        } else
            EXPECT_TRUE(register_calls(fake).empty());
        // Another sub-page selected on the calibration page reads it.
        fake.clear_calls();
        window.calibration_tab->notebook_calibration->setCurrentIndex(c.device == 1 ? 4 : 0);
        if (c.device == 1) {
            EXPECT_TRUE(register_calls(fake).empty());
        }
        set_device_link(nullptr);
    }
}

// ---- Procedures against the fake link ----

TEST_F(CalibrationPage, ZeroCalibrationOnChannelTwo)
{
    fake.set_input_float(49474, 0.0134f);
    fake.set_holding32(49818, bits(-0.008f));
    make_page();
    select(2);
    click("startcallibrationnull");
    // Running set: only its "Стоп"; entries and choice lists stay editable.
    EXPECT_TRUE(enabled("stopcallibrationnull"));
    for (const char *b : start_buttons)
        EXPECT_FALSE(enabled(b)) << b;
    for (const char *b : {"stopcallibrationsensor", "stopcallibrationdelay"})
        EXPECT_FALSE(enabled(b)) << b;
    for (const char *b : other_buttons)
        EXPECT_FALSE(enabled(b)) << b;
    for (const char *f : fields)
        EXPECT_TRUE(enabled(f)) << f;
    ASSERT_TRUE(wait_until([&] { return count_of(entry_input, 349475) >= 4; }));
    EXPECT_EQ(config::read_callibration, 1);
    EXPECT_FALSE(config::flag_stop_callibration);
    EXPECT_EQ(page->callibration_channel, 2);
    ASSERT_TRUE(wait_until([&] { return label("textvariable_difference_time") == "0.013400"; }));
    EXPECT_EQ(field("textvariable_zero_offset"), "-0.00800");

    fake.set_holding32(49818, bits(0.0134f));  // what the meter stores when stopped
    click("stopcallibrationnull");
    EXPECT_TRUE(config::flag_stop_callibration);
    for (const char *b : start_buttons)
        EXPECT_TRUE(enabled(b)) << b;
    EXPECT_FALSE(enabled("stopcallibrationnull"));
    settle();
    EXPECT_EQ(config::read_callibration, 0);
    EXPECT_EQ(field("textvariable_zero_offset"), "0.01340");

    // write 1, first reads, a read of the difference each pass, write 0, the result.
    const auto calls = register_calls(fake);
    ASSERT_GE(calls.size(), 7u);
    EXPECT_EQ(calls[0].op, write_word);
    EXPECT_EQ(reference_of(calls[0]), 400266);
    EXPECT_EQ(calls[0].words, std::vector<uint16_t>{1});
    EXPECT_EQ(reference_of(calls[1]), 349475);
    EXPECT_EQ(reference_of(calls[2]), 449819);
    const std::size_t n = calls.size();
    for (std::size_t i = 3; i + 2 < n; ++i)
        EXPECT_EQ(reference_of(calls[i]), 349475) << i;
    EXPECT_EQ(calls[n - 2].op, write_word);
    EXPECT_EQ(reference_of(calls[n - 2]), 400266);
    EXPECT_EQ(calls[n - 2].words, std::vector<uint16_t>{0});
    EXPECT_EQ(calls[n - 1].op, entry);
    EXPECT_EQ(reference_of(calls[n - 1]), 449819);
}

TEST_F(CalibrationPage, SensorCalibrationOnChannelThreeShowsScanAndOptimalFrequency)
{
    fake.input[122] = 18;
    fake.input[126] = 40;
    make_page();
    select(3);
    click("startcallibrationsensor");
    EXPECT_TRUE(enabled("stopcallibrationsensor"));
    EXPECT_FALSE(enabled("stopcallibrationnull"));
    EXPECT_FALSE(enabled("readsensor"));
    ASSERT_TRUE(wait_until([&] { return label("textvariable_scan_frequency") == "0.313 МГц"; }));
    ASSERT_TRUE(wait_until([&] { return label("textvariable_optimal_frequency") == "1.000 МГц"; }));
    ASSERT_TRUE(wait_until([&] { return count_of(word_input, 300127) >= 3; }));
    // Out of range: the texts stay. (Written under the fake's lock while the
    // worker reads: index 46 into 300123, channel 4's 300124 along with it.)
    fake.set_input32(122, 46u << 16);
    const std::size_t seen = register_calls(fake).size();
    ASSERT_TRUE(wait_until([&] { return register_calls(fake).size() >= seen + 4; }));
    EXPECT_EQ(label("textvariable_scan_frequency"), "0.313 МГц");
    EXPECT_EQ(config::read_sensor, 1);
    click("stopcallibrationsensor");
    settle();
    EXPECT_EQ(config::read_sensor, 0);

    const auto calls = register_calls(fake);
    ASSERT_GE(calls.size(), 4u);
    EXPECT_EQ(reference_of(calls[0]), 400178);
    EXPECT_EQ(calls[0].words, std::vector<uint16_t>{1});
    const std::size_t n = calls.size();
    // Scan, then optimal, at every pass; the stop reads nothing.
    for (std::size_t i = 1; i + 1 < n; ++i)
        EXPECT_EQ(reference_of(calls[i]), i % 2 == 1 ? 300123 : 300127) << i;
    EXPECT_EQ(reference_of(calls[n - 1]), 400178);
    EXPECT_EQ(calls[n - 1].words, std::vector<uint16_t>{0});
}

TEST_F(CalibrationPage, DelayStartedWhileSensorRunsStopsTheSensorFirst)
{
    make_page();
    click("startcallibrationsensor");
    ASSERT_TRUE(wait_until([&] { return config::read_sensor == 1; }));
    page->startcallibrationdelay(1);
    EXPECT_TRUE(config::flag_stop_sensor);
    EXPECT_TRUE(enabled("stopcallibrationdelay"));
    EXPECT_FALSE(enabled("stopcallibrationsensor"));
    ASSERT_TRUE(wait_until([&] { return config::read_delay == 1; }));
    EXPECT_EQ(config::read_sensor, 0);
    click("stopcallibrationdelay");
    settle();
    EXPECT_EQ(config::read_delay, 0);

    // The sensor's 0 reaches the meter before the delay's 1, and nothing else
    // of the sensor procedure follows it.
    const auto calls = register_calls(fake);
    auto index_of = [&](int ref, uint16_t v) {
        for (std::size_t i = 0; i < calls.size(); ++i)
            if (calls[i].op == write_word && reference_of(calls[i]) == ref && calls[i].words[0] == v)
                return int(i);
        return -1;
    };
    const int sensor_off = index_of(400114, 0), delay_on = index_of(400269, 1), delay_off = index_of(400269, 0);
    ASSERT_GE(sensor_off, 0);
    ASSERT_GE(delay_on, 0);
    EXPECT_LT(sensor_off, delay_on);
    EXPECT_LT(delay_on, delay_off);
    for (int i = sensor_off + 1; i < int(calls.size()); ++i)
        EXPECT_NE(reference_of(calls[i]), 300121) << i;
    // The delay procedure: first reads, speed of sound each pass, results.
    EXPECT_EQ(reference_of(calls[delay_on + 1]), 349545);
    EXPECT_EQ(reference_of(calls[delay_on + 2]), 449745);
    EXPECT_EQ(reference_of(calls[delay_on + 3]), 449809);
    const int n = int(calls.size());
    EXPECT_EQ(delay_off, n - 3);
    EXPECT_EQ(reference_of(calls[n - 2]), 449745);
    EXPECT_EQ(reference_of(calls[n - 1]), 449809);
    // The zero procedure was never told anything.
    EXPECT_EQ(count_of(write_word, 400265), 0);
}

TEST_F(CalibrationPage, AtMostOneWorkerPerProcedure)
{
    make_page();
    page->startcallibrationnull(1);
    page->startcallibrationnull(1);  // ignored: it runs
    ASSERT_TRUE(wait_until([&] { return config::read_callibration == 1; }));
    // Stopped and started again at once: the new run waits for the old one.
    click("stopcallibrationnull");
    click("startcallibrationnull");
    ASSERT_TRUE(wait_until([&] { return count_of(write_word, 400265) >= 3; }));
    click("stopcallibrationnull");
    settle();
    std::vector<uint16_t> commands;
    for (const auto &c : register_calls(fake))
        if (c.op == write_word)
            commands.push_back(c.words[0]);
    EXPECT_EQ(commands, (std::vector<uint16_t>{1, 0, 1, 0}));
}

// Leaving the channel or the page ends the procedure on the meter too: the
// command register gets its 0 and the results are read, so the meter is not
// left calibrating while the page shows every procedure at rest.
TEST_F(CalibrationPage, LeavingTheChannelEndsTheProcedureOnTheMeter)
{
    fake.set_holding32(49816, bits(0.0125f));  // channel 1 zero offset
    fake.set_holding32(49818, bits(-0.008f));  // channel 2
    make_page();
    select(2);
    click("startcallibrationnull");
    ASSERT_TRUE(wait_until([&] { return config::read_callibration == 1; }));
    fake.set_holding32(49818, bits(-0.0087f));
    page->notebook_calibration->setCurrentIndex(0);
    // The controls are at rest at once.
    for (const char *b : start_buttons)
        EXPECT_TRUE(enabled(b)) << b;
    for (const char *b : stop_buttons)
        EXPECT_FALSE(enabled(b)) << b;
    EXPECT_TRUE(config::flag_stop_callibration);
    settle();
    EXPECT_EQ(config::read_callibration, 0);
    EXPECT_EQ(fake.holding[400266 - 400001], 0);
    EXPECT_EQ(count_of(entry, 449819), 2);  // read at the start, and the result
    // Channel 1's sub-page shows channel 1's zero offset, not channel 2's result.
    EXPECT_EQ(field("textvariable_zero_offset"), "0.01250");
}

TEST_F(CalibrationPage, LeavingThePageEndsTheProcedureAndShowsItsResults)
{
    make_page();
    select(1);
    click("startcallibrationdelay");
    ASSERT_TRUE(wait_until([&] { return config::read_delay == 1; }));
    fake.set_holding32(49808, bits(2.4f));
    config::tab_num = 5;
    page->change_tab_calibration();
    EXPECT_FALSE(enabled("stopcallibrationdelay"));
    EXPECT_TRUE(enabled("startcallibrationdelay"));
    settle();
    EXPECT_EQ(config::read_delay, 0);
    EXPECT_EQ(fake.holding[400269 - 400001], 0);
    EXPECT_EQ(field("textvariable_add_relay"), "2.40000");
}

TEST_F(CalibrationPage, WithTheLinkClosedReadsShowTheMarkerAndStopStillWorks)
{
    fake.strict = true;  // no build_server: every call fails
    make_page();
    page->textvariable_difference_time = QStringLiteral("0.000000");
    page->textvariable_zero_offset = QStringLiteral("0.0");
    click("startcallibrationnull");
    ASSERT_TRUE(wait_until([&] { return config::read_callibration == 1; }));
    ASSERT_TRUE(wait_until([&] { return label("textvariable_difference_time") == "error"; }));
    EXPECT_EQ(field("textvariable_zero_offset"), "error");
    click("stopcallibrationnull");
    settle();
    EXPECT_TRUE(enabled("startcallibrationnull"));
    EXPECT_EQ(config::read_callibration, 0);
    EXPECT_EQ(count_of(write_word, 400265), 2);  // 1 and 0 were tried
}

TEST_F(CalibrationPage, WeightsSubPageUntouchedByARunningProcedure)
{
    make_page();
    click("startcallibrationsensor");
    ASSERT_TRUE(wait_until([&] { return config::read_sensor == 1; }));
    page->notebook_calibration->setCurrentIndex(4);  // leaves the channel: the sensor stops
    EXPECT_TRUE(enabled("readweight"));
    EXPECT_TRUE(enabled("writeweight"));
    settle();
    EXPECT_EQ(config::read_sensor, 0);
}

// ---- Against ketran-sim ----

// The last value the simulator answered for a read of two holding registers
// at `address`, from its request log.
std::optional<float> last_holding_float(const SimProcess &sim, int address)
{
    std::optional<float> value;
    const std::regex line(R"(\{"fc":3,"addr":(\d+),"count":2,"values":\[(\d+),(\d+)\])");
    for (const std::string &l : sim.log_lines()) {
        std::smatch m;
        if (std::regex_search(l, m, line) && std::stoi(m[1]) == address) {
            const uint32_t b = (uint32_t(std::stoul(m[2])) << 16) | uint32_t(std::stoul(m[3]));
            float f;
            std::memcpy(&f, &b, 4);
            value = f;
        }
    }
    return value;
}

TEST(CalibrationSim, ZeroCalibrationShowsTheSimulatorsZeroOffset)
{
    SimSession session({"--time-scale", "50"});
    config::tab_num = Tab7::page_index;
    set_device(0, 0, 4);
    Tab7 page(nullptr);
    QCoreApplication::processEvents();
    const QString before = page.textvariable_zero_offset.get();
    page.startcallibrationnull(1);
    int changes = 0;
    QString last;
    ASSERT_TRUE(wait_until(
        [&] {
            const QString now = page.textvariable_difference_time.get();
            if (now != last) {
                last = now;
                ++changes;
            }
            return changes >= 4;
        },
        10000));
    page.stopcallibrationnull(1);
    ASSERT_TRUE(wait_until([&] { return !page.procedure_busy(Procedure::zero); }));
    QCoreApplication::processEvents();
    const auto stored = last_holding_float(session.sim(), 49816);
    ASSERT_TRUE(stored.has_value());
    char text[32];
    std::snprintf(text, sizeof text, "%.5f", double(*stored));
    EXPECT_EQ(page.textvariable_zero_offset.get(), QString::fromLatin1(text));
    EXPECT_NE(page.textvariable_zero_offset.get(), before);
    EXPECT_EQ(config::read_callibration, 0);
}

TEST(CalibrationSim, SensorScanMovesAndSettlesOnTheOptimalFrequency)
{
    SimSession session({"--time-scale", "10"});
    config::tab_num = Tab7::page_index;
    set_device(0, 0, 4);
    Tab7 page(nullptr);
    page.resize(1200, 640);
    QCoreApplication::processEvents();
    std::set<QString> scanned;
    page.textvariable_scan_frequency.subscribe([&](const QString &t) { scanned.insert(t); });
    page.startcallibrationsensor(1);
    // The simulated sensors of channel 1 answer best at index 40.
    ASSERT_TRUE(wait_until([&] { return scanned.size() >= 3; }, 10000));
    save_screenshot(&page, "calibration_sensor_scan");
    ASSERT_TRUE(wait_until(
        [&] {
            return page.textvariable_optimal_frequency.get() == "1.000 МГц" &&
                   page.textvariable_scan_frequency.get() == "1.000 МГц";
        },
        15000));
    page.stopcallibrationsensor(1);
    ASSERT_TRUE(wait_until([&] { return !page.procedure_busy(Procedure::sensor); }));
    EXPECT_GE(scanned.size(), 5u);
}

// In the window against the simulated meter: the page reads the selected
// channel when it is selected, and leaving the page while a zero calibration
// runs ends it on the meter.
TEST(CalibrationSim, InTheWindowLeavingThePageEndsTheProcedureOnTheMeter)
{
    SimSession session({"--time-scale", "20"});
    set_device(0, 0, 4);
    config::tab_num = 0;
    MainWindow window;
    QCoreApplication::processEvents();
    window.notebook->setCurrentIndex(Tab7::page_index);
    Tab7 *page = window.calibration_tab;
    page->notebook_calibration->setCurrentIndex(1);
    // The simulated meter's channel 2: pipe wall 3.23 km/s, coating 2.30 km/s.
    EXPECT_EQ(page->textvariable_uz_wall.get(), "3.23000");
    EXPECT_EQ(page->textvariable_uz_cover.get(), "2.30000");
    find_named<QPushButton>(page, "startcallibrationnull")->click();
    ASSERT_TRUE(wait_until([] { return config::read_callibration == 1; }));
    ASSERT_TRUE(wait_until([&] { return page->textvariable_difference_time.get() != "0.000000"; }));
    save_screenshot(&window, "calibration_window_zero");
    window.notebook->setCurrentIndex(5);
    ASSERT_TRUE(wait_until([&] { return !page->procedure_busy(Procedure::zero); }));
    EXPECT_EQ(config::read_callibration, 0);
    // The last command the meter got for channel 2's zero calibration is 0.
    std::string last;
    for (const std::string &l : session.sim().log_lines())
        if (l.find("\"fc\":6,\"addr\":265,") != std::string::npos)
            last = l;
    EXPECT_NE(last.find("\"values\":[0]"), std::string::npos) << last;
}

}  // namespace

}  // namespace calibration_test
