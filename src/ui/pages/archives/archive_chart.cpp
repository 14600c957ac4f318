/*
 * Draws one archive as grouped bars, one set per channel, from the table's lines or from daily or
 * monthly totals of the history. Changes that come in bursts pass through schedule() and a timer;
 * choices and "Обновить" call request() directly. request() drops what is pending, then draws the
 * records at once or starts a job on the totals worker, whose result comes back to show_totals().
 * The drawing paths end in draw(), which rebuilds series and axes. times_, tips_ and unit_
 * describe the bars passed to draw() and must be set before it.
 */
#include "archive_chart.h"

#include "archive_records.h"
#include "archive_table_model.h"
#include "archives.h"
#include "config.h"
#include "history/writer.h"
#include "maps/archives.h"
#include "shared/bindings.h"
#include "shared/message_boxes.h"
#include "text_values.h"
#include "workers/worker.h"

#include <QBarSeries>
#include <QBarSet>
#include <QCategoryAxis>
#include <QChart>
#include <QChartView>
#include <QComboBox>
#include <QCoreApplication>
#include <QCursor>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QPixmap>
#include <QPushButton>
#include <QSaveFile>
#include <QTimer>
#include <QToolTip>
#include <QValueAxis>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

using namespace archive_chart;

namespace {

// Longest range the totals chart draws, in periods: three years of days.
constexpr int most_periods = 1100;

// Indexed by position in the constructor, while the combo box carries the Show value as item data:
// the monthly archive leaves out the second text, so positions in the box differ between archives.
const char *const show_texts[] = {"Объёмы записей таблицы", "Итоги по суткам (история)",
                                  "Итоги по месяцам (история)"};

QString volume_name(ArchiveChart::Quantity q)
{
    return q == ArchiveChart::Quantity::plus ? QStringLiteral("Vplus") : QStringLiteral("Vminus");
}

// Whole interval of a record: the words the titles use.
QString per_record(int archive)
{
    return archive == 0 ? QStringLiteral("за час") : archive == 1 ? QStringLiteral("за сутки") : QStringLiteral("за месяц");
}

// Archive 0 is hourly, 1 daily and anything else monthly; the other helpers here read the number
// the same way.
QString archive_title(int archive)
{
    return archive == 0   ? QStringLiteral("Часовой архив")
           : archive == 1 ? QStringLiteral("Суточный архив")
                          : QStringLiteral("Месячный архив");
}

// Category labels of a record's or period's start.
QString record_label(int archive, const QDateTime &t)
{
    return t.toString(archive == 0   ? QStringLiteral("dd/MM HH:mm")
                      : archive == 1 ? QStringLiteral("dd/MM/yy")
                                     : QStringLiteral("MM/yyyy"));
}

QString period_label(history::Period period, const QDateTime &t)
{
    return t.toString(period == history::Period::day ? QStringLiteral("dd/MM/yy") : QStringLiteral("MM/yyyy"));
}

// Three decimals of a cubic metre, that is down to the litre.
QString number_text(double v)
{
    return QString::number(v, 'f', 3);
}

// Records an archive writes in a period starting at `start`.
int expected_records(int archive, history::Period period, const QDateTime &start)
{
    // Taken from the real length of the period, so months differ: for a February of 28 days the
    // difference is 2419200 s, which gives 672 records in the hourly archive and 28 in the daily
    // one. The monthly archive expects one.
    const int64_t seconds = start.secsTo(period == history::Period::day ? start.addDays(1) : start.addMonths(1));
    switch (archive) {
    case 0:
        return int(seconds / 3600);
    case 1:
        return int(seconds / 86400);
    default:
        return 1;
    }
}

QString records_word(int n)
{
    const int tens = n % 100, ones = n % 10;
    if (tens >= 11 && tens <= 14)
        return QStringLiteral("записей");
    return ones == 1 ? QStringLiteral("записи") : QStringLiteral("записей");
}

}  // namespace

