#include "UiTestSupport.h"

#include "views/ConnectionFilter.h"

#include <QAbstractItemModelTester>
#include <QItemSelectionModel>
#include <QSignalSpy>
#include <QTableView>

#include <random>

using namespace velquor;
using namespace velquor::test;

// The connection view of the real window follows the records index by what each scan,
// filter change and peer action changed; whatever happened, it shows the rows that a
// rebuild from scratch shows.
class ConnectionViewTest : public QObject {
    Q_OBJECT

  private slots:
    void scansFiltersAndActionsShowTheRowsOfAFullRebuild();
    void aScanOfNewConnectionsInsertsRowsAndLeavesNoSelection();
    void aFilterOverALargeIndexLeavesTheWindowRunningAndLosesNoScan();
};

namespace {

// `ss -H -tupan` lines of java talking to peers on an I2P port.
std::string ss_line(int peer, int local_port, const char* state = "ESTAB") {
    return "tcp   " + std::string(state) + " 0 0  192.0.2.10:" + std::to_string(local_port) +
           "   198.51.100." + std::to_string(peer) + ":7654  users:((\"java\",pid=812,fd=87))\n";
}

QStringList cells_of(const ConnectionRecord& r) {
    const auto q = [](const std::string& s) { return QString::fromStdString(s); };
    return {q(r.proto),
            q(r.local_ip + ":" + std::to_string(r.local_port)),
            q(r.remote_ip + ":" + std::to_string(r.remote_port)),
            q(r.state),
            r.pid ? QString::number(*r.pid) : QString(),
            q(r.process_name.value_or("")),
            q(r.classification),
            q(r.action),
            q(r.observed_at)};
}

// Every row, its key and its nine cells, as a rebuild from the records index gives them.
void expect_rows_of_a_full_rebuild(AppFixture& f) {
    std::vector<std::string> keys;
    std::vector<QStringList> cells;
    {
        std::lock_guard lock(f.app->state_lock);
        const RecordsIndex& index = f.app->records_index;
        for (const std::size_t p : filter_connections(index, f.app->filter_var.toStdString())) {
            keys.push_back(index.key(p));
            cells.push_back(cells_of(index.record(p)));
        }
    }
    const ConnectionTableModel* model = f.app->conn_model;
    QCOMPARE(model->rowCount(), static_cast<int>(keys.size()));
    for (int r = 0; r < model->rowCount(); ++r) {
        QCOMPARE(model->key_at(r), keys[static_cast<std::size_t>(r)]);
        for (int c = 0; c < ConnectionTableModel::COLUMN_COUNT; ++c)
            QCOMPARE(model->data(model->index(r, c)).toString(),
                     cells[static_cast<std::size_t>(r)][c]);
    }
}

std::vector<std::string> keys_of(const ConnectionTableModel* model) {
    std::vector<std::string> keys;
    for (int r = 0; r < model->rowCount(); ++r)
        keys.push_back(model->key_at(r));
    return keys;
}

// The rows as a view that caches them learns them from the model's signals alone: rows
// leave and enter where the signals say, and only entering rows are read.
class ReplayedRows : public QObject {
  public:
    explicit ReplayedRows(ConnectionTableModel* model) : keys(keys_of(model)) {
        connect(model, &QAbstractItemModel::rowsRemoved, this,
                [this](const QModelIndex&, int first, int last) {
                    keys.erase(keys.begin() + first, keys.begin() + last + 1);
                });
        connect(model, &QAbstractItemModel::rowsInserted, this,
                [this, model](const QModelIndex&, int first, int last) {
                    for (int r = first; r <= last; ++r)
                        keys.insert(keys.begin() + r, model->key_at(r));
                });
        connect(model, &QAbstractItemModel::modelReset, this,
                [this, model] { keys = keys_of(model); });
    }

    std::vector<std::string> keys;
};

void scan(AppFixture& f, const std::string& output) {
    f.tool->set_output("ss", output);
    f.app->set_status(QString());
    f.scan_and_wait();
}

} // namespace

