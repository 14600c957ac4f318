// The archive chart on the archives page: beside the table of its sub-page,
// shown by the page's "График" toggle, the engineer's choices kept by the page,
// and the daily and monthly totals taken from the page's archive history
// under the label the page's reads are stored with.
#include "archive_chart.h"

#include "archive_table_model.h"
#include "archives.h"
#include "config.h"
#include "history/store.h"
#include "history/writer.h"
#include "shared/bindings.h"

#include <QComboBox>
#include <QGridLayout>
#include <QPointer>
#include <QPushButton>
#include <QSplitter>
#include <QTableView>

#include <algorithm>
#include <memory>

using namespace archive_chart;

namespace {

// The page's own connection to its history for the totals: a store serves
// only the thread that opened it, and the writer's is on the writer's thread.
class HistoryReader : public QObject {
public:
    static constexpr const char *name = "archive_chart_history";
    explicit HistoryReader(QObject *page) : QObject(page) { setObjectName(QString::fromLatin1(name)); }

    history::Store *store(const QString &location, QString *error)
    {
        if (!store_ || location != location_) {
            store_.reset();
            location_ = location;
            // Only read; a history not there yet holds nothing to show.
            bool missing = false;
            QString why;
            store_ = history::Store::open(location, &why, history::Access::read, &missing);
            if (!store_ && !missing)
                *error = history::error_summary(why);
        }
        return store_.get();
    }

private:
    QString location_;
    std::unique_ptr<history::Store> store_;
};

TotalsQuery page_totals(Tab4 &page)
{
    return [page = QPointer<Tab4>(&page)](int archive, int channel, const QDateTime &from, const QDateTime &to,
                                          history::Period period, QString *error) -> std::vector<history::Total> {
        if (!page || !page->history_writer) {
            *error = QStringLiteral("не открыт");
            return {};
        }
        // What the last read handed to the writer is in the history first.
        page->history_writer->wait_idle();
        auto *reader = static_cast<HistoryReader *>(
            page->findChild<QObject *>(QString::fromLatin1(HistoryReader::name), Qt::FindDirectChildrenOnly));
        if (!reader)
            reader = new HistoryReader(page);
        history::Store *store = reader->store(page->history_writer->location(), error);
        if (!store)
            return {};
        // The label the page's reads are stored under: the one remembered
        // for the port and address.
        history::MeterKey meter{QString(), page->meter_name ? page->meter_name() : QString(),
                                config::device_num.load(), page->meter_port ? page->meter_port() : QString()};
        QString why;
        const std::optional<QString> label = store->remembered_label(meter.port, meter.address, &why);
        if (!label) {
            *error = history::error_summary(why);
            return {};
        }
        meter.label = *label;
        const auto totals = store->totals(meter, archive, channel, from, to, period, &why);
        *error = history::error_summary(why);
        return totals;
    };
}

}  // namespace

QWidget *chart_beside_table(Tab4 &page, int archive, QTableView *table, QGridLayout *grid, int row, int column)
{
    auto *splitter = new QSplitter(Qt::Horizontal);
    splitter->setChildrenCollapsible(false);
    splitter->addWidget(table);
    auto *chart = new ArchiveChart(archive, qobject_cast<ArchiveTableModel *>(table->model()), page.textvariable_date_from,
                                   page.textvariable_date_to, splitter);
    splitter->addWidget(chart);
    chart->set_totals_query(page_totals(page));
    splitter->setStretchFactor(0, 1);
    splitter->setStretchFactor(1, 1);

    // The engineer's choices outlive the sub-page's controls.
    static const char *const shown_key = "archive_chart_shown";
    static const char *const show_key = "archive_chart_show";
    static const char *const quantity_key = "archive_chart_quantity";
    if (page.property(show_key).isValid())
        chart->set_show(ArchiveChart::Show(page.property(show_key).toInt()));
    if (page.property(quantity_key).isValid())
        chart->set_quantity(ArchiveChart::Quantity(page.property(quantity_key).toInt()));
    auto *show = chart->findChild<QComboBox *>(QStringLiteral("archive_chart_show"));
    auto *quantity = chart->findChild<QComboBox *>(QStringLiteral("archive_chart_quantity"));
    QObject::connect(show, &QComboBox::currentIndexChanged, &page,
                     [&page, show] { page.setProperty(show_key, show->currentData()); });
    QObject::connect(quantity, &QComboBox::currentIndexChanged, &page,
                     [&page, quantity] { page.setProperty(quantity_key, quantity->currentData()); });

    auto *toggle = named(new QPushButton(QStringLiteral("График")), QStringLiteral("archive_chart_toggle"));
    toggle->setCheckable(true);
    toggle->setToolTip(QStringLiteral("Показать рядом с таблицей график объёмов по каналам"));
    grid->addWidget(toggle, row, column, Qt::AlignLeft);
    auto apply = [&page, splitter, chart](bool on) {
        page.setProperty(shown_key, on);
        chart->setVisible(on);
        if (on) {
            const int w = std::max(splitter->width(), 800);
            splitter->setSizes({w * 9 / 20, w * 11 / 20});
            chart->refresh();
        }
    };
    QObject::connect(toggle, &QPushButton::toggled, splitter, apply);
    const bool on = page.property(shown_key).toBool();
    toggle->setChecked(on);
    apply(on);
    return splitter;
}
