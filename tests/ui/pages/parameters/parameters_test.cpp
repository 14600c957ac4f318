// Page "Параметры": channel tabs, the four layouts of the channel panel, the
// channel read and the write sequences, against the recording fake link and
// against ketran-sim.
#include "config.h"
#include "device_link.h"
#include "expect_sequence.h"
#include "fake_link.h"
#include "main_window.h"
#include "pages/parameters/parameters.h"
#include "registers.h"
#include "sim_fixture.h"
#include "sim_link.h"
#include "shared/gui_wait.h"
#include "ui_helpers.h"

#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <memory>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace parameters_test {

namespace {

// Library operations as the register layer calls them.
const std::string RD = "read_discrete_output_type";      // one holding register
const std::string RD32 = "read_discrete_output_type32";  // two holding, integer
const std::string RE = "read_reg_entry";                 // two holding, float
const std::string RI = "read_discrete_input";            // one input register
const std::string RI32 = "read_discrete_input32";        // two input, integer
const std::string WD = "write_discrete_output_type";
const std::string WD32 = "write_discrete_output_type32";
const std::string WE = "write_reg_entry";

using Calls = std::vector<ExpectedCall>;

// std::vector has no operator+ of its own, so this one lets a test spell an expected sequence as a
// sum of the tables below. The left operand is taken by value and extended, so the shared constant
// tables are never changed by a sum.
Calls operator+(Calls a, const Calls &b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Takes the leading part of a sequence, for writes that stop early: first(main_write_ch3_layout0,
// 2) holds just the type and the scheme write. n must not exceed the size of c, as nothing here
// checks it; n of 0 gives an empty sequence, which stands for no call at all.
Calls first(const Calls &c, std::size_t n)
{
    return Calls(c.begin(), c.begin() + long(n));
}

// Channel 2 read: type and scheme, the main group of each layout, then the
// additional and processing groups.
const Calls ch2_type_scheme = {{RD, 400129}, {RD, 400130}};
// The index is the layout number that shown_panel() returns. The four lists hold 11, 9, 5 and 4
// reads; with the 2 reads of type and scheme and the 24 of the tail they make the 37, 35, 31 and
// 30 quantities the read test counts. A register added to a list therefore changes that test's
// number too.
const Calls ch2_main_read[4] = {
    {{RE, 449361},
     {RE, 449367},
     {RE, 449369},
     {RD, 400131},
     {RE, 449363},
     {RD, 400132},
     {RE, 449365},
     {RE, 449371},
     {RE, 449381},
     {RE, 449383},
     {RE, 449387}},
    {{RE, 449361},
     {RE, 449367},
     {RE, 449369},
     {RE, 449363},
     {RE, 449375},
     {RE, 449371},
     {RE, 449381},
     {RE, 449383},
     {RE, 449387}},
    {{RE, 449361}, {RE, 449367}, {RE, 449363}, {RE, 449375}, {RE, 449371}},
    {{RE, 449373}, {RE, 449375}, {RE, 449377}, {RE, 449381}},
};
// The tail is the same for all four layouts. Of its 24 reads, 21 are the registers that the
// additional group (10) and the processing group (11) write; the other three, 300065, 333141 and
// 316502, are input registers and so appear in no write table. The lower filter 400155 is read
// before the upper 400156, the reverse of the write order.
const Calls ch2_tail_read = {{RD, 400154}, {RD, 400314}, {RD, 400310},   {RI, 300065}, {RD, 400318}, {RD, 400306},
                             {RE, 432977}, {RE, 432979}, {RD32, 432981}, {RD, 400155}, {RD, 400156}, {RI32, 333141},
                             {RI, 316502}, {RD, 400133}, {RD, 416435},   {RD, 400246}, {RE, 449427}, {RD, 416486},
                             {RE, 449835}, {RE, 449843}, {RE, 449429},   {RE, 449851}, {RE, 449859}, {RD, 400138}};

// Main writes: layout 0 on channel 3, 1 on channel 1, 2 on channel 4, 3 on channel 2.
const Calls main_write_ch3_layout0 = {
    {WD, 400161, {{0}}}, {WD, 400162, {{2}}}, {WE, 449457}, {WE, 449463}, {WE, 449465}, {WD, 400163}, {WE, 449459},
    {WD, 400164},        {WE, 449461},        {WE, 449467}, {WE, 449477}, {WE, 449479}, {WE, 449483}};
// The write order differs from the read order, so one table cannot serve both. In channel 1's
// addresses a read of layout 1 takes 449279 before 449275, while the write sends 449275 first. The
// write also leaves out the phase velocity at 449291, which a read of this layout still asks for
// although the panel has no row for it.
const Calls main_write_ch1_layout1 = {{WD, 400097, {{1}}}, {WD, 400098, {{3}}}, {WE, 449265}, {WE, 449271},
                                      {WE, 449273},        {WE, 449267},        {WE, 449275}, {WE, 449279},
                                      {WE, 449285},        {WE, 449287}};
// Words are given for the type and the scheme, here 1 and 4; the other entries name just the
// operation and the register. The same table can thus serve tests that put different numbers in
// the fields. The order of the last two is again the reverse of the read, which takes 449567
// before 449563.
const Calls main_write_ch4_layout2 = {{WD, 400193, {{1}}}, {WD, 400194, {{4}}}, {WE, 449553}, {WE, 449559},
                                      {WE, 449555},        {WE, 449563},        {WE, 449567}};
// Channel addresses do not share one stride: type and scheme registers move by 32 per channel
// (400097, 400129, 400161, 400193), while the float registers of the main group move by 96, as
// 449265 on channel 1 becomes 449361 on channel 2. Moving a table to another channel means
// applying both.
const Calls main_write_ch2_layout3 = {{WD, 400129, {{1}}}, {WD, 400130, {{5}}}, {WE, 449373},
                                      {WE, 449377},        {WE, 449375},        {WE, 449381}};

// The position of an entry is also the number of writes that go out before it.
// RejectedTextEndsItsSequenceSilently relies on this: the set gain is at position 2, the power
// limit at 7 and the end of search at 9. Inserting or moving an entry here shifts those counts.
const Calls additional_write_ch3 = {{WD, 400186}, {WD, 400315}, {WD, 400311},   {WD, 400319}, {WD, 400307},
                                    {WD, 400188}, {WD, 400187}, {WD32, 432997}, {WE, 432993}, {WE, 432995}};
// Positions matter here as well: the processing test fills in words by index, with the median at
// 0, the average at 1, the filter type at 2, the inertia time at 4 and the stream sign at 10.
const Calls procresult_write_ch2 = {{WD, 400133}, {WD, 416435}, {WD, 400246}, {WE, 449427}, {WD, 416486}, {WE, 449835},
                                    {WE, 449843}, {WE, 449429}, {WE, 449851}, {WE, 449859}, {WD, 400138}};

// Type and scheme codes of the layouts as the device holds them.
struct Device {
    uint16_t type, scheme;
};
// Indexed by layout number. The scheme is the position in the choice list of schemes, so 2 is
// "V-схема" and 5 is "U-колено". These are sample pairs, not the sole ones that lead to a layout:
// type 0 with scheme 1, "Z-схема", also shows layout 0.
const Device device_layout[4] = {{0, 2}, {1, 3}, {1, 4}, {1, 5}};

// Captions of "Основные параметры" per layout, in display order.
const QStringList main_captions[4] = {
    {"L окружности, мм", "D наружный, мм", "D в пл. ПЭА, мм", "Материал стенки", "Толщина стенки, мм",
     "Материал покрытия", "Толщина покрытия, мм", "Осевая база, мм", "Шероховатость, мм", "Вязкость, сСт",
     "Фазовая скорость"},
    {"L окружности, мм", "D наружный, мм", "D в пл. ПЭА, мм", "Толщина стенки, мм", "База прибора, мм",
     "Осевая база, мм", "Шероховатость, мм", "Вязкость, сСт"},
    {"L окружности, мм", "D наружный, мм", "Толщина стенки, мм", "База прибора, мм", "Осевая база, мм"},
    {"D внутренний, мм", "База прибора, мм", "Аксиальная база, мм", "Вязкость, сСт"},
};

// Turns a six-digit holding reference into the zero-based address the fake keys its registers by:
// 400001 becomes 0 and 449373 becomes 49372. It suits holding references alone; input references
// such as 300065 are reduced by 300001 where they are used.
int holding_address(int reference)
{
    return reference - 400001;
}

// Captions of a group's rows, top to bottom.
QStringList captions_of(QWidget *group)
{
    // A group whose layout is not a grid gives an empty list, since the cast yields null and the
    // loop condition tests it before asking for the row count.
    QStringList out;
    auto *grid = qobject_cast<QGridLayout *>(group->layout());
    for (int r = 0; grid && r < grid->rowCount(); ++r) {
        // The position is empty for rows the grid has counted but nothing fills, and the item may
        // hold something other than a label. Both cases end as a null label and the row is
        // skipped, so the result lists captions and not rows.
        QLayoutItem *item = grid->itemAtPosition(r, 0);
        if (auto *label = item ? qobject_cast<QLabel *>(item->widget()) : nullptr)
            out << label->text();
    }
    return out;
}

// Runs the page against a link that records calls and serves registers from memory. The usual
// pattern is to set registers, show the channel, clear the recorded calls, act, and then compare
// what was recorded; leaving out the clear mixes the reads of the setup into the expected
// sequence.
class ParametersPage : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The link has to be in place before the page's first event loop turn, because that turn
        // already reads channel 1 through it.
        return_code = 0;
        set_device_link(&fake);
        notebook = std::make_unique<QWidget>();
        page = new Tab8(notebook.get());
        settle();  // the first selection of "Канал 1" reads channel 1
        fake.clear_calls();
    }
    void TearDown() override
    {
        // The page goes first, while the link it talks to is still set; the global pointer is then
        // cleared because the fake is a member of the fixture and dies with it. In the other order
        // a late call of the page would find no link, and without the clearing the next test would
        // start with a dangling one.
        notebook.reset();
        set_device_link(nullptr);
        return_code = -1;
    }

    static void settle() { QCoreApplication::processEvents(); }

    QTabWidget *tabs() const { return page->notebook_parameters; }
    template <class W> W *field(const char *name) const { return find_named<W>(page, QString::fromLatin1(name)); }
    // Lets a test ask for the text of a field without knowing its widget kind. findChild returns
    // null when no child of that type has the name, so an entry is tried first, then a choice
    // list, and what remains must be a label.
    QString shown(const char *name) const
    {
        if (auto *e = page->findChild<QLineEdit *>(QString::fromLatin1(name)))
            return e->text();
        if (auto *c = page->findChild<QComboBox *>(QString::fromLatin1(name)))
            return c->currentText();
        return field<QLabel>(name)->text();
    }
    // The pointer converts to bool. The answer depends on the layout shown, as a panel is built
    // with the fields of its own layout and a field of another one does not exist at all.
    bool has_field(const char *name) const { return page->findChild<QWidget *>(QString::fromLatin1(name)); }

    void click(const char *name)
    {
        field<QPushButton>(name)->click();
        settle();
    }
    // Types into an entry as the engineer does.
    void enter(const char *name, const QString &text)
    {
        auto *e = field<QLineEdit>(name);
        e->selectAll();
        // The selection is deleted with a key of its own because typing an empty text sends no
        // keys; without it, the cases that enter "" would leave the old number standing.
        QTest::keyClick(e, Qt::Key_Backspace);
        QTest::keyClicks(e, text);
        // Stops the helper if the entry did not take the text exactly as typed. ASSERT_EQ returns
        // from this function alone, so the calling test records the failure and still runs on.
        ASSERT_EQ(e->text(), text);
    }
    // Picks an entry of a choice list as the engineer does.
    void pick(const char *name, const QString &text)
    {
        auto *c = field<QComboBox>(name);
        const int i = c->findText(text);
        // findText returns -1 for a text that is not in the list, and setCurrentIndex(-1) would
        // silently clear the choice instead of failing.
        ASSERT_GE(i, 0) << text.toStdString();
        c->setCurrentIndex(i);
        // Qt emits textActivated when a user chooses an entry, not when the index is set by code.
        // It is raised by hand so that the page reacts as it does to a real choice, for example by
        // rebuilding the panel after a new type.
        emit c->textActivated(text);
        settle();
    }
    // Selects a channel tab (reading it) or, when selected already, reads it.
    void show_channel(int channel)
    {
        // A tab widget reports a change when the index really changes, so selecting the current
        // tab again would read nothing. The two ways are not equal: changing the tab reads the
        // probe voltage before the channel, the button reads the channel without it.
        if (tabs()->currentIndex() == channel - 1)
            click("procresultread");
        else
            tabs()->setCurrentIndex(channel - 1);
        settle();
    }
    // Makes the fake device report a layout on a channel and shows it.
    void show_device_layout(int channel, int layout)
    {
        // Channel 3 gives 400161 for the type, and the scheme follows in 400162. Both must be set
        // before the channel is shown, since the read is what picks the layout.
        const int type_ref = 400097 + 32 * (channel - 1);
        fake.holding[holding_address(type_ref)] = device_layout[layout].type;
        fake.holding[holding_address(type_ref + 1)] = device_layout[layout].scheme;
        show_channel(channel);
        // Drops the reads that showing the channel has caused, so that what a test finds
        // afterwards comes from its own action.
        fake.clear_calls();
    }
    QStringList main_group_captions() const { return captions_of(field<QGroupBox>("frame_main_settings")); }
    std::vector<bool> visible_tabs() const
    {
        std::vector<bool> v;
        for (int i = 0; i < 4; ++i)
            v.push_back(tabs()->isTabVisible(i));
        return v;
    }

    FakeLink fake;
    std::unique_ptr<QWidget> notebook;
    // Owned by notebook through Qt's parent link, so it must not be deleted here and is dangling
    // once notebook has been reset.
    Tab8 *page = nullptr;
};

TEST_F(ParametersPage, ChannelReadFollowsTheDeviceLayoutInItsOrder)
{
    struct Case {
        int layout;
        // Counts the channel's own quantities; the read of the probe voltage that comes with a
        // change of tab is not included, hence the + 1 where the size is checked.
        std::size_t reads;
    };
    // 37, 35, 31 and 30 quantities of the channel.
    for (const Case c : {Case{0, 37}, Case{1, 35}, Case{2, 31}, Case{3, 30}}) {
        SCOPED_TRACE(c.layout);
        fake.holding[holding_address(400129)] = device_layout[c.layout].type;
        fake.holding[holding_address(400130)] = device_layout[c.layout].scheme;
        // From channel 1: the probe voltage, then the channel.
        tabs()->setCurrentIndex(0);
        settle();
        // From the second round on, the step back to channel 1 is a real change of tab and reads
        // that channel. Clearing here leaves the reads of channel 2 alone in the record.
        fake.clear_calls();
        tabs()->setCurrentIndex(1);
        settle();
        const Calls expected = Calls{{RD, 400125}} + ch2_type_scheme + ch2_main_read[c.layout] + ch2_tail_read;
        // Checks the tables against the stated count before they are used: for layout 0 this is 1
        // + 2 + 11 + 24 = 38. A register lost from a table is thus reported as such and not as a
        // fault in the page's reads.
        ASSERT_EQ(expected.size(), c.reads + 1);
        EXPECT_TRUE(expect_sequence(fake, expected));
        EXPECT_EQ(page->shown_panel(), c.layout);
        EXPECT_EQ(main_group_captions(), main_captions[c.layout]);
        // "Прочитать" reads the same channel without the probe voltage.
        fake.clear_calls();
        click("procresultread");
        EXPECT_TRUE(expect_sequence(fake, ch2_type_scheme + ch2_main_read[c.layout] + ch2_tail_read));
    }
}

TEST_F(ParametersPage, ChannelReadShowsValuesInTheirFieldsAndFormats)
{
    // Channel 2 as "Врезные" / "U-колено": D inner, device base, axial base, viscosity.
    fake.holding[holding_address(400129)] = 1;
    fake.holding[holding_address(400130)] = 5;
    fake.set_holding32(holding_address(449373), 0x42480000);  // 50.0
    fake.set_holding32(holding_address(449375), 0x42C80000);  // 100.0
    fake.set_holding32(holding_address(449377), 0x3F9E0419);  // 1.2345 as a float
    fake.set_holding32(holding_address(449381), 0x3F8020C5);  // 1.001
    fake.holding[holding_address(400154)] = 1;                // measurements on
    fake.holding[holding_address(400310)] = 200;              // set gain
    // The upper byte is filled on purpose: 0x1234 must show as 52, which is 0x34, and would show
    // as 4660 if the whole register were used.
    fake.input[300065 - 300001] = 0x1234;                     // gain in use: low 8 bits
    fake.holding[holding_address(400318)] = 18;               // 0.313 MHz
    fake.set_holding32(holding_address(432981), 0xFFFFFFFE);  // power limit -2
    fake.holding[holding_address(400155)] = 23;               // 0.90 MHz
    fake.holding[holding_address(400156)] = 120;              // 4.68 MHz
    fake.set_input32(333141 - 300001, 70000);
    fake.input[316502 - 300001] = 65535;
    // Above 32767, so a signed reading of the register would show -25536. The 65535 one line up
    // does the same job for the signal amplitude, and the 70000 before it needs both words of its
    // register pair.
    fake.holding[holding_address(416435)] = 40000;  // average: one whole 16-bit register
    fake.holding[holding_address(400246)] = 2;
    fake.holding[holding_address(400138)] = 1;
    show_channel(2);

    EXPECT_EQ(shown("textvariable_type_sensors"), "Врезные");
    EXPECT_EQ(shown("textvariable_install_scheme"), "U-колено");
    EXPECT_EQ(shown("textvariable_d_in"), "50.00");
    EXPECT_EQ(shown("textvariable_base_device"), "100.00");
    // Float fields have their own number of decimals: 1.2345 is cut to two places here, while the
    // viscosity 1.001 in the next check is padded to four.
    EXPECT_EQ(shown("textvariable_axial_base"), "1.23");
    EXPECT_EQ(shown("textvariable_viscosity"), "1.0010");
    EXPECT_EQ(shown("textvariable_measurements"), "вкл");
    EXPECT_EQ(shown("textvariable_k_device"), "200");
    EXPECT_EQ(shown("textvariable_k"), "52");
    EXPECT_EQ(shown("textvariable_probe_frequency"), "0.313 МГц");
    EXPECT_EQ(shown("textvariable_power_limit"), "-2");
    EXPECT_EQ(shown("textvariable_low_filter"), "0.90 МГц");
    EXPECT_EQ(shown("textvariable_top_filter"), "4.68 МГц");
    EXPECT_EQ(shown("textvariable_power_signal"), "70000");
    EXPECT_EQ(shown("textvariable_amplitude_signal"), "65535");
    EXPECT_EQ(shown("textvariable_average"), "40000");
    EXPECT_EQ(shown("textvariable_type_filter"), "Фильтр 2 пор.");
    EXPECT_EQ(shown("textvariable_sign_stream"), "+");
    // The circumference belongs to the other three layouts; the U-bend panel must not keep a field
    // for it from the panel shown before.
    EXPECT_FALSE(has_field("textvariable_l"));
}

TEST_F(ParametersPage, SilentDeviceShowsErrorAndKeepsChoicesAndLayout)
{
    // The type, scheme, measurement switch, probe frequency, stream sign and probe voltage get
    // values that differ from the page's initial texts. Otherwise a page that fell back to its
    // defaults on a failed read would pass as one that keeps its choices.
    fake.holding[holding_address(400097)] = 1;
    fake.holding[holding_address(400098)] = 5;  // channel 1: layout 3
    fake.holding[holding_address(400122)] = 1;
    fake.holding[holding_address(400317)] = 40;
    fake.holding[holding_address(400106)] = 1;
    fake.holding[holding_address(400125)] = 1;
    show_channel(1);
    // Channel 1 is already selected, so show_channel went through the read button, which skips the
    // probe voltage. It needs this read of its own to become "высокое".
    click("proberead");
    ASSERT_EQ(page->shown_panel(), 3);

    // From here reads fail. The page moves to channel 2 and shows there the choices and the layout
    // left from channel 1, since a choice list has no entry for a failure; the plain fields can
    // hold any text and show "error".
    fake.silent = true;
    tabs()->setCurrentIndex(1);
    settle();

    EXPECT_EQ(page->shown_panel(), 3);
    EXPECT_EQ(main_group_captions(), main_captions[3]);
    const std::pair<const char *, const char *> kept[] = {
        {"textvariable_type_sensors", "Врезные"},      {"textvariable_install_scheme", "U-колено"},
        {"textvariable_measurements", "вкл"},          {"textvariable_ARU", "откл"},
        {"textvariable_probe_frequency", "1.000 МГц"}, {"textvariable_low_filter", "0.00 МГц"},
        {"textvariable_type_filter", "Среднее"},       {"textvariable_sign_stream", "+"},
        {"textvariable_probe_voltage", "высокое"},
    };
    for (const auto &[name, text] : kept)
        EXPECT_EQ(shown(name), QString::fromUtf8(text)) << name;
    // Every plain field, the whole numbers of one register included.
    for (const char *name : {"textvariable_d_in",         "textvariable_base_device",  "textvariable_axial_base",
                             "textvariable_viscosity",    "textvariable_k_device",     "textvariable_k",
                             "textvariable_probe_lenght", "textvariable_start_search", "textvariable_end_search",
                             "textvariable_power_limit",  "textvariable_power_signal", "textvariable_amplitude_signal",
                             "textvariable_median",       "textvariable_average",      "textvariable_k_average_time",
                             "textvariable_inertia_time", "textvariable_acceleration", "textvariable_cutoff",
                             "textvariable_max_rate",     "textvariable_low_stage",    "textvariable_top_stage"})
        EXPECT_EQ(shown(name), "error") << name;
}

TEST_F(ParametersPage, CodeWithoutAnEntryKeepsTheChoice)
{
    fake.holding[holding_address(400123)] = 5;   // 0.20 MHz
    fake.holding[holding_address(400124)] = 51;  // 1.99 MHz
    fake.holding[holding_address(400099)] = 14;  // "Другой"
    fake.holding[holding_address(400097)] = 0;
    fake.holding[holding_address(400098)] = 1;
    show_channel(1);
    ASSERT_EQ(shown("textvariable_low_filter"), "0.20 МГц");

    // Each refused code is the first one past its list: the filters have 121 entries, 0 to 120,
    // the materials 15, 0 to 14, and the schemes six, 0 to 5. The upper filter gets 120, the last
    // valid code, and must change, so refusing one code does not stop its neighbours from being
    // shown.
    fake.holding[holding_address(400123)] = 121;
    fake.holding[holding_address(400124)] = 120;
    fake.holding[holding_address(400099)] = 15;
    fake.holding[holding_address(400098)] = 6;  // no scheme: the layout stays
    show_channel(1);
    EXPECT_EQ(shown("textvariable_low_filter"), "0.20 МГц");
    EXPECT_EQ(shown("textvariable_top_filter"), "4.68 МГц");
    EXPECT_EQ(shown("textvariable_material"), "Другой");
    EXPECT_EQ(shown("textvariable_install_scheme"), "Z-схема");
    EXPECT_EQ(page->shown_panel(), 0);
}

TEST_F(ParametersPage, DeviceCombinationOutsideTheLayoutsIsReadAsThePanelShowsIt)
{
    struct Case {
        uint16_t type, scheme;
        const char *type_text, *scheme_text;
        int layout;
    };
    // The type decides which schemes are possible, and the reads follow the corrected pair. Type 0
    // with scheme 4 is shown as "V-схема" and reads the 37 quantities of layout 0, not the 31 that
    // scheme 4 has under type 1. An empty scheme is kept as it is and falls to layout 0 even for
    // type 1.
    const Case cases[] = {
        {0, 4, "Накладные", "V-схема", 0},  // clamp-on on a chord: V scheme
        {1, 1, "Врезные", "Диаметр", 1},    // wetted on a Z scheme: diameter
        {1, 0, "Врезные", "пусто", 0},      // no scheme: the default layout
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.scheme_text);
        fake.holding[holding_address(400129)] = c.type;
        fake.holding[holding_address(400130)] = c.scheme;
        tabs()->setCurrentIndex(0);
        settle();
        fake.clear_calls();
        tabs()->setCurrentIndex(1);
        settle();
        EXPECT_TRUE(
            expect_sequence(fake, Calls{{RD, 400125}} + ch2_type_scheme + ch2_main_read[c.layout] + ch2_tail_read));
        EXPECT_EQ(page->shown_panel(), c.layout);
        EXPECT_EQ(shown("textvariable_type_sensors"), QString::fromUtf8(c.type_text));
        EXPECT_EQ(shown("textvariable_install_scheme"), QString::fromUtf8(c.scheme_text));
        EXPECT_EQ(main_group_captions(), main_captions[c.layout]);
    }
}