// One drawing of the history's totals: what was asked (made on the GUI
// thread) and what the history gave (filled by the worker's pass).
struct ArchiveChart::TotalsJob {
    // Compared with loading_ when the result arrives; 0 there means that no result is awaited.
    unsigned id = 0;
    int archive = 0, channels = 1;
    history::Period period = history::Period::day;
    // Ascending, because show_totals() finds a total's place by binary search.
    std::vector<QDateTime> starts;
    // `to` is exclusive: the start of the period after the last one. last_day is the day before
    // it, for the texts.
    QDateTime from, to;
    QString last_day;
    // Per channel shown, in order; fewer when the history failed.
    std::vector<std::vector<history::Total>> totals;
    // Empty on success.
    QString error;
};

// `table` may be null: nothing is connected then and the records view stays empty. The values От
// and До and the worker are held by reference; the lifetime tokens of the two values are taken
// here so that the destructor can tell whether they still exist.
ArchiveChart::ArchiveChart(int archive, ArchiveTableModel *table, WatchedText &from, WatchedText &to,
                           Worker &totals_worker, QWidget *parent)
    : QWidget(parent), archive_(archive), totals_worker_(totals_worker), table_(table), from_(from), to_(to),
      from_life_(from.lifetime()), to_life_(to.lifetime())
{
    setObjectName(QStringLiteral("archive_chart_panel"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);

    auto *bar = new QHBoxLayout;
    show_ = named(new QComboBox(this), QStringLiteral("archive_chart_show"));
    show_->addItem(QString::fromUtf8(show_texts[0]), int(Show::records));
    // Totals per period no shorter than the archive's own interval.
    if (archive_ <= 1)
        show_->addItem(QString::fromUtf8(show_texts[1]), int(Show::day_totals));
    show_->addItem(QString::fromUtf8(show_texts[2]), int(Show::month_totals));
    quantity_ = named(new QComboBox(this), QStringLiteral("archive_chart_quantity"));
    quantity_->addItem(QStringLiteral("Vplus, м3"), int(Quantity::plus));
    quantity_->addItem(QStringLiteral("Vminus, м3"), int(Quantity::minus));
    auto *again = named(new QPushButton(QStringLiteral("Обновить"), this), QStringLiteral("archive_chart_refresh"));
    again->setToolTip(QStringLiteral("Перестроить график по таблице или по архиву истории"));
    auto *png = named(new QPushButton(QStringLiteral("Сохранить PNG"), this), QStringLiteral("archive_chart_png"));
    bar->addWidget(show_);
    bar->addWidget(quantity_);
    bar->addWidget(again);
    bar->addStretch();
    bar->addWidget(png);
    layout->addLayout(bar);

    chart_ = new QChart;
    chart_->legend()->setAlignment(Qt::AlignBottom);
    chart_->setMargins(QMargins(4, 4, 4, 4));
    QFont title_font = chart_->titleFont();
    title_font.setBold(true);
    chart_->setTitleFont(title_font);
    bars_ = new QBarSeries;
    bars_->setBarWidth(0.85);
    chart_->addSeries(bars_);
    x_axis_ = new QCategoryAxis;
    // Bar i stands at x = i. A category axis with its labels on the value lets draw() name only
    // some of the bars, where a bar category axis would want a label for each.
    x_axis_->setLabelsPosition(QCategoryAxis::AxisLabelsPositionOnValue);
    x_axis_->setGridLineVisible(false);
    y_axis_ = new QValueAxis;
    y_axis_->setLabelFormat(QStringLiteral("%g"));
    chart_->addAxis(x_axis_, Qt::AlignBottom);
    chart_->addAxis(y_axis_, Qt::AlignLeft);
    bars_->attachAxis(x_axis_);
    bars_->attachAxis(y_axis_);
    view_ = named(new QChartView(chart_, this), QStringLiteral("archive_chart"));
    view_->setRenderHint(QPainter::Antialiasing);
    view_->setMinimumSize(420, 300);
    layout->addWidget(view_, 1);

    summary_ = named(new QLabel(this), QStringLiteral("archive_chart_summary"));
    summary_->setWordWrap(true);
    summary_->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Minimum);
    summary_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    layout->addWidget(summary_);

    // Can be replaced from outside; an empty answer means that no file was chosen.
    choose_png = [this] {
        return QFileDialog::getSaveFileName(this, QStringLiteral("Сохранить график"),
                                            QStringLiteral("archive_chart.png"), QStringLiteral("PNG (*.png)"));
    };

    // A read's lines arrive in batches, and От/До change with every key
    // typed: the chart is redrawn once things have settled.
    redraw_ = new QTimer(this);
    // Each start() begins the 250 ms again, so a burst of changes leads to one redraw, 250 ms
    // after the last of them.
    redraw_->setSingleShot(true);
    redraw_->setInterval(250);
    connect(redraw_, &QTimer::timeout, this, [this] {
        // A new size only places the labels anew: the bars drawn stay.
        if (std::exchange(relabel_only_, false)) {
            // Records are read from the table again, totals are drawn from the job kept, without
            // asking the history. While totals are being read nothing is done: show_totals() will
            // place the labels for the width it finds.
            if (show() == Show::records)
                draw_records();
            else if (drawn_totals_ && !loading())
                show_totals(drawn_totals_);
            return;
        }
        request();
    });
    if (table_) {
        connect(table_, &QAbstractItemModel::rowsInserted, this, &ArchiveChart::schedule);
        connect(table_, &QAbstractItemModel::modelReset, this, &ArchiveChart::schedule);
    }
    // От and До bound only the totals; the records view shows whatever lines the table holds.
    from_sub_ = from_.subscribe([this](const QString &) {
        if (show() != Show::records)
            schedule();
    });
    to_sub_ = to_.subscribe([this](const QString &) {
        if (show() != Show::records)
            schedule();
    });
    connect(show_, &QComboBox::currentIndexChanged, this, [this] {
        request();
        emit choice_changed();
    });
    connect(quantity_, &QComboBox::currentIndexChanged, this, [this] {
        // The totals read hold both volumes.
        if (show() != Show::records && drawn_totals_ && !loading())
            show_totals(drawn_totals_);
        else
            request();
        emit choice_changed();
    });
    connect(again, &QPushButton::clicked, this, &ArchiveChart::request);
    connect(png, &QPushButton::clicked, this, &ArchiveChart::ask_png);
    // Needs the chart, axes, view and summary to exist already. The first item is selected, so
    // this draws the records and does not touch the worker.
    request();
}

