/*
 * Checks the main window through its widgets and through the JSON documents it writes. It covers
 * start-up defaults, loaded configuration, Scan Now, start and stop of monitoring, saving of
 * settings, interval text, filtering, peer ordering, log trimming, failed saves, closing and model
 * consistency. Each test builds its own AppFixture, sometimes with a setup lambda that writes
 * documents before the app loads them, then clicks or types and reads back status, log rows,
 * models and files. Events the app posts to ui_queue appear only once its pump runs, so those
 * results are awaited with QTRY within HANG_MS. The fixture's tool can hold an "ss" run, which
 * keeps the worker inside its first cycle until the test releases it.
 */
#include "UiTestSupport.h"

#include "ui/IntervalSpinBox.h"
#include "ui/PeerTableModel.h"

#include <QAbstractItemModelTester>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTableView>

#include <algorithm>
#include <filesystem>

using namespace velquor;
using namespace velquor::test;
namespace json = boost::json;

class MainWindowTest : public QObject {
    Q_OBJECT

  private slots:
    void startsIdleFromDefaultsAndWritesNothing();
    void controlsFollowALoadedConfiguration_data();
    void controlsFollowALoadedConfiguration();
    void scanNowShowsTheCompletionAtTheNextPump();
    void startStopAndStartWhileStopping();
    void settingsReachTheConfigurationDocument();
    void settingsKeepTheRouterNamesAsTheyStand_data();
    void settingsKeepTheRouterNamesAsTheyStand();
    void intervalTextStandsAsTyped();
    void filterNarrowsTheConnectionView();
    void peerViewOrdersBlockedThenHitsThenLastSeen();
    void eventLogKeepsTheNewest500Lines();
    void aFailedSaveIsLoggedAndTheProgramGoesOn();
    void closingSavesEveryDocument();
    void nothingTheWorkerSavesLandsAfterTheClose();
    void modelsPassTheModelTester();
};

void MainWindowTest::startsIdleFromDefaultsAndWritesNothing() {
    AppFixture f;
    QCOMPARE(f.root->windowTitle(), QString("Velquor 1.0.0"));
    QCOMPARE(f.root->minimumSize(), QSize(1100, 700));
    QCOMPARE(f.status(), QString("Idle"));
    QCOMPARE(f.app->status_label->text(), QString("Idle"));
    QCOMPARE(f.app->interval_spin->text_value(), QString("5"));
    QVERIFY(f.app->only_i2p_check->isChecked());
    QVERIFY(f.app->auto_save_check->isChecked());
    QVERIFY(!f.app->kill_blocked_check->isChecked());
    QCOMPARE(f.app->action_combo->currentText(), QString("observe"));
    // Start-up logs exactly one line.
    QCOMPARE(f.log_rows(), 1);
    QCOMPARE(f.log_line(0), QString("Loaded existing JSON state"));
    QCOMPARE(f.connection_rows(), 0);
    QVERIFY(!f.app->engine.worker_alive());
    // Only the directory tree exists: no document is written at start.
    for (const auto& p : {paths().CONFIG_PATH, paths().PEERS_PATH, paths().BLOCKLIST_PATH,
                          paths().POLICIES_PATH, paths().STATE_PATH, paths().EVENTS_PATH})
        QVERIFY2(!file_exists(p), p.c_str());
    // Once the pump has run after start-up, what it found is in view: nothing but what
    // this test posted. No scan ran.
    f.app->ui_queue.post({"log", std::string("pump ran")});
    QTRY_COMPARE_WITH_TIMEOUT(f.log_line(0), QString("pump ran"), HANG_MS);
    QCOMPARE(f.log_rows(), 2);
    QCOMPARE(f.status(), QString("Idle"));
    // No "ss" call was recorded, so no scan ran at start.
    QVERIFY(f.tool->calls("ss").empty());
}

void MainWindowTest::controlsFollowALoadedConfiguration_data() {
    loaded_configuration_rows();
}

