/*
 * Adapts ConnectionRows to Qt's table model. ConnectionRows holds the rows and reports each change
 * through the Listener callbacks, which this class turns into the matching begin/end
 * notifications. refresh applies an update and a filter text. While ConnectionRows reports
 * filtering, a single-shot zero-interval timer runs filter_step once per pass of the event loop,
 * and filterDone is emitted when filtering ends. Cells are read from rows_ on demand and converted
 * from UTF-8.
 */
#include "ui/ConnectionTableModel.h"

#include "ui/TableViewStyle.h"

#include <QTimer>

namespace velquor {

// One width per column, in column order.
const int ConnectionTableModel::COLUMN_WIDTHS[COLUMN_COUNT] = {60,  170, 230, 100, 70,
                                                               110, 100, 80,  210};

ConnectionTableModel::ConnectionTableModel(QObject* parent)
    : QAbstractTableModel(parent), filter_timer_(new QTimer(this)) {
    // One step per pass of the event loop: input and painting go on in between.
    filter_timer_->setSingleShot(true);
    filter_timer_->setInterval(0);
    connect(filter_timer_, &QTimer::timeout, this, &ConnectionTableModel::filter_step);
}

void ConnectionTableModel::refresh(const ConnectionRows::Update& update,
                                   const QString& filter_text) {
    // The update is applied before the filter is set, so the filter works on the updated rows.
    rows_.apply(update, *this);
    rows_.set_filter(filter_text.toStdString(), *this);
    // stop() cancels a step still pending from an earlier filter when the new one finished at
    // once.
    if (rows_.filtering())
        filter_timer_->start();
    else
        filter_timer_->stop();
}

void ConnectionTableModel::filter_step() {
    rows_.filter_step(*this);
    // filterDone comes only after timer steps, never when set_filter finishes within refresh.
    if (rows_.filtering())
        filter_timer_->start();
    else
        emit filterDone();
}

void ConnectionTableModel::rows_about_to_be_removed(std::size_t first, std::size_t last) {
    // Qt takes an inclusive first..last range of int rows; the Listener reports them as size_t.
    beginRemoveRows({}, static_cast<int>(first), static_cast<int>(last));
}

void ConnectionTableModel::rows_removed() {
    endRemoveRows();
}

void ConnectionTableModel::rows_about_to_be_inserted(std::size_t first, std::size_t last) {
    beginInsertRows({}, static_cast<int>(first), static_cast<int>(last));
}

void ConnectionTableModel::rows_inserted() {
    endInsertRows();
}

void ConnectionTableModel::row_changed(std::size_t row) {
    const int r = static_cast<int>(row);
    // A single dataChanged signal spans every column of the changed row.
    emit dataChanged(index(r, 0), index(r, COLUMN_COUNT - 1));
}

void ConnectionTableModel::about_to_reset() {
    beginResetModel();
}

void ConnectionTableModel::reset_done() {
    endResetModel();
}

int ConnectionTableModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

int ConnectionTableModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : COLUMN_COUNT;
}

QVariant ConnectionTableModel::data(const QModelIndex& index, int role) const {
    // checkIndex turns away indexes of another model, rows out of range and child indexes before
    // rows_.cell is reached.
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return {};
    // The tool tip gives the whole text of a cell that the fitted column cuts short.
    if (role == Qt::DisplayRole || role == Qt::ToolTipRole) {
        const std::string text = rows_.cell(static_cast<std::size_t>(index.row()), index.column());
        return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
    }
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
