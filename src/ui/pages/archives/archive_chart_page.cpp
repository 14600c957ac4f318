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

#include <QGridLayout>
#include <QPointer>
#include <QPushButton>
#include <QSplitter>
#include <QTableView>

#include <algorithm>
#include <memory>

using namespace archive_chart;

namespace {

// The page's history for one drawing of the totals, opened on the worker at
// the first channel's query and closed with the pass (a store serves only the
// thread that opened it; the writer's is on the writer's thread).
struct PassHistory {
    std::shared_ptr<history::Writer> writer;
    history::MeterKey meter;
    bool opened = false;
    std::unique_ptr<history::Store> store;
    QString error;
};

// The totals of the meter the page's reads are stored under: what the page
// knows of it is taken on the GUI thread, the history asked on the worker.
TotalsSource page_totals(Tab4 &page)
{
    return [page = QPointer<Tab4>(&page)]() -> TotalsQuery {
        if (!page || !page->history_writer)
            return {};
        auto pass = std::make_shared<PassHistory>();
        pass->writer = page->history_writer;
        pass->meter = history::MeterKey{QString(), page->meter_name ? page->meter_name() : QString(),
                                        config::device_num.load(), page->meter_port ? page->meter_port() : QString()};
        return [pass](int archive, int channel, const QDateTime &from, const QDateTime &to, history::Period period,
                      QString *error) -> std::vector<history::Total> {
            if (!pass->opened) {
                pass->opened = true;
                // What the last read handed to the writer is in the history first.
                pass->writer->wait_idle();
                // Only read; a history not there yet holds nothing to show.
                bool missing = false;
                QString why;
                pass->store = history::Store::open(pass->writer->location(), &why, history::Access::read, &missing);
                if (pass->store) {
                    // The label the page's reads are stored under: the one
                    // remembered for the port and address.
                    const std::optional<QString> label =
                        pass->store->remembered_label(pass->meter.port, pass->meter.address, &why);
                    if (label)
                        pass->meter.label = *label;
                    else if (!why.isEmpty())
                        pass->error = history::error_summary(why);
                } else if (!missing) {
                    pass->error = history::error_summary(why);
                }
            }
            *error = pass->error;
            if (!pass->store || pass->meter.label.isEmpty() || !error->isEmpty())
                return {};
            QString why;
            auto totals = pass->store->totals(pass->meter, archive, channel, from, to, period, &why);
            *error = history::error_summary(why);
            return totals;
        };
    };
}

}  // namespace

QWidget *Tab4::chart_beside_table(int archive, QTableView *table, QGridLayout *grid, int row, int column)
{
    auto *splitter = new QSplitter(Qt::Horizontal);
    splitter->setChildrenCollapsible(false);
    splitter->addWidget(table);
    auto *chart = new ArchiveChart(archive, qobject_cast<ArchiveTableModel *>(table->model()), textvariable_date_from,
                                   textvariable_date_to, chart_totals_, splitter);
    splitter->addWidget(chart);
    chart->set_totals_source(page_totals(*this));
    splitter->setStretchFactor(0, 1);
    splitter->setStretchFactor(1, 1);

    // The engineer's choices outlive the sub-page's controls.
    if (chart_choices_.show)
        chart->set_show(*chart_choices_.show);
    if (chart_choices_.quantity)
        chart->set_quantity(*chart_choices_.quantity);
    connect(chart, &ArchiveChart::choice_changed, this, [this, chart] {
        chart_choices_.show = chart->show();
        chart_choices_.quantity = chart->quantity();
    });

    auto *toggle = named(new QPushButton(QStringLiteral("График")), QStringLiteral("archive_chart_toggle"));
    toggle->setCheckable(true);
    toggle->setToolTip(QStringLiteral("Показать рядом с таблицей график объёмов по каналам"));
    grid->addWidget(toggle, row, column, Qt::AlignLeft);
    auto apply = [this, splitter, chart](bool on) {
        chart_choices_.shown = on;
        chart->setVisible(on);
        if (on) {
            const int w = std::max(splitter->width(), 800);
            splitter->setSizes({w * 9 / 20, w * 11 / 20});
            chart->request();
        }
    };
    connect(toggle, &QPushButton::toggled, splitter, apply);
    const bool on = chart_choices_.shown;
    toggle->setChecked(on);
    apply(on);
    return splitter;
}
