/*
 * Runs the archives page: one set of controls at a time, built for the chosen sub-page, and one
 * read at a time, carried out on a worker. "Прочитать" turns the typed fields into a job, the
 * worker asks the meter for a record per pass, and batches of decoded lines come back to the
 * table, the list kept for saving and the records pending for the history. The typed values, saved
 * lines and pending records belong to the page, so they outlive the controls, which are deleted at
 * each change of sub-page. However a read ends, its records are handed to the history before the
 * next read names its meter.
 */
#include "archives.h"

#include "archive_csv.h"
#include "archive_chart.h"
#include "archive_records.h"
#include "archive_table_model.h"
#include "config.h"
#include "history/writer.h"
#include "device_link.h"
#include "registers.h"
#include "text_values.h"
#include "shared/bindings.h"
#include "shared/message_boxes.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QSignalBlocker>
#include <QTabWidget>
#include <QTableView>
#include <QVBoxLayout>

#include <algorithm>
#include <limits>

namespace archives {

namespace {

// The order is that of SubPage: current_page() and select_tab_archive() cast the tab's index
// straight to it, so a text moved here without the enum opens the wrong controls.
const QStringList sub_page_texts{
    QStringLiteral("Часовой"),      QStringLiteral("Суточный"),    QStringLiteral("Месячный"),
    QStringLiteral("Произвольный"), QStringLiteral("Дозатор"),     QStringLiteral("НС"),
    QStringLiteral("Отказов"),      QStringLiteral("Смен режима"), QStringLiteral("Очистка архивов"),
    QStringLiteral("История")};

// Four common columns and four for each of four channels, 20 in all, in the order of the table's
// headings: the model pairs ids with headings by position alone.
const QStringList date_table_ids = [] {
    QStringList ids{QStringLiteral("entry_no"), QStringLiteral("entry_date"), QStringLiteral("flags_common_NC"),
                    QStringLiteral("flags_refuse")};
    for (int c = 1; c <= 4; ++c)
        ids << QStringLiteral("Vplus_%1").arg(c) << QStringLiteral("Vminus_%1").arg(c)
            << QStringLiteral("Tref_%1").arg(c) << QStringLiteral("Flags_NC_%1").arg(c);
    return ids;
}();

// The free-interval table goes without the four Tref_ columns, which leaves 16 ids of the 20.
QStringList without_failure_times(QStringList ids)
{
    ids.removeIf([](const QString &id) { return id.startsWith(QStringLiteral("Tref_")); });
    return ids;
}

}  // namespace

}  // namespace archives

using namespace archives;

Tab4::Tab4(QWidget *parent) : QWidget(parent), reader_(this, page_index), chart_totals_(this, page_index)
{
    setObjectName(QStringLiteral("archives"));
    // The full lists serve until change_tab_archives() puts the narrower ones in their place.
    choice_chanel_list = all_doser_choices();
    choice_archive_list = all_ns_choices();
    // Kept as a replaceable function; an empty path means the engineer chose nothing, and
    // write_data_to_file() then stops without a word.
    choose_file = [this] {
        QFileDialog dialog(this);
        dialog.setAcceptMode(QFileDialog::AcceptSave);
        dialog.setDefaultSuffix(QStringLiteral("csv"));
        dialog.setNameFilters({QStringLiteral("CSV Files (*.csv)"), QStringLiteral("All Files (*.*)")});
        // The dialog's own overwrite question is off because write_data_to_file() asks one itself,
        // with the numbers of records when the file holds more than the table.
        dialog.setOption(QFileDialog::DontConfirmOverwrite);
        if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
            return QString();
        return dialog.selectedFiles().first();
    };

    auto *layout = new QVBoxLayout(this);
    notebook_archive = named(new QTabWidget(this), QStringLiteral("notebook_archive"));
    for (const QString &text : sub_page_texts) {
        auto *tab = new QWidget(notebook_archive);
        // The tab gets only an empty layout; build_controls() puts the frame into it when the tab
        // is opened.
        new QVBoxLayout(tab);
        notebook_archive->addTab(tab, text);
    }
    layout->addWidget(notebook_archive);
    // The first tab became current while the tabs were being added, before the signal was
    // connected, so its controls are built by hand.
    build_controls(hourly);
    connect(notebook_archive, &QTabWidget::currentChanged, this, &Tab4::select_tab_archive);
}