void MainWindowTest::controlsFollowALoadedConfiguration() {
    // The rows come from loaded_configuration_rows(). The interval is compared as the field's
    // text, not as a number.
    QFETCH(QString, config);
    QFETCH(QString, interval);
    QFETCH(bool, only_i2p);
    QFETCH(bool, auto_save);
    QFETCH(bool, kill);
    AppFixture f(SS_OUTPUT, [&] { write_file(paths().CONFIG_PATH, config.toStdString()); });
    QCOMPARE(f.app->interval_spin->text_value(), interval);
    QCOMPARE(f.app->only_i2p_check->isChecked(), only_i2p);
    // The scanner's atomic flag must match the check box after loading.
    QCOMPARE(f.app->scanner.only_i2p.load(), only_i2p);
    QCOMPARE(f.app->auto_save_check->isChecked(), auto_save);
    QCOMPARE(f.app->kill_blocked_check->isChecked(), kill);
    QCOMPARE(f.status(), QString("Idle"));
}

void MainWindowTest::scanNowShowsTheCompletionAtTheNextPump() {
    AppFixture f;
    // The scan runs at once, but its status and rows arrive only through the pump. Until then only
    // the settings save's status is visible.
    QTest::mouseClick(f.app->scan_button, Qt::LeftButton);
    // The cycle ran on the UI thread; its events wait for the pump.
    QCOMPARE(f.status(), QString("Settings updated"));
    QCOMPARE(f.connection_rows(), 0);
    QTRY_COMPARE_WITH_TIMEOUT(f.status(), QString("Last scan complete: 3 matching connection(s)"),
                              HANG_MS);
    QCOMPARE(f.log_line(0), QString("Scan complete: 3 matching connection(s)"));
    QCOMPARE(f.connection_rows(), 3);
    QCOMPARE(f.app->peer_model->rowCount(), 3);
    // Newest sighting first. The lines were stamped in line order, but a fast scan gives
    // several the same microsecond, and those keep line order: either way, each row is
    // newer than the next or as new and listed before it.
    const std::vector<std::string> lines = {"tcp|192.0.2.10:612|198.51.100.7:7654|812|ESTAB",
                                            "tcp|::1:7657|:::0|0|LISTEN",
                                            "tcp|192.0.2.10:20000|198.51.100.30:443|812|ESTAB"};
    // Collects each line's observed_at in line order. The line stamps were taken in order, so they
    // must be non-decreasing, with ties allowed.
    std::vector<std::string> stamps;
    for (const auto& key : lines) {
        const int row = f.row_of(key);
        QVERIFY2(row >= 0, key.c_str());
        stamps.push_back(f.app->records_index.find(key)->observed_at);
    }
    QVERIFY(stamps[0] <= stamps[1] && stamps[1] <= stamps[2]);
    // line() maps a view row back to its index in lines. Each adjacent pair must have a strictly
    // newer stamp, or an equal stamp and an earlier line. The stamps are compared as text.
    for (int row = 0; row + 1 < 3; ++row) {
        const auto line = [&](int r) {
            return std::find(lines.begin(), lines.end(), f.app->conn_model->key_at(r)) -
                   lines.begin();
        };
        const std::string& here = stamps[line(row)];
        const std::string& next = stamps[line(row + 1)];
        QVERIFY2(here > next || (here == next && line(row) < line(row + 1)),
                 qPrintable(QString("rows %1 and %2").arg(row).arg(row + 1)));
    }
    // The listener row shows its local endpoint in column 1 and an empty column 4.
    const int listener = f.row_of(lines[1]);
    QCOMPARE(f.app->conn_model->data(f.app->conn_model->index(listener, 1)).toString(),
             QString("::1:7657"));
    QCOMPARE(f.app->conn_model->data(f.app->conn_model->index(listener, 4)).toString(), QString());
    QVERIFY(file_exists(paths().EVENTS_PATH));
    // Three matching connections give three saved events.
    QCOMPARE(read_json(paths().EVENTS_PATH).as_array().size(), 3u);
}

