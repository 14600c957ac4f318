/*
 * Holds the decoded lines of an archive as rows of text that the view reads through data(). Rows
 * are added only at the end and go only all at once, so a row number stays good until clear().
 */
#include "archive_table_model.h"

ArchiveTableModel::ArchiveTableModel(QStringList headings, QStringList ids, QObject *parent)
    : QAbstractTableModel(parent), headings_(std::move(headings)), ids_(std::move(ids))
{
}

int ArchiveTableModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : static_cast<int>(lines_.size());
}

int ArchiveTableModel::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : static_cast<int>(headings_.size());
}

QVariant ArchiveTableModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || role != Qt::DisplayRole)
        return {};
    const QStringList &line = lines_[static_cast<size_t>(index.row())];
    // A line may have fewer cells than there are headings; the rest of its row stays blank.
    return index.column() < line.size() ? QVariant(line[index.column()]) : QVariant();
}

QVariant ArchiveTableModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || section < 0 || section >= headings_.size())
        return {};
    if (role == Qt::DisplayRole)
        return headings_[section];
    if (role == Qt::UserRole && section < ids_.size())
        return ids_[section];
    return {};
}

void ArchiveTableModel::append(const std::vector<QStringList> &lines)
{
    if (lines.empty())
        return;
    const int first = static_cast<int>(lines_.size());
    // The last row is inclusive: three lines added to ten rows are announced as 10 to 12, before
    // the vector grows.
    beginInsertRows({}, first, first + static_cast<int>(lines.size()) - 1);
    lines_.insert(lines_.end(), lines.begin(), lines.end());
    endInsertRows();
}

void ArchiveTableModel::clear()
{
    beginResetModel();
    lines_.clear();
    endResetModel();
}
