/*
 * Keeps log lines as (time, message) pairs in a deque, newest at index 0; column 0 shows the time
 * and column 1 the message. prepend inserts at the front, then trims the back to MAX_ROWS,
 * announcing each step to attached views.
 */
#include "ui/EventLogModel.h"

namespace velquor {

void EventLogModel::prepend(const QString& time, const QString& message) {
    // The insertion is announced as row 0 before the deque changes, so views shift the older rows
    // down.
    beginInsertRows({}, 0, 0);
    lines_.emplace_front(time, message);
    endInsertRows();
    // Each call adds one line, so the excess is at most one row: at 501 lines, only row 500 is
    // removed.
    if (lines_.size() > MAX_ROWS) {
        const int first = MAX_ROWS;
        const int last = static_cast<int>(lines_.size()) - 1;
        beginRemoveRows({}, first, last);
        lines_.resize(MAX_ROWS);
        endRemoveRows();
    }
}

QString EventLogModel::message_at(int row) const {
    // A row out of range gives empty text instead of an index past the deque.
    return row >= 0 && row < rowCount() ? lines_[static_cast<size_t>(row)].second : QString();
}

QString EventLogModel::time_at(int row) const {
    return row >= 0 && row < rowCount() ? lines_[static_cast<size_t>(row)].first : QString();
}

int EventLogModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(lines_.size());
}

int EventLogModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : 2;
}

QVariant EventLogModel::data(const QModelIndex& index, int role) const {
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return {};
    if (role == Qt::DisplayRole) {
        const auto& line = lines_[static_cast<size_t>(index.row())];
        return index.column() == 0 ? line.first : line.second;
    }
    if (role == Qt::TextAlignmentRole)
        return QVariant::fromValue(Qt::Alignment(Qt::AlignLeft | Qt::AlignVCenter));
    return {};
}

QVariant EventLogModel::headerData(int section, Qt::Orientation orientation, int role) const {
    // Only the two horizontal sections have headings; vertical headers get nothing.
    if (orientation != Qt::Horizontal || section < 0 || section > 1)
        return {};
    if (role == Qt::DisplayRole)
        return section == 0 ? QStringLiteral("TIME") : QStringLiteral("MESSAGE");
    if (role == Qt::TextAlignmentRole)
        return QVariant::fromValue(Qt::Alignment(Qt::AlignLeft | Qt::AlignVCenter));
    return {};
}

} // namespace velquor