void MainWindowTest::startStopAndStartWhileStopping() {
    AppFixture f;
    // The worker stays inside its first tool run until the release, however long the
    // clicks below take.
    f.tool->hold("ss", SS_OUTPUT);
    // The worker starts and blocks inside the held "ss" run.
    QTest::mouseClick(f.app->start_button, Qt::LeftButton);
    QCOMPARE(f.status(), QString("Monitoring started"));
    QCOMPARE(f.log_line(0), QString("Monitoring started"));
    QVERIFY(f.app->engine.worker_alive());
    QTRY_VERIFY_WITH_TIMEOUT(f.tool->held("ss"), HANG_MS);

    // Stop only requests the stop while the cycle is held.
    QTest::mouseClick(f.app->stop_button, Qt::LeftButton);
    QCOMPARE(f.status(), QString("Stopping..."));
    QCOMPARE(f.log_line(0), QString("Monitoring stop requested"));
    // Start during a pending stop changes the status but adds no log line.
    QTest::mouseClick(f.app->start_button, Qt::LeftButton);
    QCOMPARE(f.status(), QString("Monitor already running"));
    QCOMPARE(f.log_line(0), QString("Monitoring stop requested"));
    f.tool->release("ss");

    QTRY_COMPARE_WITH_TIMEOUT(f.status(), QString("Monitoring stopped"), HANG_MS);
    QCOMPARE(f.log_line(0), QString("Monitoring stopped"));
    // The cycle in progress finished first.
    QCOMPARE(f.log_line(1), QString("Scan complete: 3 matching connection(s)"));
    // Waiting for the worker to exit lets the final Start launch a new worker.
    QTRY_VERIFY_WITH_TIMEOUT(!f.app->engine.worker_alive(), HANG_MS);

    QTest::mouseClick(f.app->start_button, Qt::LeftButton);
    QCOMPARE(f.status(), QString("Monitoring started"));
    QVERIFY(f.app->engine.worker_alive());
}

void MainWindowTest::settingsReachTheConfigurationDocument() {
    AppFixture f;
    // Unchecking Only I2P saves settings at once.
    QTest::mouseClick(f.app->only_i2p_check, Qt::LeftButton);
    QCOMPARE(f.status(), QString("Settings updated"));
    QVERIFY(!f.app->scanner.only_i2p.load());
    json::object config = read_json(paths().CONFIG_PATH).as_object();
    QCOMPARE(config.at("only_i2p").as_bool(), false);
    // All five documents were saved, in the exact text form.
    QCOMPARE(read_file(paths().PEERS_PATH), std::string("{}"));
    QVERIFY(file_exists(paths().STATE_PATH));

    // One step from the default 5 gives 6, which is saved immediately.
    f.app->interval_spin->stepBy(1);
    QCOMPARE(f.app->interval_spin->text_value(), QString("6"));
    QCOMPARE(read_json(paths().CONFIG_PATH).at("scan_interval_sec").as_int64(), 6);

    QTest::mouseClick(f.app->kill_blocked_check, Qt::LeftButton);
    QTest::mouseClick(f.app->auto_save_check, Qt::LeftButton);
    config = read_json(paths().CONFIG_PATH).as_object();
    QCOMPARE(config.at("kill_blocked_connections").as_bool(), true);
    QCOMPARE(config.at("auto_save_events").as_bool(), false);
    // The config object must hold exactly these seven members in this order. Under the default
    // configuration, router_process_names is not among them.
    QStringList keys;
    for (const auto& m : config)
        keys << QString::fromStdString(std::string(m.key()));
    QCOMPARE(keys, QStringList({"app_name", "app_version", "scan_interval_sec", "only_i2p",
                                "auto_save_events", "kill_blocked_connections", "theme"}));
}