TEST_F(ParametersPage, MainWriteSendsTheLayoutsQuantitiesInTheDevicesOrder)
{
    struct Case {
        int channel, layout;
        const Calls *expected;
    };
    // Each layout is tried on a different channel, so the four cases together also cover the
    // address offsets of all four channels.
    const Case cases[] = {{3, 0, &main_write_ch3_layout0},
                          {1, 1, &main_write_ch1_layout1},
                          {4, 2, &main_write_ch4_layout2},
                          {2, 3, &main_write_ch2_layout3}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.layout);
        show_device_layout(c.channel, c.layout);
        ASSERT_EQ(page->shown_panel(), c.layout);
        click("mainsettingswrite");
        EXPECT_TRUE(expect_sequence(fake, *c.expected));
    }
}

TEST_F(ParametersPage, MainWriteCarriesTheFieldTexts)
{
    show_device_layout(3, 0);
    enter("textvariable_l", "179.07");
    pick("textvariable_material", "Тефлон");
    pick("textvariable_material_cover", "Другое");
    enter("textvariable_phase_velocity", "-2.5");
    click("mainsettingswrite");
    const auto writes = register_calls(fake);
    // The checks below index up to 12, so a shorter record has to end the test here.
    ASSERT_EQ(writes.size(), 13u);
    // A float goes out as two registers, high word first: 179.07f is 0x433311EC and is sent as
    // 0x4333, 0x11EC. The material and the cover, checked next, go out as positions in their
    // lists: "Тефлон" is 13 among the pipe materials and "Другое" is 11 among the covers.
    EXPECT_EQ(writes[2].words, (std::vector<uint16_t>{0x4333, 0x11EC}));  // 179.07f
    EXPECT_EQ(writes[5].words, (std::vector<uint16_t>{13}));
    EXPECT_EQ(writes[7].words, (std::vector<uint16_t>{11}));
    EXPECT_EQ(writes[12].words, (std::vector<uint16_t>{0xC020, 0x0000}));
}

