#include "ui/ConnectionTableModel.h"

#include "ui/TableViewStyle.h"

namespace velquor {

const int ConnectionTableModel::COLUMN_WIDTHS[COLUMN_COUNT] = {60,  170, 230, 100, 70,
                                                               110, 100, 80,  210};

void ConnectionTableModel::reset_rows(std::vector<RecordsIndex::Entry> rows) {
    beginResetModel();
    rows_ = std::move(rows);
    endResetModel();
}

QString ConnectionTableModel::cell_text(const ConnectionRecord& rec, int column) {
    const std::string text = connection_cell(rec, column);
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

int ConnectionTableModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

int ConnectionTableModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : COLUMN_COUNT;
}

QVariant ConnectionTableModel::data(const QModelIndex& index, int role) const {
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return {};
    // The tool tip gives the whole text of a cell that the fitted column cuts short.
    if (role == Qt::DisplayRole || role == Qt::ToolTipRole)
        return cell_text(rows_[static_cast<size_t>(index.row())].second, index.column());
    if (role == Qt::TextAlignmentRole)
        return QVariant::fromValue(Qt::Alignment(Qt::AlignLeft | Qt::AlignVCenter));
    return {};
}

QVariant ConnectionTableModel::headerData(int section, Qt::Orientation orientation,
                                          int role) const {
    return upper_case_heading(CONNECTION_COLUMN_IDS.data(), COLUMN_COUNT, section, orientation,
                              role);
}

} // namespace velquor
