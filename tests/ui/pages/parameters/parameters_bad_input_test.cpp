// Page "Параметры": every plain entry of the main, additional and processing
// groups given texts that are no number the meter can take. Each write
// sequence ends at the bad entry: the registers of the earlier steps are
// written, none of the later ones, and the page says nothing.
#include "bad_texts.h"
#include "config.h"
#include "device_link.h"
#include "expect_sequence.h"
#include "fake_link.h"
#include "pages/parameters/parameters.h"
#include "registers.h"
#include "ui_helpers.h"

#include <QLineEdit>
#include <QPushButton>
#include <QTabWidget>

#include <gtest/gtest.h>

#include <memory>

namespace parameters_bad_input_test {

namespace {

const std::string WD = "write_discrete_output_type";
const std::string WD32 = "write_discrete_output_type32";
const std::string WE = "write_reg_entry";

using Calls = std::vector<ExpectedCall>;

// The write sequences as the meter's register map orders them.
// Main group, layout 0 ("Накладные", "Z-схема") on channel 3.
const Calls main_ch3_layout0 = {{WD, 400161}, {WD, 400162}, {WE, 449457}, {WE, 449463}, {WE, 449465},
                                {WD, 400163}, {WE, 449459}, {WD, 400164}, {WE, 449461}, {WE, 449467},
                                {WE, 449477}, {WE, 449479}, {WE, 449483}};
// Main group, layout 3 ("Врезные", "U-колено") on channel 2.
const Calls main_ch2_layout3 = {{WD, 400129}, {WD, 400130}, {WE, 449373},
                                {WE, 449377}, {WE, 449375}, {WE, 449381}};
const Calls additional_ch3 = {{WD, 400186}, {WD, 400315}, {WD, 400311},   {WD, 400319}, {WD, 400307},
                              {WD, 400188}, {WD, 400187}, {WD32, 432997}, {WE, 432993}, {WE, 432995}};
const Calls processing_ch2 = {{WD, 400133}, {WD, 416435}, {WD, 400246}, {WE, 449427}, {WD, 416486}, {WE, 449835},
                              {WE, 449843}, {WE, 449429}, {WE, 449851}, {WE, 449859}, {WD, 400138}};

// Type and scheme codes of layouts 0 and 3 as the meter holds them.
struct Layout {
    uint16_t type, scheme;
};
const Layout layout0{0, 2}, layout3{1, 5};

enum class Kind { float32, int8, int16, int32 };

struct Entry {
    const char *field;
    int channel;
    Layout layout;
    const char *button;
    const Calls *order;
    std::size_t step;  // position of the entry's write in the order
    Kind kind;
};
const Entry entries[] = {
    {"textvariable_l", 3, layout0, "mainsettingswrite", &main_ch3_layout0, 2, Kind::float32},
    {"textvariable_d_out_label", 3, layout0, "mainsettingswrite", &main_ch3_layout0, 3, Kind::float32},
    {"textvariable_d_pea", 3, layout0, "mainsettingswrite", &main_ch3_layout0, 4, Kind::float32},
    {"textvariable_thicknessmaterial", 3, layout0, "mainsettingswrite", &main_ch3_layout0, 6, Kind::float32},
    {"textvariable_thickness_cover", 3, layout0, "mainsettingswrite", &main_ch3_layout0, 8, Kind::float32},
    {"textvariable_ax_base", 3, layout0, "mainsettingswrite", &main_ch3_layout0, 9, Kind::float32},
    {"textvariable_viscosity", 3, layout0, "mainsettingswrite", &main_ch3_layout0, 10, Kind::float32},
    {"textvariable_Roughness", 3, layout0, "mainsettingswrite", &main_ch3_layout0, 11, Kind::float32},
    {"textvariable_phase_velocity", 3, layout0, "mainsettingswrite", &main_ch3_layout0, 12, Kind::float32},
    {"textvariable_d_in", 2, layout3, "mainsettingswrite", &main_ch2_layout3, 2, Kind::float32},
    {"textvariable_axial_base", 2, layout3, "mainsettingswrite", &main_ch2_layout3, 3, Kind::float32},
    {"textvariable_base_device", 2, layout3, "mainsettingswrite", &main_ch2_layout3, 4, Kind::float32},
    {"textvariable_k_device", 3, layout0, "additionalsettingswrite", &additional_ch3, 2, Kind::int8},
    {"textvariable_probe_lenght", 3, layout0, "additionalsettingswrite", &additional_ch3, 4, Kind::int8},
    {"textvariable_power_limit", 3, layout0, "additionalsettingswrite", &additional_ch3, 7, Kind::int32},
    {"textvariable_start_search", 3, layout0, "additionalsettingswrite", &additional_ch3, 8, Kind::float32},
    {"textvariable_end_search", 3, layout0, "additionalsettingswrite", &additional_ch3, 9, Kind::float32},
    {"textvariable_median", 2, layout0, "procresultwrite", &processing_ch2, 0, Kind::int8},
    {"textvariable_average", 2, layout0, "procresultwrite", &processing_ch2, 1, Kind::int16},
    {"textvariable_k_average_time", 2, layout0, "procresultwrite", &processing_ch2, 3, Kind::float32},
    {"textvariable_inertia_time", 2, layout0, "procresultwrite", &processing_ch2, 4, Kind::int16},
    {"textvariable_acceleration", 2, layout0, "procresultwrite", &processing_ch2, 5, Kind::float32},
    {"textvariable_cutoff", 2, layout0, "procresultwrite", &processing_ch2, 6, Kind::float32},
    {"textvariable_max_rate", 2, layout0, "procresultwrite", &processing_ch2, 7, Kind::float32},
    {"textvariable_low_stage", 2, layout0, "procresultwrite", &processing_ch2, 8, Kind::float32},
    {"textvariable_top_stage", 2, layout0, "procresultwrite", &processing_ch2, 9, Kind::float32},
};

// The words of 12 and of zero for each kind of write.
std::vector<uint16_t> words_of_12(Kind k)
{
    switch (k) {
    case Kind::float32:
        return float_words_12;
    case Kind::int32:
        return {0, 12};
    default:
        return {12};
    }
}
std::vector<uint16_t> words_of_0(Kind k)
{
    return k == Kind::float32 || k == Kind::int32 ? std::vector<uint16_t>{0, 0} : std::vector<uint16_t>{0};
}

class ParametersBadInput : public ::testing::Test {
protected:
    void SetUp() override
    {
        return_code = 0;
        config::number_of_retries = 1;
        set_device_link(&fake);
        notebook = std::make_unique<QWidget>();
        page = new Tab8(notebook.get());
        QCoreApplication::processEvents();
    }
    void TearDown() override
    {
        notebook.reset();
        set_device_link(nullptr);
        return_code = -1;
    }
    // The meter reports `layout` on `channel` (every other register 0) and
    // the channel is read: the panel shows that layout with valid numbers.
    void show(int channel, Layout layout)
    {
        fake.holding.clear();
        const int type_ref = 400097 + 32 * (channel - 1);
        fake.holding[type_ref - 400001] = layout.type;
        fake.holding[type_ref + 1 - 400001] = layout.scheme;
        if (page->notebook_parameters->currentIndex() == channel - 1)
            find_named<QPushButton>(page, "procresultread")->click();
        else
            page->notebook_parameters->setCurrentIndex(channel - 1);
        QCoreApplication::processEvents();
    }
    // Shows the entry's channel and layout, types `text` into the entry and
    // presses the group's button; the calls of that button alone are kept.
    void write(const Entry &e, const QString &text)
    {
        show(e.channel, e.layout);
        auto *edit = find_named<QLineEdit>(page, QString::fromLatin1(e.field));
        edit->selectAll();
        edit->del();
        edit->insert(text);
        fake.clear_calls();
        find_named<QPushButton>(page, QString::fromLatin1(e.button))->click();
        QCoreApplication::processEvents();
    }

