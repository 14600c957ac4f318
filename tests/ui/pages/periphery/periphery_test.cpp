// Page "Периферия": output No. 0 and the two slot columns, in the main window
// that connects their change handlers, against the recording fake link.
#include "expect_sequence.h"
#include "fake_link.h"
#include "main_window.h"
#include "maps/periphery.h"
#include "pages/periphery/periphery.h"
#include "registers.h"
#include "shared/gui_wait.h"
#include "sim_link.h"
#include "ui_helpers.h"

#include <QRegularExpression>

#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <memory>
#include <set>

namespace periphery_test {

namespace {

// Names of the recorded device operations. They are compared with the op field of a recorded call,
// so each must match the fake link's spelling exactly. rin and rei go with 3xxxxx references, the
// other four with 4xxxxx ones.
const std::string rd = "read_discrete_output_type";
const std::string rin = "read_discrete_input";
const std::string re = "read_reg_entry";
const std::string rei = "read_reg_entry_input";
const std::string wd = "write_discrete_output_type";
const std::string we = "write_reg_entry";

// Turns a holding reference into the key of fake.holding, which counts from 0: 400010 becomes 9
// and 416389 becomes 16388.
int holding_address(int reference)
{
    return reference - 400001;
}
// The same for the input table: 300012 becomes 11 and 349153 becomes 49152.
int input_address(int reference)
{
    return reference - 300001;
}

// Splits a float into its two registers, high word first: 1.5f is 0x3FC00000 and gives {0x3FC0,
// 0}, that is {16320, 0}.
std::vector<uint16_t> float_words(float f)
{
    // The bits are copied with memcpy because reading a float through an integer pointer would be
    // undefined behaviour.
    uint32_t b;
    std::memcpy(&b, &f, 4);
    return {uint16_t(b >> 16), uint16_t(b & 0xFFFF)};
}

// A register image set up by reference (4xxxxx holding, 3xxxxx input).
struct Image {
    // The leading digit of the key picks the table, so holding and input values share one map.
    std::map<int, int> words;     // one-register values
    std::map<int, float> floats;  // two-register floats
    // Adds the values to the fake's tables without clearing them first. In a test that calls
    // SetUp() itself, load() has to come after that call, which empties both tables.
    void load(FakeLink &fake) const
    {
        for (const auto &[ref, v] : words) {
            // Integer division leaves the leading digit: 416389 / 100000 is 4 (holding), 300012 /
            // 100000 is 3 (input).
            if (ref / 100000 == 4)
                fake.holding[holding_address(ref)] = uint16_t(v);
            else
                fake.input[input_address(ref)] = uint16_t(v);
        }
        for (const auto &[ref, f] : floats) {
            const auto w = float_words(f);
            // Must stay a reference: with a plain auto the two words would go into a copy of the
            // table and the fake would never see them.
            auto &table = ref / 100000 == 4 ? fake.holding : fake.input;
            const int a = ref / 100000 == 4 ? holding_address(ref) : input_address(ref);
            // High word at the lower address, the order float_words() returns and the float writes
            // are checked against.
            table[a] = w[0];
            table[a + 1] = w[1];
        }
    }
};

// Builds a fresh main window on the fake link for each test. Table tests also call SetUp() and
// TearDown() themselves for every case. Both can be repeated: SetUp() replaces a window that is
// still there, and TearDown() after the last case finds an empty pointer, on which reset() does
// nothing.
class PeripheryPage : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A fresh device for every case of a table.
        fake.holding.clear();
        // Without this, registers loaded by one case of a table would still answer the reads of
        // the next.
        fake.input.clear();
        // Table cases install a rule that captures their own case by reference. It has to go
        // before the new window makes its first read.
        fake.result_of = nullptr;
        fake.silent = false;
        fake.clear_calls();
        return_code = 0;
        // The link comes before the window because building and showing the window already leads
        // to reads.
        set_device_link(&fake);
        window = std::make_unique<MainWindow>();
        // The page must be the current tab of a shown window: captions() counts only visible
        // labels, and the keyboard tests need focus.
        window->notebook->setCurrentIndex(Tab1::page_index);
        window->show();
        page = window->peripheral_tab;
        // The window's start-up work (the initial page selections and the
        // channel parameters page's first read) is done before a case starts.
        QCoreApplication::processEvents();
        // Drops the start-up traffic recorded since the first clear, so that a test expecting no
        // calls, or an exact sequence, sees only what it caused itself.
        fake.clear_calls();
    }
    void TearDown() override
    {
        // The window goes first, while the link it may still use is in place. Only then is the
        // link taken away.
        window.reset();
        set_device_link(nullptr);
        return_code = -1;
    }

    template <class W> W *find(const QString &name) const { return find_named<W>(page, name); }
    // Tells whether a field exists at all, which find() is not meant for. The tests expect a
    // discarded column's fields to be out of the page as soon as choose() returns.
    bool has(const QString &name) const { return page->findChild<QWidget *>(name) != nullptr; }
    void click(const QString &name) { find<QPushButton>(name)->click(); }
    // The engineer picks a text in a choice list.
    void choose(const QString &name, const QString &text)
    {
        // The list is looked up anew on each call, because a choice that rebuilds the column
        // replaces the list itself.
        auto *combo = find<QComboBox>(name);
        const int i = combo->findText(text);
        // A fatal assertion here leaves only this helper. The calling test runs on with the list
        // unchanged.
        ASSERT_GE(i, 0) << text.toStdString();
        combo->setCurrentIndex(i);
        // Changing the index from code does not make Qt emit textActivated, which is kept for the
        // user's own choice, so it is emitted by hand. The handler may discard the combo, so
        // nothing may touch it after this line.
        emit combo->textActivated(text);
    }
    // The engineer retypes an entry.
    void type_into(const QString &name, const QString &text)
    {
        // Types through key events, so the entry sees the edit as the user's and its signals and
        // any validator take part. Selecting and deleting first matters for an empty text:
        // keyClicks() then types nothing, and the Delete alone empties the entry.
        auto *e = find<QLineEdit>(name);
        e->setFocus();
        e->selectAll();
        QTest::keyClick(e, Qt::Key_Delete);
        QTest::keyClicks(e, text);
    }
    QString shown(const QString &name) const
    {
        // The text of a field, whatever its kind. A missing field gives a null pointer, for which
        // every qobject_cast below is null too, so control falls through to the marker at the end.
        QWidget *w = page->findChild<QWidget *>(name);
        if (auto *c = qobject_cast<QComboBox *>(w))
            return c->currentText();
        if (auto *e = qobject_cast<QLineEdit *>(w))
            return e->text();
        if (auto *l = qobject_cast<QLabel *>(w))
            return l->text();
        // A marker instead of a crash or an empty string, so that a missing field cannot be taken
        // for an empty one. The test that switches outputs compares with this very text.
        return QStringLiteral("<no field %1>").arg(name);
    }
    // Captions the engineer sees in a column's label frame, top to bottom.
    QStringList captions(int column) const
    {
        QStringList out;
        // Columns count from 0 and the holders from 1: cont1 is output No. 0, cont2 is slot 1 and
        // cont3 is slot 2.
        auto *holder = page->findChild<QWidget *>(QStringLiteral("cont%1").arg(column + 1));
        // Only a label tied to a field as its buddy is a caption. Other labels, such as the "НЕТ
        // ПАРАМЕТРОВ!" note of an empty slot, stay out of the list.
        for (QLabel *l : holder->findChildren<QLabel *>())
            if (l->buddy() && l->isVisible() && l->buddy()->isVisible())
                out << l->text();
        return out;
    }
    // k counts 0-3 within the slot, so the output number is 4 * (slot - 1) + k + 1: slot 1 with k
    // = 2 is №3, slot 2 with k = 3 is №8.
    void select_output(int slot, int k)
    {
        find<QRadioButton>(QStringLiteral("enabled_slot%1_%2").arg(slot).arg(k))->click();
    }

