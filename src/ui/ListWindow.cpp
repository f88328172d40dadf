#include "ui/ListWindow.h"

#include "ui/StringTableModel.h"

#include <QHeaderView>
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
    view_->setModel(model_);
    view_->setAccessibleName(title);
    view_->setSelectionBehavior(QAbstractItemView::SelectRows);
    view_->setSelectionMode(QAbstractItemView::SingleSelection);
    view_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    view_->setShowGrid(false);
    view_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    view_->verticalHeader()->hide();
    view_->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    view_->verticalHeader()->setDefaultSectionSize(24);
    view_->horizontalHeader()->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    view_->horizontalHeader()->setStretchLastSection(true);
    for (int c = 0; c < widths.size(); ++c)
        view_->setColumnWidth(c, widths[c]);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(view_);
}

} // namespace velquor
