/*
 * Computes the event log table's preferred height from its row height, keeping QTableView's width.
 */
#include "ui/EventLogView.h"

#include <QHeaderView>
#include <QScrollBar>

namespace velquor {

QSize EventLogView::sizeHint() const {
    QSize hint = QTableView::sizeHint();
    // For example, with 30-pixel rows and a 1-pixel frame: 2 + 12 × 30 = 362, before the header
    // and the scroll bar are added.
    int height = 2 * frameWidth() + ROWS * verticalHeader()->defaultSectionSize();
    if (!horizontalHeader()->isHidden())
        height += horizontalHeader()->sizeHint().height();
    if (horizontalScrollBarPolicy() != Qt::ScrollBarAlwaysOff)
        height += horizontalScrollBar()->sizeHint().height();
    hint.setHeight(height);
    return hint;
}

} // namespace velquor
