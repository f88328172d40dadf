#include "UiTestSupport.h"

#include "storage/JsonText.h"
#include "ui/PeerTableModel.h"

#include <QCheckBox>

#include <filesystem>

using namespace velquor;
using namespace velquor::test;
namespace json = boost::json;

// Hand-edited or damaged documents: the program starts, keeps scanning and taking
// commands, reports what cannot be done, and loses nothing the operator had.
class BadDocumentsTest : public QObject {
    Q_OBJECT

  private slots:
    void keepsRunningAndLosesNothing_data();
    void keepsRunningAndLosesNothing();
    void anEventLogEmptiedByAPowerCutGoesOnFromItsSyncedCopy();
};

namespace {

std::vector<std::string> backups_of(const std::string& path) {
    std::vector<std::string> out;
    for (const auto& e :
         std::filesystem::directory_iterator(std::filesystem::path(path).parent_path())) {
        const std::string name = e.path().string();
        if (name.rfind(path + ".unreadable-", 0) == 0)
            out.push_back(name);
    }
    return out;
}

bool log_contains(const AppFixture& f, const QString& text) {
    for (int r = 0; r < f.log_rows(); ++r)
        if (f.log_line(r).contains(text))
            return true;
    return false;
}

} // namespace

void BadDocumentsTest::keepsRunningAndLosesNothing_data() {
    QTest::addColumn<QString>("file"); // relative to the data tree
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<bool>("kept_aside");
    QTest::addColumn<QString>("reported"); // a line the scan or the commands must log

    const QByteArray bom("\xef\xbb\xbf{}");
    const QByteArray bad_utf8("{\"only_i2p\": \"\xff\"}");
    for (const QString file : {"config.json", "data/peers.json", "data/blocklist.json",
                               "data/policies.json", "data/runtime_state.json"}) {
        QTest::newRow(qPrintable(file + " invalid JSON"))
            << file << QByteArray("{\"a\": ") << true << QString();
        QTest::newRow(qPrintable(file + " invalid UTF-8")) << file << bad_utf8 << true << QString();
        QTest::newRow(qPrintable(file + " byte-order mark")) << file << bom << true << QString();
        QTest::newRow(qPrintable(file + " an array"))
            << file << QByteArray("[1]") << true << QString();
    }
    QTest::newRow("logs/events.json invalid JSON")
        << "logs/events.json" << QByteArray("[{") << true << QString();
    QTest::newRow("logs/events.json an object")
        << "logs/events.json" << QByteArray("{\"x\": 1}") << true << QString();
    QTest::newRow("ips that is no array")
        << "data/blocklist.json" << QByteArray(R"({"ips": "198.51.100.7"})") << false
        << QString("\"ips\" is not an array");
    QTest::newRow("a peer that is no object")
        << "data/peers.json" << QByteArray(R"({"198.51.100.7": 5})") << false
        << QString("198.51.100.7: ");
    QTest::newRow("a peer without hit_count")
        << "data/peers.json"
        << QByteArray(R"({"198.51.100.7": {"ip": "198.51.100.7", "first_seen": "", "last_seen": "",
             "states": [], "local_ports": [], "remote_ports": [], "action": "observe",
             "blocked": false}})")
        << false << QString("hit_count");
    QTest::newRow("scan_count of null")
        << "data/runtime_state.json" << QByteArray(R"({"last_scan": null, "scan_count": null})")
        << false << QString("scan_count");
    QTest::newRow("peer_actions that is no object")
        << "data/policies.json" << QByteArray(R"({"peer_actions": []})") << false
        << QString("\"peer_actions\"");
}

void BadDocumentsTest::keepsRunningAndLosesNothing() {
    QFETCH(QString, file);
    QFETCH(QByteArray, content);
    QFETCH(bool, kept_aside);
    QFETCH(QString, reported);
    const std::string path = paths().DEFAULT_BASE_DIR + "/" + file.toStdString();
    AppFixture f(SS_OUTPUT, [&] { write_file(path, content.toStdString()); });

    // The notice stands right after the first line.
    QCOMPARE(f.log_line(f.log_rows() - 1), QString("Loaded existing JSON state"));
    if (kept_aside) {
        QCOMPARE(f.log_rows(), 2);
        QVERIFY(f.log_line(0).startsWith(QString::fromStdString(path)));
        QVERIFY(f.log_line(0).contains(".unreadable-"));
    } else {
        QCOMPARE(f.log_rows(), 1);
    }
    QCOMPARE(read_file(path), content.toStdString()); // nothing written at start

    // Scans and commands go on.
    f.scan_and_wait();
    QTest::mouseClick(f.app->only_i2p_check, Qt::LeftButton);
    f.scan_and_wait();
    if (!reported.isEmpty())
        QVERIFY2(log_contains(f, reported), qPrintable(reported));
    f.app->stop_event.set();

    if (kept_aside) {
        const auto kept = backups_of(path);
        QCOMPARE(kept.size(), 1u);
        QCOMPARE(read_file(kept[0]), content.toStdString());
        // The replacement is a valid document of the right kind.
        const json::value now = read_json(path);
        QVERIFY(file == "logs/events.json" ? now.is_array() : now.is_object());
    } else {
        QVERIFY(backups_of(path).empty());
    }
    // Every state document is readable JSON at the end.
    for (const auto& p : {paths().CONFIG_PATH, paths().PEERS_PATH, paths().BLOCKLIST_PATH,
                          paths().POLICIES_PATH, paths().STATE_PATH})
        QVERIFY2(!read_json(p).is_null(), p.c_str());
}

// What a power cut leaves on a file system that writes names before data: an empty
// event log, and the version synced at the end of the last cycle under its second name.
void BadDocumentsTest::anEventLogEmptiedByAPowerCutGoesOnFromItsSyncedCopy() {
    const std::string log = paths().EVENTS_PATH;
    const std::string copy = log + ".synced";
    json::array synced;
    for (int i = 0; i < 3; ++i)
        synced.push_back(json::object{{"logged", i}});
    AppFixture f(SS_OUTPUT, [&] {
        write_file(log, "");
        write_file(copy, json_text(synced));
    });
    const auto kept = backups_of(log);
    QCOMPARE(f.log_rows(), 2);
    QCOMPARE(f.log_line(0).left(f.log_line(0).indexOf(".unreadable-")),
             QString::fromStdString(log + " could not be read: its last synced copy " + copy +
                                    " in use; the file is kept as " + log));
    QVERIFY(f.log_line(0).endsWith(" before it is replaced"));

    // Before any scan the export holds the log as it stands: the copy.
    const QString snapshot = QString::fromStdString(TempHome::path() + "/snap.json");
    f.next_save_path = snapshot;
    QTest::mouseClick(f.app->export_button, Qt::LeftButton);
    QCOMPARE(read_json(snapshot.toStdString()).at("events"), json::value(synced));

    // The first scan puts the copy back in place and logs on after it.
    f.scan_and_wait();
    const json::array now = read_json(log).as_array();
    QCOMPARE(now.size(), 3u + static_cast<std::size_t>(f.connection_rows()));
    QVERIFY(std::equal(synced.begin(), synced.end(), now.begin()));
    QCOMPARE(backups_of(log).size(), 1u);
    QCOMPARE(read_file(backups_of(log)[0]), std::string());
    QCOMPARE(read_file(copy), read_file(log));
}

VELQUOR_QTEST_MAIN(BadDocumentsTest)
#include "BadDocumentsTest.moc"
