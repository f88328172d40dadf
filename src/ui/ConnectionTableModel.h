#pragma once

#include "engine/RecordsIndex.h"
#include "views/ConnectionCells.h"

#include <QAbstractTableModel>

#include <string>
#include <vector>

namespace velquor {

// The connection view's rows: record key and a copy of the record, in display order.
class ConnectionTableModel : public QAbstractTableModel {
    Q_OBJECT

  public:
    using QAbstractTableModel::QAbstractTableModel;

    static constexpr int COLUMN_COUNT = CONNECTION_COLUMNS;
    static const int COLUMN_WIDTHS[COLUMN_COUNT];

    // The whole view in one model reset.
    void reset_rows(std::vector<RecordsIndex::Entry> rows);

    const std::string& key_at(int row) const { return rows_.at(static_cast<size_t>(row)).first; }
    static QString cell_text(const ConnectionRecord& rec, int column);

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation,
                        int role = Qt::DisplayRole) const override;

  private:
    std::vector<RecordsIndex::Entry> rows_;
};

} // namespace velquor