TEST_F(ParametersPage, RejectedTextEndsItsSequenceSilently)
{
    struct Case {
        int channel, layout;
        const char *field, *text, *button;
        const Calls *order;
        // The number of writes that leave before the page meets the text it refuses, equal to the
        // field's position in order. With 0, as for the median, nothing is sent at all.
        std::size_t sent;
    };
    const Case cases[] = {
        {3, 0, "textvariable_viscosity", "", "mainsettingswrite", &main_write_ch3_layout0, 10},
        {3, 0, "textvariable_l", "12,5", "mainsettingswrite", &main_write_ch3_layout0, 2},
        {2, 3, "textvariable_viscosity", "abc", "mainsettingswrite", &main_write_ch2_layout3, 5},
        {3, 0, "textvariable_k_device", "2.5", "additionalsettingswrite", &additional_write_ch3, 2},
        {3, 0, "textvariable_power_limit", "1e3", "additionalsettingswrite", &additional_write_ch3, 7},
        {3, 0, "textvariable_end_search", "", "additionalsettingswrite", &additional_write_ch3, 9},
        {2, 0, "textvariable_inertia_time", "12.5", "procresultwrite", &procresult_write_ch2, 4},
        {2, 0, "textvariable_median", "", "procresultwrite", &procresult_write_ch2, 0},
        {2, 0, "textvariable_top_stage", "x", "procresultwrite", &procresult_write_ch2, 9},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.field) + " = '" + c.text + "'");
        // Reading the channel again also replaces the bad text left in the panel by the previous
        // case, which could otherwise stop this case's sequence too early.
        show_device_layout(c.channel, c.layout);
        MessageBoxWatcher boxes;
        enter(c.field, QString::fromUtf8(c.text));
        click(c.button);
        EXPECT_TRUE(expect_sequence(fake, first(*c.order, c.sent)));
        EXPECT_TRUE(boxes.boxes.empty());
    }
}