    // Declared before the window, so it is destroyed after it.
    FakeLink fake;
    std::unique_ptr<MainWindow> window;
    // Owned by the window and valid only between SetUp() and TearDown(). Each SetUp() points it at
    // the new window's page.
    Tab1 *page = nullptr;
};

// ---- Vocabulary and register map ----

TEST(PeripheryLists, OptionListsInFull)
{
    using namespace periphery;
    // The position of a text in its list is the code in the register, so inserting or reordering
    // an entry changes what is read and written: "Импульсный" is 2, "Отсутствует" is 4, and 5 or
    // more has no text.
    EXPECT_EQ(type_list(), (QStringList{"Отключен", "Логический", "Импульсный", "Частотный", "Отсутствует"}));
    EXPECT_EQ(active_state_list(), (QStringList{"Низкий", "Высокий"}));
    // Code 0 is "Нет", then come eight codes for each channel: entry p of channel c has the code 8
    // * (c - 1) + p. "Q>Qв.у. 4" is the third of channel 4, so 24 + 3 = 27, the value used by the
    // read and write tests.
    EXPECT_EQ(exit_parameter_list(),
              (QStringList{"Нет",       "Знак 1",    "Нет УЗС 1", "Q>Qв.у. 1", "Q<Qн.у. 1", "Q>Qв.п. 1", "Q<Qн.п. 1",
                           "Q>Qmax 1",  "Дозатор 1", "Знак 2",    "Нет УЗС 2", "Q>Qв.у. 2", "Q<Qн.у. 2", "Q>Qв.п. 2",
                           "Q<Qн.п. 2", "Q>Qmax 2",  "Дозатор 2", "Знак 3",    "Нет УЗС 3", "Q>Qв.у. 3", "Q<Qн.у. 3",
                           "Q>Qв.п. 3", "Q<Qн.п. 3", "Q>Qmax 3",  "Дозатор 3", "Знак 4",    "Нет УЗС 4", "Q>Qв.у. 4",
                           "Q<Qн.у. 4", "Q>Qв.п. 4", "Q<Qн.п. 4", "Q>Qmax 4",  "Дозатор 4"}));
    // Four codes for each channel after "Нет": "|V4|" is the third of channel 4, so 12 + 3 = 15.
    EXPECT_EQ(exit_parameter_impuls_list(),
              (QStringList{"Нет", "V1+", "V1-", "|V1|", "Имп. доз 1", "V2+", "V2-", "|V2|", "Имп. доз 2", "V3+", "V3-",
                           "|V3|", "Имп. доз 3", "V4+", "V4-", "|V4|", "Имп. доз 4"}));
    // Three codes for each channel after "Нет": "Q4+" is 9 + 1 = 10 and "|Q4|" is 9 + 3 = 12.
    EXPECT_EQ(exit_parameter_frequency_list(), (QStringList{"Нет", "Q1+", "Q1-", "|Q1|", "Q2+", "Q2-", "|Q2|", "Q3+",
                                                            "Q3-", "|Q3|", "Q4+", "Q4-", "|Q4|"}));
    // Code 1, "Универс.вых", is the one module whose column goes on to an output selector and an
    // output type. The others show only a note.
    EXPECT_EQ(type_slot_list(), (QStringList{"Пустой", "Универс.вых", "Токовый", "Дискретный", "TF модуль", "Ethernet",
                                             "Двойной токовый"}));
}

TEST(PeripheryLists, StateAndErrorTexts)
{
    using namespace periphery;
    // Codes 3, 5, 6 and 7 share one text, so the text cannot be turned back into a code.
    const std::pair<int, const char *> errors[] = {{0, "Без ошибок"},  {1, "F>Fмакс"},     {2, "Имп.>Норма"},
                                                   {3, "Есть ошибки"}, {4, "Нар. границ"}, {5, "Есть ошибки"},
                                                   {6, "Есть ошибки"}, {7, "Есть ошибки"}};
    for (const auto &[code, text] : errors)
        EXPECT_EQ(error_text(code), QString::fromUtf8(text)) << code;
    // A code past the table gives a result that tests false rather than an empty text. This is how
    // the page can tell "no text" and keep the one shown before.
    EXPECT_FALSE(error_text(8));
    EXPECT_FALSE(error_text(9));
    EXPECT_EQ(state_text(0), "Исправен");
    EXPECT_EQ(state_text(1), "Не исправен");
    EXPECT_FALSE(state_text(2));
}

// The references of every output, as the meter's register table lists them.
TEST(PeripheryLists, ReferencesOfEveryOutput)
{
    using namespace periphery;
    // Entry m of a row belongs to output m. One-register quantities step by 1 and floats by 2,
    // since a float takes two registers: qvp of output 8 is 449171 + 2 * 8 = 449187. ftec is the
    // only float in the input table. fmax is written with its namespace because the C math library
    // has a function of the same name.
    const std::pair<Quantity, std::array<int, 9>> table[] = {
        {type, {400010, 400011, 400012, 400013, 400014, 400015, 400016, 400017, 400018}},
        {active_state, {400019, 400020, 400021, 400022, 400023, 400024, 400025, 400026, 400027}},
        {state, {300012, 300013, 300014, 300015, 300016, 300017, 300018, 300019, 300020}},
        {errors, {300003, 300004, 300005, 300006, 300007, 300008, 300009, 300010, 300011}},
        {logical_parameter, {400046, 400047, 400048, 400049, 400050, 400051, 400052, 400053, 400054}},
        {pulse_parameter, {400037, 400038, 400039, 400040, 400041, 400042, 400043, 400044, 400045}},
        {frequency_parameter, {400028, 400029, 400030, 400031, 400032, 400033, 400034, 400035, 400036}},
        {pulse_duration, {416389, 416390, 416391, 416392, 416393, 416394, 416395, 416396, 416397}},
        {qvp, {449171, 449173, 449175, 449177, 449179, 449181, 449183, 449185, 449187}},
        {ki, {449221, 449223, 449225, 449227, 449229, 449231, 449233, 449235, 449237}},
        {qnp, {449239, 449241, 449243, 449245, 449247, 449249, 449251, 449253, 449255}},
        {periphery::fmax, {450177, 450179, 450181, 450183, 450185, 450187, 450189, 450191, 450193}},
        {ftec, {349153, 349155, 349157, 349159, 349161, 349163, 349165, 349167, 349169}},
        {pulse_constant, {449153, 449155, 449157, 449159, 449161, 449163, 449165, 449167, 449169}},
    };
    // A Quantity also serves as the index into output_map, so the order of the enumeration and of
    // that map must agree.
    for (const auto &[q, refs] : table)
        for (int m = 0; m <= 8; ++m)
            EXPECT_EQ(reference(q, m), refs[m]) << output_map[q].name << " output " << m;
}

// ---- Output No. 0 ----

TEST_F(PeripheryPage, StartShowsTheEmptyColumns)
{
    // "Отключен" is code 0 and has no further fields, so the type list is the column's only
    // caption.
    EXPECT_EQ(shown("textvariable_type_reg"), "Отключен");
    EXPECT_EQ(captions(0), QStringList{"Тип"});
    EXPECT_EQ(find<QWidget>("cont1")->findChild<QGroupBox *>()->title(), "Универс. вых. №0");
    for (int s : {1, 2}) {
        EXPECT_EQ(shown(QStringLiteral("textvariable_type_slot%1").arg(s)), "Пустой");
        EXPECT_EQ(shown(QStringLiteral("label_slot%1").arg(s)), "НЕТ ПАРАМЕТРОВ!");
        EXPECT_EQ(captions(s), QStringList{QStringLiteral("Тип доп. слота %1").arg(s)});
    }
    // SetUp() has dropped the start-up calls, so this covers the page as it stands before any
    // button is pressed.
    EXPECT_TRUE(fake.calls().empty());
}

