#include "ui/ListWindow.h"

#include "ui/StringTableModel.h"
#include "ui/TableViewStyle.h"

#include <QTableView>
#include <QVBoxLayout>

namespace velquor {

ListWindow::ListWindow(QWidget* parent, const QString& title, QSize size,
                       const QStringList& headings, const QList<int>& widths,
                       std::vector<QStringList> rows)
    : QWidget(parent, Qt::Window), view_(new QTableView(this)),
      model_(new StringTableModel(headings, this)) {
    setWindowTitle(title);
    resize(size);
    setAttribute(Qt::WA_DeleteOnClose);
    model_->reset_rows(std::move(rows));
    configure_table_view(view_, model_, title, widths);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(view_);
}

} // namespace velquor