Tab4::~Tab4()
{
    // The read's callbacks hold a bare pointer to this page, so the thread must have ended before
    // the history hand-off and before the members go.
    reader_.stop_and_join();
    store_read();  // a read cut short by the program's end is still kept
}

void Tab4::change_tab_archives()
{
    // Both lists are renewed before the choices are checked against them; the frames built later
    // take their items from the same lists.
    choice_chanel_list = doser_choices();
    choice_archive_list = ns_choices();
    keep_choice_valid(textvariable_choice_chanel, choice_chanel_list, choice_chanel_box_);
    keep_choice_valid(textvariable_choice_archive, choice_archive_list, choice_archive_box_);
}

void Tab4::keep_choice_valid(WatchedText &value, const QStringList &list, QComboBox *combo)
{
    // A choice the list no longer holds (a channel the meter has not) would
    // show an empty box while "Прочитать" read its archive: the first choice
    // left takes its place, and the box shows what will be read.
    if (!list.isEmpty() && !list.contains(value.get()))
        value = list.first();
    // The box is filled anew with its signals held back: clear() and addItems() change the current
    // index on the way, and those passing selections must not be taken for the engineer's choice.
    // With an empty list the value is kept and findText() gives -1, so nothing is selected.
    if (combo) {
        const QSignalBlocker quiet(combo);
        combo->clear();
        combo->addItems(list);
        combo->setCurrentIndex(combo->findText(value.get()));
    }
}

// The extent is found by the address of the saved list, not by its contents, so callers must pass
// the page's own list and never a copy. A list asked about for the first time gets a fresh extent.
Tab4::ReadExtent &Tab4::extent_of(const std::vector<QStringList> &saved)
{
    for (auto &[list, extent] : extents_)
        if (list == &saved)
            return extent;
    extents_.emplace_back(&saved, ReadExtent{});
    return extents_.back().second;
}

SubPage Tab4::current_page() const
{
    return static_cast<SubPage>(notebook_archive->currentIndex());
}

void Tab4::select_tab_archive(int index)
{
    // QTabWidget reports -1 when no tab is current.
    if (index < 0)
        return;
    build_controls(static_cast<SubPage>(index));
}

void Tab4::build_controls(SubPage page)
{
    // The old frame goes with its table and the model the view owns; what was typed stays in the
    // page's own values, and the new frame is bound to them again. A running read is not stopped
    // by this.
    delete controls_;
    controls_ = nullptr;
    QWidget *frame = nullptr;
    switch (page) {
    case hourly:
    case daily:
    case monthly:
        frame = create_frame_date(page);
        break;
    case free_interval:
        frame = create_frame_free();
        break;
    case doser:
    case ns:
        frame = create_frame_dose_ns(page);
        break;
    case failures:
    case mode_changes:
        frame = create_frame_reject_change_mode(page);
        break;
    case cleaning:
        frame = create_frame_clean();
        break;
    case history_view:
        // This tab has no frame of controls: controls_ stays null, and the delete at the next
        // change of tab does nothing.
        open_history_status();
        return;
    }
    controls_ = frame;
    notebook_archive->widget(page)->layout()->addWidget(frame);
    // A read may still be running from another sub-page, so the new buttons have to take up its
    // state at once.
    show_state();
}

namespace {

QLabel *progress_label(QWidget *parent)
{
    auto *label = named(new QLabel(QStringLiteral("Пусто..."), parent), QStringLiteral("textvariable_progress"));
    // As wide as its widest text, whatever it shows now: the buttons beside
    // it stay where they are while a read counts up.
    const QFontMetrics fm(label->font());
    int widest = 0;
    for (const QString &text : {QStringLiteral("Пусто..."), QStringLiteral("Чтение 100 %"),
                                QStringLiteral("Чтение завершено"), QStringLiteral("Чтение прервано")})
        widest = std::max(widest, fm.horizontalAdvance(text));
    label->setFixedWidth(widest + 12);
    return label;
}

}  // namespace

