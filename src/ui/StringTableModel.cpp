/*
 * Holds rows of text under fixed headings for a flat, read-only table. The headings alone fix the
 * column count, and reset_rows replaces every row in one model reset. Cells and headings are shown
 * left-aligned.
 */
#include "ui/StringTableModel.h"

namespace velquor {

StringTableModel::StringTableModel(QStringList headings, QObject* parent)
    : QAbstractTableModel(parent), headings_(std::move(headings)) {}

void StringTableModel::reset_rows(std::vector<QStringList> rows) {
    beginResetModel();
    rows_ = std::move(rows);
    endResetModel();
}

QString StringTableModel::cell(int row, int column) const {
    // A row or column out of range gives an empty string instead of indexing rows_.
    if (row < 0 || row >= rowCount() || column < 0 || column >= columnCount())
        return {};
    // A row shorter than the headings gives an empty string for its missing cells through
    // QStringList::value.
    return rows_[static_cast<size_t>(row)].value(column);
}

int StringTableModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

int StringTableModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(headings_.size());
}

QVariant StringTableModel::data(const QModelIndex& index, int role) const {
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return {};
    if (role == Qt::DisplayRole)
        return rows_[static_cast<size_t>(index.row())].value(index.column());
    if (role == Qt::TextAlignmentRole)
        return QVariant::fromValue(Qt::Alignment(Qt::AlignLeft | Qt::AlignVCenter));
    return {};
}

QVariant StringTableModel::headerData(int section, Qt::Orientation orientation, int role) const {
    // Only the horizontal header has headings; the vertical one, and any section past the
    // headings, get nothing.
    if (orientation != Qt::Horizontal || section < 0 || section >= headings_.size())
        return {};
    if (role == Qt::DisplayRole)
        return headings_.at(section);
    if (role == Qt::TextAlignmentRole)
        return QVariant::fromValue(Qt::Alignment(Qt::AlignLeft | Qt::AlignVCenter));
    return {};
}

} // namespace velquor