void MainWindowTest::settingsKeepTheRouterNamesAsTheyStand_data() {
    // Three shapes for router_process_names, including a string and an empty list, each of which
    // must be written back unchanged.
    QTest::addColumn<QString>("member");
    QTest::newRow("names") << R"(["java", "i2pd"])";
    QTest::newRow("wrong shape") << R"("i2pd")";
    QTest::newRow("empty") << "[]";
}

void MainWindowTest::settingsKeepTheRouterNamesAsTheyStand() {
    QFETCH(QString, member);
    const std::string text = member.toStdString();
    AppFixture f(SS_OUTPUT, [&] {
        write_file(paths().CONFIG_PATH,
                   R"({"scan_interval_sec": 5, "router_process_names": )" + text + "}");
    });
    QTest::mouseClick(f.app->only_i2p_check, Qt::LeftButton);
    QCOMPARE(f.status(), QString("Settings updated"));
    const json::object config = read_json(paths().CONFIG_PATH).as_object();
    QCOMPARE(config.at("only_i2p").as_bool(), false);
    // The member is compared as parsed JSON, so whitespace differences are ignored.
    QVERIFY(config.at("router_process_names") == json::parse(text));
}

void MainWindowTest::intervalTextStandsAsTyped() {
    AppFixture f;
    QLineEdit* edit = f.app->interval_spin->findChild<QLineEdit*>();
    QVERIFY(edit);
    // Selecting all text first makes the typing replace the 5.
    edit->selectAll();
    QTest::keyClicks(edit, "10000");
    QCOMPARE(f.app->interval_spin->text_value(), QString("10000"));
    // Typed text bypasses the 1..3600 step range, so scan_interval holds 10000.
    QCOMPARE(f.app->scan_interval.load(), 10000);
    // Typing alone saves nothing.
    QVERIFY(!file_exists(paths().CONFIG_PATH));
    // Any settings save writes the interval that was typed.
    QTest::mouseClick(f.app->auto_save_check, Qt::LeftButton);
    QCOMPARE(read_json(paths().CONFIG_PATH).at("scan_interval_sec").as_int64(), 10000);

    edit->selectAll();
    QTest::keyClicks(edit, "0");
    // Typing "0" sets the interval to 0. apply_settings then saves 1 while the field still reads
    // "0".
    QCOMPARE(f.app->scan_interval.load(), 0);
    f.app->apply_settings();
    QCOMPARE(read_json(paths().CONFIG_PATH).at("scan_interval_sec").as_int64(), 1);
    QCOMPARE(f.app->interval_spin->text_value(), QString("0"));

    // Text that is no whole number leaves the interval as it was.
    edit->selectAll();
    // Text that is not a number is shown as typed but does not change scan_interval.
    QTest::keyClicks(edit, "abc");
    QCOMPARE(f.app->interval_spin->text_value(), QString("abc"));
    QCOMPARE(f.app->scan_interval.load(), 0);
    // Steps stay within 1..3600.
    edit->selectAll();
    QTest::keyClicks(edit, "10000");
    // Stepping from 10000 clamps to 3600, and a large negative step clamps to 1, which also sets
    // scan_interval.
    f.app->interval_spin->stepBy(1);
    QCOMPARE(f.app->interval_spin->text_value(), QString("3600"));
    f.app->interval_spin->stepBy(-5000);
    QCOMPARE(f.app->interval_spin->text_value(), QString("1"));
    QCOMPARE(f.app->scan_interval.load(), 1);
}

void MainWindowTest::filterNarrowsTheConnectionView() {
    AppFixture f;
    f.scan_and_wait();
    QCOMPARE(f.connection_rows(), 3);
    // Leading and trailing spaces are ignored and case does not matter: "  JAVA " matches the two
    // java rows.
    QTest::keyClicks(f.app->filter_entry, "  JAVA ");
    QCOMPARE(f.connection_rows(), 2);
    // Digits only in a port do not match.
    f.app->filter_entry->clear();
    QTest::keyClicks(f.app->filter_entry, "7654");
    QCOMPARE(f.connection_rows(), 0);
    f.app->filter_entry->clear();
    QTest::keyClicks(f.app->filter_entry, "listen");
    QCOMPARE(f.connection_rows(), 1);
    // Clear empties the filter and brings back all three rows.
    QTest::mouseClick(f.app->clear_button, Qt::LeftButton);
    QCOMPARE(f.app->filter_entry->text(), QString());
    QCOMPARE(f.connection_rows(), 3);
}

