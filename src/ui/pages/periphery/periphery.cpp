/*
 * Runs the three columns of the page: it builds them from the page values and passes their buttons
 * on to the meter exchanges. The constructor places a base column in each holder; after that a
 * change handler builds a whole new column from the current values and replace_column swaps it in.
 * Reading a slot stores its module type first, which triggers such a rebuild, and goes on to the
 * output only for a universal-output module. Widgets can therefore vanish during their own click,
 * so the old ones are deleted later, and state that must last lives in `exit`, `slot1` and
 * `slot2`.
 */
#include "periphery.h"

#include "output_column.h"
#include "register_map/runner.h"
#include "shared/bindings.h"
#include "shared/form_builder.h"

#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QRadioButton>
#include <QVBoxLayout>

using namespace periphery;

namespace periphery {

std::optional<QString> slot_note(const QString &slot_type)
{
    // The case numbers are positions in type_slot_list, so reordering that list changes the notes.
    // A text not in the list gives -1 and falls to the default.
    switch (type_slot_list().indexOf(slot_type)) {
    case slot_universal:
        return std::nullopt;
    case 2:  // "Токовый"
    case 6:  // "Двойной токовый"
        return QStringLiteral("НАСТРОЙКА ВЫХОДА НА ВКЛАДКЕ \nТОКОВЫЕ ВЫХОДЫ");
    case 3:  // "Дискретный"
    case 4:  // "TF модуль"
    case 5:  // "Ethernet"
        return QStringLiteral("НЕ ПОДДЕРЖИВАЕТСЯ");
    default:  // "Пустой"
        return QStringLiteral("НЕТ ПАРАМЕТРОВ!");
    }
}

void forget_output(Slot &sl)
{
    // The four outputs of a slot share one set of fields: what they show
    // belongs to the output they were read from. Another output shows the
    // initial texts until it is read, so "Записать" cannot carry one
    // output's settings into another.
    OutputValues &v = sl.output;
    // The type is skipped here and handled last, so that the column its change rebuilds already
    // finds the initial texts in the other fields.
    for (int q = 0; q < quantity_count; ++q)
        if (q != type)
            v[Quantity(q)] = OutputValues::initial(Quantity(q));
    // The type last: a change of type rebuilds the column once.
    if (v[type].get() != OutputValues::initial(type))
        v[type] = OutputValues::initial(type);
}

}  // namespace periphery

namespace {

constexpr int column_width = 385;

const ColumnNames exit_names{QStringLiteral("exit"), QString()};

ColumnNames slot_names(int s)
{
    const QString n = QString::number(s);
    // For s = 1 this gives "slot1" and "_slot1", hence click_read_slot1 and
    // textvariable_qvp_slot1.
    return {"slot" + n, "_slot" + n};
}

// Indexed by slot number minus one. Both entries translate between code and text through
// type_slot_list, the list the column offers.
const regmap::Quantity slot_type_quantity[2] = {
    {"type_add_slot1_reg1", regmap::one(type_add_slot1_reg1), regmap::Access::discrete, format_int4, &type_slot_list},
    {"type_add_slot2_reg1", regmap::one(type_add_slot2_reg1), regmap::Access::discrete, format_int4, &type_slot_list},
};

}  // namespace

Tab1::Tab1(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("periphery"));
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(10, 10, 10, 10);
    row->setSpacing(10);
    for (int i = 0; i < 3; ++i) {
        auto *holder = named(new QWidget(this), QStringLiteral("cont%1").arg(i + 1));
        // The width belongs to the holder, which outlives its columns, so a rebuild with other
        // fields does not shift the neighbours.
        holder->setFixedWidth(column_width);
        holders_[i] = new QVBoxLayout(holder);
        holders_[i]->setContentsMargins(0, 0, 0, 0);
        row->addWidget(holder, 0, Qt::AlignTop);
    }
    row->addStretch();
    // The holders must exist by now, because replace_column puts each column into its holder's
    // layout.
    create_base_cont1();
    create_base_cont2();
    create_base_cont3();
    for (Slot *sl : {&slot1, &slot2}) {
        // `shown` remembers the last output number, so writing the same number again keeps the
        // fields: from 0, a write of 2 clears them and a second write of 2 does nothing. It is
        // updated before forget_output, which may rebuild the column.
        sl->enabled.subscribe([sl, shown = sl->enabled.get()](int k) mutable {
            if (k == shown)
                return;
            shown = k;
            forget_output(*sl);
        });
    }
}

