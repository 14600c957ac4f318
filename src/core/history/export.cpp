/*
 * Rebuilds the lines of a read job from stored records. A job by entry number numbers each record
 * by its distance from the first entry; a job by date runs one query covering all its requests and
 * then matches each request time to a record in memory. A database error gives nullopt, while an
 * empty list means there was nothing to give.
 */
#include "export.h"

#include <QDateTime>

#include <algorithm>

namespace history {

std::optional<std::vector<QStringList>> export_lines(Store &store, const MeterKey &meter, const archives::ReadJob &job,
                                                     QString *error)
{
    std::vector<QStringList> lines;
    if (job.count <= 0)
        return lines;
    if (job.mode == 0) {
        // The store returns an empty list on failure too, so only the error text tells the two
        // apart; the local string catches it even when the caller passed no `error`.
        QString e;
        const auto records = store.records(meter, job.archive, job.start, job.start + job.count - 1, &e);
        if (!e.isEmpty()) {
            if (error)
                *error = e;
            return std::nullopt;
        }
        for (const Record &r : records)
            lines.push_back(QStringList{QString::number(r.key - job.start + 1)} + r.cells);
        return lines;
    }
    // The longest time a record can reach forward; 31 days covers the longest month, and the floor
    // of 1 lets an exact match pass when the period is 0.
    const int64_t step = job.archive == 0   ? 3600
                         : job.archive == 1 ? 86400
                         : job.archive == 2 ? 31LL * 86400
                                            : std::max<int64_t>(1, job.period);
    const int64_t last_request = archive::record_time(job.archive, job.start, job.count - 1, job.period);
    QString e;
    // Starts one step early because the record holding the first request may begin before it. The
    // binary search below relies on the ascending key order.
    const auto records = store.records(meter, job.archive, job.start - step, last_request, &e);
    if (!e.isEmpty()) {
        if (error)
            *error = e;
        return std::nullopt;
    }
    const bool free = archive::kind_of(job.archive) == archive::Kind::free_interval;
    for (int64_t k = 0; k < job.count; ++k) {
        const int64_t t = archive::record_time(job.archive, job.start, k, job.period);
        // The latest record at or before the request time, if its interval holds it.
        auto it =
            std::upper_bound(records.begin(), records.end(), t, [](int64_t v, const Record &r) { return v < r.key; });
        const Record *found = nullptr;
        if (it != records.begin()) {
            const Record &r = *std::prev(it);
            bool holds = false;
            // Months differ in length, so the calendar decides: a 1 February record does not hold
            // 2 March, though they are under 31 days apart.
            if (job.archive == 2) {
                const QDate a = QDateTime::fromSecsSinceEpoch(r.key, Qt::UTC).date();
                const QDate b = QDateTime::fromSecsSinceEpoch(t, Qt::UTC).date();
                holds = a.year() == b.year() && a.month() == b.month();
            } else {
                // An hourly record at 10:00 holds 10:59:59 but not 11:00.
                holds = t - r.key < step;
            }
            if (holds)
                found = &r;
        }
        if (found)
            lines.push_back(QStringList{QString::number(k + 1)} + found->cells);
        else if (free)
            lines.push_back(QStringList(archive::cell_count(archive::Kind::free_interval), archive::no_record_text));
    }
    return lines;
}

}  // namespace history