// Takes three cells of row 1 from the given column, and all of row 2 for the history note. Callers
// count on this: with column 2 the controls fill 2 to 4, and the next free column is 5.
void Tab4::add_read_controls(QWidget *frame, QGridLayout *grid, int column)
{
    read_button_ =
        named(new QPushButton(QStringLiteral("Прочитать"), frame), QStringLiteral("process_archive_settings"));
    cancel_button_ = named(new QPushButton(QStringLiteral("Отмена"), frame), QStringLiteral("cancelarchive"));
    grid->addWidget(read_button_, 1, column);
    grid->addWidget(cancel_button_, 1, column + 1);
    progress_ = progress_label(frame);
    grid->addWidget(progress_, 1, column + 2);
    connect(read_button_, &QPushButton::clicked, this, &Tab4::process_archive_settings);
    connect(cancel_button_, &QPushButton::clicked, this, &Tab4::cancelarchive);
    add_history_row(frame, grid, 2);
}

void Tab4::add_save_button(QWidget *frame, QGridLayout *grid, int column)
{
    auto *save = named(new QPushButton(QStringLiteral("Сохранить архив"), frame), QStringLiteral("write_data_to_file"));
    grid->addWidget(save, 1, column);
    connect(save, &QPushButton::clicked, this, &Tab4::write_data_to_file);
}

// The three interval pages differ only in the page handed to the table, the chart and the read;
// the dates are the same two values on each of them and on the free-interval page.
QWidget *Tab4::create_frame_date(SubPage page)
{
    auto *frame = new QWidget;
    auto *v = new QVBoxLayout(frame);
    auto *top = new QHBoxLayout;
    auto *last = bound_label(textvariable_time_last_write, QStringLiteral("textvariable_time_last_write"), frame);
    top->addWidget(caption(QStringLiteral("Время последней записи"), last, frame));
    top->addWidget(last);
    auto *get =
        named(new QPushButton(QStringLiteral("Получить"), frame), QStringLiteral("read_perid_archivation_nofree"));
    connect(get, &QPushButton::clicked, this, &Tab4::read_perid_archivation_nofree);
    top->addWidget(get);
    top->addStretch();
    v->addLayout(top);

    auto *grid = new QGridLayout;
    auto *from = bound_entry(textvariable_date_from, QStringLiteral("textvariable_date_from"), frame, 150);
    auto *to = bound_entry(textvariable_date_to, QStringLiteral("textvariable_date_to"), frame, 150);
    grid->addWidget(caption(QStringLiteral("От"), from, frame), 0, 0);
    grid->addWidget(caption(QStringLiteral("До"), to, frame), 0, 1);
    grid->addWidget(from, 1, 0);
    grid->addWidget(to, 1, 1);
    add_read_controls(frame, grid, 2);
    add_save_button(frame, grid, 5);
    // Column 6 takes the spare width, which keeps the fields and buttons together on the left; the
    // chart's toggle sits in it, aligned left.
    grid->setColumnStretch(6, 1);
    v->addLayout(grid);
    // The table, and beside it the chart of its volumes and of the history's
    // totals, shown by the toggle "График" after "Сохранить архив".
    v->addWidget(chart_beside_table(page, create_table(frame, page), grid, 1, 6), 1);
    return frame;
}

