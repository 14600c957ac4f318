/*
 * Keeps a write plan in step with the engineer's ticks. A tick of a part, of the link settings or
 * of a row ends in replan(), which computes plan_ from the two snapshots anew and calls fill() to
 * bring the warning, the table, the summary and the write button in line with it. Row choices are
 * kept by entry key in unchosen_, not in the table, so they outlive a rebuild of the rows.
 * filling_ and in_item_changed_ guard against the table's own change signal. Both snapshots are
 * held by reference and must outlive the dialog.
 */
#include "write_confirm_dialog.h"

#include "shared/bindings.h"

#include <QCheckBox>
#include <QColor>
#include <QDialogButtonBox>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QTableWidget>
#include <QTimer>
#include <QVBoxLayout>

using namespace meter_config;

namespace {

// The order is shared with the header labels in the constructor and the cell texts in fill(): a
// column added here needs its place in both.
enum Column { col_choice, col_page, col_group, col_caption, col_meter, col_file, col_note, col_count };

// A dash tells an entry the meter does not have from one whose text is empty.
QString shown(const std::optional<Entry> &e)
{
    return e ? e->text : QStringLiteral("—");
}

}  // namespace

WriteConfirmDialog::WriteConfirmDialog(const Snapshot &file, const Snapshot &meter, QWidget *parent)
    : QDialog(parent), file_(file), meter_(meter)
{
    setObjectName(QStringLiteral("write_confirm"));
    setWindowTitle(QStringLiteral("Подтверждение записи в прибор"));
    resize(1000, 600);
    auto *layout = new QVBoxLayout(this);

    foreign_ = named(new QLabel(this), QStringLiteral("foreign"));
    foreign_->setWordWrap(true);
    foreign_->setStyleSheet(QStringLiteral("color: #a00000;"));
    layout->addWidget(foreign_);

    // The parts the file holds, in notebook order.
    const Plan first = make_plan(file, meter);
    auto *parts_box = new QGroupBox(QStringLiteral("Записать части конфигурации"), this);
    auto *parts_row = new QHBoxLayout(parts_box);
    for (Area a : areas) {
        // A part gets a box only if at least one entry of the file belongs to it. Entries whose
        // key find_item() does not know count for no part.
        const bool held = std::any_of(file.entries.begin(), file.entries.end(), [&](const Entry &e) {
            const Item *item = find_item(e.key);
            return item && item->area == a;
        });
        if (!held)
            continue;
        auto *box = named(new QCheckBox(page_caption(a), parts_box), QStringLiteral("part_") + area_name(a));
        // A file with foreign remarks starts with every part cleared, so nothing is planned until
        // the engineer ticks one. The state is set before the signal is connected: replan() needs
        // the table and labels, which do not exist yet.
        box->setChecked(first.foreign.isEmpty());
        connect(box, &QCheckBox::toggled, this, [this] { replan(); });
        parts_row->addWidget(box);
        parts_.emplace(a, box);
    }
    parts_row->addStretch();
    layout->addWidget(parts_box);

    link_ = named(new QCheckBox(QStringLiteral("Записать также адрес и скорость обмена прибора "
                                               "(связь с прибором по прежним настройкам будет потеряна)"),
                                this),
                  QStringLiteral("write_link_settings"));
    connect(link_, &QCheckBox::toggled, this, [this] { replan(); });
    layout->addWidget(link_);

    table_ = named(new QTableWidget(0, col_count, this), QStringLiteral("changes"));
    table_->setHorizontalHeaderLabels({QStringLiteral("Записать"), QStringLiteral("Вкладка"), QStringLiteral("Группа"),
                                       QStringLiteral("Параметр"), QStringLiteral("В приборе"),
                                       QStringLiteral("Будет записано"), QStringLiteral("Примечание")});
    table_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table_->setSelectionMode(QAbstractItemView::NoSelection);
    // One stop of the Tab key: the arrows move inside the list, Tab goes on
    // to the buttons.
    table_->setTabKeyNavigation(false);
    table_->verticalHeader()->hide();
    table_->horizontalHeader()->setStretchLastSection(true);
    // The signal also comes for cells that fill() writes; without the filling_ test those would be
    // taken for the engineer's choices. Rows without a check box are ignored too.
    connect(table_, &QTableWidget::itemChanged, this, [this](QTableWidgetItem *item) {
        if (filling_ || item->column() != col_choice || !(item->flags() & Qt::ItemIsUserCheckable))
            return;
        const QString key = item->data(Qt::UserRole).toString();
        if (item->checkState() == Qt::Checked)
            unchosen_.remove(key);
        else
            unchosen_.insert(key);
        // Tells fill(), reached through replan(), that the item which sent the signal is still in
        // use further up the call stack.
        in_item_changed_ = true;
        replan();
        in_item_changed_ = false;
    });
    layout->addWidget(table_, 1);

    summary_ = named(new QLabel(this), QStringLiteral("summary"));
    summary_->setWordWrap(true);
    layout->addWidget(summary_);

    auto *buttons = new QDialogButtonBox(this);
    write_ = named(buttons->addButton(QStringLiteral("Записать"), QDialogButtonBox::AcceptRole),
                   QStringLiteral("confirm_write"));
    // "Отмена" is the default button, so Enter does not confirm a write unless the focus is on
    // "Записать".
    named(buttons->addButton(QStringLiteral("Отмена"), QDialogButtonBox::RejectRole), QStringLiteral("cancel_write"))
        ->setDefault(true);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(buttons);

    // Comes last because it reads the part and link boxes and fills the widgets created above.
    replan();
}

