/*
 * Drives the main window through an AppFixture to check how a connection's stored action reaches
 * the action combo box, and how Apply writes the blocklist and policies documents and then
 * rebuilds the views. It also checks how the policies and blocklist windows are filled, and how
 * the JSON snapshot export behaves when it succeeds, fails or is cancelled. Each test builds its
 * own fixture, sometimes seeding documents in a callback first. Most tests call scan_and_wait
 * before anything else, because select() can only find connection rows after a scan. Message
 * boxes, dialog requests, log lines and status are read back from the fixture's records.
 */
#include "UiTestSupport.h"

#include "ui/ListWindow.h"
#include "ui/PeerTableModel.h"
#include "ui/StringTableModel.h"

#include <QComboBox>
#include <QTableView>

#include <filesystem>
#include <sys/stat.h>

using namespace velquor;
using namespace velquor::test;
namespace json = boost::json;

namespace {

const std::string ESTAB_KEY = "tcp|192.0.2.10:612|198.51.100.7:7654|812|ESTAB";
// Key of a listening socket; as the first test shows, its peer is taken to be the local address
// ::1.
const std::string LISTEN_KEY = "tcp|::1:7657|:::0|0|LISTEN";

// Compares key_at for each row in turn and gives the first match, or -1 when the key is absent, as
// before any scan.
int row_of(const AppFixture& f, const std::string& key) {
    for (int r = 0; r < f.app->conn_model->rowCount(); ++r)
        if (f.app->conn_model->key_at(r) == key)
            return r;
    return -1;
}

// On a missing key, QVERIFY2 records a failure and returns only from this helper, so the calling
// test goes on running.
void select(AppFixture& f, const std::string& key) {
    const int row = row_of(f, key);
    QVERIFY2(row >= 0, key.c_str());
    // Selecting the row is what loads the peer's stored action into the combo box and
    // selected_action_var.
    f.app->conn_tree->selectRow(row);
}

// Flattens a ListWindow's model to one string per row, with cells joined by single spaces; for
// example, the cells a and observe become "a observe".
QStringList rows_of(QWidget* window) {
    auto* lw = qobject_cast<ListWindow*>(window);
    QStringList out;
    for (int r = 0; r < lw->model()->rowCount(); ++r) {
        QStringList cells;
        for (int c = 0; c < lw->model()->columnCount(); ++c)
            cells << lw->model()->cell(r, c);
        out << cells.join(' ');
    }
    return out;
}

// Re-reads the peers document from disk on each call; at() throws if the ip is absent, so call
// this only once a scan has recorded that peer.
json::object peer(const std::string& ip) {
    return read_json(paths().PEERS_PATH).as_object().at(ip).as_object();
}

} // namespace

// Each private slot is one Qt Test case, run in declaration order, and each one builds a fresh
// fixture.
class PeerActionsTest : public QObject {
    Q_OBJECT

  private slots:
    void selectionFollowsTheStoredAction();
    void applyingBlockThenObserve();
    void applyNeedsASelectionAndAKnownAction();
    void listWindowsShowTheDocumentsAtOpening();
    void exportBeforeAnyScan();
    void exportWithEventsReplacesAnExistingFile();
    void exportThatFailsKeepsTheOldFile();
    void cancelledExportWritesNothing();
};

void PeerActionsTest::selectionFollowsTheStoredAction() {
    // The callback writes the documents before the application reads them; the peer listed in the
    // blocklist shows as "block" even though policies holds no entry for it.
    AppFixture f(SS_OUTPUT, [] {
        write_file(paths().BLOCKLIST_PATH, R"({"ips": ["198.51.100.7"]})");
        write_file(paths().POLICIES_PATH, R"({"peer_actions": {"::1": "redirect"}})");
    });
    f.scan_and_wait();
    select(f, ESTAB_KEY);
    QCOMPARE(f.app->action_combo->currentText(), QString("block"));
    QCOMPARE(f.app->selected_action_var, QString("block"));
    // A listener's peer is its local address.
    select(f, LISTEN_KEY);
    QCOMPARE(f.app->action_combo->currentText(), QString("redirect"));
}