// Two periods appear here: the one the meter archives with is only shown, filled in by "Получить",
// while the period of reading is typed and goes into the read's fields. That extra field takes
// column 5, so saving moves to 6 and the stretch to 7.
QWidget *Tab4::create_frame_free()
{
    auto *frame = new QWidget;
    auto *v = new QVBoxLayout(frame);
    auto *top = new QGridLayout;
    auto *last = bound_label(textvariable_time_last_write, QStringLiteral("textvariable_time_last_write"), frame);
    auto *period = bound_label(textvariable_perid_archivation, QStringLiteral("textvariable_perid_archivation"), frame);
    top->addWidget(caption(QStringLiteral("Время последней записи"), last, frame), 0, 0);
    top->addWidget(last, 0, 1);
    top->addWidget(caption(QStringLiteral("Период архивации"), period, frame), 1, 0);
    top->addWidget(period, 1, 1);
    auto *get =
        named(new QPushButton(QStringLiteral("Получить"), frame), QStringLiteral("read_perid_archivation_free"));
    connect(get, &QPushButton::clicked, this, &Tab4::read_perid_archivation_free);
    top->addWidget(get, 0, 2, 2, 1);
    top->setColumnStretch(3, 1);
    v->addLayout(top);

    auto *grid = new QGridLayout;
    auto *from = bound_entry(textvariable_date_from, QStringLiteral("textvariable_date_from"), frame, 150);
    auto *to = bound_entry(textvariable_date_to, QStringLiteral("textvariable_date_to"), frame, 150);
    auto *period_read = bound_entry(textvariable_period_read, QStringLiteral("textvariable_period_read"), frame, 80);
    grid->addWidget(caption(QStringLiteral("От"), from, frame), 0, 0);
    grid->addWidget(caption(QStringLiteral("До"), to, frame), 0, 1);
    grid->addWidget(from, 1, 0);
    grid->addWidget(to, 1, 1);
    add_read_controls(frame, grid, 2);
    grid->addWidget(caption(QStringLiteral("Период чтения"), period_read, frame), 0, 5);
    grid->addWidget(period_read, 1, 5);
    add_save_button(frame, grid, 6);
    grid->setColumnStretch(7, 1);
    v->addLayout(grid);
    v->addWidget(create_table(frame, free_interval), 1);
    return frame;
}

QWidget *Tab4::create_frame_dose_ns(SubPage page)
{
    auto *frame = new QWidget;
    auto *v = new QVBoxLayout(frame);
    auto *grid = new QGridLayout;
    const bool dose = page == doser;
    // Each page keeps its own choice and its own count, so going from one to the other loses
    // neither.
    WatchedText &choice_value = dose ? textvariable_choice_chanel : textvariable_choice_archive;
    auto *choice = bound_choice(choice_value, dose ? choice_chanel_list : choice_archive_list,
                                dose ? QStringLiteral("textvariable_choice_chanel")
                                     : QStringLiteral("textvariable_choice_archive"),
                                frame, 130);
    // The value stays as it was even when the list no longer holds it.
    choice->setCurrentIndex(choice->findText(choice_value.get()));
    (dose ? choice_chanel_box_ : choice_archive_box_) = choice;
    grid->addWidget(caption(dose ? QStringLiteral("Выбор канала") : QStringLiteral("Выбор архива"), choice, frame), 0,
                    0);
    grid->addWidget(choice, 1, 0);
    if (dose)
        add_entry_range_row(frame, grid, 1, textvariable_amount_archive_free,
                            QStringLiteral("textvariable_amount_archive_free"));
    else
        add_entry_range_row(frame, grid, 1, textvariable_amount_archive_ns,
                            QStringLiteral("textvariable_amount_archive_ns"));
    v->addLayout(grid);
    v->addWidget(create_table(frame, page), 1);
    return frame;
}

// The first entry is one value shared by all pages with such a row, while the count is the
// caller's. The row is seven columns wide and ends in a stretch: from column 1 the fields are at 1
// and 2, the read controls at 3 to 5, saving at 6 and the stretch at 7.
void Tab4::add_entry_range_row(QWidget *frame, QGridLayout *grid, int column, WatchedText &count,
                               const QString &count_name)
{
    auto *first = bound_entry(textvariable_first_entry, QStringLiteral("textvariable_first_entry"), frame, 80);
    auto *amount = bound_entry(count, count_name, frame, 80);
    grid->addWidget(caption(QStringLiteral("1-ая запись"), first, frame), 0, column);
    grid->addWidget(first, 1, column);
    grid->addWidget(caption(QStringLiteral("Кол-во"), amount, frame), 0, column + 1);
    grid->addWidget(amount, 1, column + 1);
    add_read_controls(frame, grid, column + 2);
    add_save_button(frame, grid, column + 5);
    grid->setColumnStretch(column + 6, 1);
}

