/*
 * Builds a window that shows a fixed set of rows in a table backed by StringTableModel, and
 * deletes itself when closed.
 */
#include "ui/ListWindow.h"

#include "ui/StringTableModel.h"
#include "ui/TableViewStyle.h"

#include <QKeySequence>
#include <QShortcut>
#include <QTableView>

namespace velquor {

ListWindow::ListWindow(QWidget* parent, const QString& title, QSize size,
                       const QStringList& headings, const QList<int>& widths,
                       std::vector<QStringList> rows)
    : QMainWindow(parent), view_(new QTableView(this)),
      model_(new StringTableModel(headings, this)) {
    setWindowTitle(title);
    resize(size);
    // Closing frees the window together with its view and model, so no pointer to it stays valid
    // after close.
    setAttribute(Qt::WA_DeleteOnClose);
    // The rows are filled once, before configure_table_view sets the view up.
    model_->reset_rows(std::move(rows));
    configure_table_view(view_, model_, title, widths);
    setCentralWidget(view_);
    // Escape and Ctrl+W both close the window, which then deletes it.
    for (const QKeySequence& keys :
         {QKeySequence(Qt::Key_Escape), QKeySequence(Qt::CTRL | Qt::Key_W)})
        connect(new QShortcut(keys, this), &QShortcut::activated, this, &QWidget::close);
}

} // namespace velquor
