#include "ui/TableViewStyle.h"

#include <QEvent>
#include <QHeaderView>
#include <QTableView>

#include <numeric>

namespace velquor {

namespace {

class ColumnFitter : public QObject {
  public:
    ColumnFitter(QTableView* view, const QList<int>& widths)
        : QObject(view), view_(view), widths_(widths),
          total_(std::accumulate(widths.begin(), widths.end(), 0)) {
        view->viewport()->installEventFilter(this);
        fit();
    }

    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Resize)
            fit();
        return false;
    }

  private:
    void fit() {
        if (total_ <= 0)
            return;
        const qint64 room = view_->viewport()->width();
        // Cumulative edges, so that rounding never adds up to more than the room.
        qint64 sum = 0, left = 0;
        for (int c = 0; c < widths_.size(); ++c) {
            sum += widths_[c];
            const qint64 right = room * sum / total_;
            view_->setColumnWidth(c, static_cast<int>(right - left));
            left = right;
        }
    }

    QTableView* view_;
    QList<int> widths_;
    int total_;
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
    view->horizontalHeader()->setStretchLastSection(true);
    for (int c = 0; c < widths.size(); ++c)
        view->setColumnWidth(c, widths[c]);
}

void fit_columns_to_view(QTableView* view, const QList<int>& widths) {
    view->horizontalHeader()->setMinimumSectionSize(16);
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