QWidget *Tab4::create_frame_reject_change_mode(SubPage page)
{
    auto *frame = new QWidget;
    auto *v = new QVBoxLayout(frame);
    auto *grid = new QGridLayout;
    const bool reject = page == failures;
    if (reject)
        add_entry_range_row(frame, grid, 0, textvariable_amount_archive_reject,
                            QStringLiteral("textvariable_amount_archive_reject"));
    else
        add_entry_range_row(frame, grid, 0, textvariable_amount_archive_changemode,
                            QStringLiteral("textvariable_amount_archive_changemode"));
    v->addLayout(grid);
    v->addWidget(create_table(frame, page), 1);
    return frame;
}

QWidget *Tab4::create_frame_clean()
{
    auto *frame = new QWidget;
    auto *v = new QVBoxLayout(frame);
    v->addWidget(new QLabel(QStringLiteral("Выбор параметров очистки:"), frame));
    auto *archives_box =
        named(new QCheckBox(QStringLiteral("Все архивы"), frame), QStringLiteral("enabled_all_archive"));
    auto *journals_box =
        named(new QCheckBox(QStringLiteral("Все журналы"), frame), QStringLiteral("enabled_all_journals"));
    archives_box->setChecked(enabled_all_archive);
    journals_box->setChecked(enabled_all_journals);
    // The ticks are copied into the page at once: cleanarchive() reads the fields, not the boxes,
    // and they are still set when the tab is opened again.
    connect(archives_box, &QCheckBox::toggled, this, [this](bool on) { enabled_all_archive = on; });
    connect(journals_box, &QCheckBox::toggled, this, [this](bool on) { enabled_all_journals = on; });
    v->addWidget(archives_box);
    v->addWidget(journals_box);
    auto *clean = named(new QPushButton(QStringLiteral("Очистить"), frame), QStringLiteral("cleanarchive"));
    connect(clean, &QPushButton::clicked, this, &Tab4::cleanarchive);
    auto *row = new QHBoxLayout;
    row->addWidget(clean);
    row->addStretch();
    v->addLayout(row);
    v->addStretch();
    // This frame has no read controls and no table. With these pointers cleared, show_state() and
    // set_progress() pass over them while a read from another sub-page goes on.
    read_button_ = nullptr;
    cancel_button_ = nullptr;
    progress_ = nullptr;
    table_model_ = nullptr;
    return frame;
}

QTableView *Tab4::create_table_date(QWidget *parent, bool free)
{
    const auto kind = free ? archive::Kind::free_interval : archive::Kind::interval;
    auto *view = named(new QTableView(parent), QStringLiteral("table"));
    // The headings and the ids must leave out the same columns for the free kind, or the ids slip
    // against the headings. The view is the model's parent, so both are deleted together.
    table_model_ = new ArchiveTableModel(archive::table_headings(kind),
                                         free ? without_failure_times(date_table_ids) : date_table_ids, view);
    view->setModel(table_model_);
    return view;
}