// The subscriptions capture `this` and must end with the chart. A totals pass still running needs
// no such step: it holds its own job and a QPointer, and its result is dropped once the chart is
// gone. The pass does use the worker itself to post.
ArchiveChart::~ArchiveChart()
{
    // The page's values may be gone already when the page itself is destroyed.
    if (!from_life_.expired())
        from_.unsubscribe(from_sub_);
    if (!to_life_.expired())
        to_.unsubscribe(to_sub_);
}

// The source is called anew for each drawing of totals, so it can hand out another query, or none,
// as the history is opened and closed.
void ArchiveChart::set_totals_source(TotalsSource source)
{
    totals_ = std::move(source);
    if (show() != Show::records)
        schedule();
}

// Wraps a fixed query as a source. An empty query becomes an empty source, so that draw_totals()
// reports the history as not open in either case.
void ArchiveChart::set_totals_query(TotalsQuery query)
{
    set_totals_source(query ? TotalsSource([query] { return query; }) : TotalsSource());
}

// A choice this archive does not offer, such as daily totals for the monthly one, leaves the box
// as it is. A real change goes through the box's signal, so it redraws and emits choice_changed
// like a click.
void ArchiveChart::set_show(Show show)
{
    const int i = show_->findData(int(show));
    if (i >= 0)
        show_->setCurrentIndex(i);
}

ArchiveChart::Show ArchiveChart::show() const
{
    return Show(show_->currentData().toInt());
}

void ArchiveChart::set_quantity(Quantity quantity)
{
    quantity_->setCurrentIndex(quantity_->findData(int(quantity)));
}

ArchiveChart::Quantity ArchiveChart::quantity() const
{
    return Quantity(quantity_->currentData().toInt());
}

QString ArchiveChart::summary() const
{
    return summary_->text();
}

// A full redraw outranks a pending one for labels only: clearing the flag makes the timer end in
// request().
void ArchiveChart::schedule()
{
    relabel_only_ = false;
    redraw_->start();
}

void ArchiveChart::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    // The number of date labels that fit depends on the width.
    if (isVisible() && !redraw_->isActive()) {
        // Set only when the timer is idle. With a redraw already due, the flag would turn a full
        // redraw into a mere placing of labels and the new data would not be drawn.
        relabel_only_ = true;
        redraw_->start();
    }
}