TEST_F(ParametersPage, AdditionalWriteSendsTheUpperFilterBeforeTheLower)
{
    show_device_layout(3, 0);
    pick("textvariable_measurements", "вкл");
    pick("textvariable_ARU", "откл");
    enter("textvariable_k_device", "200");
    pick("textvariable_probe_frequency", "1.000 МГц");
    enter("textvariable_probe_lenght", "6");
    pick("textvariable_top_filter", "4.68 МГц");
    pick("textvariable_low_filter", "0.85 МГц");
    enter("textvariable_power_limit", "-70000");
    enter("textvariable_start_search", "20");
    enter("textvariable_end_search", "120.5");
    click("additionalsettingswrite");
    // Choices go out as list positions: "1.000 МГц" is 40, "4.68 МГц" is 120 and "0.85 МГц" is 22.
    // The power limit is a signed 32-bit number in two's complement, high word first: -70000 is
    // 0xFFFEEE90. The floats 20 and 120.5 are 0x41A00000 and 0x42F10000.
    const Calls expected = {{WD, 400186, {{1}}},
                            {WD, 400315, {{0}}},
                            {WD, 400311, {{200}}},
                            {WD, 400319, {{40}}},
                            {WD, 400307, {{6}}},
                            {WD, 400188, {{120}}},
                            {WD, 400187, {{22}}},
                            {WD32, 432997, {{0xFFFE, 0xEE90}}},
                            {WE, 432993, {{0x41A0, 0x0000}}},
                            {WE, 432995, {{0x42F1, 0x0000}}}};
    EXPECT_TRUE(expect_sequence(fake, expected));
    // Nothing is read back: the fields keep the texts typed until a read.
    EXPECT_EQ(shown("textvariable_k_device"), "200");
    // The tab is already selected, so this is a true read through the button. The typed values
    // come back because the fake's registers now hold what was written.
    show_channel(3);
    EXPECT_EQ(shown("textvariable_k_device"), "200");
    EXPECT_EQ(shown("textvariable_top_filter"), "4.68 МГц");
    EXPECT_EQ(shown("textvariable_power_limit"), "-70000");
}