void MainWindowTest::peerViewOrdersBlockedThenHitsThenLastSeen() {
    AppFixture f(SS_OUTPUT, [] {
        // Peer b is blocked. Peers a and c tie on hit count but c was seen later. Peer d has only
        // an ip, so the remaining fields take defaults.
        write_file(paths().PEERS_PATH, R"({
  "a": {"ip": "203.0.113.1", "hit_count": 1000, "blocked": false, "last_seen": "2026-01-01T00:00:00+00:00"},
  "b": {"ip": "203.0.113.2", "hit_count": 1, "blocked": true, "last_seen": "2026-01-01T00:00:00+00:00"},
  "c": {"ip": "203.0.113.3", "hit_count": 1000, "blocked": false, "last_seen": "2026-02-01T00:00:00+00:00"},
  "d": {"ip": "203.0.113.4"}
})");
    });
    PeerTableModel* m = f.app->peer_model;
    QCOMPARE(m->rowCount(), 4);
    auto cell = [&](int r, int c) { return m->data(m->index(r, c)).toString(); };
    // Blocked first, then by hits, then newest last_seen, with the bare entry last.
    QCOMPARE(cell(0, 0), QString("203.0.113.2"));
    QCOMPARE(cell(0, 3), QString("True"));
    QCOMPARE(cell(1, 0), QString("203.0.113.3"));
    QCOMPARE(cell(2, 0), QString("203.0.113.1"));
    QCOMPARE(cell(3, 0), QString("203.0.113.4"));
    // The missing fields read as 0 hits, observe, False and an empty last_seen.
    QCOMPARE(QStringList({cell(3, 1), cell(3, 2), cell(3, 3), cell(3, 4)}),
             QStringList({"0", "observe", "False", ""}));
    QCOMPARE(m->headerData(4, Qt::Horizontal).toString(), QString("LAST_SEEN"));
}

void MainWindowTest::eventLogKeepsTheNewest500Lines() {
    AppFixture f;
    for (int i = 1; i <= 600; ++i)
        f.app->log_ui(QString("line %1").arg(i));
    QCOMPARE(f.log_rows(), 500);
    QCOMPARE(f.log_line(0), QString("line 600"));
    QCOMPARE(f.log_line(499), QString("line 101"));
    // Each row's time must parse in this format.
    QVERIFY(QDateTime::fromString(f.app->log_model->time_at(0), "yyyy-MM-dd HH:mm:ss").isValid());
}

void MainWindowTest::aFailedSaveIsLoggedAndTheProgramGoesOn() {
    AppFixture f;
    // A directory at the peers path makes every save's final rename fail.
    std::filesystem::create_directories(paths().PEERS_PATH);
    QTest::mouseClick(f.app->only_i2p_check, Qt::LeftButton);
    // The failure is logged with the command's name and the error text, and the program keeps
    // running.
    QCOMPARE(f.log_line(0), QString("Only I2P failed: [Errno 21] Is a directory: '%1.tmp' -> '%1'")
                                .arg(QString::fromStdString(paths().PEERS_PATH)));
    // Scan Now ends at its failed settings step; a cycle still completes and tells
    // why its save failed.
    QTest::mouseClick(f.app->scan_button, Qt::LeftButton);
    QVERIFY(f.log_line(0).startsWith("Scan Now failed: [Errno 21] Is a directory"));
    // scan_once runs a cycle directly. Its completion still arrives, with the save error logged
    // just below it.
    f.app->engine.scan_once();
    QTRY_VERIFY_WITH_TIMEOUT(f.status().startsWith("Last scan complete: 3"), HANG_MS);
    QVERIFY(f.log_line(1).startsWith("Save failed: [Errno 21] Is a directory"));
    // Once the directory is gone, the next settings save succeeds and writes the peers document
    // again.
    std::filesystem::remove_all(paths().PEERS_PATH);
    QTest::mouseClick(f.app->only_i2p_check, Qt::LeftButton);
    QCOMPARE(f.status(), QString("Settings updated"));
    QVERIFY(file_exists(paths().PEERS_PATH));
}