// At least one, so that the chart has a bar set even without choices, and at most channel_count,
// the length of the arrays indexed by channel.
int ArchiveChart::channels_shown() const
{
    // The channels the meter has, by the page's channel visibility rule.
    return std::clamp(int(archives::doser_choices().size()), 1, channel_count);
}

// Unlike request(), comes back only after the totals asked for have been delivered or the worker
// has stopped.
void ArchiveChart::refresh()
{
    request();
    wait_for_totals();
}

void ArchiveChart::wait_for_totals()
{
    // The result comes through the worker's inbox before the worker's thread
    // is done with: a worker no longer busy has nothing more to deliver.
    const QPointer<ArchiveChart> self(this);
    // Events handled here may delete the chart, so `self` is tested first in each round. User
    // input stays queued, which keeps a click from starting another request during the wait;
    // between events the loop sleeps.
    while (self && self->loading() && self->totals_worker_.busy())
        QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents | QEventLoop::WaitForMoreEvents);
}

void ArchiveChart::request()
{
    // A redraw still scheduled is covered by this one and would only repeat it.
    redraw_->stop();
    relabel_only_ = false;
    loading_ = 0;  // a result still on its way is no longer wanted
    drawn_totals_.reset();
    switch (show()) {
    case Show::records:
        draw_records();
        break;
    case Show::day_totals:
        draw_totals(history::Period::day);
        break;
    case Show::month_totals:
        draw_totals(history::Period::month);
        break;
    }
}

void ArchiveChart::draw_records()
{
    const Quantity q = Quantity(quantity_->currentData().toInt());
    const int channels = channels_shown();
    std::vector<std::array<double, channel_count>> values;
    QStringList labels;
    times_.clear();
    tips_.clear();
    unit_ = archive_;
    std::array<double, channel_count> sums{};
    int empty = 0, records = 0;
    if (table_) {
        for (const QStringList &cells : table_->lines()) {
            const std::optional<LineVolumes> v = line_volumes(cells);
            std::array<double, channel_count> row{};
            if (!v) {
                // An empty slot keeps its place in time, without a bar.
                ++empty;
                // Values, labels and times get one element per table line, blank ones included,
                // because draw() uses the same index for all three.
                values.push_back(row);
                labels << QString();
                times_.emplace_back();
                // Tips are stored flat with channel_count per line, also for channels not shown:
                // draw() looks one up at line * channel_count + channel, so a line that added
                // fewer would shift the tips after it.
                for (int c = 0; c < channel_count; ++c)
                    tips_.push_back(archive::no_record_text);
                continue;
            }
            ++records;
            const QDateTime t = archive_chart::utc(v->time);
            for (int c = 0; c < channel_count; ++c) {
                const double x = q == Quantity::plus ? v->plus[c] : v->minus[c];
                // A value that is not finite counts as zero; otherwise it would spoil the sum and
                // the height of the axis. The tip still shows the table's text.
                row[c] = std::isfinite(x) ? x : 0.0;
                sums[c] += row[c];
                // The cell is quoted as it stands in the table. Vplus starts at cell 4 and Vminus
                // at cell 5, four cells apart per channel: Vminus of channel 2 (c = 1) is cell 5 +
                // 4 = 9.
                tips_.push_back(QStringLiteral("Канал %1, %2: %3 м3")
                                    .arg(c + 1)
                                    .arg(t.toString(QStringLiteral("dd/MM/yy HH:mm")))
                                    .arg(cells[(q == Quantity::plus ? 4 : 5) + 4 * c]));
            }
            values.push_back(row);
            labels << record_label(archive_, t);
            times_.push_back(t);
        }
    }
    const QString quantity_text = volume_name(q);
    QString title =
        QStringLiteral("%1: объём %2 %3 по записям таблицы").arg(archive_title(archive_), quantity_text, per_record(archive_));
    const auto first = std::find_if(times_.begin(), times_.end(), [](const QDateTime &t) { return t.isValid(); });
    const auto last = std::find_if(times_.rbegin(), times_.rend(), [](const QDateTime &t) { return t.isValid(); });
    // Blank slots at either end are passed over, so the title names the first and last real
    // records. If one search finds a record, so does the other, and one test is enough.
    if (first != times_.end()) {
        const QString form = archive_ == 0 ? QStringLiteral("dd/MM/yy HH:mm") : QStringLiteral("dd/MM/yy");
        title += QStringLiteral(", %1 — %2").arg(first->toString(form), last->toString(form));
    }
    // Called for an empty table too, which removes the bars of the previous drawing.
    draw(values, labels, title,
         QStringLiteral("Дата/Время записи (время прибора)"),
         QStringLiteral("%1 %2, м3").arg(quantity_text, per_record(archive_)));
    if (values.empty()) {
        summary_->setText(QStringLiteral("В таблице нет записей: прочитайте архив (\"Прочитать\")."));
        return;
    }
    QStringList parts;
    for (int c = 0; c < channels; ++c)
        parts << QStringLiteral("Канал %1 — %2").arg(c + 1).arg(number_text(sums[c]));
    QString text = QStringLiteral("Записей: %1").arg(records);
    if (empty > 0)
        text += QStringLiteral(", пустых ячеек архива: %1").arg(empty);
    text += QStringLiteral(". Сумма %1 по записям, м3: %2.").arg(quantity_text, parts.join(QStringLiteral("; ")));
    summary_->setText(text);
}