Tab1::~Tab1()
{
    // Discarded widgets have no parent, so Qt would not delete them along with the page. A
    // QPointer whose widget is already gone is null, and deleting null does nothing. This runs
    // before the members are destroyed, while the page values still exist.
    for (const QPointer<QWidget> &w : discarded_)
        delete w.data();
}

void Tab1::replace_column(int i, QWidget *fresh)
{
    if (QWidget *old = columns_[i]) {
        // The old widgets may be in the middle of their own signal (the list
        // whose choice changed the type, the button whose read did): they leave
        // the page now and are deleted once control is back in the event loop.
        old->hide();
        old->setParent(nullptr);
        old->deleteLater();
        discarded_.emplace_back(old);
    }
    // Drops the entries already deleted by the event loop, so the list does not grow with every
    // rebuild.
    std::erase_if(discarded_, [](const QPointer<QWidget> &w) { return w.isNull(); });
    columns_[i] = fresh;
    fresh->setParent(holders_[i]->parentWidget());
    holders_[i]->addWidget(fresh);
    // Qt hides a widget when its parent changes, so the column has to be shown explicitly.
    fresh->show();
}

// ---- Output No. 0 ----

QWidget *Tab1::base_cont1(QGroupBox *&frame, QGridLayout *&grid)
{
    const ColumnActions actions{[this] { click_read_exit(); }, [this] { click_write_exit(); },
                                [this] { entry_entry_ki_un_exit(); }, [this] { entry_impuls_exit(); }};
    QWidget *column = column_base(QStringLiteral("Универс. вых. №0"), exit_names, actions, frame, grid);
    FormBuilder form(frame, grid);
    add_type_field(form, exit, exit_names);
    return column;
}

void Tab1::create_base_cont1()
{
    QGroupBox *frame = nullptr;
    QGridLayout *grid = nullptr;
    replace_column(0, base_cont1(frame, grid));
}

void Tab1::change_type_exit()
{
    QGroupBox *frame = nullptr;
    QGridLayout *grid = nullptr;
    QWidget *column = base_cont1(frame, grid);
    // The base already holds the type row; rowCount() makes the new rows start below it instead of
    // on top of it.
    FormBuilder form(frame, grid, grid->rowCount());
    // Read and write stay empty here: base_cont1 has already connected those buttons, and
    // add_output_fields does not use them.
    const ColumnActions actions{{}, {}, [this] { entry_entry_ki_un_exit(); }, [this] { entry_impuls_exit(); }};
    add_output_fields(form, exit, exit_names, actions);
    replace_column(0, column);
}

void Tab1::click_read_exit()
{
    BusyCursor busy;
    read_output({exit, 0}, OnTypeFailure::stop);
}

void Tab1::click_write_exit()
{
    BusyCursor busy;
    write_output({exit, 0});
}

void Tab1::entry_entry_ki_un_exit()
{
    write_one({exit, 0}, ki);
}
void Tab1::entry_impuls_exit()
{
    write_one({exit, 0}, pulse_constant);
}

// ---- Extension slots ----

QWidget *Tab1::slot_base(int s, QGroupBox *&frame, QGridLayout *&grid)
{
    const ColumnNames names = slot_names(s);
    // The enter actions are empty because column_base connects only read and write;
    // change_add_type_slot supplies the other two with the output fields.
    const ColumnActions actions{[this, s] { click_read_slot(s); }, [this, s] { click_write_slot(s); }, {}, {}};
    const QString n = QString::number(s);
    QWidget *column = column_base("доп. слот " + n, names, actions, frame, grid);
    FormBuilder form(frame, grid);
    form.choice("Тип доп. слота " + n, slot(s).type, type_slot_list(), "textvariable_type_slot" + n, 150);
    return column;
}

void Tab1::create_base_cont2()
{
    QGroupBox *frame = nullptr;
    QGridLayout *grid = nullptr;
    QWidget *column = slot_base(1, frame, grid);
    grid->addWidget(named(new QLabel(QStringLiteral("НЕТ ПАРАМЕТРОВ!"), frame), "label_slot1"), grid->rowCount(), 0, 1,
                    3);
    replace_column(1, column);
}

void Tab1::create_base_cont3()
{
    QGroupBox *frame = nullptr;
    QGridLayout *grid = nullptr;
    QWidget *column = slot_base(2, frame, grid);
    grid->addWidget(named(new QLabel(QStringLiteral("НЕТ ПАРАМЕТРОВ!"), frame), "label_slot2"), grid->rowCount(), 0, 1,
                    3);
    replace_column(2, column);
}

