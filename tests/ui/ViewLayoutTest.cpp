#include "UiTestSupport.h"

#include "ui/PeerTableModel.h"

#include <QHeaderView>
#include <QScrollBar>
#include <QTableView>

#include <numeric>

using namespace velquor;
using namespace velquor::test;

// The views fit the window: columns that stretch with it, no sideways scrolling.
class ViewLayoutTest : public QObject {
    Q_OBJECT

  private slots:
    void connectionAndPeerViewsFitTheWindow();
    void eventLogAsksForTwelveRows();
};

namespace {

// Full-length IPv6 addresses (39 characters) of the documentation range.
std::string long_address_output(int count) {
    std::string out;
    for (int i = 0; i < count; ++i)
        out += QString("tcp ESTAB 0 0 [2001:0db8:85a3:0000:0000:8a2e:0370:%1]:%2 "
                       "[2001:0db8:85a3:0000:0000:8a2e:0371:%1]:7654 "
                       "users:((\"java\",pid=%3,fd=87))\n")
                   .arg(1000 + i)
                   .arg(20000 + i)
                   .arg(81200 + i)
                   .toStdString();
    return out;
}

QList<int> column_widths(QTableView* view) {
    QList<int> out;
    for (int c = 0; c < view->model()->columnCount(); ++c)
        out << view->columnWidth(c);
    return out;
}

// No sideways scrolling, the whole width used, and every heading readable in full.
bool fits(QTableView* view) {
    const QList<int> widths = column_widths(view);
    for (int c = 0; c < widths.size(); ++c)
        if (widths[c] < view->horizontalHeader()->sectionSizeHint(c))
            return false;
    return view->horizontalScrollBar()->maximum() == 0 &&
           std::accumulate(widths.begin(), widths.end(), 0) == view->viewport()->width();
}

} // namespace

void ViewLayoutTest::connectionAndPeerViewsFitTheWindow() {
    AppFixture f(long_address_output(40));
    f.scan_and_wait();
    QCOMPARE(f.root->size(), QSize(1400, 860));
    QCOMPARE(f.connection_rows(), 40);
    // The content is as long as it gets: addresses of 39 characters, stamps of 32.
    const ConnectionTableModel* conn = f.app->conn_model;
    QCOMPARE(conn->data(conn->index(0, 2)).toString().size(), 39 + 5);
    const PeerTableModel* peers = f.app->peer_model;
    QCOMPARE(peers->data(peers->index(0, 0)).toString().size(), 39);
    QCOMPARE(peers->data(peers->index(0, 4)).toString().size(), 32);
    // What a fitted column cuts short, its tool tip shows whole.
    QCOMPARE(conn->data(conn->index(0, 2), Qt::ToolTipRole), conn->data(conn->index(0, 2)));
    QCOMPARE(peers->data(peers->index(0, 0), Qt::ToolTipRole), peers->data(peers->index(0, 0)));

    QTableView* const views[] = {f.app->conn_tree, f.app->peer_tree};
    std::vector<QList<int>> before;
    for (QTableView* view : views) {
        QTRY_VERIFY2_WITH_TIMEOUT(fits(view), view->accessibleName().toUtf8(), HANG_MS);
        before.push_back(column_widths(view));
    }
    // The widths keep the ratio of the initial ones: an address is wider than a protocol or
    // a hit count.
    QVERIFY(before[0][1] > 2 * before[0][0]);
    QVERIFY(before[1][0] > 2 * before[1][1]);
    // Every column stretches with the window, and shrinks with it down to its minimum size.
    f.root->resize(1800, 1000);
    for (size_t i = 0; i < std::size(views); ++i) {
        QTRY_VERIFY_WITH_TIMEOUT(views[i]->viewport()->width() > before[i].size() * 40 &&
                                     column_widths(views[i])[0] > before[i][0],
                                 HANG_MS);
        QVERIFY(fits(views[i]));
        for (int c = 0; c < before[i].size(); ++c)
            QVERIFY2(column_widths(views[i])[c] > before[i][c], qPrintable(QString::number(c)));
    }
    // At the smallest window a column may stop at its heading; the address still shrinks.
    f.root->resize(f.root->minimumSize());
    const int address_column[] = {2, 0};
    for (size_t i = 0; i < std::size(views); ++i) {
        const int c = address_column[i];
        QTRY_VERIFY_WITH_TIMEOUT(column_widths(views[i])[c] < before[i][c], HANG_MS);
        QVERIFY(fits(views[i]));
    }
}

void ViewLayoutTest::eventLogAsksForTwelveRows() {
    AppFixture f;
    QTableView* log = f.app->log_text;
    const int rows_room = log->sizeHint().height() - 2 * log->frameWidth() -
                          log->horizontalHeader()->sizeHint().height() -
                          log->horizontalScrollBar()->sizeHint().height();
    QCOMPARE(rows_room, 12 * 24);
    // The window's own size gives it at least that much.
    QTRY_VERIFY_WITH_TIMEOUT(log->viewport()->height() >= 12 * 24, HANG_MS);
}

VELQUOR_QTEST_MAIN(ViewLayoutTest)
#include "ViewLayoutTest.moc"