void ArchiveChart::draw_totals_titled(history::Period period, const QString &range,
                                      const std::vector<std::array<double, channel_count>> &values,
                                      const QStringList &labels)
{
    // Used while loading, after a failure and for the result, so the title and axes keep the same
    // wording in all three. `range` is empty as long as the dates have not been accepted.
    const QString quantity_text = volume_name(quantity());
    const bool days = period == history::Period::day;
    const QString per = days ? QStringLiteral("за сутки") : QStringLiteral("за месяц");
    unit_ = days ? 1 : 2;
    draw(values, labels,
         QStringLiteral("%1: итоги %2 %3 из архива истории").arg(archive_title(archive_), quantity_text, per) + range,
         days ? QStringLiteral("Сутки (время прибора)") : QStringLiteral("Месяц (время прибора)"),
         QStringLiteral("%1 %2, м3").arg(quantity_text, per));
}

void ArchiveChart::draw_totals(history::Period period)
{
    const bool days = period == history::Period::day;
    auto job = std::make_shared<TotalsJob>();
    job->archive = archive_;
    job->period = period;
    times_.clear();
    tips_.clear();
    QString range;
    // Clears the bars and gives the reason in the summary. It takes `range` by reference:
    // complaints about the dates come without a range in the title, later messages with it.
    auto nothing = [&](const QString &why) {
        draw_totals_titled(period, range, {}, {});
        summary_->setText(why);
    };

    const std::optional<int64_t> from = datetime_text_to_unix(from_.get());
    const std::optional<int64_t> to = datetime_text_to_unix(to_.get());
    if (!from)
        return nothing(QStringLiteral("Дата 1 введена неверно"));
    if (!to)
        return nothing(QStringLiteral("Дата 2 введена неверно"));
    if (*to < *from)
        return nothing(QStringLiteral("Дата 'До' меньше даты 'От'"));
    // Whole periods: from the start of the one holding От up to До (a
    // range inside one period shows that period).
    std::vector<QDateTime> starts = period_starts(archive_chart::utc(*from), archive_chart::utc(*to), period);
    // front() and back() below need at least one start. Asking for the single second from От gives
    // the period that holds it.
    if (starts.empty())
        starts.push_back(archive_chart::period_starts(archive_chart::utc(*from), archive_chart::utc(*from + 1), period).front());
    if (int(starts.size()) > most_periods)
        return nothing(QStringLiteral("Слишком длинный период для графика: не более %1 суток").arg(most_periods));
    job->from = starts.front();
    // For months starting on 01/01, 01/02 and 01/03 this gives 01/04 as the exclusive end, and
    // 31/03 as the last day shown.
    job->to = days ? starts.back().addDays(1) : starts.back().addMonths(1);
    job->last_day = job->to.addDays(-1).toString(QStringLiteral("dd/MM/yy"));
    // A saved picture names its range.
    range = QStringLiteral(", %1 — %2").arg(job->from.toString(QStringLiteral("dd/MM/yy")), job->last_day);
    job->starts = std::move(starts);
    // Settled here on the GUI thread and kept in the job, so the pass and the summary later use
    // the same count.
    job->channels = channels_shown();

    const TotalsQuery query = totals_ ? totals_() : TotalsQuery();
    if (!query)
        return nothing(QStringLiteral("Архив истории: не открыт"));

    // The history answers on the worker; the chart says so meanwhile.
    nothing(loading_text);
    // Makes this the one job show_totals() accepts from the worker. If job 3 comes in after
    // request 4 has set loading_ to 4, its id no longer matches and it is dropped.
    job->id = loading_ = ++requests_;
    Worker::Plan plan;
    plan.wanted = [] { return true; };
    // Runs on the worker and touches only the job and its copy of the query; `self` is looked at
    // in the posted function, not here. The first error ends the loop, leaving the later channels
    // out of `totals`.
    plan.pass = [worker = &totals_worker_, self = QPointer<ArchiveChart>(this), job, query] {
        for (int c = 1; c <= job->channels; ++c) {
            QString error;
            job->totals.push_back(query(job->archive, c, job->from, job->to, job->period, &error));
            if (!error.isEmpty()) {
                job->error = error;
                break;
            }
        }
        worker->post([self, job] {
            if (self)
                self->show_totals(job);
        });
        return Worker::PassEnd::done;
    };
    // An older pass is asked to stop before the new plan is handed over; should it deliver all the
    // same, its id gives it away.
    totals_worker_.request_stop();
    totals_worker_.start(std::move(plan));
}