TEST_F(ParametersPage, ProcessingWriteSendsElevenQuantities)
{
    show_device_layout(2, 1);
    enter("textvariable_median", "7");
    enter("textvariable_average", "40000");
    pick("textvariable_type_filter", "Фильтр 1 пор.");
    enter("textvariable_k_average_time", "0.95");
    enter("textvariable_inertia_time", "300");
    pick("textvariable_sign_stream", "+");
    click("procresultwrite");
    // Works on a copy, so the shared table keeps its entries without words for the other tests.
    // Words are set just for the positions this test looks at; position 4, for example, is the
    // inertia time 300, sent as one whole register and not as a float.
    Calls expected = procresult_write_ch2;
    expected[0].words = std::vector<uint16_t>{7};
    expected[1].words = std::vector<uint16_t>{40000};  // 16 bits
    expected[2].words = std::vector<uint16_t>{1};
    expected[4].words = std::vector<uint16_t>{300};
    expected[10].words = std::vector<uint16_t>{1};
    EXPECT_TRUE(expect_sequence(fake, expected));
}

TEST_F(ParametersPage, ProbeVoltageIsOneRegisterForAllChannels)
{
    show_channel(3);
    fake.clear_calls();
    click("proberead");
    EXPECT_TRUE(expect_sequence(fake, {{RD, 400125}}));

    show_channel(4);
    fake.clear_calls();
    pick("textvariable_probe_voltage", "высокое");
    click("probetwrite");
    EXPECT_TRUE(expect_sequence(fake, {{WD, 400125, {{1}}}}));

    // Changes the page's text without touching the meter. The change from channel 4 to channel 1
    // then reads the voltage register, which still holds the 1 written above, and so brings
    // "высокое" back.
    page->textvariable_probe_voltage = QStringLiteral("низкое");
    show_channel(1);
    EXPECT_EQ(shown("textvariable_probe_voltage"), "высокое");
    fake.holding[holding_address(400125)] = 2;  // no such voltage: kept
    click("proberead");
    EXPECT_EQ(shown("textvariable_probe_voltage"), "высокое");
}

TEST_F(ParametersPage, TypeWinsOverTheSchemeAndChoosingSendsNothing)
{
    struct Step {
        const char *field, *pick, *type, *scheme;
        int layout;
    };
    // The steps build on each other, each starting from the type and scheme the one before has
    // left, so they cannot be reordered. In the second, "Врезные" meets the "V-схема" left by the
    // first and turns it into "Диаметр"; in the sixth, "Накладные" meets "пусто" and leaves it.
    // The last one sets up the layout 1 that the write after the loop expects.
    const Step steps[] = {
        {"textvariable_install_scheme", "U-колено", "Накладные", "V-схема", 0},
        {"textvariable_type_sensors", "Врезные", "Врезные", "Диаметр", 1},
        {"textvariable_install_scheme", "U-колено", "Врезные", "U-колено", 3},
        {"textvariable_install_scheme", "Хорда", "Врезные", "Хорда", 2},
        {"textvariable_install_scheme", "пусто", "Врезные", "пусто", 0},
        {"textvariable_type_sensors", "Накладные", "Накладные", "пусто", 0},
        {"textvariable_install_scheme", "Z-схема", "Накладные", "Z-схема", 0},
        {"textvariable_type_sensors", "Врезные", "Врезные", "Диаметр", 1},
    };
    for (const Step &s : steps) {
        SCOPED_TRACE(std::string(s.field) + " " + s.pick);
        pick(s.field, QString::fromUtf8(s.pick));
        EXPECT_EQ(shown("textvariable_type_sensors"), QString::fromUtf8(s.type));
        EXPECT_EQ(shown("textvariable_install_scheme"), QString::fromUtf8(s.scheme));
        EXPECT_EQ(page->shown_panel(), s.layout);
        EXPECT_EQ(main_group_captions(), main_captions[s.layout]);
    }
    // Covers the choices of all the steps together, as the record was last cleared in SetUp.
    EXPECT_TRUE(register_calls(fake).empty());
    // The rebuilt panel writes the layout it shows.
    click("mainsettingswrite");
    // No register is set in this test, so the type 1 and scheme 3 in the first two writes can come
    // from the choices alone and not from an earlier read.
    EXPECT_TRUE(expect_sequence(fake, first(main_write_ch1_layout1, 2) + Calls{{WE, 449265},
                                                                               {WE, 449271},
                                                                               {WE, 449273},
                                                                               {WE, 449267},
                                                                               {WE, 449275},
                                                                               {WE, 449279},
                                                                               {WE, 449285},
                                                                               {WE, 449287}}));
}

TEST_F(ParametersPage, ValuesSurviveRebuildsAndChannelChanges)
{
    enter("textvariable_viscosity", "3.25");
    pick("textvariable_type_sensors", "Врезные");  // rebuilds the panel
    // The entry found now is a new widget. The text survives because the page keeps it in its own
    // member and fills the rebuilt entry from there.
    EXPECT_EQ(shown("textvariable_viscosity"), "3.25");
    // With the meter silent, the change of channel cannot bring a type from the registers, so
    // "Врезные" below must be the choice carried over.
    fake.silent = true;
    tabs()->setCurrentIndex(2);
    settle();
    EXPECT_EQ(page->tab_id, 3);
    EXPECT_EQ(shown("textvariable_type_sensors"), "Врезные");
    // One panel serves all the channels and sits in the frame of the selected tab; the digit that
    // ends the frame's name is the channel number.
    EXPECT_EQ(find_named<QWidget>(page, "channel_panel")->parentWidget()->objectName(), "frame_channel_param3");
}