QTableView *Tab4::create_table(QWidget *parent, SubPage page)
{
    table_page_ = page;
    QTableView *view = nullptr;
    if (page <= free_interval) {
        view = create_table_date(parent, page == free_interval);
    } else {
        // Both arrays follow the order of the pages from doser on: failures is two places after
        // doser, so it takes the third name and the third kind.
        static const char *const names[] = {"device_table_dose", "device_table_ns", "device_table_reject",
                                            "device_table_change"};
        static const archive::Kind kinds[] = {archive::Kind::dose, archive::Kind::ns_event,
                                              archive::Kind::failure_event, archive::Kind::mode_change};
        const int i = page - doser;
        view = named(new QTableView(parent), QString::fromLatin1(names[i]));
        table_model_ = new ArchiveTableModel(archive::table_headings(kinds[i]), {}, view);
        view->setModel(table_model_);
    }
    view->verticalHeader()->setVisible(false);
    view->verticalHeader()->setDefaultSectionSize(22);
    // With fixed rows and columns the view need not measure its contents as batches arrive during
    // a read.
    view->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    view->horizontalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    view->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    view->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    view->setSelectionBehavior(QAbstractItemView::SelectRows);
    view->setEditTriggers(QAbstractItemView::NoEditTriggers);
    // Fixed widths: wide enough for the heading and the widest text of the
    // column (a volume in exponent form, a date-time, a description).
    const QFontMetrics fm(view->font());
    const int volume = fm.horizontalAdvance(QStringLiteral("-1.0000000272564224e+16")) + 16;
    const int time = fm.horizontalAdvance(QStringLiteral("01/01/70 00:00:00")) + 16;
    // A column is never narrower than its heading. Volumes get room for the exponent form and the
    // other columns but the first for a date-time; in the three event tables the last column also
    // gets room for a long description.
    for (int c = 0; c < table_model_->columnCount(); ++c) {
        const QString heading = table_model_->headerData(c, Qt::Horizontal).toString();
        int w = fm.horizontalAdvance(heading) + 24;
        if (heading.startsWith(QStringLiteral("Vplus")) || heading.startsWith(QStringLiteral("Vminus")))
            w = std::max(w, volume);
        else if (c > 0)
            w = std::max(w, time);
        if (page > doser && c == table_model_->columnCount() - 1)
            w = std::max(w,
                         fm.horizontalAdvance(QStringLiteral("ошибка токового выхода 1 - меньше нижнего порога")) + 16);
        view->setColumnWidth(c, w);
    }
    return view;
}

// Exactly one of the two buttons is enabled, by whether the reader runs; called after whatever may
// start, stop or refuse a read.
void Tab4::show_state()
{
    const bool reading = reader_.running();
    if (read_button_)
        read_button_->setEnabled(!reading);
    if (cancel_button_)
        cancel_button_->setEnabled(reading);
}

// Archives of one kind share one list, so a read of one replaces the saved lines of another of the
// same kind. Mode changes leave the switch for the last return, which also gives a list for a
// value outside the enum.
std::vector<QStringList> &Tab4::saved_lines(int archive)
{
    switch (archive::kind_of(archive)) {
    case archive::Kind::interval:
        return data_archive02;
    case archive::Kind::free_interval:
        return data_archive3;
    case archive::Kind::dose:
        return data_archive47;
    case archive::Kind::ns_event:
        return data_archive812;
    case archive::Kind::failure_event:
        return data_archive13;
    case archive::Kind::mode_change:
        break;
    }
    return data_archive14;
}

std::vector<QStringList> &Tab4::saved_lines_of_page(SubPage page)
{
    // Indexed by page, one archive number standing for its whole kind: ns is at index 5 and gives
    // 8, whichever of its archives was read. Later pages are held to the last entry, so the index
    // stays inside the array.
    static constexpr int archive_of_page[] = {0, 1, 2, 3, 4, 8, 13, 14};
    return saved_lines(archive_of_page[std::min<int>(page, mode_changes)]);
}

void Tab4::set_progress(const QString &text)
{
    if (progress_)
        progress_->setText(text);
}

