/*
 * Builds the widgets of one output column in pieces that the caller puts together. column_base
 * makes the two buttons and an empty frame, add_type_field puts the type list into it, and
 * add_output_fields appends the rows belonging to the type code held in the OutputValues. The
 * fields are tied to the caller's OutputValues, not to storage of their own, so a column can be
 * discarded and built again. Nothing here follows a later change of type: the caller has to build
 * a new column for it.
 */
#include "output_column.h"

#include "shared/bindings.h"
#include "shared/form_builder.h"

#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QPushButton>
#include <QVBoxLayout>

namespace periphery {

namespace {

// Stems of the value names, by Quantity.
const char *const stems[quantity_count] = {
    "textvariable_type_reg",
    "textvariable_active_state",
    "textvariable_state",
    "textvariable_error",
    "textvariable_parameter",
    "textvariable_parameter_impuls",
    "textvariable_parameter_frequency",
    "textvariable_pulse_duration",
    "textvariable_qvp",
    "textvariable_ki",
    "textvariable_qnp",
    "textvariable_fmax",
    "textvariable_ftec",
    "textvariable_const_imp",
};

constexpr int output_field_width = 150;

}  // namespace

QString value_name(Quantity q, const ColumnNames &names)
{
    // The quantity indexes the table directly, so the order of `stems` must follow the enum; a
    // misplaced entry would give a field another one's name. With `values` "_slot1", qvp becomes
    // textvariable_qvp_slot1.
    return QString::fromUtf8(stems[q]) + names.values;
}

QWidget *column_base(const QString &title, const ColumnNames &names, const ColumnActions &actions, QGroupBox *&frame,
                     QGridLayout *&grid)
{
    auto *column = new QWidget;
    auto *box = new QVBoxLayout(column);
    box->setContentsMargins(0, 0, 0, 0);

    auto *buttons = new QHBoxLayout;
    auto *read = plain_button(QStringLiteral("Прочитать"), "click_read_" + names.ops, column);
    auto *write = plain_button(QStringLiteral("Записать"), "click_write_" + names.ops, column);
    // The lambdas hold copies of the actions, since the caller's ColumnActions may be a local that
    // is gone before the first click. Both must be set: calling an empty std::function throws.
    QObject::connect(read, &QPushButton::clicked, read, [a = actions.read] { a(); });
    QObject::connect(write, &QPushButton::clicked, write, [a = actions.write] { a(); });
    buttons->addWidget(read);
    buttons->addWidget(write);
    buttons->addStretch();
    box->addLayout(buttons);

    frame = new QGroupBox(title, column);
    grid = new QGridLayout(frame);
    grid->setColumnMinimumWidth(0, 120);
    box->addWidget(frame);
    box->addStretch();
    return column;
}

void add_type_field(FormBuilder &form, OutputValues &values, const ColumnNames &names)
{
    form.choice(QStringLiteral("Тип"), values[type], type_list(), value_name(type, names), output_field_width);
}

void add_output_fields(FormBuilder &form, OutputValues &v, const ColumnNames &names, const ColumnActions &actions)
{
    const int code = v.type_code();
    // Under any other type code the column gets no rows at all, not even the three common ones
    // below.
    if (code != type_logical && code != type_pulse && code != type_frequency)
        return;
    auto name = [&names](Quantity q) { return value_name(q, names); };

    form.choice(QStringLiteral("Активное сост."), v[active_state], active_state_list(), name(active_state),
                output_field_width);
    form.label(QStringLiteral("Сост. ун.вых."), v[state], name(state), output_field_width);
    form.label(QStringLiteral("Ошибки ун.вых"), v[errors], name(errors), output_field_width);

    // Each type has a parameter value of its own with its own list, while qvp is a single value
    // that the pulse and frequency types share.
    switch (code) {
    case type_logical:
        form.choice(QStringLiteral("Параметр"), v[logical_parameter], exit_parameter_list(), name(logical_parameter),
                    output_field_width);
        break;
    case type_pulse:
        form.choice(QStringLiteral("Параметр."), v[pulse_parameter], exit_parameter_impuls_list(),
                    name(pulse_parameter), output_field_width);
        form.entry(QStringLiteral("Длит. имп., мс"), v[pulse_duration], name(pulse_duration), output_field_width);
        form.entry(QStringLiteral("Qвп, м3/ч"), v[qvp], name(qvp), output_field_width);
        form.entry(QStringLiteral("Ки, м3/имп"), v[ki], name(ki), output_field_width);
        // This function uses only the two enter actions, so callers may leave read and write
        // empty.
        form.button(QStringLiteral("Ввод"), "entry_entry_ki_un_" + names.ops, actions.enter_ki);
        break;
    case type_frequency:
        form.choice(QStringLiteral("Параметр."), v[frequency_parameter], exit_parameter_frequency_list(),
                    name(frequency_parameter), output_field_width);
        form.entry(QStringLiteral("Qвп, м3/ч"), v[qvp], name(qvp), output_field_width);
        form.entry(QStringLiteral("Qнп, м3/ч"), v[qnp], name(qnp), output_field_width);
        form.entry(QStringLiteral("Fmax, Гц"), v[fmax], name(fmax), output_field_width);
        form.label(QStringLiteral("Fтек, Гц"), v[ftec], name(ftec), output_field_width);
        form.entry(QStringLiteral("Конст.\nпреобр.имп/м3"), v[pulse_constant], name(pulse_constant), output_field_width);
        form.button(QStringLiteral("Ввод"), "entry_impuls_" + names.ops, actions.enter_constant);
        break;
    }
}

}  // namespace periphery