TEST_F(ParametersPage, ChannelTabsFollowTheConfiguration)
{
    struct Case {
        int device, dev, channels;
        std::vector<bool> visible;
        // Whether the page goes on to read the channel when it is the selected one. In these cases
        // that holds for configuration_device 0 with any channel count but 1.
        bool reads;
    };
    const Case cases[] = {
        {1, 3, 4, {true, false, false, false}, false},  // "4х лучевой"
        {1, 0, 4, {true, false, false, false}, false},
        {1, 7, 2, {true, true, true, true}, false},  // "2 2х лучевых канала"
        {0, 0, 1, {true, false, false, false}, false},
        {0, 0, 2, {true, true, false, false}, true},
        {0, 0, 3, {true, true, true, false}, true},
        {0, 0, 4, {true, true, true, true}, true},
        {0, 0, 0, {true, true, true, true}, true},  // before any connection
        {0, 5, 7, {true, true, true, true}, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.device << "/" << c.dev << "/" << c.channels);
        config::configuration_device = c.device;
        config::configuration_dev = c.dev;
        config::number_channel = c.channels;
        // Each configuration is tried with another page selected and then with this one. The tabs
        // must be shown or hidden in both cases, the reading belongs to the second.
        for (int tab_num : {0, 8}) {
            config::tab_num = tab_num;
            fake.clear_calls();
            page->change_tab_parameters();
            settle();
            EXPECT_EQ(visible_tabs(), c.visible);
            EXPECT_EQ(tabs()->currentIndex(), 0);
            // Only the selected page reads, and only where the rule goes on.
            EXPECT_EQ(!register_calls(fake).empty(), c.reads && tab_num == 8);
        }
    }
}

TEST_F(ParametersPage, HiddenSelectedTabGivesWayToTheHighestShown)
{
    config::number_channel = 4;
    config::tab_num = 8;
    tabs()->setCurrentIndex(3);
    settle();
    fake.clear_calls();

    config::number_channel = 2;  // a 2-channel meter connected
    page->change_tab_parameters();
    settle();
    EXPECT_EQ(visible_tabs(), (std::vector<bool>{true, true, false, false}));
    // The selection moves to the last tab still shown, index 1, and not back to the first.
    EXPECT_EQ(tabs()->currentIndex(), 1);
    EXPECT_EQ(page->tab_id, 2);
    EXPECT_EQ(find_named<QWidget>(page, "channel_panel")->parentWidget()->objectName(), "frame_channel_param2");
    const auto calls = register_calls(fake);
    ASSERT_GE(calls.size(), 3u);
    EXPECT_EQ(reference_of(calls[0]), 400125);
    EXPECT_EQ(reference_of(calls[1]), 400129);
    // 400193 is the type register of channel 4, the tab just hidden: hiding it must not cause a
    // last read of it.
    for (const auto &c : calls)
        EXPECT_NE(reference_of(c), 400193);

    // Shown on another page, the change of tab still reads.
    config::tab_num = 5;
    config::number_channel = 4;
    page->change_tab_parameters();
    // With one channel, calling change_tab_parameters reads nothing by itself, as the table in the
    // test above has it. The reads here come from the selection moving from the second tab to the
    // first, which happens because the second is hidden.
    config::number_channel = 1;
    fake.clear_calls();
    page->change_tab_parameters();
    settle();
    EXPECT_EQ(tabs()->currentIndex(), 0);
    ASSERT_FALSE(register_calls(fake).empty());
    EXPECT_EQ(reference_of(register_calls(fake)[1]), 400097);
}

TEST_F(ParametersPage, OptionListsAsTheEngineerSeesThem)
{
    show_device_layout(1, 0);
    // Collects the entries in order, and the order is part of the contract: the page takes a meter
    // code as the position in the list and writes that position back. Sorting a list or inserting
    // an entry would change what reaches the meter.
    auto items = [this](const char *name) {
        auto *c = field<QComboBox>(name);
        QStringList l;
        for (int i = 0; i < c->count(); ++i)
            l << c->itemText(i);
        return l;
    };
    EXPECT_EQ(items("textvariable_type_sensors"), (QStringList{"Накладные", "Врезные"}));
    EXPECT_EQ(items("textvariable_install_scheme"),
              (QStringList{"пусто", "Z-схема", "V-схема", "Диаметр", "Хорда", "U-колено"}));
    EXPECT_EQ(
        items("textvariable_material"),
        (QStringList{"Ст. углер.", "Ст. нерж", "Чугун 1", "Чугун 2", "Латунь", "Полистирол", "Полиамид", "Стекло пир.",
                     "Стекло кр.", "Стекло фл.", "Стекло кв.", "Полихлор.", "Плексиглас", "Тефлон", "Другой"}));
    EXPECT_EQ(items("textvariable_material_cover"),
              (QStringList{"Нет", "Стекло пир.", "Стекло кр.", "Стекло фл.", "Стекло кв.", "Полистирол", "Полиамид",
                           "Полихлор.", "Полиэтилен", "Плексиглас", "Тефлон", "Другое"}));
    EXPECT_EQ(items("textvariable_type_filter"), (QStringList{"Среднее", "Фильтр 1 пор.", "Фильтр 2 пор."}));
    EXPECT_EQ(items("textvariable_sign_stream"), (QStringList{"-", "+"}));
    EXPECT_EQ(items("textvariable_probe_voltage"), (QStringList{"низкое", "высокое"}));
    EXPECT_EQ(items("textvariable_measurements"), (QStringList{"откл", "вкл"}));
    EXPECT_EQ(items("textvariable_ARU"), (QStringList{"откл", "вкл"}));

    const QStringList probe = items("textvariable_probe_frequency");
    // The size is asserted first because the samples below index up to 45. The steps between
    // frequencies are uneven, so the samples include both ends; 18 and 40 are the codes other
    // tests use for "0.313 МГц" and "1.000 МГц".
    ASSERT_EQ(probe.size(), 46);
    const std::pair<int, const char *> probe_entries[] = {{0, "0.200 МГц"},  {1, "0.204 МГц"},  {18, "0.313 МГц"},
                                                          {25, "0.400 МГц"}, {40, "1.000 МГц"}, {43, "1.429 МГц"},
                                                          {44, "1.667 МГц"}, {45, "2.000 МГц"}};
    for (const auto &[i, text] : probe_entries)
        EXPECT_EQ(probe[i], QString::fromUtf8(text)) << i;

    const QStringList filters = items("textvariable_low_filter");
    ASSERT_EQ(filters.size(), 121);
    EXPECT_EQ(items("textvariable_top_filter"), filters);
    const std::pair<int, const char *> filter_entries[] = {
        {0, "0.00 МГц"},   {6, "0.23 МГц"},   {16, "0.62 МГц"},  {22, "0.85 МГц"}, {23, "0.90 МГц"},
        {35, "1.37 МГц"},  {54, "2.10 МГц"},  {56, "2.19 МГц"},  {69, "2.70 МГц"}, {92, "3.60 МГц"},
        {102, "3.98 МГц"}, {113, "4.41 МГц"}, {118, "4.60 МГц"}, {120, "4.68 МГц"}};
    for (const auto &[i, text] : filter_entries)
        EXPECT_EQ(filters[i], QString::fromUtf8(text)) << i;
}

