// What the archive chart draws, apart from drawing it: the volumes of an
// interval archive's line (where they sit in its cells) and the periods of
// the totals chart.
#include "archive_chart.h"

#include "text_values.h"

#include <QDate>
#include <QTime>

namespace archive_chart {

namespace {

QDateTime period_start(const QDateTime &t, history::Period period)
{
    const QDate d = t.date();
    return QDateTime(period == history::Period::day ? d : QDate(d.year(), d.month(), 1), QTime(0, 0), Qt::UTC);
}

QDateTime next_period(const QDateTime &start, history::Period period)
{
    return period == history::Period::day ? start.addDays(1) : start.addMonths(1);
}

}  // namespace

std::optional<LineVolumes> line_volumes(const QStringList &cells)
{
    // Line number, time, two flag words, then Vplus, Vminus, failure time and
    // НС flags of each channel.
    if (cells.size() < 4 + 4 * channel_count)
        return std::nullopt;
    const std::optional<int64_t> time = datetime_text_to_unix(cells[1]);
    if (!time)
        return std::nullopt;
    LineVolumes v;
    v.time = *time;
    for (int c = 0; c < channel_count; ++c) {
        bool ok_plus = false, ok_minus = false;
        v.plus[c] = cells[4 + 4 * c].toDouble(&ok_plus);
        v.minus[c] = cells[5 + 4 * c].toDouble(&ok_minus);
        if (!ok_plus || !ok_minus)
            return std::nullopt;
    }
    return v;
}

std::vector<QDateTime> period_starts(const QDateTime &from, const QDateTime &to, history::Period period)
{
    std::vector<QDateTime> starts;
    for (QDateTime t = period_start(from.toUTC(), period); t < to; t = next_period(t, period))
        starts.push_back(t);
    return starts;
}

}  // namespace archive_chart