// Null when the file holds nothing of this area, so callers have to test it as fill() does.
QCheckBox *WriteConfirmDialog::part(Area area) const
{
    const auto it = parts_.find(area);
    return it == parts_.end() ? nullptr : it->second;
}

// Works through the check box, so the itemChanged handler records the choice and replans just as
// for a click. False means the key has no row or its row has no check box; true is also returned
// when the box already stood as wanted.
bool WriteConfirmDialog::choose(const QString &key, bool chosen)
{
    for (int r = 0; r < table_->rowCount(); ++r) {
        QTableWidgetItem *item = table_->item(r, col_choice);
        if (item->data(Qt::UserRole).toString() == key && (item->flags() & Qt::ItemIsUserCheckable)) {
            item->setCheckState(chosen ? Qt::Checked : Qt::Unchecked);
            return true;
        }
    }
    return false;
}

void WriteConfirmDialog::replan()
{
    PlanOptions options;
    options.address = options.baud = link_->isChecked();
    bool any_part = false;
    for (const auto &[area, box] : parts_)
        if (box->isChecked()) {
            options.parts.insert(area);
            any_part = true;
        }
    if (!any_part) {
        options.only = QSet<QString>();  // no part: nothing
    } else if (!unchosen_.isEmpty()) {
        // Turns the cleared keys into the list of allowed ones: a file with a, b, c and b cleared
        // gives {a, c}. Keys stay in unchosen_ while their part is off, so the earlier choices
        // return when the part is ticked again.
        QSet<QString> only;
        for (const Entry &e : file_.entries)
            if (!unchosen_.contains(e.key))
                only.insert(e.key);
        options.only = only;
    }
    plan_ = make_plan(file_, meter_, options);
    fill();
}