// Choosing a type shows its fields, bound to values that survive the rebuild,
// and touches no register.
TEST_F(PeripheryPage, FieldsPerOutputType)
{
    // The captions are compared as a whole list, so a missing, extra or misplaced field fails the
    // case.
    struct Case {
        const char *type;
        QStringList captions;
    };
    const Case cases[] = {
        {"Логический", {"Тип", "Активное сост.", "Сост. ун.вых.", "Ошибки ун.вых", "Параметр"}},
        {"Импульсный",
         {"Тип", "Активное сост.", "Сост. ун.вых.", "Ошибки ун.вых", "Параметр.", "Длит. имп., мс", "Qвп, м3/ч",
          "Ки, м3/имп"}},
        {"Частотный",
         {"Тип", "Активное сост.", "Сост. ун.вых.", "Ошибки ун.вых", "Параметр.", "Qвп, м3/ч", "Qнп, м3/ч", "Fmax, Гц",
          "Fтек, Гц", "Конст.\nпреобр.имп/м3"}},
        {"Отсутствует", {"Тип"}},
        {"Отключен", {"Тип"}},
    };
    // There is no new window per case here: one column is rebuilt from type to type, so a field
    // left over from the type before would show up in the captions. The last two cases go back to
    // a column without fields.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.type);
        choose("textvariable_type_reg", QString::fromUtf8(c.type));
        EXPECT_EQ(shown("textvariable_type_reg"), QString::fromUtf8(c.type));
        EXPECT_EQ(captions(0), c.captions);
        // Each "Ввод" button belongs to a single type: the one for Ки to the pulse type, the one
        // for the constant to the frequency type.
        EXPECT_EQ(has("entry_entry_ki_un_exit"), QString::fromUtf8(c.type) == "Импульсный");
        EXPECT_EQ(has("entry_impuls_exit"), QString::fromUtf8(c.type) == "Частотный");
    }
    // Qвп typed for the pulse type is shown by the frequency type.
    choose("textvariable_type_reg", "Импульсный");
    // Both types have a Qвп entry under the same name, but the widget is a different one after the
    // change. The text can only come from the value kept behind it.
    type_into("textvariable_qvp", "12.5");
    choose("textvariable_type_reg", "Частотный");
    // Still "12.5" as typed: a rebuild does not reformat. Only a value read from the device gets
    // the three decimals.
    EXPECT_EQ(shown("textvariable_qvp"), "12.5");
    // The initial texts differ in their decimals by quantity: three for Qнп, two for Fтек, five
    // for the constant.
    EXPECT_EQ(shown("textvariable_qnp"), "0.000");
    EXPECT_EQ(shown("textvariable_ftec"), "0.00");
    EXPECT_EQ(shown("textvariable_const_imp"), "0.00000");
    EXPECT_TRUE(fake.calls().empty());
}

// Picking with the keyboard: the list whose choice rebuilds the column is
// discarded while its own signal runs, and the new column takes its place.
TEST_F(PeripheryPage, KeyboardChoicesRebuildTheColumns)
{
    // Down on a closed list moves it one entry on and counts as the user's choice, so unlike
    // choose() nothing is emitted by hand. The list is found again each time because the previous
    // pick has replaced it.
    auto pick_next = [this](const QString &name) {
        auto *combo = find<QComboBox>(name);
        combo->setFocus();
        QTest::keyClick(combo, Qt::Key_Down);
    };
    pick_next("textvariable_type_reg");  // "Логический"
    EXPECT_EQ(shown("textvariable_type_reg"), "Логический");
    pick_next("textvariable_type_reg");  // "Импульсный"
    // Eight captions are the pulse type's, so the second key press reached the new list and moved
    // it from code 1 to code 2.
    EXPECT_EQ(captions(0).size(), 8);
    pick_next("textvariable_type_slot1");  // "Универс.вых"
    pick_next("textvariable_type_reg_slot1");
    EXPECT_EQ(shown("textvariable_type_reg_slot1"), "Логический");
    EXPECT_TRUE(find<QComboBox>("textvariable_parameter_slot1")->isVisible());
    // Widgets given to deleteLater() are not removed by an ordinary processEvents() at this level,
    // so their deletion is forced here. It would also bring out a second delete or a use of the
    // old list.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    // Exactly one list of that name: the discarded ones are gone and the rebuild has not doubled
    // the new one.
    EXPECT_EQ(page->findChildren<QComboBox *>("textvariable_type_reg").size(), 1);
    EXPECT_TRUE(fake.calls().empty());
}

// As in the program: the meter is waited for in a local event loop while the
// window keeps painting. A read that rebuilds the column discards the very
// button pressed, and the reads after it still run with the window's events.
TEST_F(PeripheryPage, MouseReadsWhileTheWindowKeepsPainting)
{
    // Waits in an event loop and passes the calls on to the fake, which is why they can still be
    // counted there at the end.
    GuiWaitLink waiting(&fake);
    set_device_link(&waiting);
    // Output No. 0 is a frequency output (type 3). Slot 1 holds a universal module (1) whose №1 is
    // a pulse output (type 2). Both reads therefore change the type shown and rebuild the column.
    Image{{{400010, 3}, {400008, 1}, {400011, 2}}, {{449171, 4.5f}, {449173, 6.0f}}}.load(fake);
    for (const char *button : {"click_read_exit", "click_read_slot1"}) {
        SCOPED_TRACE(button);
        // A QPointer becomes null when its object is deleted, which a plain pointer could not
        // show.
        QPointer<QPushButton> pressed = find<QPushButton>(button);
        QTest::mouseClick(pressed, Qt::LeftButton);
        QCoreApplication::processEvents();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        // The button pressed must really be deleted by now, not just hidden or left waiting.
        EXPECT_TRUE(pressed.isNull());
        // The pointer is null by this time, so this asks that a new button of the same name
        // exists.
        EXPECT_NE(find<QPushButton>(button), pressed.data());
    }
    EXPECT_EQ(shown("textvariable_qvp"), "4.500");
    EXPECT_EQ(shown("textvariable_qvp_slot1"), "6.000");
    // Frequency output No. 0 takes ten reads, from the type to Fmax. Slot 1 takes ten as well:
    // module, type, active state, state, errors, parameter, duration, Qвп, Ки and, for №1 alone,
    // the pulse constant.
    EXPECT_EQ(register_calls(fake).size(), 10u + 10u);
    // The waiting link is a local that ends with this body, while TearDown() destroys the window
    // later. The page must not be left with a link that no longer exists.
    set_device_link(&fake);
}

