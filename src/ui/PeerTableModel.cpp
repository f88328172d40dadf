/*
 * Serves a flat, read-only table of peer rows to Qt views. reset_rows swaps in a whole new row set
 * in one model reset. data reads each cell's UTF-8 text from PeerRows for both the display and
 * tool tip roles, left-aligned. Headings are the column ids in upper case.
 */
#include "ui/PeerTableModel.h"

#include "ui/TableViewStyle.h"

namespace velquor {

const int PeerTableModel::COLUMN_WIDTHS[COLUMN_COUNT] = {180, 60, 90, 70, 180};

void PeerTableModel::reset_rows(PeerRows rows) {
    beginResetModel();
    rows_ = std::move(rows);
    endResetModel();
}

int PeerTableModel::rowCount(const QModelIndex& parent) const {
    // A flat table has rows only under the invisible root, so a valid parent has none.
    return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

int PeerTableModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : COLUMN_COUNT;
}

QVariant PeerTableModel::data(const QModelIndex& index, int role) const {
    // Rejects indexes from another model or past the rows before cell() is read with them.
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return {};
    if (role == Qt::TextAlignmentRole)
        return QVariant::fromValue(Qt::Alignment(Qt::AlignLeft | Qt::AlignVCenter));
    // The tool tip gives the whole text of a cell that the fitted column cuts short.
    if (role != Qt::DisplayRole && role != Qt::ToolTipRole)
        return {};
    const std::string_view s = rows_.cell(static_cast<std::size_t>(index.row()), index.column());
    return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size()));
}

QVariant PeerTableModel::headerData(int section, Qt::Orientation orientation, int role) const {
    return upper_case_heading(PeerRows::COLUMN_IDS.data(), COLUMN_COUNT, section, orientation,
                              role);
}

} // namespace velquor
