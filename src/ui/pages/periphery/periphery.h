// Page "Периферия": the universal outputs. Column 0 is the built-in output
// No. 0; columns 1 and 2 are the two extension slots, each showing its module
// type and, for a universal-output module, one of its four outputs chosen by
// radio buttons. The page talks to the meter only when a button is pressed,
// on the GUI thread; choosing a value only changes what the page shows.
// Choosing another output of a slot shows the initial texts until that
// output is read.
//
// The main window connects the change handlers: every write of
// textvariable_type_reg runs change_type_exit, every write of
// textvariable_type_slotN or textvariable_type_reg_slotN runs
// change_add_type_slotN. A rebuild discards the column's widgets (its buttons
// included) and builds them anew, bound to the page values that survive it.
//
// Object names: per column the buttons click_read_<c>, click_write_<c>,
// entry_entry_ki_un_<c> and entry_impuls_<c> (c = exit, slot1, slot2); the
// fields textvariable_<quantity><suffix> (output_column.cpp; suffix "" for
// output No. 0, "_slot1", "_slot2"); the slot type list textvariable_type_slotN,
// its note label_slotN and the selector's radio buttons enabled_slotN_0 … _3.
#pragma once

#include "maps/periphery.h"
#include "watched.h"

#include <QPointer>
#include <QWidget>

#include <array>
#include <vector>

class QGridLayout;
class QGroupBox;
class QVBoxLayout;

namespace periphery {

// Page values of one extension slot.
struct Slot {
    explicit Slot(int number) : number(number) {}

    const int number;                            // 1 or 2
    WatchedText type{QStringLiteral("Пустой")};  // slot module type, one of type_slot_list
    Watched<int> enabled{0};                     // output selector: the slot's output 0..3
    OutputValues output;                         // the selected output's values

    int type_register() const { return number == 1 ? type_add_slot1_reg1 : type_add_slot2_reg1; }
    // Output number of the selected output: 1-4 in slot 1, 5-8 in slot 2.
    int output_number() const { return (number == 1 ? 1 : 5) + enabled.get(); }
    OutputTarget target() { return {output, output_number(), enabled.get() == 0}; }
};

// Text shown under the slot type for a module that is not a universal-output
// module; none for a universal-output module.
std::optional<QString> slot_note(const QString &slot_type);

// The slot's output fields back to their initial texts: another output was
// chosen, and nothing read from the previous one may show (or be written) as
// its values. The column is rebuilt when the output type changes.
void forget_output(Slot &sl);

}  // namespace periphery

class Tab1 : public QWidget {
    Q_OBJECT
public:
    static constexpr int page_index = 1;

    // Builds the three columns; talks to no device.
    explicit Tab1(QWidget *parent);
    ~Tab1() override;

    // Output No. 0.
    void create_base_cont1();
    void change_type_exit();
    void click_read_exit();
    void click_write_exit();
    void entry_entry_ki_un_exit();
    void entry_impuls_exit();

    // Extension slots 1 and 2.
    void create_base_cont2();
    void create_base_cont3();
    void change_add_type_slot1();
    void change_add_type_slot2();
    void click_read_slot1();
    void click_read_slot2();
    void click_write_slot1();
    void click_write_slot2();
    void entry_entry_ki_un_slot1();
    void entry_entry_ki_un_slot2();
    void entry_impuls_slot1();
    void entry_impuls_slot2();

    // Page values.
    periphery::OutputValues exit;  // output No. 0
    periphery::Slot slot1{1};
    periphery::Slot slot2{2};
    WatchedText &textvariable_type_reg = exit[periphery::type];
    WatchedText &textvariable_type_slot1 = slot1.type;
    WatchedText &textvariable_type_slot2 = slot2.type;
    WatchedText &textvariable_type_reg_slot1 = slot1.output[periphery::type];
    WatchedText &textvariable_type_reg_slot2 = slot2.output[periphery::type];
    Watched<int> &enabled_slot1 = slot1.enabled;
    Watched<int> &enabled_slot2 = slot2.enabled;

private:
    periphery::Slot &slot(int s) { return s == 1 ? slot1 : slot2; }
    // Column 0 with its buttons and the output type, not yet in place.
    QWidget *base_cont1(QGroupBox *&frame, QGridLayout *&grid);
    // The base of a slot column ("Тип доп. слота N" and the note label).
    QWidget *slot_base(int s, QGroupBox *&frame, QGridLayout *&grid);
    void change_add_type_slot(int s);
    void click_read_slot(int s);
    void click_write_slot(int s);
    // Puts `fresh`, built in full, in place of column i's widgets; the old
    // ones go once the handler that discarded them has returned.
    void replace_column(int i, QWidget *fresh);

    std::array<QVBoxLayout *, 3> holders_{};
    std::array<QWidget *, 3> columns_{};
    std::vector<QPointer<QWidget>> discarded_;
};
