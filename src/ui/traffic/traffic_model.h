// The traffic table: the frames of a TraceRing as rows, every frame or only
// the failed answers. Columns: time, direction, bytes, decoded, answer time,
// outcome.
#pragma once

#include "link_trace.h"

#include <QAbstractTableModel>

#include <deque>

class TrafficModel : public QAbstractTableModel {
    Q_OBJECT
public:
    explicit TrafficModel(std::size_t capacity = 100000, QObject *parent = nullptr);

    // Appends frames (taken from the trace queue), dropping the oldest past
    // the ring's capacity.
    void append(std::vector<link_trace::Frame> frames);
    void clear();
    void set_errors_only(bool on);
    bool errors_only() const { return errors_only_; }
    const link_trace::TraceRing &ring() const { return ring_; }

    // The row `row` as the table shows it, for the CSV file.
    QStringList row_texts(int row) const;
    static QStringList header_texts();

    int rowCount(const QModelIndex &parent = {}) const override;
    int columnCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

private:
    const link_trace::Entry &entry(int row) const;

    link_trace::TraceRing ring_;
    bool errors_only_ = false;
    std::deque<uint64_t> errors_;  // seq of every failed answer still in the ring
};