// Checks, plans and starts a read in an order that matters: nothing shown or saved is cleared
// until the plan is accepted, and the records of an earlier read are handed over before the meter
// is named anew.
void Tab4::process_archive_settings()
{
    if (reader_.running())
        return;
    const SubPage page = current_page();
    if (page == cleaning)
        return;
    // A read is started only while the program's current tab is this page.
    if (config::tab_num != page_index)
        return;
    // The fields are copied here, so typing during the read cannot change it. The count comes from
    // the page's own field; the date pages have none and carry the mode-change count along.
    const ReadFields fields{textvariable_date_from.get(),
                            textvariable_date_to.get(),
                            textvariable_period_read.get(),
                            textvariable_choice_chanel.get(),
                            textvariable_choice_archive.get(),
                            textvariable_first_entry.get(),
                            page == doser      ? textvariable_amount_archive_free.get()
                            : page == ns       ? textvariable_amount_archive_ns.get()
                            : page == failures ? textvariable_amount_archive_reject.get()
                                               : textvariable_amount_archive_changemode.get()};
    if (page == doser)
        ns_channel_data = fields.choice_chanel;
    else if (page == ns)
        ns_channel_data = fields.choice_archive;

    const auto plan = plan_read(page, fields);
    // After a refusal the table and the saved lines of the last read are still there. A refusal
    // without text that is not marked as information is passed over silently.
    if (const auto *refusal = std::get_if<Refusal>(&plan)) {
        show_state();
        if (refusal->information) {
            QMessageBox box(QMessageBox::Information, QStringLiteral("Ошибка"), refusal->text, QMessageBox::Ok, this);
            box.exec();
        } else if (!refusal->text.isEmpty()) {
            message::error(this, refusal->text);
        }
        return;
    }
    // Shared by the callbacks below, so it lives as long as the last of them; the device number is
    // fixed at the start of the read.
    auto read = std::make_shared<ReadRun>(std::get<ReadJob>(plan), config::device_num.load());
    const ReadJob &job = read->read.job();
    const int archive_number = job.archive;
    // The kind's table and saved lines start empty.
    saved_lines(archive_number).clear();
    read_saved_ = &saved_lines(archive_number);
    // Nothing read yet, so many asked for, and complete only if there is nothing to ask. With 24
    // asked and 10 shown before a stop it stands at 10 of 24, incomplete, and saving reports just
    // that.
    extent_of(*read_saved_) = ReadExtent{0, job.count, job.count <= 0};
    if (table_model_)
        table_model_->clear();
    // The lines go to the table the read began with, not to the one table_model_ names after a
    // change of sub-page.
    read_model_ = table_model_;
    if (job.count <= 0) {
        set_progress(QStringLiteral("Чтение завершено"));
        show_state();
        return;
    }
    // Must come before the meter is set below: the pending records are stored under the meter kept
    // with them, and would otherwise go under the new one.
    store_read();  // records of a read replaced before its end
    // The label is left empty here; if the history needs one, submit_history() is told so and the
    // engineer is asked.
    history_pending_.meter = history::MeterKey{QString(), meter_name ? meter_name() : QString(),
                                               config::device_num.load(), meter_port ? meter_port() : QString()};
    if (history_note_)
        history_note_->setVisible(false);
    read->batcher = std::make_unique<Batcher<Decoded>>(
        reader_, [this, archive_number](std::vector<Decoded> lines) { show_lines(archive_number, lines); });

    Worker::Plan run;
    run.pass = [this, read] { return read_record(*read); };
    run.on_end = [this](Worker::Ending how) { end_read(how); };
    run.on_failure = [this] { message::error(this, QStringLiteral("Ошибка чтения архива")); };
    // A stop or a page change ends the read before the next record: the
    // lines decoded so far still reach the table and the saved lines.
    run.stop_hook = [read] { read->batcher->flush(); };
    // Leaving the page flushes the batch as a stop does.
    run.stop_hook_on_leave = true;
    reader_.start(std::move(run));
    show_state();
}

// One pass on the worker's thread asks for one record. It touches the page's widgets only through
// posted calls, and its result decides whether the worker goes on, ends as done or reports a
// failure.
Worker::PassEnd Tab4::read_record(ReadRun &run)
{
    // Taken before next(), so that decode_record() gets the position the request was made for.
    const int64_t k = run.read.read();
    if (const auto percent = run.read.progress())
        reader_.post([this, percent = *percent] { set_progress(QStringLiteral("Чтение %1 %").arg(percent)); });
    std::vector<uint8_t> response;
    // Without a link the response stays empty and is treated like a meter that did not answer.
    if (DeviceLink *link = device_link())
        response = run.read.next(*link, reader_.stop_token());
    const bool ok = !response.empty();
    if (!ok) {
        // The lines decoded before the missing answer are sent on first, so a failed read still
        // shows and keeps them.
        run.batcher->flush();
        // A request cut off by a stop also comes back empty; reporting it as failed would show the
        // engineer an error for his own "Отмена".
        if (reader_.stop_requested() || reader_.abandoned())
            return Worker::PassEnd::again;  // the run ends as stopped before the next record
        return Worker::PassEnd::failed;
    }
    archives::DecodedRecord d = archives::decode_record(run.read.job(), k, response);
    run.batcher->add(Decoded{std::move(d.line.cells), d.line.saved, std::move(d.record)});
    if (run.read.complete()) {
        // The last batch may be a partial one; it is sent before the pass reports done, because
        // end_read() hands over only what show_lines() has gathered.
        run.batcher->flush();
        return Worker::PassEnd::done;
    }
    return Worker::PassEnd::again;
}

