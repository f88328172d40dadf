#include "ui/TableViewStyle.h"

#include <QHeaderView>
#include <QTableView>

namespace velquor {

void configure_table_view(QTableView* view, QAbstractItemModel* model, const QString& name,
                          const QList<int>& widths) {
    view->setModel(model);
    view->setAccessibleName(name);
    view->setSelectionBehavior(QAbstractItemView::SelectRows);
    view->setSelectionMode(QAbstractItemView::SingleSelection);
    view->setEditTriggers(QAbstractItemView::NoEditTriggers);
    view->setShowGrid(false);
    view->setWordWrap(false);
    view->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    view->verticalHeader()->hide();
    view->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    view->verticalHeader()->setDefaultSectionSize(24);
    view->horizontalHeader()->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    view->horizontalHeader()->setStretchLastSection(true);
    for (int c = 0; c < widths.size(); ++c)
        view->setColumnWidth(c, widths[c]);
}

QVariant upper_case_heading(const char* const* ids, int count, int section,
                            Qt::Orientation orientation, int role) {
    if (orientation != Qt::Horizontal || section < 0 || section >= count)
        return {};
    if (role == Qt::DisplayRole)
        return QString::fromLatin1(ids[section]).toUpper();
    if (role == Qt::TextAlignmentRole)
        return QVariant::fromValue(Qt::Alignment(Qt::AlignLeft | Qt::AlignVCenter));
    return {};
}

} // namespace velquor