// The read of output No. 0: what reaches the device, in order, and what the
// column shows.
TEST_F(PeripheryPage, ReadOutputZero)
{
    // One device image, the reads it must cause and the texts that must follow. Fields a case does
    // not list in shown are not checked.
    struct Case {
        const char *name;
        Image image;
        std::set<int> failing;  // references whose reads fail
        std::vector<ExpectedCall> calls;
        std::map<QString, QString> shown;
    };
    // The type is read first and decides all the rest, so a failed or unknown type leaves a single
    // call. In the "frequency" case 400028 holds 10, shown as "Q4+", and error code 6 shows "Есть
    // ошибки". After a failed field the reads go on: the "failed reads" case still asks for all
    // eight registers.
    const Case cases[] = {
        {"frequency",
         {{{400010, 3}, {400019, 1}, {300012, 0}, {300003, 6}, {400028, 10}},
          {{449171, 12.5f}, {449239, 1.25f}, {449153, 1000.5f}, {349153, 33.25f}, {450177, 500.0f}}},
         {},
         {{rd, 400010},
          {rd, 400019},
          {rin, 300012},
          {rin, 300003},
          {rd, 400028},
          {re, 449171},
          {re, 449239},
          {re, 449153},
          {rei, 349153},
          {re, 450177}},
         {{"textvariable_type_reg", "Частотный"},
          {"textvariable_active_state", "Высокий"},
          {"textvariable_state", "Исправен"},
          {"textvariable_error", "Есть ошибки"},
          {"textvariable_parameter_frequency", "Q4+"},
          {"textvariable_qvp", "12.500"},
          {"textvariable_qnp", "1.250"},
          {"textvariable_const_imp", "1000.50000"},
          {"textvariable_ftec", "33.25"},
          {"textvariable_fmax", "500.00"}}},
        {"logical",
         {{{400010, 1}, {400019, 0}, {300012, 1}, {300003, 4}, {400046, 27}}, {}},
         {},
         {{rd, 400010}, {rd, 400019}, {rin, 300012}, {rin, 300003}, {rd, 400046}},
         {{"textvariable_type_reg", "Логический"},
          {"textvariable_active_state", "Низкий"},
          {"textvariable_state", "Не исправен"},
          {"textvariable_error", "Нар. границ"},
          {"textvariable_parameter", "Q>Qв.у. 4"}}},
        {"pulse",
         {{{400010, 2}, {400019, 1}, {300012, 0}, {300003, 2}, {400037, 15}, {416389, 300}},
          {{449171, 7.25f}, {449221, 0.001f}}},
         {},
         {{rd, 400010},
          {rd, 400019},
          {rin, 300012},
          {rin, 300003},
          {rd, 400037},
          {rd, 416389},
          {re, 449171},
          {re, 449221}},
         {{"textvariable_type_reg", "Импульсный"},
          {"textvariable_error", "Имп.>Норма"},
          {"textvariable_parameter_impuls", "|V4|"},
          {"textvariable_pulse_duration", "300"},
          {"textvariable_qvp", "7.250"},
          {"textvariable_ki", "0.0010000"}}},
        {"pulse with failed reads: coded fields keep their text, the duration and floats show error",
         {{{400010, 2}}, {{449221, 0.5f}}},
         {400019, 300003, 400037, 416389, 449171},
         {{rd, 400010},
          {rd, 400019},
          {rin, 300012},
          {rin, 300003},
          {rd, 400037},
          {rd, 416389},
          {re, 449171},
          {re, 449221}},
         {{"textvariable_active_state", "Низкий"},
          {"textvariable_error", "Без ошибок"},
          {"textvariable_parameter_impuls", "Нет"},
          {"textvariable_pulse_duration", "error"},
          {"textvariable_qvp", "error"},
          {"textvariable_ki", "0.5000000"}}},
        {"codes without an entry keep their text",
         {{{400010, 1}, {400019, 2}, {300012, 2}, {300003, 9}, {400046, 33}}, {}},
         {},
         {{rd, 400010}, {rd, 400019}, {rin, 300012}, {rin, 300003}, {rd, 400046}},
         {{"textvariable_active_state", "Низкий"},
          {"textvariable_state", "Исправен"},
          {"textvariable_error", "Без ошибок"},
          {"textvariable_parameter", "Нет"}}},
        {"absent: nothing more is read",
         {{{400010, 4}}, {}},
         {},
         {{rd, 400010}},
         {{"textvariable_type_reg", "Отсутствует"}}},
        {"type 7 changes nothing", {{{400010, 7}}, {}}, {}, {{rd, 400010}}, {{"textvariable_type_reg", "Отключен"}}},
        {"failed type read changes nothing",
         {{{400010, 3}}, {}},
         {400010},
         {{rd, 400010}},
         {{"textvariable_type_reg", "Отключен"}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The image and the failure rule below have to follow this call, because it clears the
        // tables and result_of.
        SetUp();
        c.image.load(fake);
        // Fails a call by its register reference, whatever the operation: -1 for a listed
        // reference, 0 for the others.
        fake.result_of = [&c](const FakeLink::Call &call) { return c.failing.count(reference_of(call)) ? -1 : 0; };
        click("click_read_exit");
        EXPECT_TRUE(expect_sequence(fake, c.calls));
        for (const auto &[name, text] : c.shown)
            EXPECT_EQ(shown(name), text) << name.toStdString();
        TearDown();
    }
}

TEST_F(PeripheryPage, AbsentAndUnreadTypesShowNoFields)
{
    // Starts from "Отсутствует" rather than the initial text. Only so can keeping the type shown
    // be told from falling back to "Отключен", which the table above cannot do.
    fake.holding[holding_address(400010)] = 4;
    click("click_read_exit");
    EXPECT_EQ(captions(0), QStringList{"Тип"});
    // 7 afterwards: the column stays as it was.
    fake.holding[holding_address(400010)] = 7;
    click("click_read_exit");
    // Type codes end at 4, so 7 has no text and the earlier one stays.
    EXPECT_EQ(shown("textvariable_type_reg"), "Отсутствует");
}

TEST_F(PeripheryPage, ErrorCodeNineKeepsTheTextBefore)
{
    // Type 1 is needed for the column to have an error field at all. Code 4 gives it a text other
    // than the initial one.
    Image{{{400010, 1}, {300003, 4}}, {}}.load(fake);
    click("click_read_exit");
    EXPECT_EQ(shown("textvariable_error"), "Нар. границ");
    // Code 9 has no text. The type read before it is valid, so the kept text has to outlive that
    // read's handling of the column.
    fake.input[input_address(300003)] = 9;
    click("click_read_exit");
    EXPECT_EQ(shown("textvariable_error"), "Нар. границ");
    // A known code afterwards shows that the field still follows the device and was not stuck.
    fake.input[input_address(300003)] = 6;
    click("click_read_exit");
    EXPECT_EQ(shown("textvariable_error"), "Есть ошибки");
}

// The write of output No. 0 by type: every register, word and place.
TEST_F(PeripheryPage, WriteOutputZero)
{
    // The words matter here as well as the order: each case gives the type code, the codes of the
    // chosen texts and the floats as register pairs.
    struct Case {
        const char *type;
        std::vector<ExpectedCall> calls;
    };
    const auto f = float_words;
    // The frequency type writes in another order than it reads: Fmax and the constant go before
    // Qвп and Qнп. State, errors and Fтек are only read, so they have no write. "Высокий" goes out
    // as 1, "|V4|" as 15 and "Q4+" as 10.
    const Case cases[] = {
        {"Отключен", {{wd, 400010, {{0}}}}},
        {"Отсутствует", {{wd, 400010, {{4}}}}},
        {"Логический", {{wd, 400010, {{1}}}, {wd, 400019, {{1}}}, {wd, 400046, {{27}}}}},
        {"Импульсный",
         {{wd, 400010, {{2}}},
          {wd, 400019, {{1}}},
          {wd, 400037, {{15}}},
          {wd, 416389, {{300}}},
          {we, 449171, f(12.5f)},
          {we, 449221, f(0.001f)}}},
        {"Частотный",
         {{wd, 400010, {{3}}},
          {wd, 400019, {{1}}},
          {wd, 400028, {{10}}},
          {we, 450177, f(500.0f)},
          {we, 449153, f(3600.0f)},
          {we, 449171, f(12.5f)},
          {we, 449239, f(1.5f)}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.type);
        SetUp();
        // The type comes first, because it creates the fields filled below. Each has() then skips
        // what this type does not show.
        choose("textvariable_type_reg", QString::fromUtf8(c.type));
        if (has("textvariable_active_state"))
            choose("textvariable_active_state", "Высокий");
        if (has("textvariable_parameter"))
            choose("textvariable_parameter", "Q>Qв.у. 4");
        if (has("textvariable_parameter_impuls")) {
            choose("textvariable_parameter_impuls", "|V4|");
            type_into("textvariable_pulse_duration", "300");
            type_into("textvariable_ki", "0.001");
        }
        if (has("textvariable_parameter_frequency")) {
            choose("textvariable_parameter_frequency", "Q4+");
            type_into("textvariable_qnp", "1.5");
            type_into("textvariable_fmax", "500");
            type_into("textvariable_const_imp", "3600");
        }
        if (has("textvariable_qvp"))
            type_into("textvariable_qvp", "12.5");
        click("click_write_exit");
        EXPECT_TRUE(expect_sequence(fake, c.calls));
        TearDown();
    }
}

TEST_F(PeripheryPage, WritesGoOnWhateverTheDeviceAnswers)
{
    choose("textvariable_type_reg", "Частотный");
    fake.silent = true;
    click("click_write_exit");
    // Seven writes of the frequency type: type, active state and parameter as single registers,
    // then Fmax, constant, Qвп and Qнп as floats. The initial texts are all numbers, so no entry
    // ends the sequence either.
    EXPECT_EQ(fake.calls_of(wd).size() + fake.calls_of(we).size(), 7u);
}

TEST_F(PeripheryPage, EnterButtonsWriteOneValue)
{
    choose("textvariable_type_reg", "Импульсный");
    type_into("textvariable_ki", "0.25");
    click("entry_entry_ki_un_exit");
    // One call only: neither the output type nor the other entries go out with this button.
    EXPECT_TRUE(expect_sequence(fake, {{we, 449221, float_words(0.25f)}}));

    fake.clear_calls();
    choose("textvariable_type_reg", "Частотный");
    type_into("textvariable_const_imp", "1.5");
    click("entry_impuls_exit");
    // 1.5f is 0x3FC00000, and 0x3FC0 is 16320. Written as plain numbers, this also checks the word
    // order without leaning on float_words().
    EXPECT_TRUE(expect_sequence(fake, {{we, 449153, {{16320, 0}}}}));
}

// A text that cannot be sent ends the write at its step.
TEST_F(PeripheryPage, WriteStopsAtATextItCannotSend)
{
    // The column is first read as a pulse output, then one text is made unsendable, then
    // everything is written. What is left of the pulse sequence shows where it ended.
    struct Case {
        const char *name;
        std::function<void(FakeLink &)> before;  // device state before the read
        const char *duration;                    // typed after the read; null: as read
        std::vector<ExpectedCall> calls;
    };
    // The three writes before the duration. They carry no words, as only the operation, the
    // reference and the order matter here.
    const std::vector<ExpectedCall> up_to_duration = {{wd, 400010}, {wd, 400019}, {wd, 400037}};
    // Takes the vector by value, so the shared beginning is copied and not extended.
    auto with = [](std::vector<ExpectedCall> v, std::initializer_list<ExpectedCall> more) {
        v.insert(v.end(), more);
        return v;
    };
    // A failed read leaves "error" in Qвп, which is no number, so the write ends there with the
    // duration already sent as 0, the content of the register not set. For the duration itself the
    // limit is one 16-bit register: 65535 goes out and the rest follows, while 65536, -1, 2.5 and
    // an empty text all end the write before it.
    const Case cases[] = {
        {"failed Qвп read: stops at Qвп",
         [](FakeLink &f) {
             f.result_of = [](const FakeLink::Call &c) { return reference_of(c) == 449171 && c.op == re ? -1 : 0; };
         },
         nullptr, with(up_to_duration, {{wd, 416389, {{0}}}})},
        {"pulse duration not a whole number", nullptr, "2.5", up_to_duration},
        {"pulse duration above the register", nullptr, "65536", up_to_duration},
        {"pulse duration negative", nullptr, "-1", up_to_duration},
        {"pulse duration empty", nullptr, "", up_to_duration},
        {"pulse duration of a whole register", nullptr, "65535",
         with(up_to_duration, {{wd, 416389, {{65535}}}, {we, 449171}, {we, 449221}})},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        fake.holding[holding_address(400010)] = 2;
        // An empty std::function tests false, so cases without a device state skip this step. It
        // has to come after SetUp(), which clears result_of.
        if (c.before)
            c.before(fake);
        click("click_read_exit");
        // Typed after the read, which would otherwise overwrite the text.
        if (c.duration)
            type_into("textvariable_pulse_duration", QString::fromUtf8(c.duration));
        // The device answers normally again, so a write that ends early does so because of the
        // text alone.
        fake.result_of = nullptr;
        fake.clear_calls();
        click("click_write_exit");
        EXPECT_TRUE(expect_sequence(fake, c.calls));
        TearDown();
    }
}

// ---- Extension slots ----

TEST_F(PeripheryPage, SlotModuleTypes)
{
    // A module code, the type text and the note it must show. Code 1 is absent because it brings a
    // selector instead of a note.
    struct Case {
        int slot;
        int module;
        const char *type;  // null: the column stays
        const char *note;
    };
    const Case cases[] = {
        {1, 0, "Пустой", "НЕТ ПАРАМЕТРОВ!"},
        {1, 2, "Токовый", "НАСТРОЙКА ВЫХОДА НА ВКЛАДКЕ \nТОКОВЫЕ ВЫХОДЫ"},
        {1, 3, "Дискретный", "НЕ ПОДДЕРЖИВАЕТСЯ"},
        {1, 4, "TF модуль", "НЕ ПОДДЕРЖИВАЕТСЯ"},
        {1, 5, "Ethernet", "НЕ ПОДДЕРЖИВАЕТСЯ"},
        {2, 6, "Двойной токовый", "НАСТРОЙКА ВЫХОДА НА ВКЛАДКЕ \nТОКОВЫЕ ВЫХОДЫ"},
        {2, 7, nullptr, "НЕТ ПАРАМЕТРОВ!"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.module);
        SetUp();
        // Each slot has one module register of its own, and for these modules it is the only one
        // read.
        const int reg = c.slot == 1 ? 400008 : 400009;
        fake.holding[holding_address(reg)] = uint16_t(c.module);
        const QString s = QString::number(c.slot);
        click("click_read_slot" + s);
        EXPECT_TRUE(expect_sequence(fake, {{rd, reg}}));
        // Code 7 has no text, so slot 2 keeps the initial "Пустой" and its note.
        EXPECT_EQ(shown("textvariable_type_slot" + s), c.type ? QString::fromUtf8(c.type) : QString("Пустой"));
        EXPECT_EQ(shown("label_slot" + s), QString::fromUtf8(c.note));
        // The output selector exists for the universal module only.
        EXPECT_FALSE(has("enabled_slot" + s + "_0"));
        TearDown();
    }
}

TEST_F(PeripheryPage, UniversalModuleShowsTheSelectorAndTheOutputType)
{
    choose("textvariable_type_slot2", "Универс.вых");
    // The note gives way to the selector.
    EXPECT_FALSE(has("label_slot2"));
    QStringList texts;
    // Slot 2 carries outputs 5 to 8: button k stands for №(5 + k).
    for (int k = 0; k < 4; ++k)
        texts << find<QRadioButton>(QStringLiteral("enabled_slot2_%1").arg(k))->text();
    EXPECT_EQ(texts, (QStringList{"№5", "№6", "№7", "№8"}));
    EXPECT_TRUE(find<QRadioButton>("enabled_slot2_0")->isChecked());
    EXPECT_EQ(captions(2), (QStringList{"Тип доп. слота 2", "Тип"}));
    choose("textvariable_type_reg_slot2", "Частотный");
    EXPECT_EQ(captions(2),
              (QStringList{"Тип доп. слота 2", "Тип", "Активное сост.", "Сост. ун.вых.", "Ошибки ун.вых", "Параметр.",
                           "Qвп, м3/ч", "Qнп, м3/ч", "Fmax, Гц", "Fтек, Гц", "Конст.\nпреобр.имп/м3"}));
    // The selector survives the rebuilds.
    select_output(2, 2);
    // Picking another output puts its type back to the initial one, so the type is chosen anew.
    // That rebuilds the column, and the selector must come back with №7 checked.
    choose("textvariable_type_reg_slot2", "Логический");
    EXPECT_TRUE(find<QRadioButton>("enabled_slot2_2")->isChecked());
    // The selection lives in the page's value and not in the radio buttons, which is why a rebuild
    // cannot lose it.
    EXPECT_EQ(page->enabled_slot2.get(), 2);
    EXPECT_TRUE(fake.calls().empty());
}

// Slot reads: the registers of the selected output, in order.
TEST_F(PeripheryPage, ReadSlotOutputs)
{
    // As for output No. 0, with the slot and the output k within it added. The calls begin with
    // the slot's module register.
    struct Case {
        const char *name;
        int slot, k;
        Image image;
        std::set<int> failing;
        std::vector<ExpectedCall> calls;
        std::map<QString, QString> shown;
    };
    // References follow the output number: slot 2 with k = 2 is №7, so its type is 400010 + 7 =
    // 400017 and its Qвп 449171 + 14 = 449185. №1 differs from №2 in the pulse type, as it also
    // reads the pulse constant at the end. In the "output type unreadable" case the type shown is
    // "Отключен", which has no further registers, so two calls are all.
    const Case cases[] = {
        {"slot 2, №7 frequency",
         2,
         2,
         {{{400009, 1}, {400017, 3}, {400026, 1}, {300019, 1}, {300010, 1}, {400035, 12}},
          {{449185, 40.0f}, {449253, 4.0f}, {449167, 360.0f}, {349167, 2.5f}, {450191, 100.0f}}},
         {},
         {{rd, 400009},
          {rd, 400017},
          {rd, 400026},
          {rin, 300019},
          {rin, 300010},
          {rd, 400035},
          {re, 449185},
          {re, 449253},
          {re, 449167},
          {rei, 349167},
          {re, 450191}},
         {{"textvariable_type_slot2", "Универс.вых"},
          {"textvariable_type_reg_slot2", "Частотный"},
          {"textvariable_active_state_slot2", "Высокий"},
          {"textvariable_state_slot2", "Не исправен"},
          {"textvariable_error_slot2", "F>Fмакс"},
          {"textvariable_parameter_frequency_slot2", "|Q4|"},
          {"textvariable_qvp_slot2", "40.000"},
          {"textvariable_qnp_slot2", "4.000"},
          {"textvariable_const_imp_slot2", "360.00000"},
          {"textvariable_ftec_slot2", "2.50"},
          {"textvariable_fmax_slot2", "100.00"}}},
        {"slot 1, №1 pulse ends with the pulse constant",
         1,
         0,
         {{{400008, 1}, {400011, 2}, {400038, 1}, {416390, 20}}, {{449155, 250.0f}}},
         {},
         {{rd, 400008},
          {rd, 400011},
          {rd, 400020},
          {rin, 300013},
          {rin, 300004},
          {rd, 400038},
          {rd, 416390},
          {re, 449173},
          {re, 449223},
          {re, 449155}},
         {{"textvariable_type_reg_slot1", "Импульсный"},
          {"textvariable_parameter_impuls_slot1", "V1+"},
          {"textvariable_pulse_duration_slot1", "20"}}},
        {"slot 1, №2 pulse ends with Ки",
         1,
         1,
         {{{400008, 1}, {400012, 2}}, {}},
         {},
         {{rd, 400008},
          {rd, 400012},
          {rd, 400021},
          {rin, 300014},
          {rin, 300005},
          {rd, 400039},
          {rd, 416391},
          {re, 449175},
          {re, 449225}},
         {{"textvariable_type_reg_slot1", "Импульсный"}}},
        {"slot 1, №4 logical",
         1,
         3,
         {{{400008, 1}, {400014, 1}, {400050, 32}}, {}},
         {},
         {{rd, 400008}, {rd, 400014}, {rd, 400023}, {rin, 300016}, {rin, 300007}, {rd, 400050}},
         {{"textvariable_type_reg_slot1", "Логический"}, {"textvariable_parameter_slot1", "Дозатор 4"}}},
        {"output type unreadable: the type shown stays and its registers are read",
         1,
         0,
         {{{400008, 1}, {400011, 3}}, {}},
         {400011},
         {{rd, 400008}, {rd, 400011}},
         {{"textvariable_type_reg_slot1", "Отключен"}}},
        {"failed module read: nothing else",
         2,
         0,
         {{{400009, 1}}, {}},
         {400009},
         {{rd, 400009}},
         {{"textvariable_type_slot2", "Пустой"}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        c.image.load(fake);
        // The output is set below through the page's value and not by a click, since the radio
        // buttons appear only after the read has found a universal module.
        const QString s = QString::number(c.slot);
        (c.slot == 1 ? page->enabled_slot1 : page->enabled_slot2) = c.k;
        fake.result_of = [&c](const FakeLink::Call &call) { return c.failing.count(reference_of(call)) ? -1 : 0; };
        click("click_read_slot" + s);
        EXPECT_TRUE(expect_sequence(fake, c.calls));
        for (const auto &[name, text] : c.shown)
            EXPECT_EQ(shown(name), text) << name.toStdString();
        TearDown();
    }
}

TEST_F(PeripheryPage, UnreadableSlotOutputTypeStillReadsTheTypeShown)
{
    // Puts a type with registers of its own on the column before the read, so that reading on for
    // the type shown can be seen.
    choose("textvariable_type_slot1", "Универс.вых");
    choose("textvariable_type_reg_slot1", "Логический");
    fake.clear_calls();
    fake.holding[holding_address(400008)] = 1;
    // 9 has no type text, so "Логический" stays and its registers are read: the last one is
    // 400047, the logical parameter of output 1.
    fake.holding[holding_address(400011)] = 9;
    click("click_read_slot1");
    EXPECT_TRUE(
        expect_sequence(fake, {{rd, 400008}, {rd, 400011}, {rd, 400020}, {rin, 300013}, {rin, 300004}, {rd, 400047}}));
    EXPECT_EQ(shown("textvariable_type_reg_slot1"), "Логический");
}

TEST_F(PeripheryPage, FaultySlotOutputInEveryType)
{
    // State 1 of №2, "Не исправен", must not cut the read short in any type that has fields.
    for (int type : {1, 2, 3}) {
        SCOPED_TRACE(type);
        SetUp();
        Image{{{400008, 1}, {400012, type}, {300014, 1}}, {{449175, 3.0f}}}.load(fake);
        page->enabled_slot1 = 1;
        click("click_read_slot1");
        EXPECT_EQ(shown("textvariable_state_slot1"), "Не исправен");
        // Module, type, active state, state, errors and parameter make 6. The pulse type adds
        // duration, Qвп and Ки for 9. The frequency type adds Qвп, Qнп, constant, Fтек and Fmax
        // for 11.
        EXPECT_EQ(fake.calls().size(), type == 1 ? 6u : type == 2 ? 9u : 11u);
        // The logical type has no Qвп entry to look at.
        if (type != 1) {
            EXPECT_EQ(shown("textvariable_qvp_slot1"), "3.000");
        }
        TearDown();
    }
}

TEST_F(PeripheryPage, WriteSlots)
{
    // Only the references and their order are listed. Of the words, the test checks the first, the
    // module code.
    struct Case {
        const char *name;
        int slot, k;
        const char *module, *type;
        std::vector<int> references;
    };
    // The two pulse cases differ in one place: №1 writes its duration (416390) right after the
    // type, №2 writes it (416391) after the parameter. A module without outputs writes its own
    // register and nothing else, so its type is null.
    const Case cases[] = {
        {"slot 1 pulse on №1",
         1,
         0,
         "Универс.вых",
         "Импульсный",
         {400008, 400011, 416390, 400020, 400038, 449173, 449223}},
        {"slot 1 pulse on №2",
         1,
         1,
         "Универс.вых",
         "Импульсный",
         {400008, 400012, 400021, 400039, 416391, 449175, 449225}},
        {"slot 2 frequency on №8",
         2,
         3,
         "Универс.вых",
         "Частотный",
         {400009, 400018, 400027, 400036, 450193, 449169, 449187, 449255}},
        {"slot 2 logical on №5", 2, 0, "Универс.вых", "Логический", {400009, 400015, 400024, 400051}},
        {"slot 1 off on №3", 1, 2, "Универс.вых", "Отключен", {400008, 400013}},
        {"slot 2 current module", 2, 0, "Токовый", nullptr, {400009}},
        {"slot 1 empty", 1, 0, "Пустой", nullptr, {400008}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        const QString s = QString::number(c.slot);
        choose("textvariable_type_slot" + s, QString::fromUtf8(c.module));
        if (c.type) {
            // The output is selected before the type is chosen, because selecting another output
            // sets the type back to "Отключен".
            select_output(c.slot, c.k);
            choose("textvariable_type_reg_slot" + s, QString::fromUtf8(c.type));
        }
        click("click_write_slot" + s);
        std::vector<int> refs;
        for (const auto &call : register_calls(fake))
            refs.push_back(reference_of(call));
        EXPECT_EQ(refs, c.references);
        const auto writes = register_calls(fake);
        // Stops here when nothing was written, as the next check takes the first element.
        ASSERT_FALSE(writes.empty());
        // The word written is the position of the text in the list: "Токовый" gives 2, "Пустой"
        // gives 0.
        EXPECT_EQ(writes[0].words,
                  std::vector<uint16_t>{uint16_t(periphery::type_slot_list().indexOf(QString::fromUtf8(c.module)))});
        TearDown();
    }
}

// Values read from №1 never show under "№3", nor reach output 3's registers:
// choosing another output shows the initial texts until it is read, so
// "Записать" writes only what the engineer sets for №3.
TEST_F(PeripheryPage, ValuesReadFromOneOutputNeverShownOrWrittenAsAnothers)
{
    // Every value of №1 differs from the initial one, so anything carried over to №3 would show.
    Image{{{400008, 1}, {400011, 3}, {400020, 1}, {400029, 6}},
          {{449173, 2.5f}, {449241, 0.5f}, {450179, 200.0f}, {449155, 1.5f}}}
        .load(fake);
    click("click_read_slot1");
    // Fatal on purpose: if №1's values had not arrived, finding none of them under №3 would prove
    // nothing.
    ASSERT_EQ(shown("textvariable_qvp_slot1"), "2.500");
    select_output(1, 2);
    EXPECT_TRUE(find<QRadioButton>("enabled_slot1_2")->isChecked());
    EXPECT_EQ(shown("textvariable_type_reg_slot1"), "Отключен");
    // Goes through every quantity, also those the current type does not show, because a later
    // change of type would bring a leftover to light.
    for (int q = 0; q < periphery::quantity_count; ++q)
        EXPECT_EQ(page->slot1.output[periphery::Quantity(q)].get(),
                  periphery::OutputValues::initial(periphery::Quantity(q)))
            << q;
    fake.clear_calls();
    click("click_write_slot1");
    // "Отключен" needs two writes: the module code 1 and type 0 in 400013, the type register of
    // №3.
    EXPECT_TRUE(expect_sequence(fake, {{wd, 400008, {{1}}}, {wd, 400013, {{0}}}}));

    // The engineer sets №3 up himself: only his values go out.
    choose("textvariable_type_reg_slot1", "Частотный");
    EXPECT_EQ(shown("textvariable_qvp_slot1"), "0.000");
    fake.clear_calls();
    click("click_write_slot1");
    // All registers are those of output 3: 400019 + 3 = 400022, 450177 + 6 = 450183. The values
    // are the initial ones, not 2.5, 200 or the others read from №1.
    EXPECT_TRUE(expect_sequence(fake, {{wd, 400008, {{1}}},
                                       {wd, 400013, {{3}}},
                                       {wd, 400022, {{0}}},
                                       {wd, 400031, {{0}}},
                                       {we, 450183, float_words(0.0f)},
                                       {we, 449159, float_words(0.0f)},
                                       {we, 449177, float_words(0.0f)},
                                       {we, 449245, float_words(0.0f)}}));
    // "Ввод" acts on the output selected when it is pressed.
    type_into("textvariable_const_imp_slot1", "1.5");
    select_output(1, 3);
    // №4 starts as "Отключен", so the entry has gone, and the 1.5 typed for №3 with it. That is
    // why it is typed again below.
    EXPECT_EQ(shown("textvariable_const_imp_slot1"), "<no field textvariable_const_imp_slot1>");
    choose("textvariable_type_reg_slot1", "Частотный");
    type_into("textvariable_const_imp_slot1", "1.5");
    fake.clear_calls();
    click("entry_impuls_slot1");
    // The constant of №4: 449153 + 2 * 4 = 449161.
    EXPECT_TRUE(expect_sequence(fake, {{we, 449161, float_words(1.5f)}}));
    choose("textvariable_type_reg_slot1", "Импульсный");
    fake.clear_calls();
    click("entry_entry_ki_un_slot1");
    // Ки of №4: 449221 + 2 * 4 = 449229. The same button name served №3 before, so the reference
    // must be worked out when it is pressed.
    EXPECT_TRUE(expect_sequence(fake, {{we, 449229}}));
    // Choosing the output already chosen keeps what it shows.
    find<QRadioButton>("enabled_slot1_3")->click();
    EXPECT_EQ(shown("textvariable_type_reg_slot1"), "Импульсный");
}

// A pulse duration that cannot be read shows "error", like the floats: the
// previous output's duration never stays to be written as this output's.
TEST_F(PeripheryPage, UnreadPulseDurationIsNeverWritten)
{
    // Both outputs are pulse outputs with different durations, 123 and 7, so a value taken from
    // the wrong one can be recognised.
    Image{{{400008, 1}, {400011, 2}, {400012, 2}, {416390, 123}, {416391, 7}}, {}}.load(fake);
    click("click_read_slot1");
    ASSERT_EQ(shown("textvariable_pulse_duration_slot1"), "123");
    select_output(1, 1);
    // Only the duration of №2 fails. Its type is still read, so the duration entry is shown.
    fake.result_of = [](const FakeLink::Call &call) { return reference_of(call) == 416391 ? -1 : 0; };
    click("click_read_slot1");
    EXPECT_EQ(shown("textvariable_type_reg_slot1"), "Импульсный");
    EXPECT_EQ(shown("textvariable_pulse_duration_slot1"), "error");
    // Writes would now succeed, so only the text "error" can hold the duration back.
    fake.result_of = nullptr;
    fake.clear_calls();
    click("click_write_slot1");
    // №2 writes the duration after the parameter: the sequence ends there.
    EXPECT_TRUE(expect_sequence(fake, {{wd, 400008, {{1}}}, {wd, 400012, {{2}}}, {wd, 400021}, {wd, 400039}}));
    // The device keeps its own duration: neither 123 nor 0 has replaced it.
    EXPECT_EQ(fake.holding[holding_address(416391)], 7);
}

// Every write of a slot value rebuilds its column, also the same value again.
TEST_F(PeripheryPage, ColumnsFollowEveryWriteOfTheirValues)
{
    // The first button in a column stands for the whole column: a rebuild creates a new one, so a
    // different object means the column was rebuilt.
    auto column = [this](int i) {
        return page->findChild<QWidget *>(QStringLiteral("cont%1").arg(i + 1))->findChild<QPushButton *>();
    };
    // Column of each value in the list below: the first belongs to output No. 0, then two to each
    // slot, module type and output type.
    const int columns[] = {0, 1, 1, 2, 2};
    WatchedText *values[] = {&page->textvariable_type_reg, &page->textvariable_type_slot1,
                             &page->textvariable_type_reg_slot1, &page->textvariable_type_slot2,
                             &page->textvariable_type_reg_slot2};
    for (int i = 0; i < 5; ++i) {
        SCOPED_TRACE(i);
        // A QPointer and not a plain pointer: a new button might be placed at the address of a
        // deleted one and look unchanged, whereas here the old one compares as null.
        QPointer<QPushButton> before = column(columns[i]);
        *values[i] = values[i]->get();
        EXPECT_NE(column(columns[i]), before.data());
    }
    // The selector has no such connection: with the output type at its
    // initial text another output keeps the column.
    QPointer<QPushButton> before = column(1);
    // Selecting an output rebuilds nothing by itself. In the other tests the column changes
    // because the output type is set back.
    page->enabled_slot1 = 2;
    EXPECT_EQ(column(1), before.data());
}

// ---- End to end against ketran-sim ----

// Each column read, written and read back from the simulated meter, whose
// slot 1 holds a universal-output module and slot 2 a current module.
TEST(PeripherySim, EachColumnReadWrittenAndReadBack)
{
    // Declared before the window, so the session is there when the window makes its first reads
    // and ends only after the window is gone.
    SimSession session;
    MainWindow window;
    window.notebook->setCurrentIndex(Tab1::page_index);
    window.show();
    Tab1 *page = window.peripheral_tab;
    // The same lookup as in the fixture, which a plain TEST does not have.
    auto shown = [page](const QString &name) {
        QWidget *w = page->findChild<QWidget *>(name);
        if (auto *c = qobject_cast<QComboBox *>(w))
            return c->currentText();
        if (auto *e = qobject_cast<QLineEdit *>(w))
            return e->text();
        if (auto *l = qobject_cast<QLabel *>(w))
            return l->text();
        return QStringLiteral("<no field %1>").arg(name);
    };
    auto click = [page](const QString &name) { find_named<QPushButton>(page, name)->click(); };
    auto expect = [&](std::map<QString, QString> texts) {
        for (const auto &[name, text] : texts)
            EXPECT_EQ(shown(name), text) << name.toStdString();
    };
    // Fтек is checked for its form only, two decimals, so the test does not depend on the
    // frequency the simulator gives at the moment.
    const QRegularExpression two_decimals(QStringLiteral("^\\d+\\.\\d\\d$"));
    // For the same reason the state of №3 may be either text. What matters is that a known code
    // was read.
    const QStringList states{"Исправен", "Не исправен"};

    // Output No. 0: frequency output on |Q1|.
    click("click_read_exit");
    expect({{"textvariable_type_reg", "Частотный"},
            {"textvariable_active_state", "Высокий"},
            {"textvariable_parameter_frequency", "|Q1|"},
            {"textvariable_qvp", "20.000"},
            {"textvariable_qnp", "0.000"},
            {"textvariable_fmax", "1000.00"},
            {"textvariable_const_imp", "180000.00000"},
            {"textvariable_state", "Исправен"}});
    EXPECT_TRUE(two_decimals.match(shown("textvariable_ftec")).hasMatch()) << shown("textvariable_ftec").toStdString();
    // Sets the values behind the fields directly, without going through the widgets. The write
    // takes its texts from them.
    page->exit[periphery::frequency_parameter] = QStringLiteral("Q1+");
    page->exit[periphery::qvp] = QStringLiteral("25.5");
    page->exit[periphery::fmax] = QStringLiteral("800");
    click("click_write_exit");
    // Spoils the value on the page, so that 25.500 can only have come back from the meter.
    page->exit[periphery::qvp] = QStringLiteral("0");
    click("click_read_exit");
    expect(
        {{"textvariable_parameter_frequency", "Q1+"}, {"textvariable_qvp", "25.500"}, {"textvariable_fmax", "800.00"}});

    // Slot 1: universal outputs; №1 logical, №2 pulses, №3 frequency.
    click("click_read_slot1");
    expect({{"textvariable_type_slot1", "Универс.вых"},
            {"textvariable_type_reg_slot1", "Логический"},
            {"textvariable_active_state_slot1", "Высокий"},
            {"textvariable_parameter_slot1", "Q>Qmax 2"}});
    find_named<QRadioButton>(page, "enabled_slot1_2")->click();
    // Each change of output needs its own read, since the selection alone shows the initial texts.
    click("click_read_slot1");
    expect({{"textvariable_type_reg_slot1", "Частотный"},
            {"textvariable_parameter_frequency_slot1", "Q2+"},
            {"textvariable_qvp_slot1", "5.000"},
            {"textvariable_qnp_slot1", "0.500"},
            {"textvariable_fmax_slot1", "500.00"},
            {"textvariable_const_imp_slot1", "360000.00000"}});
    EXPECT_TRUE(states.contains(shown("textvariable_state_slot1")));
    find_named<QRadioButton>(page, "enabled_slot1_1")->click();
    click("click_read_slot1");
    expect({{"textvariable_type_reg_slot1", "Импульсный"},
            {"textvariable_active_state_slot1", "Низкий"},
            {"textvariable_parameter_impuls_slot1", "V1+"},
            {"textvariable_pulse_duration_slot1", "50"},
            {"textvariable_qvp_slot1", "16.000"},
            {"textvariable_ki_slot1", "0.0010000"}});
    // Plain texts as an engineer would type them. Read back, Ки has the page's seven decimals:
    // "0.0020000".
    page->slot1.output[periphery::pulse_duration] = QStringLiteral("300");
    page->slot1.output[periphery::ki] = QStringLiteral("0.002");
    page->slot1.output[periphery::pulse_parameter] = QStringLiteral("|V2|");
    click("click_write_slot1");
    // Spoiled again before reading back, as for output No. 0.
    page->slot1.output[periphery::pulse_duration] = QStringLiteral("0");
    click("click_read_slot1");
    expect({{"textvariable_pulse_duration_slot1", "300"},
            {"textvariable_ki_slot1", "0.0020000"},
            {"textvariable_parameter_impuls_slot1", "|V2|"}});
    save_screenshot(page, "periphery");

    // Slot 2: a current module, then made a universal-output module with №6 logical.
    click("click_read_slot2");
    expect({{"textvariable_type_slot2", "Токовый"}, {"label_slot2", "НАСТРОЙКА ВЫХОДА НА ВКЛАДКЕ \nТОКОВЫЕ ВЫХОДЫ"}});
    // This write rebuilds the column and creates the radio buttons, so it must come before the
    // click on the next line.
    page->textvariable_type_slot2 = QStringLiteral("Универс.вых");
    // №6 is chosen before its type and values are set, because a change of output would put them
    // back to the initial ones.
    find_named<QRadioButton>(page, "enabled_slot2_1")->click();
    page->textvariable_type_reg_slot2 = QStringLiteral("Логический");
    page->slot2.output[periphery::active_state] = QStringLiteral("Высокий");
    page->slot2.output[periphery::logical_parameter] = QStringLiteral("Знак 3");
    click("click_write_slot2");
    // Takes the module type and the parameter off the page, so the read has to restore both. The
    // selection of №6 is not touched and must outlast the column without a selector, or the read
    // would go to another output's registers.
    page->textvariable_type_slot2 = QStringLiteral("Пустой");
    page->slot2.output[periphery::logical_parameter] = QStringLiteral("Нет");
    click("click_read_slot2");
    expect({{"textvariable_type_slot2", "Универс.вых"},
            {"textvariable_type_reg_slot2", "Логический"},
            {"textvariable_active_state_slot2", "Высокий"},
            {"textvariable_parameter_slot2", "Знак 3"}});
}

}  // namespace

}  // namespace periphery_test