// Every decoded line counts as read and is shown, but only those marked saved go to the list for
// the file. Of three lines with one not marked, the extent grows by three, the table by three and
// the saved list by two.
void Tab4::show_lines(int archive, const std::vector<Decoded> &lines)
{
    std::vector<QStringList> &saved = saved_lines(archive);
    extent_of(saved).read += static_cast<int64_t>(lines.size());
    std::vector<QStringList> shown;
    shown.reserve(lines.size());
    for (const Decoded &d : lines) {
        if (d.saved)
            saved.push_back(d.cells);
        if (d.record) {
            history_pending_.records.push_back(*d.record);
            // Pairs the record's key with the line number in the first cell, by which the history
            // note names the records that differ from those stored.
            history_pending_.line_of_key.emplace_back(d.record->key, d.cells.value(0));
        }
        shown.push_back(d.cells);
    }
    if (read_model_)
        read_model_->append(shown);
}

void Tab4::end_read(Worker::Ending how)
{
    // The thread is on its way out: the next "Прочитать" starts a new read
    // (queued until it has ended) instead of being taken for this one.
    reader_.request_stop();
    // Done for each way of ending, so the records of a failed or cancelled read reach the history
    // too.
    store_read();
    if (how == Worker::Ending::done) {
        // The extent belongs to the list this read filled, whatever sub-page is open by now; only
        // a read that came to its end is marked complete.
        if (read_saved_)
            extent_of(*read_saved_).complete = true;
        set_progress(QStringLiteral("Чтение завершено"));
    } else {
        // Failed, cancelled or left: a percentage would look like a read
        // still going on.
        set_progress(QStringLiteral("Чтение прервано"));
    }
    show_state();
}

// Only asks the reader to stop: the lines already decoded are still delivered.
void Tab4::cancelarchive()
{
    reader_.request_stop();
    show_state();
}

void Tab4::read_perid_archivation_nofree()
{
    // Indexed by page, in the order hourly, daily, monthly; the check below keeps any other page
    // out of the array.
    static constexpr int regs[] = {time_last_write_date_hour_reg, time_last_write_date_day_reg,
                                   time_last_write_date_month_reg};
    const SubPage page = current_page();
    if (page > monthly)
        return;
    const Reading<int> t = reg::read_discrete32_input(regs[page]);
    // A failed reading leaves the time shown before.
    if (t)
        textvariable_time_last_write = unix_to_datetime_text(*t);
}

void Tab4::read_perid_archivation_free()
{
    const Reading<int> t = reg::read_discrete32_input(time_last_write_date_free_reg);
    // Without the time the period is not asked for either, and both values stay as they were.
    if (!t)
        return;
    textvariable_time_last_write = unix_to_datetime_text(*t);
    const Reading<int> period = reg::read_16(perid_archivation_reg);
    // The register's value is an index into the list of periods; one that is negative or not below
    // the list's size leaves the old text.
    if (period && *period >= 0 && *period < period_archivation().size())
        textvariable_perid_archivation = period_archivation()[*period];
}

// The two choices are written independently, archives first. With neither ticked the question is
// still asked, but nothing is written to the meter.
void Tab4::cleanarchive()
{
    if (!message::ask(this, QStringLiteral("Подтверждение"), QStringLiteral("Выполнить очистку ?")))
        return;
    if (enabled_all_archive)
        reg::write_discrete(1LL, clean_all_archive_reg);
    if (enabled_all_journals)
        reg::write_discrete(1LL, clean_all_journals_reg);
}
