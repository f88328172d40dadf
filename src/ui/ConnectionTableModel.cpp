#include "ui/ConnectionTableModel.h"

#include "ui/TableViewStyle.h"

namespace velquor {

const char* const ConnectionTableModel::COLUMN_IDS[COLUMN_COUNT] = {
    "proto", "local", "remote", "state", "pid", "process", "class", "action", "seen"};
const int ConnectionTableModel::COLUMN_WIDTHS[COLUMN_COUNT] = {60,  170, 230, 100, 70,
                                                               110, 100, 80,  210};

void ConnectionTableModel::reset_rows(std::vector<RecordsIndex::Entry> rows) {
    beginResetModel();
    rows_ = std::move(rows);
    endResetModel();
}

void ConnectionTableModel::append_row(const std::string& key, const ConnectionRecord& rec) {
    const int row = static_cast<int>(rows_.size());
    beginInsertRows({}, row, row);
    rows_.emplace_back(key, rec);
    endInsertRows();
}

static QString utf8(const std::string& s) {
    return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size()));
}

QString ConnectionTableModel::cell_text(const ConnectionRecord& rec, int column) {
    switch (column) {
    case 0:
        return utf8(rec.proto);
    case 1:
        return utf8(rec.local_ip) + ':' + QString::number(rec.local_port);
    case 2:
        return utf8(rec.remote_ip) + ':' + QString::number(rec.remote_port);
    case 3:
        return utf8(rec.state);
    case 4:
        return rec.pid ? QString::number(*rec.pid) : QString();
    case 5:
        return rec.process_name ? utf8(*rec.process_name) : QString();
    case 6:
        return utf8(rec.classification);
    case 7:
        return utf8(rec.action);
    case 8:
        return utf8(rec.observed_at);
    default:
        return {};
    }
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
    return upper_case_heading(COLUMN_IDS, COLUMN_COUNT, section, orientation, role);
}

} // namespace velquor
