/*
 * Fills two tables with what the archive history holds for one meter, and builds the view in its
 * archives sub-page on first opening. A refresh takes the writer, port and address on the GUI
 * thread, then hands a plan to the worker, which opens the store, looks up the meter's label and
 * asks for its coverage. The result travels back as a Found value posted to show_found, which
 * alone fills the tables. The worker pass touches no widget, and the refresh button stays disabled
 * from an accepted start until the plan's end.
 */
#include "history_status_view.h"

#include "archives.h"
#include "config.h"
#include "history/coverage_text.h"
#include "history/writer.h"
#include "shared/bindings.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>

// Named, not anonymous: the window's sources are compiled together in batches.
namespace history_status_view {

// At most this many gaps are listed; a last line counts the rest.
constexpr int gaps_listed = 1000;

const QString no_gaps_text = QStringLiteral("—");
const QString no_gaps_tip =
    QStringLiteral("У произвольного архива и журналов пропуски не определяются: период произвольного архива "
                   "в истории не хранится, а пустые записи журналов не сохраняются");

// Starts with no rows; show_found sets the row count before filling. Cells are read-only and
// selected by whole rows. The parent owns the table.
QTableWidget *table(const QString &name, const QStringList &headings, QWidget *parent)
{
    auto *t = named(new QTableWidget(0, int(headings.size()), parent), name);
    t->setHorizontalHeaderLabels(headings);
    t->verticalHeader()->setVisible(false);
    t->verticalHeader()->setDefaultSectionSize(22);
    t->horizontalHeader()->setStretchLastSection(true);
    t->setEditTriggers(QAbstractItemView::NoEditTriggers);
    t->setSelectionBehavior(QAbstractItemView::SelectRows);
    return t;
}

// The row must already exist, as setItem does not add one. The table takes ownership of the items.
// Fewer cells than columns leave the rest of the row empty, which the line counting unlisted gaps
// relies on.
void set_row(QTableWidget *t, int row, const QStringList &cells, const QString &tip = QString())
{
    for (int c = 0; c < cells.size(); ++c) {
        auto *item = new QTableWidgetItem(cells.at(c));
        if (!tip.isEmpty())
            item->setToolTip(tip);
        t->setItem(row, c, item);
    }
}

// Archives numbered above 3 get "№ " before the key text; for 1 to 3 the text stands as it is.
QString key_cell(int archive, int64_t key)
{
    return archive > 3 ? QStringLiteral("№ ") + history::key_text(archive, key) : history::key_text(archive, key);
}

QString missing_cell(int archive, int64_t missing)
{
    return QStringLiteral("%1 %2").arg(missing).arg(history::interval_unit(archive));
}

}  // namespace history_status_view

using namespace history_status_view;

HistoryStatusView::HistoryStatusView(std::function<Source()> source, int page_index, QWidget *parent)
    : QWidget(parent), source_(std::move(source)), worker_(this, page_index)
{
    setObjectName(QStringLiteral("history_status"));
    auto *v = new QVBoxLayout(this);
    auto *top = new QHBoxLayout;
    title_ = named(new QLabel(this), QStringLiteral("history_status_title"));
    title_->setWordWrap(true);
    refresh_ = named(new QPushButton(QStringLiteral("Обновить"), this), QStringLiteral("history_status_refresh"));
    top->addWidget(title_, 1);
    top->addWidget(refresh_);
    v->addLayout(top);
    archives_ = table(QStringLiteral("history_status_table"),
                      {QStringLiteral("Архив"), QStringLiteral("Первая запись"), QStringLiteral("Последняя запись"),
                       QStringLiteral("Записей"), QStringLiteral("Пропущено")},
                      this);
    v->addWidget(archives_, 3);
    gaps_ = table(QStringLiteral("history_gaps_table"),
                  {QStringLiteral("Архив"), QStringLiteral("Нет записей с"), QStringLiteral("по"),
                   QStringLiteral("Пропущено")},
                  this);
    v->addWidget(caption(QStringLiteral("Пропуски часового, суточного и месячного архивов"), gaps_, this));
    v->addWidget(gaps_, 2);
    connect(refresh_, &QPushButton::clicked, this, &HistoryStatusView::refresh);
}

HistoryStatusView::~HistoryStatusView() = default;