void ConnectionViewTest::scansFiltersAndActionsShowTheRowsOfAFullRebuild() {
    AppFixture f;
    QAbstractItemModelTester tester(f.app->conn_model,
                                    QAbstractItemModelTester::FailureReportingMode::QtTest);
    ReplayedRows replayed(f.app->conn_model);
    QSignalSpy inserted(f.app->conn_model, &QAbstractItemModel::rowsInserted);
    QSignalSpy removed(f.app->conn_model, &QAbstractItemModel::rowsRemoved);
    std::mt19937 rng(20);
    const char* const filters[] = {"", "", "198.51.100.3", "TIME", "observe", "block"};
    for (int round = 0; round < 24; ++round) {
        // Connections seen again, new ones, and ones that changed state.
        std::string output;
        for (int n = 0; n < 12; ++n)
            if (rng() % 3 == 0)
                output +=
                    ss_line(1 + n % 4, 20000 + n + round / 6, rng() % 4 ? "ESTAB" : "TIME-WAIT");
        scan(f, output);
        expect_rows_of_a_full_rebuild(f);
        QCOMPARE(replayed.keys, keys_of(f.app->conn_model));
        if (round % 3 == 0 && f.connection_rows() > 2) {
            // Records filed late with older stamps, as when a Scan Now overlaps the worker's
            // cycle: they enter below the top.
            {
                std::lock_guard lock(f.app->state_lock);
                RecordsIndex& index = f.app->records_index;
                for (int n = 0; n < 3; ++n) {
                    ConnectionRecord rec = index.record(rng() % index.size());
                    rec.observed_at = index.record(rng() % index.size()).observed_at;
                    if (n == 2)
                        rec.local_port += 1000; // and one under a new key
                    index.file(rec);
                }
            }
            f.app->apply_filter();
            expect_rows_of_a_full_rebuild(f);
            QCOMPARE(replayed.keys, keys_of(f.app->conn_model));
        }
        if (round % 4 == 1) {
            f.app->filter_entry->clear();
            QTest::keyClicks(f.app->filter_entry, filters[rng() % 6]);
            // A key release rebuilds the view, also where no text was typed.
            QTest::keyClick(f.app->filter_entry, Qt::Key_End);
            QVERIFY(!f.app->conn_model->filtering());
            expect_rows_of_a_full_rebuild(f);
            QCOMPARE(replayed.keys, keys_of(f.app->conn_model));
        }
        if (round % 5 == 2 && f.connection_rows() > 0) {
            f.app->conn_tree->selectRow(
                static_cast<int>(rng() % static_cast<unsigned>(f.connection_rows())));
            f.app->set_selected_action(rng() % 2 ? "block" : "observe");
            QTest::mouseClick(f.app->apply_button, Qt::LeftButton);
            expect_rows_of_a_full_rebuild(f);
            QCOMPARE(replayed.keys, keys_of(f.app->conn_model));
        }
    }
    // The scans were told as rows that leave and enter, not only as resets.
    QVERIFY(inserted.count() > 10);
    QVERIFY(removed.count() > 5);
    QTest::mouseClick(f.app->clear_button, Qt::LeftButton);
    expect_rows_of_a_full_rebuild(f);
    QVERIFY(f.connection_rows() > 20);
}

