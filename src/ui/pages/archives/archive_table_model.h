// The lines of one archive table: text cells under fixed headings, appended
// in batches as the reader decodes them.
#pragma once

#include <QAbstractTableModel>
#include <QStringList>

#include <vector>

class ArchiveTableModel : public QAbstractTableModel {
    Q_OBJECT
public:
    // `ids` are the column identifiers (header data under Qt::UserRole); may be empty.
    ArchiveTableModel(QStringList headings, QStringList ids, QObject *parent);

    int rowCount(const QModelIndex &parent = {}) const override;
    int columnCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

    void append(const std::vector<QStringList> &lines);
    void clear();
    const std::vector<QStringList> &lines() const { return lines_; }

private:
    QStringList headings_, ids_;
    std::vector<QStringList> lines_;
};
