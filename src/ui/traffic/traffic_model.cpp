/*
 * Presents a bounded ring of traced frames to a Qt table view, either whole or filtered to
 * failures. Rows are not copied: a row number is turned into a ring position on demand, directly
 * or through a list of failed sequence numbers. Appending keeps ring, list and view in step by
 * announcing removed rows before old frames go and inserted rows before new ones arrive.
 */
#include "traffic_model.h"

#include <QBrush>
#include <QColor>
#include <QDateTime>

#include <algorithm>

namespace {
// The order must match header_texts() and row_texts(), which are indexed by these values:
// traffic_answer is 4, the fifth text.
enum TrafficColumn { traffic_time, traffic_direction, traffic_bytes, traffic_decoded, traffic_answer, traffic_outcome,
                     traffic_column_count };
}

TrafficModel::TrafficModel(std::size_t capacity, QObject *parent) : QAbstractTableModel(parent), ring_(capacity) {}

QStringList TrafficModel::header_texts()
{
    return {QStringLiteral("Время"),       QStringLiteral("Направление"), QStringLiteral("Байты"),
            QStringLiteral("Расшифровка"), QStringLiteral("Ответ, мс"),   QStringLiteral("Итог")};
}

// Sequence numbers in the ring are consecutive, so a stored one minus the first gives its
// position: with first 500, a failure numbered 507 is at position 7. The row must be below
// rowCount().
const link_trace::Entry &TrafficModel::entry(int row) const
{
    if (!errors_only_)
        return ring_.at(static_cast<std::size_t>(row));
    const uint64_t first = ring_.at(0).seq;
    return ring_.at(static_cast<std::size_t>(errors_[static_cast<std::size_t>(row)] - first));
}

int TrafficModel::rowCount(const QModelIndex &parent) const
{
    if (parent.isValid())
        return 0;
    return static_cast<int>(errors_only_ ? errors_.size() : ring_.size());
}

int TrafficModel::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : traffic_column_count;
}

QStringList TrafficModel::row_texts(int row) const
{
    const link_trace::Entry &e = entry(row);
    const auto &f = e.frame;
    const bool answer = f.direction == link_trace::answer;
    // Microseconds become milliseconds with one decimal: 12345 shows as 12.3. The time stays blank
    // for a request, a timeout or a failed port.
    return {QDateTime::fromMSecsSinceEpoch(f.time_ms).toString(QStringLiteral("HH:mm:ss.zzz")),
            answer ? QStringLiteral("← ответ") : QStringLiteral("→ запрос"),
            link_trace::hex(f.bytes),
            e.decoded(),
            answer && f.outcome != link_trace::timeout && f.outcome != link_trace::port_failed
                ? QString::number(f.answer_us / 1000.0, 'f', 1)
                : QString(),
            answer ? link_trace::outcome_text(f) : QString()};
}

QVariant TrafficModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= rowCount())
        return {};
    if (role == Qt::DisplayRole)
        return row_texts(index.row()).value(index.column());
    if (role == Qt::ForegroundRole && entry(index.row()).error())
        return QBrush(QColor(0xB0, 0x00, 0x00));
    if (role == Qt::TextAlignmentRole && index.column() == traffic_answer)
        return int(Qt::AlignRight | Qt::AlignVCenter);
    return {};
}

QVariant TrafficModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (role != Qt::DisplayRole)
        return {};
    if (orientation == Qt::Horizontal)
        return header_texts().value(section);
    // Row numbers count from 1 within the present view, so they are not sequence numbers and shift
    // when old rows leave.
    return section + 1;
}

void TrafficModel::append(std::vector<link_trace::Frame> frames)
{
    if (frames.empty())
        return;
    // Shared by the three paths below. It moves the frames out, so sizes and counts must be taken
    // from `frames` before it runs.
    const auto add = [&] {
        for (auto &f : frames) {
            ring_.append(std::move(f));
            const auto &e = ring_.at(ring_.size() - 1);
            if (e.error())
                errors_.push_back(e.seq);
        }
        // Drops failures whose frames the ring has already pushed out, which can happen when one
        // batch is larger than the ring.
        const uint64_t first = ring_.at(0).seq;
        while (!errors_.empty() && errors_.front() < first)
            errors_.pop_front();
    };
    // More new frames than the ring holds: the view starts over.
    if (frames.size() >= ring_.capacity()) {
        beginResetModel();
        ring_.drop_front(ring_.size());
        errors_.clear();
        add();
        endResetModel();
        return;
    }
    // Old frames leave the ring first, as rows leaving the top of the view.
    const std::size_t overflow =
        ring_.size() + frames.size() > ring_.capacity() ? ring_.size() + frames.size() - ring_.capacity() : 0;
    // Example: 99950 frames held, 80 new, capacity 100000: overflow is 30, so the 30 oldest go.
    // Under the filter, only the failures among them are rows to remove.
    if (overflow) {
        const uint64_t new_first = ring_.at(0).seq + overflow;
        std::size_t gone_errors = 0;
        while (gone_errors < errors_.size() && errors_[gone_errors] < new_first)
            ++gone_errors;
        // The last row passed to Qt is inclusive, hence the -1; with no visible row leaving, no
        // removal may be announced, though the ring still shrinks.
        const std::size_t gone_rows = errors_only_ ? gone_errors : overflow;
        if (gone_rows)
            beginRemoveRows({}, 0, static_cast<int>(gone_rows) - 1);
        ring_.drop_front(overflow);
        errors_.erase(errors_.begin(), errors_.begin() + static_cast<std::ptrdiff_t>(gone_errors));
        if (gone_rows)
            endRemoveRows();
    }
    // This count is promised to the view, so it must equal the number of entries add() puts in
    // errors_ when the filter is on.
    std::size_t new_rows = frames.size();
    if (errors_only_)
        new_rows = static_cast<std::size_t>(
            std::count_if(frames.begin(), frames.end(), [](const auto &f) { return f.outcome != link_trace::ok; }));
    // Nothing new is visible under the filter, but the frames must still be stored for the full
    // view and the counters.
    if (!new_rows) {
        add();
        return;
    }
    // Read after the removal above, so that the new rows start right behind the remaining ones.
    const int first_row = rowCount();
    beginInsertRows({}, first_row, first_row + static_cast<int>(new_rows) - 1);
    add();
    endInsertRows();
}

void TrafficModel::clear()
{
    beginResetModel();
    ring_.clear();
    errors_.clear();
    endResetModel();
}

void TrafficModel::set_errors_only(bool on)
{
    if (on == errors_only_)
        return;
    // A reset is needed because the same row number now means another frame. errors_ is maintained
    // in both modes, so switching needs no scan of the ring.
    beginResetModel();
    errors_only_ = on;
    endResetModel();
}