// Has two kinds of caller: the worker's post, recognised by its id, and a redraw of the job
// already shown, recognised by the pointer. The pointer is taken by value on purpose: callers pass
// drawn_totals_ itself, which is reset below, and a reference would be left empty.
void ArchiveChart::show_totals(std::shared_ptr<const TotalsJob> shown)
{
    if (shown->id != loading_ && shown != drawn_totals_)
        return;  // a later request has replaced it
    const TotalsJob &job = *shown;
    loading_ = 0;
    drawn_totals_.reset();
    times_.clear();
    tips_.clear();
    const QString range = QStringLiteral(", %1 — %2").arg(job.from.toString(QStringLiteral("dd/MM/yy")), job.last_day);
    if (!job.error.isEmpty()) {
        draw_totals_titled(job.period, range, {}, {});
        summary_->setText(QStringLiteral("Архив истории: ") + job.error);
        return;
    }
    // Kept only for a reading without error, so a change of size or quantity can draw it again;
    // after a failure a change of quantity asks the history anew.
    drawn_totals_ = shown;
    const Quantity q = quantity();
    const QString quantity_text = volume_name(q);
    const bool days = job.period == history::Period::day;
    const std::vector<QDateTime> &starts = job.starts;
    std::vector<std::array<double, channel_count>> values(starts.size());
    std::vector<int> records(starts.size(), 0);
    std::array<double, channel_count> sums{};
    for (size_t c = 0; c < job.totals.size(); ++c) {
        for (const history::Total &t : job.totals[c]) {
            // A total counts only if its start is exactly one of the asked periods. lower_bound
            // returns the next later start when there is no match, hence the test for equality.
            const auto at = std::lower_bound(starts.begin(), starts.end(), t.start.toUTC());
            if (at == starts.end() || *at != t.start.toUTC())
                continue;
            const size_t i = size_t(at - starts.begin());
            const double v = q == Quantity::plus ? t.volume_plus : t.volume_minus;
            values[i][c] = std::isfinite(v) ? v : 0.0;
            sums[c] += values[i][c];
            // The largest count among the channels, not their sum: two channels with 24 records
            // each make 24, which can be compared with the expected number.
            records[i] = std::max(records[i], t.records);
        }
    }

    QStringList labels;
    QStringList incomplete;
    int without = 0;
    for (size_t i = 0; i < starts.size(); ++i) {
        labels << period_label(job.period, starts[i]);
        times_.push_back(starts[i]);
        // No records counts as missing, fewer than expected as incomplete: a day with 20 hourly
        // records is listed with "(20 из 24)". More than expected passes as complete.
        const int expected = expected_records(archive_, job.period, starts[i]);
        if (records[i] == 0)
            ++without;
        else if (records[i] < expected)
            incomplete << QStringLiteral("%1 (%2 из %3)").arg(labels.back()).arg(records[i]).arg(expected);
        for (int c = 0; c < channel_count; ++c)
            tips_.push_back(QStringLiteral("Канал %1, %2: %3 м3, %4 %5 из %6")
                                .arg(c + 1)
                                .arg(labels.back())
                                .arg(number_text(values[i][c]))
                                .arg(records[i])
                                .arg(records_word(records[i]))
                                .arg(expected));
    }
    draw_totals_titled(job.period, range, values, labels);

    QStringList parts;
    for (int c = 0; c < job.channels; ++c)
        parts << QStringLiteral("Канал %1 — %2").arg(c + 1).arg(number_text(sums[size_t(c)]));
    QString text = QStringLiteral("%1 — %2 (%3 %4). Сумма %5, м3: %6.")
                       .arg(job.from.toString(QStringLiteral("dd/MM/yy")), job.last_day)
                       .arg(starts.size())
                       .arg(days ? QStringLiteral("сут.") : QStringLiteral("мес."))
                       .arg(quantity_text, parts.join(QStringLiteral("; ")));
    // With every period blank, advice to read the archive replaces the bare count.
    if (without == int(starts.size()))
        text += QStringLiteral(" В архиве истории нет записей за этот период: прочитайте архив прибора.");
    else if (without > 0)
        text += QStringLiteral(" Без записей: %1 %2").arg(without).arg(days ? QStringLiteral("сут.") : QStringLiteral("мес."));
    if (!incomplete.isEmpty()) {
        // Keeps the summary short: of 7 incomplete periods the first 4 are named, followed by "и
        // ещё 3".
        constexpr int listed = 4;
        QStringList shown = incomplete.mid(0, listed);
        text += QStringLiteral(" Неполные (записей из ожидаемых): %1").arg(shown.join(QStringLiteral(", ")));
        if (incomplete.size() > listed)
            text += QStringLiteral(" и ещё %1").arg(incomplete.size() - listed);
        text += QLatin1Char('.');
    }
    summary_->setText(text);
}