TEST(ParametersPageStart, InitialTextsAndTheFirstChannelRead)
{
    FakeLink fake;
    // The fixture is not used because its SetUp already runs the first read. With a silent link,
    // the texts after that read also show what a failed start leaves behind.
    fake.silent = true;
    set_device_link(&fake);
    return_code = 0;
    QWidget notebook;
    auto *page = new Tab8(&notebook);
    EXPECT_EQ(config::flag_cont1.load(), 0);
    EXPECT_EQ(page->findChild<QWidget *>("channel_panel"), nullptr);
    // Pointers to members, since no panel exists yet and there is no widget to ask; the texts are
    // taken from the page's own values.
    const std::pair<WatchedText Tab8::*, const char *> initial[] = {
        {&Tab8::textvariable_type_sensors, "Накладные"},
        {&Tab8::textvariable_install_scheme, "Z-схема"},
        {&Tab8::textvariable_l, "1.00"},
        {&Tab8::textvariable_axial_base, "1.00"},
        {&Tab8::textvariable_material, "Ст. углер."},
        {&Tab8::textvariable_material_cover, "Нет"},
        {&Tab8::textvariable_viscosity, "1.0000"},
        {&Tab8::textvariable_Roughness, "1.0000"},
        {&Tab8::textvariable_phase_velocity, "1.00000"},
        {&Tab8::textvariable_measurements, "откл"},
        {&Tab8::textvariable_ARU, "откл"},
        {&Tab8::textvariable_k_device, "0"},
        {&Tab8::textvariable_inertia_time, "0"},
        {&Tab8::textvariable_probe_frequency, "0.200 МГц"},
        {&Tab8::textvariable_low_filter, "0.00 МГц"},
        {&Tab8::textvariable_top_filter, "0.00 МГц"},
        {&Tab8::textvariable_start_search, "0.00"},
        {&Tab8::textvariable_type_filter, "Среднее"},
        {&Tab8::textvariable_sign_stream, "-"},
        {&Tab8::textvariable_k_average_time, "0.000"},
        {&Tab8::textvariable_top_stage, "0.000"},
        {&Tab8::textvariable_max_rate, "0.0000"},
        {&Tab8::textvariable_probe_voltage, "низкое"},
    };
    for (const auto &[value, text] : initial)
        EXPECT_EQ((page->*value).get(), QString::fromUtf8(text));
    // Building the page must not talk to the meter: the first read waits for the event loop.
    EXPECT_TRUE(fake.calls().empty());

    // Once the event loop runs, "Канал 1" is built and read.
    QCoreApplication::processEvents();
    EXPECT_EQ(config::flag_cont1.load(), 1);
    EXPECT_EQ(page->tab_id, 1);
    const auto calls = register_calls(fake);
    // The probe voltage and the 37 quantities of layout 0. With no answer the type and scheme stay
    // at their initial choices, and those lead to that layout.
    ASSERT_EQ(calls.size(), 38u);
    EXPECT_EQ(reference_of(calls[0]), 400125);
    EXPECT_EQ(reference_of(calls[1]), 400097);
    EXPECT_EQ(page->textvariable_l.get(), "error");
    EXPECT_EQ(page->textvariable_type_sensors.get(), "Накладные");
    set_device_link(nullptr);
    return_code = -1;
}

TEST(ParametersInWindow, SelectingThePageReadsTheSelectedChannel)
{
    struct Case {
        int channels;
        bool reads;
    };
    for (const Case c : {Case{3, true}, Case{1, false}}) {
        SCOPED_TRACE(c.channels);
        FakeLink fake;
        set_device_link(&fake);
        return_code = 0;
        // Set before the window is built, so that its tabs and the rule for reading follow this
        // count from the start.
        config::number_channel = c.channels;
        MainWindow w;
        QCoreApplication::processEvents();
        // Drops whatever building the window has read, leaving the calls that selecting the page
        // causes.
        fake.clear_calls();
        w.notebook->setCurrentIndex(Tab8::page_index);
        QCoreApplication::processEvents();
        EXPECT_EQ(config::tab_num.load(), Tab8::page_index);
        const auto calls = register_calls(fake);
        if (c.reads) {
            ASSERT_EQ(calls.size(), 38u);
            EXPECT_EQ(reference_of(calls[0]), 400125);
            EXPECT_EQ(reference_of(calls[1]), 400097);
        } else {
            EXPECT_TRUE(calls.empty());
        }
        EXPECT_EQ(w.parameters_tab->notebook_parameters->isTabVisible(1), c.channels > 1);
        set_device_link(nullptr);
        return_code = -1;
    }
}

TEST(ParametersPageSilentMeter, ChannelReadKeepsTheWindowPainting)
{
    // A meter that never answers: every request costs the response timeout,
    // which a short sleep stands for.
    FakeLink silent;
    // Each request takes about 4 ms and fails, so the 37 requests of one channel read last some
    // 150 ms, long enough for a 5 ms timer to fire if events are handled meanwhile.
    silent.result_of = [](const FakeLink::Call &) {
        std::this_thread::sleep_for(std::chrono::milliseconds(4));
        return -1;
    };
    // The page talks to the wrapper, and the requests end up recorded in the fake behind it.
    GuiWaitLink link(&silent);
    set_device_link(&link);
    return_code = 0;
    QWidget notebook;
    auto *page = new Tab8(&notebook);
    notebook.show();
    QCoreApplication::processEvents();
    silent.clear_calls();

    int ticks = 0;
    QTimer timer;
    timer.setInterval(5);
    QObject::connect(&timer, &QTimer::timeout, [&] { ++ticks; });
    timer.start();
    // click() returns when the whole read is over. The timer can therefore count during it only if
    // events are handled while a request is waited for; stopping the timer right afterwards keeps
    // later ticks out of the count.
    find_named<QPushButton>(page, "procresultread")->click();
    timer.stop();

    EXPECT_GT(ticks, 0);
    // The read button leaves out the probe voltage, so this is one less than the 38 calls of a tab
    // change.
    EXPECT_EQ(register_calls(silent).size(), 37u);
    EXPECT_EQ(page->textvariable_l.get(), "error");
    EXPECT_EQ(find_named<QLineEdit>(page, "textvariable_l")->text(), "error");
    set_device_link(nullptr);
    return_code = -1;
}

// ---- Against the simulated meter ----

class ParametersOnSim : public ::testing::Test {
protected:
    void SetUp() override
    {
        session = std::make_unique<SimSession>(std::vector<std::string>{"--freeze"});
        config::number_channel = 4;
        window = std::make_unique<QTabWidget>();
        window->resize(1200, 670);
        page = new Tab8(window.get());
        window->addTab(page, QStringLiteral("Параметры"));
        // The window has to be shown: expect_nothing_clipped skips widgets that are not visible
        // and compares sizes the layout has really given out.
        window->show();
        QCoreApplication::processEvents();
    }
    void TearDown() override
    {
        // The page is destroyed with the window while the session with the simulated meter still
        // exists.
        window.reset();
        session.reset();
    }
    QString shown(const char *name) const
    {
        if (auto *e = page->findChild<QLineEdit *>(QString::fromLatin1(name)))
            return e->text();
        if (auto *c = page->findChild<QComboBox *>(QString::fromLatin1(name)))
            return c->currentText();
        return find_named<QLabel>(page, QString::fromLatin1(name))->text();
    }
    void select(int channel)
    {
        page->notebook_parameters->setCurrentIndex(channel - 1);
        QCoreApplication::processEvents();
    }
    void enter(const char *name, const QString &text)
    {
        auto *e = find_named<QLineEdit>(page, QString::fromLatin1(name));
        e->selectAll();
        QTest::keyClick(e, Qt::Key_Backspace);
        QTest::keyClicks(e, text);
    }
    void click(const char *name)
    {
        find_named<QPushButton>(page, QString::fromLatin1(name))->click();
        QCoreApplication::processEvents();
    }
    // Every widget of the panel lies inside the notebook and every caption
    // has the room it needs.
    void expect_nothing_clipped()
    {
        QWidget *panel = find_named<QWidget>(page, "channel_panel");
        // Positions are mapped to the window, so the allowed area is its full size with the origin
        // at its top left corner.
        const QRect area(QPoint(0, 0), window->size());
        for (QWidget *w : panel->findChildren<QWidget *>()) {
            if (!w->isVisible() || w->parentWidget() == nullptr)
                continue;
            const QRect r(w->mapTo(window.get(), QPoint(0, 0)), w->size());
            EXPECT_TRUE(area.contains(r)) << w->objectName().toStdString();
            if (auto *label = qobject_cast<QLabel *>(w)) {
                // The minimum size hint of a label is the room its text needs, so a narrower label
                // would cut its caption.
                EXPECT_GE(label->width(), label->minimumSizeHint().width()) << label->text().toStdString();
            }
            // A choice list is wide enough for its longest entry.
            if (auto *combo = qobject_cast<QComboBox *>(w)) {
                EXPECT_GE(combo->width(), combo->sizeHint().width()) << w->objectName().toStdString();
            }
        }
    }