// hit_count goes from 1 after the scan, to 2 after block, to 3 after observe, so each Apply counts
// once more for the peer.
void PeerActionsTest::applyingBlockThenObserve() {
    AppFixture f;
    f.scan_and_wait();
    QCOMPARE(peer("198.51.100.7").at("hit_count").as_int64(), 1);

    select(f, ESTAB_KEY);
    // The combo order, traced through these tests, is index 0 observe, 1 redirect, 2 block.
    f.app->action_combo->setCurrentIndex(2);
    QCOMPARE(f.app->selected_action_var, QString("block"));
    QTest::mouseClick(f.app->apply_button, Qt::LeftButton);
    QCOMPARE(f.log_line(0), QString("Set 198.51.100.7 to action=block"));
    QCOMPARE(read_json(paths().BLOCKLIST_PATH), json::parse(R"({"ips": ["198.51.100.7"]})"));
    // Block is kept only in the blocklist, so peer_actions stays empty.
    QCOMPARE(read_json(paths().POLICIES_PATH).at("peer_actions").as_object().size(), 0u);
    QCOMPARE(peer("198.51.100.7").at("hit_count").as_int64(), 2);
    QCOMPARE(peer("198.51.100.7").at("blocked").as_bool(), true);
    QCOMPARE(f.app->records_index.find(ESTAB_KEY)->action, std::string("block"));
    // The views were rebuilt: no selection, the combo box keeps its value, the
    // blocked peer leads the peer view.
    QVERIFY(f.app->conn_tree->selectionModel()->selectedRows().isEmpty());
    QCOMPARE(f.app->action_combo->currentText(), QString("block"));
    QCOMPARE(f.app->peer_model->data(f.app->peer_model->index(0, 0)).toString(),
             QString("198.51.100.7"));
    QCOMPARE(f.app->conn_model->data(f.app->conn_model->index(row_of(f, ESTAB_KEY), 7)).toString(),
             QString("block"));

    // The rebuild cleared the selection, so the row must be selected again before Apply has a
    // target.
    select(f, ESTAB_KEY);
    QCOMPARE(f.app->action_combo->currentText(), QString("block"));
    f.app->action_combo->setCurrentIndex(0);
    QTest::mouseClick(f.app->apply_button, Qt::LeftButton);
    QCOMPARE(f.log_line(0), QString("Set 198.51.100.7 to action=observe"));
    // Observe takes the peer out of the blocklist and stores the action in peer_actions instead.
    QCOMPARE(read_json(paths().BLOCKLIST_PATH), json::parse(R"({"ips": []})"));
    QCOMPARE(read_json(paths().POLICIES_PATH).at("peer_actions"),
             json::parse(R"({"198.51.100.7": "observe"})"));
    QCOMPARE(peer("198.51.100.7").at("hit_count").as_int64(), 3);
    QCOMPARE(peer("198.51.100.7").at("action").as_string(), "observe");
    QVERIFY(f.shown.empty());
}

void PeerActionsTest::applyNeedsASelectionAndAKnownAction() {
    AppFixture f;
    f.scan_and_wait();
    QTest::mouseClick(f.app->apply_button, Qt::LeftButton);
    QCOMPARE(f.shown.size(), 1u);
    QCOMPARE(f.shown[0].kind, QString("information"));
    QCOMPARE(f.shown[0].title, QString("Velquor"));
    QCOMPARE(f.shown[0].text, QString("Select a connection first."));

    // A stored action of another text, as a hand-edited policies file may hold.
    select(f, ESTAB_KEY);
    // An action outside the three known ones still shows in the combo box as text, but Apply
    // rejects it.
    f.app->set_selected_action("quarantine");
    QCOMPARE(f.app->action_combo->currentText(), QString("quarantine"));
    QTest::mouseClick(f.app->apply_button, Qt::LeftButton);
    QCOMPARE(f.shown.size(), 2u);
    QCOMPARE(f.shown[1].kind, QString("error"));
    QCOMPARE(f.shown[1].text, QString("Invalid action."));
    // try_lock succeeds only if Apply did not leave state_lock held; the unlock hands the lock
    // back so later clicks can take it.
    QVERIFY(f.app->state_lock.try_lock()); // released before the box opened
    f.app->state_lock.unlock();

    // Case and blanks around one of the three are forgiven.
    f.app->set_selected_action("  Redirect ");
    QTest::mouseClick(f.app->apply_button, Qt::LeftButton);
    // No new box appears: after trimming and lower-casing, "  Redirect " is accepted as redirect.
    QCOMPARE(f.shown.size(), 2u);
    QCOMPARE(f.log_line(0), QString("Set 198.51.100.7 to action=redirect"));
    // The rebuild cleared the selection.
    QTest::mouseClick(f.app->apply_button, Qt::LeftButton);
    QCOMPARE(f.shown.back().text, QString("Select a connection first."));
}