// `values` has one row per group of bars and `labels` one text per row. Only the channels shown
// now become bar sets, though the rows hold channel_count values.
void ArchiveChart::draw(const std::vector<std::array<double, channel_count>> &values, const QStringList &labels,
                        const QString &title, const QString &x_title, const QString &y_title)
{
    chart_->setTitle(title);
    x_axis_->setTitleText(x_title);
    y_axis_->setTitleText(y_title);

    // A new series each time: the legend builds its channel markers when a
    // series joins the chart.
    chart_->removeSeries(bars_);
    // removeSeries() gives ownership back to the caller, so the old series has to be deleted here.
    // Its bar sets go with it, and with them their hover connections.
    delete bars_;
    bars_ = new QBarSeries;
    bars_->setBarWidth(0.85);
    const int channels = channels_shown();
    double high = 0;
    for (int c = 0; c < channels; ++c) {
        auto *set = new QBarSet(QStringLiteral("Канал %1").arg(c + 1));
        QList<qreal> column;
        column.reserve(qsizetype(values.size()));
        for (const auto &row : values) {
            column.append(row[c]);
            high = std::max(high, row[c]);
        }
        set->append(column);
        connect(set, &QBarSet::hovered, this, [this, c](bool inside, int index) {
            // Mirrors the flat layout in which tips_ was filled. The lambda outlives this call, so
            // the size is tested at the time of hovering.
            const size_t at = size_t(index) * channel_count + size_t(c);
            if (inside && at < tips_.size())
                QToolTip::showText(QCursor::pos(), tips_[at], view_);
            else
                QToolTip::hideText();
        });
        bars_->append(set);
    }
    chart_->addSeries(bars_);
    // Axes are attached per series, so the new one needs both again, and only after it has joined
    // the chart.
    bars_->attachAxis(x_axis_);
    bars_->attachAxis(y_axis_);

    // Date labels under the bars, as many as fit side by side.
    for (const QString &label : x_axis_->categoriesLabels())
        x_axis_->remove(label);
    const int n = int(values.size());
    // Bar i takes up i - 0.5 to i + 0.5, so half a unit on either side shows the outer bars whole.
    // With no bars the range is kept one unit wide.
    x_axis_->setStartValue(-0.5);
    x_axis_->setRange(-0.5, std::max(n, 1) - 0.5);
    if (n > 0) {
        const QFontMetrics fm(x_axis_->labelsFont());
        int widest = 1;
        for (const QString &label : labels)
            widest = std::max(widest, fm.horizontalAdvance(label));
        // A view not yet laid out has no useful plot width; 600 is assumed until a resize places
        // the labels again.
        const int width = view_->width() > 100 ? int(chart_->plotArea().width()) : 600;
        // Leaves 24 pixels between labels. A plot 600 wide with a widest label of 76 fits 600 /
        // 100 = 6.
        const int fit = std::max(2, std::max(width, 200) / (widest + 24));
        // Rounds up: 31 days with room for 6 labels need at least every (31 + 5) / 6 = 6th, and
        // the list of day steps below raises that to 7.
        const int needed = std::max(1, (n + fit - 1) / fit);
        // Labels on round times: every so many hours from midnight, days,
        // or months from January, the fewest that still fit.
        static const std::vector<int> hour_steps{1, 2, 3, 4, 6, 12, 24, 48, 72, 96, 120, 168, 336, 720, 1440, 2160};
        static const std::vector<int> day_steps{1, 2, 3, 5, 7, 10, 14, 28, 56, 91, 182, 364};
        static const std::vector<int> month_steps{1, 2, 3, 4, 6, 12, 24, 36, 60, 120};
        const std::vector<int> &steps = unit_ == 0 ? hour_steps : unit_ == 1 ? day_steps : month_steps;
        // The first step not smaller than needed; beyond the end of the list the needed number
        // itself is used.
        const auto nice = std::lower_bound(steps.begin(), steps.end(), needed);
        const int step = nice == steps.end() ? needed : *nice;
        // Counts hours, days or months from a fixed origin rather than from the first bar, so
        // labels stay on the same dates when the range moves. With a step of 3, March 2024 is 2024
        // * 12 + 2 = 24290 and gets no label, while April, 24291, divides evenly and gets one.
        auto ordinal = [this](const QDateTime &t) -> int64_t {
            if (unit_ == 0)
                return t.toSecsSinceEpoch() / 3600;
            if (unit_ == 1)
                return t.toSecsSinceEpoch() / 86400;
            return int64_t(t.date().year()) * 12 + t.date().month() - 1;
        };
        QStringList used;
        for (int i = 0; i < n && i < int(times_.size()); ++i) {
            // Blank slots have no time to label. A category axis tells its categories apart by
            // their text, so a label that occurs twice is placed at its first bar only.
            if (!times_[size_t(i)].isValid() || labels[i].isEmpty() || ordinal(times_[size_t(i)]) % step != 0 ||
                used.contains(labels[i]))
                continue;
            used << labels[i];
            x_axis_->append(labels[i], i);
        }
    }
    // Leaves 5 % above the highest bar. When all values are zero the axis runs to 1, since a range
    // from 0 to 0 has no height; applyNiceNumbers() then rounds the range and ticks.
    y_axis_->setRange(0, high > 0 ? high * 1.05 : 1.0);
    y_axis_->setTickCount(6);
    y_axis_->applyNiceNumbers();
}

