#pragma once

#include <QList>
#include <QString>
#include <QVariant>

class QAbstractItemModel;
class QTableView;

namespace velquor {

// Every table of the program: headings only, whole-row single selection, 24 px rows,
// left-anchored text, the given initial column widths.
void configure_table_view(QTableView* view, QAbstractItemModel* model, const QString& name,
                          const QList<int>& widths);

// Shares the view's width among its columns in the ratio of the given widths, at every
// resize, so that the columns stretch with the window and need no horizontal scroll bar.
void fit_columns_to_view(QTableView* view, const QList<int>& widths);

// Heading data for a model whose headings are its column ids in upper case.
QVariant upper_case_heading(const char* const* ids, int count, int section,
                            Qt::Orientation orientation, int role);

} // namespace velquor
