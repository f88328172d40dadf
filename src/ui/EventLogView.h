#pragma once

#include <QTableView>

namespace velquor {

// The event log's table: asks the layout for room to show ROWS lines.
class EventLogView : public QTableView {
    Q_OBJECT

  public:
    using QTableView::QTableView;

    static constexpr int ROWS = 12;

    QSize sizeHint() const override;
};

} // namespace velquor