    std::unique_ptr<SimSession> session;
    std::unique_ptr<QTabWidget> window;
    Tab8 *page = nullptr;
};

TEST_F(ParametersOnSim, EachChannelShowsItsOwnLayoutAndValues)
{
    struct Expect {
        int channel, layout;
        std::vector<std::pair<const char *, const char *>> values;
    };
    // The simulated meter's channels: clamp-on V scheme on a 57 × 3.5 steel
    // pipe, wetted across a 45 × 2.5 pipe, on a chord of an 89 × 4.5 stainless
    // pipe, in a U-bend of a 32 × 3.5 stainless pipe.
    const Expect channels[] = {
        {1,
         0,
         {{"textvariable_type_sensors", "Накладные"},
          {"textvariable_install_scheme", "V-схема"},
          {"textvariable_l", "179.07"},
          {"textvariable_d_out_label", "57.00"},
          {"textvariable_material", "Ст. углер."},
          {"textvariable_thicknessmaterial", "3.50"},
          {"textvariable_ax_base", "41.30"},
          {"textvariable_viscosity", "1.0038"},
          {"textvariable_Roughness", "0.05000"},
          {"textvariable_phase_velocity", "2.70000"},
          {"textvariable_measurements", "вкл"},
          {"textvariable_k_device", "40"},
          {"textvariable_probe_frequency", "1.000 МГц"},
          {"textvariable_low_filter", "0.51 МГц"},
          {"textvariable_top_filter", "1.99 МГц"},
          {"textvariable_power_limit", "3000"},
          {"textvariable_start_search", "20.00"},
          {"textvariable_median", "5"},
          {"textvariable_average", "16"},
          {"textvariable_type_filter", "Фильтр 1 пор."},
          {"textvariable_k_average_time", "0.950"},
          {"textvariable_cutoff", "0.050"},
          {"textvariable_max_rate", "10.0000"},
          {"textvariable_top_stage", "16.000"},
          {"textvariable_sign_stream", "+"},
          {"textvariable_probe_voltage", "высокое"}}},
        {2,
         1,
         {{"textvariable_type_sensors", "Врезные"},
          {"textvariable_install_scheme", "Диаметр"},
          {"textvariable_d_pea", "40.00"},
          {"textvariable_base_device", "56.57"},
          {"textvariable_ARU", "вкл"},
          {"textvariable_probe_frequency", "0.714 МГц"}}},
        {3,
         2,
         {{"textvariable_install_scheme", "Хорда"},
          {"textvariable_d_out_label", "89.00"},
          {"textvariable_thicknessmaterial", "4.50"},
          {"textvariable_ARU", "откл"},
          {"textvariable_type_filter", "Фильтр 2 пор."},
          {"textvariable_inertia_time", "20"}}},
        {4,
         3,
         {{"textvariable_install_scheme", "U-колено"},
          {"textvariable_d_in", "25.00"},
          {"textvariable_base_device", "150.00"},
          {"textvariable_axial_base", "150.00"},
          {"textvariable_probe_lenght", "3"},
          {"textvariable_type_filter", "Среднее"}}},
    };
    for (const Expect &e : channels) {
        SCOPED_TRACE(e.channel);
        // Channel 1 is selected from the start, so the first round changes nothing and checks the
        // values read during SetUp; the later rounds each cause a read.
        select(e.channel);
        EXPECT_EQ(page->shown_panel(), e.layout);
        for (const auto &[name, text] : e.values)
            EXPECT_EQ(shown(name), QString::fromUtf8(text)) << name;
        for (const char *name : {"textvariable_k", "textvariable_power_signal", "textvariable_amplitude_signal"}) {
            bool number = false;
            // These are measured quantities with no fixed value to expect, so it is enough that
            // they are whole numbers. toInt sets the flag to false for "error", the text of a
            // failed read.
            shown(name).toInt(&number);
            EXPECT_TRUE(number) << name;
        }
        expect_nothing_clipped();
        save_screenshot(window.get(), QStringLiteral("parameters_layout%1").arg(e.layout));
    }
}

TEST_F(ParametersOnSim, WrittenValuesAreReadBackAsTheMeterHoldsThem)
{
    select(2);
    // Move channel 2 onto a chord and write the whole panel.
    find_named<QComboBox>(page, "textvariable_install_scheme")->setCurrentText("Хорда");
    emit find_named<QComboBox>(page, "textvariable_install_scheme")->textActivated("Хорда");
    QCoreApplication::processEvents();
    ASSERT_EQ(page->shown_panel(), 2);
    enter("textvariable_l", "123.456");
    enter("textvariable_ax_base", "0.1");
    click("mainsettingswrite");
    enter("textvariable_k_device", "255");
    enter("textvariable_power_limit", "-12345");
    enter("textvariable_end_search", "99.999");
    click("additionalsettingswrite");
    enter("textvariable_average", "40000");
    enter("textvariable_max_rate", "12.34567");
    enter("textvariable_low_stage", "1e-3");
    click("procresultwrite");

    // The texts differ from those typed because the fields are formatted anew from what was read:
    // 123.456 becomes "123.46", 99.999 rounds up to "100.00" and 1e-3 becomes "0.001". The outer
    // diameter was not typed; it went out with the rest of the panel and must return as channel
    // 2's own 45.00.
    const std::pair<const char *, const char *> expected[] = {
        {"textvariable_install_scheme", "Хорда"}, {"textvariable_l", "123.46"},
        {"textvariable_ax_base", "0.10"},         {"textvariable_k_device", "255"},
        {"textvariable_power_limit", "-12345"},   {"textvariable_end_search", "100.00"},
        {"textvariable_average", "40000"},        {"textvariable_max_rate", "12.3457"},
        {"textvariable_low_stage", "0.001"},      {"textvariable_d_out_label", "45.00"},
    };
    // "Прочитать" shows what the meter holds; so does coming back to the
    // channel after another channel's values have replaced them.
    click("procresultread");
    // After the read the layout follows the registers, so this also shows that the new scheme was
    // stored by the meter and is not just left in the panel.
    EXPECT_EQ(page->shown_panel(), 2);
    for (const auto &[name, text] : expected)
        EXPECT_EQ(shown(name), QString::fromUtf8(text)) << name;
    select(1);
    // Proves that channel 1's value has replaced the typed 123.46 in the shared panel; without
    // this, the second pass over the list could be matching leftover texts.
    EXPECT_EQ(shown("textvariable_l"), "179.07");
    select(2);
    EXPECT_EQ(page->shown_panel(), 2);
    for (const auto &[name, text] : expected)
        EXPECT_EQ(shown(name), QString::fromUtf8(text)) << name;
}

}  // namespace

}  // namespace parameters_test
