#pragma once

#include <QMainWindow>
#include <QStringList>

#include <vector>

class QTableView;

namespace velquor {

class StringTableModel;

// A non-modal top-level window listing stored rows under headings; filled once.
class ListWindow : public QMainWindow {
    Q_OBJECT

  public:
    ListWindow(QWidget* parent, const QString& title, QSize size, const QStringList& headings,
               const QList<int>& widths, std::vector<QStringList> rows);

    QTableView* view() const { return view_; }
    StringTableModel* model() const { return model_; }

  private:
    QTableView* view_;
    StringTableModel* model_;
};

} // namespace velquor