void PeerActionsTest::listWindowsShowTheDocumentsAtOpening() {
    AppFixture f(SS_OUTPUT, [] {
        write_file(paths().BLOCKLIST_PATH, R"({"ips": ["9.9.9.9", "10.0.0.2", "9.9.9.9"]})");
        write_file(paths().POLICIES_PATH,
                   R"({"peer_actions": {"b": "redirect", "a": "observe"}, "defaults": {}})");
    });
    QWidget* policies = f.app->open_policies_window();
    QWidget* blocklist = f.app->open_blocklist_window();
    QCOMPARE(policies->windowTitle(), QString("Policies"));
    QCOMPARE(policies->size(), QSize(800, 500));
    QVERIFY(policies->isWindow());
    // Policy rows come out sorted by peer, so "a" comes before "b" even though the file lists "b"
    // first.
    QCOMPARE(rows_of(policies), QStringList({"a observe", "b redirect"}));
    QCOMPARE(rows_of(blocklist), QStringList({"10.0.0.2", "9.9.9.9", "9.9.9.9"}));
    auto* lw = qobject_cast<ListWindow*>(blocklist);
    QCOMPARE(lw->model()->headerData(0, Qt::Horizontal).toString(), QString("BLOCKED IP"));

    // Filled once: a later change shows only in a new window.
    f.app->store.set_action_for_peer("c", "block");
    // The first window still holds its three rows from when it opened, even though the store now
    // lists "c".
    QCOMPARE(rows_of(blocklist).size(), 3);
    QWidget* second = f.app->open_blocklist_window();
    QCOMPARE(rows_of(second), QStringList({"10.0.0.2", "9.9.9.9", "c"}));

    // Members missing: headings only.
    f.app->store.policies = json::object();
    // With neither member present, the window has headings and no rows.
    QCOMPARE(rows_of(f.app->open_policies_window()).size(), 0);
    // Another shape is reported, not fatal.
    f.app->store.blocklist = json::parse(R"({"ips": "x"})");
    // The window is opened through the button here, because the shape error is reported only as a
    // log line.
    QTest::mouseClick(f.app->blocklist_button, Qt::LeftButton);
    QCOMPARE(f.log_line(0),
             QString("Blocklist failed: blocklist document: \"ips\" is not an array"));
}

void PeerActionsTest::exportBeforeAnyScan() {
    AppFixture f;
    const QString path = QString::fromStdString(TempHome::path()) + "/out/snap.json";
    // The fixture answers the save dialog with this path and records the request in last_request.
    f.next_save_path = path;
    QTest::mouseClick(f.app->export_button, Qt::LeftButton);
    QCOMPARE(f.last_request.title, QString("Export JSON Snapshot"));
    QCOMPARE(f.last_request.default_suffix, QString("json"));
    QCOMPARE(f.last_request.name_filter, QString("JSON files (*.json)"));
    QVERIFY(QRegularExpression("^velquor_export_\\d{8}_\\d{6}\\.json$")
                .match(f.last_request.initial_name)
                .hasMatch());
    QCOMPARE(f.last_request.directory, QString::fromStdString(paths().DEFAULT_EXPORT_DIR));

    const json::object snap = read_json(path.toStdString()).as_object();
    QStringList keys;
    // A boost::json object keeps insertion order, so this also checks the order of the snapshot's
    // members.
    for (const auto& m : snap)
        keys << QString::fromStdString(std::string(m.key()));
    QCOMPARE(keys, QStringList({"meta", "config", "state", "peers", "blocklist", "policies",
                                "recent_connections", "events"}));
    QCOMPARE(snap.at("meta").at("app_name").as_string(), "Velquor");
    QCOMPARE(snap.at("meta").at("app_version").as_string(), "1.0.0");
    QCOMPARE(snap.at("config"), json::value(JSONStore::default_config()));
    // With no scan yet, both recent_connections and events are empty arrays.
    QCOMPARE(snap.at("recent_connections"), json::value(json::array()));
    QCOMPARE(snap.at("events"), json::value(json::array()));
    QCOMPARE(f.status(), "Exported: " + path);
    QCOMPARE(f.log_line(0), "Exported snapshot to " + path);
}

