/*
 * Declares the event log's two-column model of time and message, newest first and capped at
 * MAX_ROWS lines.
 */
#pragma once

#include <QAbstractTableModel>

#include <deque>
#include <utility>

namespace velquor {

// The event log view: newest line on top, at most MAX_ROWS lines.
class EventLogModel : public QAbstractTableModel {
    Q_OBJECT

  public:
    using QAbstractTableModel::QAbstractTableModel;

    // When a 501st line arrives, the oldest line is dropped.
    static constexpr int MAX_ROWS = 500;

    void prepend(const QString& time, const QString& message);
    QString message_at(int row) const;
    QString time_at(int row) const;

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation,
                        int role = Qt::DisplayRole) const override;

  private:
    // Time text and message text per line, index 0 newest; a deque allows cheap pushes at the
    // front and trims at the back.
    std::deque<std::pair<QString, QString>> lines_;
};

} // namespace velquor