void HistoryStatusView::refresh()
{
    // Asked here rather than in the pass, because source_ reads the page's members. The pass
    // captures the copy, whose shared pointer keeps the writer alive while the worker waits on it.
    const Source source = source_ ? source_() : Source{};
    Worker::Plan plan;
    plan.pass = [this, source] {
        Found found;
        const QString location = source.writer ? source.writer->location() : QString();
        found.location = history::Store::display_location(location);
        // What the page's last read handed to the history is in it first.
        if (source.writer)
            source.writer->wait_idle();
        QString error;
        bool missing = false;
        const std::unique_ptr<history::Store> store =
            history::Store::open(location, &error, history::Access::read, &missing);
        if (store) {
            // No label and no error means the port and address are not remembered: found.label
            // stays empty and show_found says so instead of reporting a failure.
            const std::optional<QString> label = store->remembered_label(source.port, source.address, &error);
            if (label && error.isEmpty()) {
                found.label = *label;
                found.archives = store->coverage(history::MeterKey{*label, QString(), source.address, source.port},
                                                 &error);
            }
        }
        // A missing history shows its message unchanged; other errors are summarised behind a
        // prefix. An error from coverage lands here too and outranks the label already found.
        if (!error.isEmpty())
            found.error = missing ? error : QStringLiteral("История не читается: %1").arg(history::error_summary(error));
        // Captures copies, since found is a local of the pass and is gone by the time the posted
        // call may run.
        worker_.post([this, found, source] { show_found(found, source); });
        return Worker::PassEnd::done;
    };
    plan.on_end = [this](Worker::Ending) { refresh_->setEnabled(true); };
    // The button is disabled only after the plan is accepted: on_end is what enables it again, so
    // disabling it for a refused plan could leave it stuck. A refusal also leaves the title and
    // tables as they were.
    if (!worker_.start(std::move(plan)))
        return;
    refresh_->setEnabled(false);
    title_->setText(QStringLiteral("Чтение истории…"));
    title_->setStyleSheet(QString());
}

// Both tables are emptied first, so the early returns for an error or an unknown meter leave no
// rows of an earlier read under the new message.
void HistoryStatusView::show_found(const Found &found, const Source &source)
{
    archives_->setRowCount(0);
    gaps_->setRowCount(0);
    title_->setToolTip(found.location);
    title_->setStyleSheet(found.error.isEmpty() ? QString() : QStringLiteral("color: #b00000;"));
    if (!found.error.isEmpty()) {
        title_->setText(found.error);
        return;
    }
    if (found.label.isEmpty()) {
        // The port goes in last, so a percent sign in its text cannot be taken for a placeholder.
        title_->setText(QStringLiteral("В истории нет архивов прибора с адресом %1 на порту %2: они появятся в ней "
                                       "после первого чтения архива")
                            .arg(source.address)
                            .arg(source.port));
        return;
    }
    title_->setText(found.archives.empty() ? QStringLiteral("История «%1»: записей нет").arg(found.label)
                                           : QStringLiteral("История «%1»").arg(found.label));
    int gap_rows = 0;
    // Must match the filling loop below, one row per gap plus one for the remainder. With 1000
    // gaps it reserves 1000 rows; with 1500 it reserves 1001, the last reading "… ещё 500".
    for (const history::Coverage &c : found.archives)
        gap_rows += int(std::min<std::size_t>(c.gaps.size(), gaps_listed + 1));
    archives_->setRowCount(int(found.archives.size()));
    gaps_->setRowCount(gap_rows);
    int row = 0, gap_row = 0;
    for (const history::Coverage &c : found.archives) {
        const QString title = history::archive_title(c.archive);
        set_row(archives_, row++,
                {title, key_cell(c.archive, c.first), key_cell(c.archive, c.last), QString::number(c.records),
                 c.gaps_known ? missing_cell(c.archive, c.missing) : no_gaps_text},
                c.gaps_known ? QString() : no_gaps_tip);
        for (std::size_t i = 0; i < c.gaps.size(); ++i) {
            const history::Gap &gap = c.gaps[i];
            if (i == gaps_listed) {
                set_row(gaps_, gap_row++, {title, QStringLiteral("… ещё %1").arg(c.gaps.size() - gaps_listed)});
                break;
            }
            set_row(gaps_, gap_row++,
                    {title, history::key_text(c.archive, gap.first), history::key_text(c.archive, gap.last),
                     missing_cell(c.archive, gap.missing)});
        }
    }
    archives_->resizeColumnsToContents();
    gaps_->resizeColumnsToContents();
}

// The view is built once and reused, but refreshed on every call. The QPointer turns null if the
// view is deleted with its tab, so the next call builds a new one. The tab must already have a
// layout. The lambda reads the writer, port and address anew at each refresh, so later changes to
// them are picked up.
void Tab4::open_history_status()
{
    if (!history_status_) {
        auto source = [this] {
            return HistoryStatusView::Source{history_writer, meter_port ? meter_port() : QString(),
                                             config::device_num.load()};
        };
        QWidget *tab = notebook_archive->widget(archives::history_view);
        history_status_ = new HistoryStatusView(source, page_index, tab);
        tab->layout()->addWidget(history_status_);
    }
    history_status_->refresh();
}