    FakeLink fake;
    std::unique_ptr<QWidget> notebook;
    Tab8 *page = nullptr;
};

TEST_F(ParametersBadInput, SequenceEndsAtTheBadEntry)
{
    for (const Entry &e : entries) {
        for (const BadText &t : texts_never_written()) {
            SCOPED_TRACE(std::string(e.field) + ": " + t.name);
            MessageBoxWatcher boxes;
            write(e, t.text);
            EXPECT_TRUE(expect_sequence(fake, Calls(e.order->begin(), e.order->begin() + long(e.step))));
            EXPECT_TRUE(boxes.boxes.empty());
        }
    }
    // The panel as the engineer sees it with ten thousand characters in an entry.
    notebook->resize(1200, 670);
    page->resize(notebook->size());
    find_named<QLineEdit>(page, "textvariable_top_stage")->setText(QString(10000, QLatin1Char('x')));
    save_screenshot(notebook.get(), "parameters_long_text");
}

// " 12 " and "-0" are numbers: the whole sequence goes out, the entry's
// register with 12 or 0 in its own width (a float zero as +0).
TEST_F(ParametersBadInput, NumberTextsAreWrittenWithTheRest)
{
    for (const Entry &e : entries) {
        const std::pair<BadText, std::vector<uint16_t>> typed[] = {{blank_twelve, words_of_12(e.kind)},
                                                                   {minus_zero, words_of_0(e.kind)}};
        for (const auto &[text, words] : typed) {
            SCOPED_TRACE(std::string(e.field) + ": " + text.name);
            write(e, text.text);
            Calls expected = *e.order;
            expected[e.step].words = words;
            EXPECT_TRUE(expect_sequence(fake, expected));
        }
    }
}

// The meter keeps one byte of the eight-bit entries: 255 goes out with the
// rest of the sequence; 256 and 300 (which would arrive as 0 and 44) and -1
// (255) are refused there like a text that is no number, nothing said.
TEST_F(ParametersBadInput, EightBitEntriesTakeZeroTo255Only)
{
    int checked = 0;
    for (const Entry &e : entries) {
        if (e.kind != Kind::int8)
            continue;
        ++checked;
        {
            SCOPED_TRACE(std::string(e.field) + ": 255");
            write(e, QStringLiteral("255"));
            Calls expected = *e.order;
            expected[e.step].words = {255};
            EXPECT_TRUE(expect_sequence(fake, expected));
        }
        for (const char *text : {"256", "300", "-1", "65535"}) {
            SCOPED_TRACE(std::string(e.field) + ": " + text);
            MessageBoxWatcher boxes;
            write(e, QString::fromLatin1(text));
            EXPECT_TRUE(expect_sequence(fake, Calls(e.order->begin(), e.order->begin() + long(e.step))));
            EXPECT_TRUE(boxes.boxes.empty());
        }
    }
    EXPECT_EQ(checked, 3);  // "Коэф. усиления уст.", "Длина зонда, пер.", "Медиана"
}

}  // namespace

}  // namespace parameters_bad_input_test
