// The chart beside the table of an interval archive (hourly, daily, monthly)
// on "Архивы": the volumes of every record the table holds, per channel, or
// the archive history's totals per day or per month over the page's От/До
// range, as bars per channel. "Сохранить PNG" saves what is drawn.
//
// The table stays as it is: the toggle "График" on the sub-page shows or hides
// the chart beside it, and the chart follows the table as a read fills it.
//
// Object names: the toggle "archive_chart_toggle"; in the chart panel the
// choices "archive_chart_show" and "archive_chart_quantity", the buttons
// "archive_chart_refresh" and "archive_chart_png", the chart view
// "archive_chart" and the summary label "archive_chart_summary".
#pragma once

#include "history/store.h"
#include "watched.h"

#include <QDateTime>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

class ArchiveTableModel;
class Worker;
class QBarSeries;
class QCategoryAxis;
class QChart;
class QChartView;
class QComboBox;
class QLabel;
class QTimer;
class QValueAxis;

namespace archive_chart {

// Seconds since 01/01/70 as a UTC date-time (device time read as UTC).
inline QDateTime utc(int64_t seconds)
{
    return QDateTime::fromSecsSinceEpoch(seconds, Qt::UTC);
}

inline constexpr int channel_count = 4;

// The history's totals of one channel of an interval archive, per day or per
// month, over [from, to): what history::Store::totals gives for the meter the
// page reads. Empty when no history is open; `error` then says why. Called on
// a worker thread, one channel after another, for one drawing of the chart.
using TotalsQuery = std::function<std::vector<history::Total>(
    int archive, int channel, const QDateTime &from, const QDateTime &to, history::Period period, QString *error)>;

// Called on the GUI thread for each drawing of the totals: the query for that
// drawing, holding what it needs from the GUI thread (which history, which
// meter); it opens the history on the worker when first called. Empty: no
// history is open.
using TotalsSource = std::function<TotalsQuery()>;

// What the chart says while the history's totals are being read.
inline const QString loading_text = QStringLiteral("Архив истории: загрузка итогов…");

// Volumes of one table line of an interval archive: record time and, per
// channel, forward and reverse volume; nothing for a line without a record.
struct LineVolumes {
    int64_t time = 0;
    std::array<double, channel_count> plus{}, minus{};
};
std::optional<LineVolumes> line_volumes(const QStringList &cells);

// Periods of the totals chart: the period starts covering [from, to), the
// first one holding `from`, UTC.
std::vector<QDateTime> period_starts(const QDateTime &from, const QDateTime &to, history::Period period);

}  // namespace archive_chart

class ArchiveChart : public QWidget {
    Q_OBJECT
public:
    enum class Show { records, day_totals, month_totals };
    enum class Quantity { plus, minus };

    // `archive` 0 hourly, 1 daily, 2 monthly; `table` the model the table
    // shows; `from` and `to` the page's От and До (the totals' range). The
    // history's totals are read by passes of `totals_worker` (the page's: it
    // outlives the chart, whose results it then drops).
    ArchiveChart(int archive, ArchiveTableModel *table, WatchedText &from, WatchedText &to, Worker &totals_worker,
                 QWidget *parent);
    ~ArchiveChart() override;

    // Where the totals come from; unset: no history is open.
    void set_totals_source(archive_chart::TotalsSource source);
    // The same query for every drawing.
    void set_totals_query(archive_chart::TotalsQuery query);
    void set_show(Show show);
    Show show() const;
    void set_quantity(Quantity quantity);
    Quantity quantity() const;
    // Draws again: the table's volumes at once; the history's totals are
    // asked of the worker, the chart saying it is loading until they come (a
    // later request replaces an earlier one). The choices, "Обновить", a
    // read's lines and typing in От/До redraw this way.
    void request();
    // Draws again as request() does and returns once what is asked is drawn,
    // the window painting meanwhile (for a caller that needs the picture).
    void refresh();
    // The history's totals are being read.
    bool loading() const { return loading_ != 0; }

    // The chart as a PNG image, written whole or not at all (a temporary file
    // in the same folder replaces `path` once complete). False on failure.
    bool save_png(const QString &path);
    // The PNG file dialog; tests put their own chooser here. Empty: cancelled.
    std::function<QString()> choose_png;

    // What is drawn: the bar series (one set per channel shown, labelled
    // "Канал N"), the category times (UTC, one per bar group) and the summary.
    QChart *chart() const { return chart_; }
    QBarSeries *bars() const { return bars_; }
    const std::vector<QDateTime> &categories() const { return times_; }
    QString summary() const;

signals:
    // The engineer chose what to show or which volume.
    void choice_changed();

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    void schedule();
    void draw_records();
    void draw_totals(history::Period period);
    // Draws the totals' bars with the titles of `period` and the volume
    // shown; `range` ends the title.
    void draw_totals_titled(history::Period period, const QString &range,
                            const std::vector<std::array<double, archive_chart::channel_count>> &values,
                            const QStringList &labels);
    // What a totals drawing asked for and what the history gave for it.
    struct TotalsJob;
    void show_totals(std::shared_ptr<const TotalsJob> job);
    // Returns once no totals pass is going, the window painting meanwhile.
    void wait_for_totals();
    // Replaces the bars: one set per channel (values per category), the
    // category labels and the titles.
    void draw(const std::vector<std::array<double, archive_chart::channel_count>> &values, const QStringList &labels,
              const QString &title, const QString &x_title, const QString &y_title);
    void ask_png();
    int channels_shown() const;

    int archive_;
    archive_chart::TotalsSource totals_;
    Worker &totals_worker_;
    // The totals drawing asked for last, while its result is awaited (0: none).
    unsigned loading_ = 0, requests_ = 0;
    // The totals drawn (both volumes): drawn again for a new size or volume.
    std::shared_ptr<const TotalsJob> drawn_totals_;
    bool relabel_only_ = false;
    QPointer<ArchiveTableModel> table_;
    WatchedText &from_, &to_;
    std::weak_ptr<void> from_life_, to_life_;
    int from_sub_ = 0, to_sub_ = 0;

    QComboBox *show_ = nullptr;
    QComboBox *quantity_ = nullptr;
    QChartView *view_ = nullptr;
    QChart *chart_ = nullptr;
    QBarSeries *bars_ = nullptr;
    QCategoryAxis *x_axis_ = nullptr;
    QValueAxis *y_axis_ = nullptr;
    QLabel *summary_ = nullptr;
    QTimer *redraw_ = nullptr;
    std::vector<QDateTime> times_;
    int unit_ = 0;  // of the categories: 0 hour, 1 day, 2 month
    // Per category and channel: the text a bar's tooltip shows.
    std::vector<QString> tips_;
};