void PeerActionsTest::exportWithEventsReplacesAnExistingFile() {
    AppFixture f;
    f.scan_and_wait();
    select(f, ESTAB_KEY);
    // Index 1 is redirect; this apply is what adds the event entries counted below.
    f.app->action_combo->setCurrentIndex(1);
    QTest::mouseClick(f.app->apply_button, Qt::LeftButton);
    const std::string path = TempHome::path() + "/snap.json";
    // A large existing file shows that the export replaces the file outright, with no bytes left
    // over from it.
    write_file(path, std::string(100000, 'x'));
    f.next_save_path = QString::fromStdString(path);
    QTest::mouseClick(f.app->export_button, Qt::LeftButton);
    const json::object snap = read_json(path).as_object();
    QCOMPARE(snap.at("events"), read_json(paths().EVENTS_PATH));
    QCOMPARE(snap.at("events").as_array().size(), 3u);
    const json::array& recent = snap.at("recent_connections").as_array();
    QCOMPARE(recent.size(), 3u);
    // Index order, and only the selected record carries the new action.
    QCOMPARE(recent[0].at("remote_port").as_int64(), 7654);
    QCOMPARE(recent[0].at("action").as_string(), "redirect");
    QCOMPARE(recent[1].at("action").as_string(), "observe");
    QCOMPARE(snap.at("policies").at("peer_actions"),
             json::parse(R"({"198.51.100.7": "redirect"})"));
    // The temporary file beside the target is gone once the move succeeds.
    QVERIFY(!file_exists(path + ".tmp"));
    // The snapshot holds the peer history: the operator's alone, like the documents.
    struct stat st;
    QCOMPARE(::stat(path.c_str(), &st), 0);
    // Masking with 07777 keeps only the permission bits, so 0600 means the file can be read and
    // written by its owner alone.
    QCOMPARE(st.st_mode & 07777, mode_t(0600));
    // An event log that holds an object is copied as that object.
    write_file(paths().EVENTS_PATH, R"({"odd": true})");
    QTest::mouseClick(f.app->export_button, Qt::LeftButton);
    QCOMPARE(read_json(path).at("events"), json::parse(R"({"odd": true})"));
}

void PeerActionsTest::exportThatFailsKeepsTheOldFile() {
    AppFixture f;
    const std::string path = TempHome::path() + "/keep.json";
    write_file(path, "old snapshot");
    // A folder at path.tmp makes writing the temporary file fail before anything touches the old
    // snapshot.
    std::filesystem::create_directories(path + ".tmp");
    f.next_save_path = QString::fromStdString(path);
    const QString status_before = f.status();
    QTest::mouseClick(f.app->export_button, Qt::LeftButton);
    QCOMPARE(f.shown.size(), 1u);
    QCOMPARE(f.shown[0].kind, QString("error"));
    QCOMPARE(f.shown[0].title, QString("Velquor"));
    QCOMPARE(f.shown[0].text, QString::fromStdString("Export failed: [Errno 21] Is a directory: '" +
                                                     path + ".tmp'"));
    QCOMPARE(read_file(path), std::string("old snapshot"));
    QCOMPARE(f.status(), status_before);
    // The newest log line is still the one from start-up, so a failed export adds nothing to the
    // log.
    QCOMPARE(f.log_line(0), QString("Loaded existing JSON state"));
    QVERIFY(f.app->state_lock.try_lock());
    f.app->state_lock.unlock();

    // A folder standing at the chosen path itself: the move fails.
    std::filesystem::remove_all(path + ".tmp");
    const std::string dir = TempHome::path() + "/adir.json";
    std::filesystem::create_directories(dir);
    f.next_save_path = QString::fromStdString(dir);
    QTest::mouseClick(f.app->export_button, Qt::LeftButton);
    QCOMPARE(f.shown.back().text,
             QString::fromStdString("Export failed: [Errno 21] Is a directory: '" + dir +
                                    ".tmp' -> '" + dir + "'"));
}

void PeerActionsTest::cancelledExportWritesNothing() {
    AppFixture f;
    // An empty save path is how the fixture reports a cancelled dialog.
    f.next_save_path.clear();
    QTest::mouseClick(f.app->export_button, Qt::LeftButton);
    QVERIFY(f.shown.empty());
    // The single log row is the start-up line; a cancelled export logs nothing, shows no box and
    // leaves the status at Idle.
    QCOMPARE(f.log_rows(), 1);
    QCOMPARE(f.status(), QString("Idle"));
}

VELQUOR_QTEST_MAIN(PeerActionsTest)
#include "PeerActionsTest.moc"
