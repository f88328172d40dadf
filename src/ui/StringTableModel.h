#pragma once

#include <QAbstractTableModel>
#include <QStringList>

#include <vector>

namespace velquor {

// A table of fixed text cells under fixed headings: the Policies and Blocklist windows.
class StringTableModel : public QAbstractTableModel {
    Q_OBJECT

  public:
    explicit StringTableModel(QStringList headings, QObject* parent = nullptr);

    // The whole table in one model reset.
    void reset_rows(std::vector<QStringList> rows);
    QString cell(int row, int column) const;

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation,
                        int role = Qt::DisplayRole) const override;

  private:
    QStringList headings_;
    std::vector<QStringList> rows_;
};

} // namespace velquor