void Tab1::change_add_type_slot1()
{
    change_add_type_slot(1);
}
void Tab1::change_add_type_slot2()
{
    change_add_type_slot(2);
}

void Tab1::change_add_type_slot(int s)
{
    Slot &sl = slot(s);
    const QString n = QString::number(s);
    QGroupBox *frame = nullptr;
    QGridLayout *grid = nullptr;
    QWidget *column = slot_base(s, frame, grid);

    if (const auto note = slot_note(sl.type.get())) {
        grid->addWidget(named(new QLabel(*note, frame), "label_slot" + n), grid->rowCount(), 0, 1, 3);
        replace_column(s, column);
        return;
    }

    // Universal-output module: the output selector, the type and its fields.
    auto *selector = named(new QGroupBox(QStringLiteral("Выход"), frame), "frame_enabled_slot" + n);
    auto *radios = new QHBoxLayout(selector);
    // Must agree with Slot::output_number(). In slot 2 the third button (k = 2) reads "№7", and
    // output_number() gives 5 + 2 = 7.
    const int first = s == 1 ? 1 : 5;
    for (int k = 0; k < 4; ++k) {
        auto *radio = named(new QRadioButton("№" + QString::number(first + k), selector),
                            QStringLiteral("enabled_slot%1_%2").arg(s).arg(k));
        // Set before the connection below, so restoring the selection in a rebuilt column does not
        // write `enabled`.
        radio->setChecked(sl.enabled.get() == k);
        // A new choice toggles two buttons, one off and one on; only the one going on stores its
        // number.
        connect(radio, &QRadioButton::toggled, radio, [&sl, k](bool on) {
            if (on)
                sl.enabled = k;
        });
        radios->addWidget(radio);
    }
    radios->addStretch();
    grid->addWidget(selector, grid->rowCount(), 0, 1, 3);

    const ColumnNames names = slot_names(s);
    FormBuilder form(frame, grid, grid->rowCount());
    add_type_field(form, sl.output, names);
    const ColumnActions actions{{},
                                {},
                                [this, s] { s == 1 ? entry_entry_ki_un_slot1() : entry_entry_ki_un_slot2(); },
                                [this, s] { s == 1 ? entry_impuls_slot1() : entry_impuls_slot2(); }};
    add_output_fields(form, sl.output, names, actions);
    replace_column(s, column);
}

void Tab1::click_read_slot1()
{
    click_read_slot(1);
}
void Tab1::click_read_slot2()
{
    click_read_slot(2);
}
void Tab1::click_write_slot1()
{
    click_write_slot(1);
}
void Tab1::click_write_slot2()
{
    click_write_slot(2);
}

void Tab1::click_read_slot(int s)
{
    BusyCursor busy;
    Slot &sl = slot(s);
    // The module type comes first, since it decides whether there is an output to read.
    const regmap::ReadResult module = regmap::read(slot_type_quantity[s - 1], 0);
    if (!module.text)
        return;              // failed, or no such module type: the column stays
    sl.type = *module.text;  // rebuilds the column
    if (*module.code != slot_universal)
        return;
    // target() takes the output from the selector: slot 2 with `enabled` 1 is output 6.
    read_output(sl.target(), OnTypeFailure::keep_type);
}

void Tab1::click_write_slot(int s)
{
    BusyCursor busy;
    Slot &sl = slot(s);
    // The slot type goes out before the output settings, and a rejected type ends the whole write.
    // For a module without universal outputs the type is all that is written.
    if (regmap::write(slot_type_quantity[s - 1], 0, sl.type.get()) == WriteOutcome::rejected)
        return;
    if (type_slot_list().indexOf(sl.type.get()) != slot_universal)
        return;
    write_output(sl.target());
}

void Tab1::entry_entry_ki_un_slot1()
{
    // Sends the one value ki, not the whole column. The target is made at the click, so it follows
    // the output selected at that moment.
    write_one(slot1.target(), ki);
}
void Tab1::entry_entry_ki_un_slot2()
{
    write_one(slot2.target(), ki);
}
void Tab1::entry_impuls_slot1()
{
    write_one(slot1.target(), pulse_constant);
}
void Tab1::entry_impuls_slot2()
{
    write_one(slot2.target(), pulse_constant);
}
