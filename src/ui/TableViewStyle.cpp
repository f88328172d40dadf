/*
 * Sets up the program's table views and keeps their columns fitted to the viewport.
 * configure_table_view applies the common look and the initial widths. fit_columns_to_view then
 * attaches a ColumnFitter, owned by the view, which fits the columns at once and again on each
 * viewport resize. upper_case_heading answers header queries from an array of column ids.
 */
#include "ui/TableViewStyle.h"

#include <QEvent>
#include <QHeaderView>
#include <QTableView>

#include <vector>

namespace velquor {

namespace {

// As a child of the view it is deleted with the view, so nothing else has to keep or free it.
class ColumnFitter : public QObject {
  public:
    ColumnFitter(QTableView* view, const QList<int>& widths)
        : QObject(view), view_(view), widths_(widths) {
        // The viewport is watched because its width is the room the columns fill, not the view's
        // outer width.
        view->viewport()->installEventFilter(this);
        fit();
    }

    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Resize)
            fit();
        // Returning false lets the resize reach the viewport as usual.
        return false;
    }

  private:
    void fit() {
        const size_t n = static_cast<size_t>(widths_.size());
        QHeaderView* header = view_->horizontalHeader();
        auto heading = [header](size_t c) -> qint64 {
            return header->sectionSizeHint(static_cast<int>(c));
        };
        // No column narrower than its heading; the rest of the room is shared in the ratio
        // of the initial widths. A column held at its heading leaves the sharing, and the
        // others share again what is left.
        std::vector<bool> held(n, false);
        std::vector<qint64> width(n, 0);
        // A repeat happens only when a further column becomes held, so the loop ends after at most
        // n+1 passes.
        for (bool again = true; again;) {
            again = false;
            qint64 room = view_->viewport()->width(), total = 0;
            for (size_t c = 0; c < n; ++c) {
                if (held[c]) {
                    width[c] = heading(c);
                    room -= width[c];
                } else {
                    total += widths_[qsizetype(c)];
                }
            }
            // Cumulative edges, so that rounding never adds up to more than the room.
            qint64 sum = 0, left = 0;
            // total > 0 keeps the division defined.
            for (size_t c = 0; c < n && total > 0; ++c) {
                if (held[c])
                    continue;
                sum += widths_[qsizetype(c)];
                // Room is clamped at zero when held headings already overflow the viewport, so no
                // width goes negative. Example: room 290 and widths {180,60,90,70,180} give edges
                // 90,120,165,200,290, hence widths 90,30,45,35,90. A column whose heading needs
                // more than its share is held, and the next pass shares out what is left.
                const qint64 right = std::max<qint64>(room, 0) * sum / total;
                width[c] = right - left;
                left = right;
                if (width[c] < heading(c))
                    held[c] = again = true;
            }
        }
        for (size_t c = 0; c < n; ++c)
            view_->setColumnWidth(static_cast<int>(c), static_cast<int>(width[c]));
    }

    QTableView* view_;
    QList<int> widths_;
};

} // namespace

void configure_table_view(QTableView* view, QAbstractItemModel* model, const QString& name,
                          const QList<int>& widths) {
    view->setModel(model);
    view->setAccessibleName(name);
    view->setSelectionBehavior(QAbstractItemView::SelectRows);
    view->setSelectionMode(QAbstractItemView::SingleSelection);
    view->setEditTriggers(QAbstractItemView::NoEditTriggers);
    // Tab leaves the table for the next control instead of walking its cells.
    view->setTabKeyNavigation(false);
    view->setShowGrid(false);
    view->setWordWrap(false);
    view->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    view->verticalHeader()->hide();
    view->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    view->verticalHeader()->setDefaultSectionSize(24);
    view->horizontalHeader()->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    // The last column also takes any width that the set widths leave over.
    view->horizontalHeader()->setStretchLastSection(true);
    for (int c = 0; c < widths.size(); ++c)
        view->setColumnWidth(c, widths[c]);
}

void fit_columns_to_view(QTableView* view, const QList<int>& widths) {
    // A small minimum section size lets the fitter narrow columns down to their heading hints.
    view->horizontalHeader()->setMinimumSectionSize(16);
    // The view owns the fitter through its QObject parent, so no pointer is kept.
    new ColumnFitter(view, widths);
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
