// The pieces of an output column of the peripherals page, shared by output
// No. 0 and the two slot columns: the "Прочитать"/"Записать" row with the
// column's label frame under it, and the fields of the output type held.
#pragma once

#include "maps/periphery.h"

#include <QString>

#include <functional>

class FormBuilder;
class QGridLayout;
class QGroupBox;
class QWidget;

namespace periphery {

// Names of one column: `ops` ends the operation names ("exit", "slot1"):
// click_read_<ops>, click_write_<ops>, entry_entry_ki_un_<ops>,
// entry_impuls_<ops>; `values` ends the value names ("", "_slot1"):
// textvariable_type_reg<values>, textvariable_qvp<values>, ...
struct ColumnNames {
    QString ops;
    QString values;
};

// Object name of the field showing quantity q in a column.
QString value_name(Quantity q, const ColumnNames &names);

struct ColumnActions {
    std::function<void()> read;
    std::function<void()> write;
    std::function<void()> enter_ki;        // "Ввод" beside Ки
    std::function<void()> enter_constant;  // "Ввод" beside the pulse constant
};

// A column: the two buttons on top and below them a label frame titled
// `title`, whose grid the caller fills. The column widget is returned; the
// frame's grid comes back in `grid`.
QWidget *column_base(const QString &title, const ColumnNames &names, const ColumnActions &actions, QGroupBox *&frame,
                     QGridLayout *&grid);

// The caption "Тип" and the output type choice list.
void add_type_field(FormBuilder &form, OutputValues &values, const ColumnNames &names);

// The fields of the output type held in `values`, top to bottom.
void add_output_fields(FormBuilder &form, OutputValues &values, const ColumnNames &names, const ColumnActions &actions);

}  // namespace periphery