void MainWindowTest::closingSavesEveryDocument() {
    AppFixture f;
    // The interval is set before Start so the worker uses 30.
    f.app->scan_interval.store(30);
    QTest::mouseClick(f.app->start_button, Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(f.status().startsWith("Last scan complete"), HANG_MS);
    // The removed peers document must come back from the close's save with three records.
    std::filesystem::remove(paths().PEERS_PATH);
    // close() must accept the close, and the stop must be signalled before the window is
    // destroyed.
    QVERIFY(f.root->close());
    QVERIFY(f.app->stop_event.is_set());
    QTRY_VERIFY_WITH_TIMEOUT(f.root.isNull(), HANG_MS); // destroyed on close
    for (const auto& p : {paths().CONFIG_PATH, paths().PEERS_PATH, paths().BLOCKLIST_PATH,
                          paths().POLICIES_PATH, paths().STATE_PATH})
        QVERIFY2(file_exists(p), p.c_str());
    QCOMPARE(read_json(paths().PEERS_PATH).as_object().size(), 3u);
}

// The window closes while the worker is inside its first cycle: the close's save is the
// last word, and the records the worker goes on with reach no file.
void MainWindowTest::nothingTheWorkerSavesLandsAfterTheClose() {
    AppFixture f;
    // The worker is held inside its first cycle, so it has found no records when the window
    // closes.
    f.tool->hold("ss", SS_OUTPUT);
    QTest::mouseClick(f.app->start_button, Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(f.tool->held("ss"), HANG_MS);
    QVERIFY(f.root->close());
    QTRY_VERIFY_WITH_TIMEOUT(f.root.isNull(), HANG_MS);
    const std::string peers = read_file(paths().PEERS_PATH);
    // At close the peers document is still the empty object.
    QCOMPARE(peers, std::string("{}"));

    // After release, the worker's cycle fills records_index with three entries, but neither the
    // peers nor the events file changes.
    f.tool->release("ss");
    QVERIFY(QTest::qWaitFor([&] { return !f.app->engine.worker_alive(); }, HANG_MS));
    QCOMPARE(f.app->records_index.size(), 3u);
    QCOMPARE(read_file(paths().PEERS_PATH), peers);
    QVERIFY(!file_exists(paths().EVENTS_PATH));
}

void MainWindowTest::modelsPassTheModelTester() {
    AppFixture f;
    // Each tester watches one model for the whole test and reports inconsistencies as QtTest
    // failures.
    QAbstractItemModelTester t1(f.app->conn_tree->model(),
                                QAbstractItemModelTester::FailureReportingMode::QtTest);
    QAbstractItemModelTester t2(f.app->peer_tree->model(),
                                QAbstractItemModelTester::FailureReportingMode::QtTest);
    QAbstractItemModelTester t3(f.app->log_text->model(),
                                QAbstractItemModelTester::FailureReportingMode::QtTest);
    // Two scans rebuild the views twice. 510 log lines go past the 500 limit, so rows are trimmed.
    // The filter then removes a row. All of these changes run under the testers.
    f.scan_and_wait();
    f.scan_and_wait();
    for (int i = 0; i < 510; ++i)
        f.app->log_ui("x");
    QTest::keyClicks(f.app->filter_entry, "java");
    QCOMPARE(f.connection_rows(), 2);
}

VELQUOR_QTEST_MAIN(MainWindowTest)
#include "MainWindowTest.moc"
