/*
 * Declares a flat table model over PeerRows, whose column count follows PeerRows::CELLS.
 */
#pragma once

#include "views/PeerRows.h"

#include <QAbstractTableModel>

#include <vector>

namespace velquor {

// The peer view's rows, already sorted by the core's rules.
class PeerTableModel : public QAbstractTableModel {
    Q_OBJECT

  public:
    using QAbstractTableModel::QAbstractTableModel;

    static constexpr int COLUMN_COUNT = PeerRows::CELLS;
    // One initial width in pixels per column, in PeerRows column order; the main window also
    // shares the table's width among the columns in their ratio.
    static const int COLUMN_WIDTHS[COLUMN_COUNT];

    void reset_rows(PeerRows rows);

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation,
                        int role = Qt::DisplayRole) const override;

  private:
    PeerRows rows_;
};

} // namespace velquor