void ConnectionViewTest::aScanOfNewConnectionsInsertsRowsAndLeavesNoSelection() {
    AppFixture f;
    QSignalSpy inserted(f.app->conn_model, &QAbstractItemModel::rowsInserted);
    QSignalSpy removed(f.app->conn_model, &QAbstractItemModel::rowsRemoved);
    QSignalSpy reset(f.app->conn_model, &QAbstractItemModel::modelReset);
    scan(f, ss_line(7, 612) + ss_line(8, 613));
    QCOMPARE(f.connection_rows(), 2);
    f.app->conn_tree->selectRow(1);
    QVERIFY(f.app->conn_tree->selectionModel()->hasSelection());

    // New connections enter as rows; the row already shown stays, but not selected.
    inserted.clear();
    scan(f, ss_line(9, 614) + ss_line(10, 615));
    QCOMPARE(f.connection_rows(), 4);
    QCOMPARE(inserted.count(), 1);
    QCOMPARE(inserted.at(0).at(1).toInt(), 0);
    QCOMPARE(inserted.at(0).at(2).toInt(), 1);
    QCOMPARE(removed.count(), 0);
    QCOMPARE(reset.count(), 0);
    QVERIFY(!f.app->conn_tree->selectionModel()->hasSelection());
    QVERIFY(!f.app->conn_tree->selectionModel()->currentIndex().isValid());
    expect_rows_of_a_full_rebuild(f);

    // One seen again leaves its row for the top.
    inserted.clear();
    const int row = f.row_of("tcp|192.0.2.10:612|198.51.100.7:7654|812|ESTAB");
    QVERIFY(row >= 2);
    scan(f, ss_line(7, 612));
    QCOMPARE(removed.count(), 1);
    QCOMPARE(removed.at(0).at(1).toInt(), row);
    QCOMPARE(inserted.count(), 1);
    QCOMPARE(inserted.at(0).at(1).toInt(), 0);
    QCOMPARE(reset.count(), 0);
    expect_rows_of_a_full_rebuild(f);
}

void ConnectionViewTest::aFilterOverALargeIndexLeavesTheWindowRunningAndLosesNoScan() {
    AppFixture f;
    QAbstractItemModelTester tester(f.app->conn_model,
                                    QAbstractItemModelTester::FailureReportingMode::QtTest);
    ReplayedRows replayed(f.app->conn_model);
    // More records than a filter looks at in one step, as after days of running.
    const long records = static_cast<long>(ConnectionRows::FILTER_STEP) * 2 + 1000;
    {
        std::lock_guard lock(f.app->state_lock);
        for (long i = 0; i < records; ++i) {
            ConnectionRecord r;
            r.proto = "tcp";
            r.local_ip = "192.0.2.10";
            r.local_port = 1024 + i % 60000;
            r.remote_ip = "203.0.113." + std::to_string(i / 60000);
            r.remote_port = 7654;
            r.state = i % 3 ? "ESTAB" : "TIME-WAIT";
            r.process_name = "java";
            r.observed_at = "2024-05-01T10:00:00." + std::to_string(100000 + i) + "+00:00";
            r.classification = "i2p_likely";
            r.action = "observe";
            f.app->records_index.file(r);
        }
    }
    f.app->apply_filter();
    QCOMPARE(f.connection_rows(), static_cast<int>(records));

    // The key release returns before the filter is done; the rows shown stay meanwhile.
    QSignalSpy done(f.app->conn_model, &ConnectionTableModel::filterDone);
    QTest::keyClicks(f.app->filter_entry, "198.51");
    QVERIFY(f.app->conn_model->filtering());
    QCOMPARE(f.connection_rows(), static_cast<int>(records));

    // A scan completes while the filter is on its way, and the view takes its records as
    // the event pump does: they are not lost.
    f.tool->set_output("ss", ss_line(7, 612) + ss_line(8, 613, "TIME-WAIT"));
    f.app->scan_now();
    f.app->apply_filter();
    QVERIFY(f.app->conn_model->filtering());
    QTRY_VERIFY_WITH_TIMEOUT(!f.app->conn_model->filtering(), HANG_MS);
    QVERIFY(done.count() >= 1);
    QCOMPARE(f.connection_rows(), 2);
    expect_rows_of_a_full_rebuild(f);

    // A newer text replaces one still on its way.
    f.app->filter_entry->clear();
    QTest::keyClicks(f.app->filter_entry, "time");
    QVERIFY(f.app->conn_model->filtering());
    QTest::keyClicks(f.app->filter_entry, "-wait");
    QTRY_VERIFY_WITH_TIMEOUT(!f.app->conn_model->filtering(), HANG_MS);
    expect_rows_of_a_full_rebuild(f);
    QCOMPARE(f.connection_rows(), static_cast<int>((records + 2) / 3 + 1));
    QCOMPARE(replayed.keys, keys_of(f.app->conn_model));
    QVERIFY(!f.app->conn_tree->selectionModel()->hasSelection());
}

VELQUOR_QTEST_MAIN(ConnectionViewTest)
#include "ConnectionViewTest.moc"
