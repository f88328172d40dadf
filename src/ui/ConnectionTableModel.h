#pragma once

#include "views/ConnectionCells.h"
#include "views/ConnectionRows.h"

#include <QAbstractTableModel>

#include <string>

class QTimer;

namespace velquor {

// The connection view's rows, kept by ConnectionRows; this model passes on what changes as
// row insertions and removals (a reset for a new filter), so that the view and assistive
// technology hear of each new or moved record.
class ConnectionTableModel : public QAbstractTableModel, private ConnectionRows::Listener {
    Q_OBJECT

  public:
    explicit ConnectionTableModel(QObject* parent = nullptr);

    static constexpr int COLUMN_COUNT = CONNECTION_COLUMNS;
    static const int COLUMN_WIDTHS[COLUMN_COUNT];

    // With state_lock held: what the records index changed since the last refresh.
    ConnectionRows::Update collect(RecordsIndex& index) { return rows_.collect(index); }
    // Shows the changes, then the rows of the filter text: at once for a small index, for a
    // large one after steps that leave the event loop running in between.
    void refresh(const ConnectionRows::Update& update, const QString& filter_text);
    // Whether a filter change is still on its way.
    bool filtering() const { return rows_.filtering(); }
    const ConnectionRows& rows() const { return rows_; }

    std::string key_at(int row) const { return rows_.key(static_cast<std::size_t>(row)); }

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation,
                        int role = Qt::DisplayRole) const override;

  signals:
    // A filter change that took steps has shown its rows.
    void filterDone();

  private:
    void rows_about_to_be_removed(std::size_t first, std::size_t last) override;
    void rows_removed() override;
    void rows_about_to_be_inserted(std::size_t first, std::size_t last) override;
    void rows_inserted() override;
    void row_changed(std::size_t row) override;
    void about_to_reset() override;
    void reset_done() override;
    void filter_step();

    ConnectionRows rows_;
    QTimer* filter_timer_;
};

} // namespace velquor