bool ArchiveChart::save_png(const QString &path)
{
    // The table's lines as they are now; the history's totals as drawn, or
    // once they come when they are being read or about to be.
    if (show() == Show::records || redraw_->isActive())
        request();
    // Without this the picture could show the empty chart with its loading text.
    wait_for_totals();
    // The chart lays out its new bars, labels and legend in posted events:
    // they are done before the picture is taken.
    QCoreApplication::sendPostedEvents();
    const QPixmap image = view_->grab();
    QSaveFile file(path);
    // QSaveFile writes to a temporary file and replaces the target on commit(). Without the
    // fallback, open() fails where no temporary file can be made, instead of overwriting the old
    // picture directly.
    file.setDirectWriteFallback(false);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    if (!image.save(&file, "PNG")) {
        // Discards the partial picture, so a file already at `path` stays as it was.
        file.cancelWriting();
        return false;
    }
    return file.commit();
}

// No path, whether the dialog was cancelled or choose_png is unset, ends quietly. The error
// message is shown here only; other callers of save_png() get just its false.
void ArchiveChart::ask_png()
{
    const QString path = choose_png ? choose_png() : QString();
    if (path.isEmpty())
        return;
    if (!save_png(path))
        message::error(this, QStringLiteral("Ошибка сохранения файла"));
}