void WriteConfirmDialog::fill()
{
    // Must be reset on every way out of this method, or later ticks would be ignored; there is no
    // early return for that reason to hold.
    filling_ = true;
    foreign_->setVisible(!plan_.foreign.isEmpty());
    foreign_->setText(QStringLiteral("Файл записан с прибора другого исполнения:\n%1\n"
                                     "Отметьте части конфигурации, которые нужно записать. Параметры каналов, "
                                     "датчики которых в приборе установлены иначе, не записываются.")
                          .arg(plan_.foreign.join(QLatin1Char('\n'))));
    // The pointers lead into plan_.steps and hold only until the next replan() replaces the plan,
    // so they are not kept beyond this call.
    std::vector<const Step *> shown_steps;
    for (const Step &s : plan_.steps)
        if (s.status != Status::unchanged)
            shown_steps.push_back(&s);
    const int differing = int(shown_steps.size());
    // The same entries in the same order (a tick changes only their state):
    // the rows are updated in place. The rows are never replaced from inside
    // the table's own change notification (the item that sent it would go).
    bool same = table_->rowCount() == differing;
    for (int r = 0; same && r < differing; ++r)
        same = table_->item(r, col_choice)->data(Qt::UserRole).toString() == shown_steps[size_t(r)]->entry.key;
    // The rebuild waits for the next turn of the event loop and then uses plan_ as it stands at
    // that time. The summary and the button below already follow the new plan. With `this` as
    // context the call is dropped if the dialog is gone by then.
    if (!same && in_item_changed_) {
        QTimer::singleShot(0, this, [this] { fill(); });
    } else {
        if (!same) {
            // Going through zero rows deletes the old items, so no flag or tick of another entry
            // is carried over.
            table_->setRowCount(0);
            table_->setRowCount(differing);
        }
        for (int r = 0; r < differing; ++r) {
            const Step &s = *shown_steps[size_t(r)];
            QString note = s.status == Status::write ? QString() : status_text(s.status);
            if (!s.reason.isEmpty())
                note += QStringLiteral(": ") + s.reason;
            const QStringList cells{QString(),      s.entry.page, s.entry.group, s.entry.caption,
                                    shown(s.meter), s.entry.text, note};
            for (int c = 0; c < col_count; ++c) {
                if (!table_->item(r, c))
                    table_->setItem(r, c, new QTableWidgetItem);
                QTableWidgetItem *cell = table_->item(r, c);
                cell->setText(cells[c]);
                cell->setForeground(s.status == Status::write ? palette().text().color() : QColor(0x80, 0x80, 0x80));
            }
            QTableWidgetItem *choice = table_->item(r, col_choice);
            choice->setData(Qt::UserRole, s.entry.key);
            const Item *item = find_item(s.entry.key);
            const QCheckBox *box = item ? part(item->area) : nullptr;
            const bool part_chosen = box && box->isChecked();
            // A skipped row keeps a cleared box while its part is ticked, so the entry can be
            // ticked again. With the part off, the part's own box is the one that counts.
            if (s.status == Status::write || (s.status == Status::skipped && part_chosen)) {
                choice->setFlags(Qt::ItemIsEnabled | Qt::ItemIsUserCheckable);
                choice->setCheckState(s.status == Status::write ? Qt::Checked : Qt::Unchecked);
            } else {
                // Nothing to tick: no check box at all.
                choice->setFlags(Qt::ItemIsEnabled);
                choice->setData(Qt::CheckStateRole, QVariant());
            }
        }
    }
    table_->resizeColumnsToContents();
    const int n = plan_.to_write();
    // The address or baud rate is written last and not read back: the meter
    // answers at the new one only.
    QString link_written;
    for (const Step &s : plan_.steps)
        if (const Item *item = find_item(s.entry.key); s.status == Status::write && item && item->link_setting)
            link_written = s.entry.caption;
    const QString read_back =
        link_written.isEmpty()
            ? QStringLiteral("Каждая записанная настройка читается обратно и сравнивается.")
            : QStringLiteral("Каждая записанная настройка, кроме «%1», читается обратно и сравнивается: настройка "
                             "«%1» записывается последней, после неё прибор отвечает по новым настройкам связи.")
                  .arg(link_written);
    // A refusal outranks the other texts. Otherwise the count sets the entries to write against
    // all rows listed: 12 rows with 3 of them not to be written read "9 из 12".
    summary_->setText(plan_.refused    ? plan_.refusal
                      : differing == 0 ? QStringLiteral("Прибор уже хранит все значения файла: записывать нечего.")
                                       : QStringLiteral("Будет записано настроек: %1 из %2 различающихся. %3")
                                             .arg(n)
                                             .arg(differing)
                                             .arg(read_back));
    write_->setEnabled(!plan_.refused && n > 0);
    filling_ = false;
}
