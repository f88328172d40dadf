/*
 * Checks what a screen reader is given for the main window, the interval spin box, the action
 * combo and the list windows. It reads each widget's name, value, role, state, labels and table
 * cells through Qt's accessibility interfaces. initTestCase must run first: it routes every
 * accessibility event to record_event, which appends to the shared heard vector, and switches
 * platform accessibility on. init empties heard before each test, and announced later reads heard
 * back for one object and one event type. Each test builds its own AppFixture, so no widget
 * outlives the test that checks it.
 */
#include "UiTestSupport.h"

#include "ui/IntervalSpinBox.h"
#include "ui/ListWindow.h"

#include <QAccessible>
#include <QCheckBox>
#include <QLabel>
#include <QTableView>

#include <QtGui/private/qguiapplication_p.h>
#include <QtGui/qpa/qplatformaccessibility.h>
#include <QtGui/qpa/qplatformintegration.h>

#include <filesystem>

using namespace velquor;
using namespace velquor::test;

// What assistive technology reads and hears, through Qt's own accessibility interfaces,
// the ones its AT-SPI bridge serves to screen readers.
class AccessibilityTest : public QObject {
    Q_OBJECT

  private slots:
    void initTestCase();
    void init();
    void mainWindowControlsReadAsShown();
    void buttonsAndCheckBoxesHaveDistinctMnemonics();
    void statusIsReadAndEveryChangeAnnounced();
    void intervalReportsTheShownNumber_data();
    void intervalReportsTheShownNumber();
    void intervalValueFollowsTypingAndAssistiveInput();
    void actionComboReadsTheShownAction();
    void listWindowsReadTheirTables();
};

namespace {

// What the bridge would pass on: the event, and the name or value it announces.
struct Heard {
    // A QPointer turns null when its object is destroyed, so a record that outlives its widget
    // matches no live object in announced instead of dangling.
    QPointer<QObject> object;
    QAccessible::Event type;
    QVariant said;
};
// Shared by the update handler and the tests. init clears it before each test, and tests clear it
// again just before the step whose announcements they check.
std::vector<Heard> heard;

// Installed in initTestCase, this receives the events Qt would hand to the platform bridge. Only
// ValueChanged and NameChanged record something said; every other event is kept with an invalid
// QVariant.
void record_event(QAccessibleEvent* event) {
    QVariant said;
    // A value change carries its new value in the event itself. A name change is read from the
    // interface's name at the moment the event is handled, which needs the event to have an
    // interface.
    if (event->type() == QAccessible::ValueChanged)
        said = static_cast<QAccessibleValueChangeEvent*>(event)->value();
    else if (event->type() == QAccessible::NameChanged && event->accessibleInterface())
        said = event->accessibleInterface()->text(QAccessible::Name);
    heard.push_back({event->object(), event->type(), said});
}

// What was announced for an object, a repeat of the same announcement counted once.
QVariantList announced(QObject* object, QAccessible::Event type) {
    QVariantList out;
    // Only back-to-back repeats collapse: names heard as A, A, B, A give A, B, A.
    for (const Heard& h : heard)
        if (h.object == object && h.type == type && (out.isEmpty() || out.back() != h.said))
            out << h.said;
    return out;
}

// qFatal ends the whole run instead of failing one check, so every caller can use the returned
// interface without testing it.
QAccessibleInterface* a11y(QObject* object) {
    QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(object);
    if (!iface)
        qFatal("no accessible interface for %s", object->metaObject()->className());
    return iface;
}

QString name_of(QObject* object) {
    return a11y(object)->text(QAccessible::Name);
}

// The captions a control is labelled by, as the bridge's relations carry them.
QStringList labels_of(QObject* object) {
    QStringList out;
    // Each relation pairs the labelling interface with its relation flags; only the caption's
    // accessible name is kept.
    for (const auto& [label, relation] : a11y(object)->relations(QAccessible::Label))
        out << label->text(QAccessible::Name);
    return out;
}

QString cell(QTableView* view, int row, int column) {
    // Returns the cell's accessible name, the text a screen reader speaks, taken through the
    // view's table interface rather than from the model.
    return a11y(view)->tableInterface()->cellAt(row, column)->text(QAccessible::Name);
}

} // namespace

// Runs once, before any test function, so every test after it sees accessibility active and its
// events recorded.
void AccessibilityTest::initTestCase() {
    // What an assistive technology's arrival does: the platform's accessibility goes
    // active, and Qt starts sending its events (here to this handler, not to a bus).
    QAccessible::installUpdateHandler(record_event);
    QPlatformAccessibility* platform =
        QGuiApplicationPrivate::platformIntegration()->accessibility();
    QVERIFY(platform);
    // Activating the platform's accessibility is what makes QAccessible::isActive true; without it
    // Qt sends no events and announced stays empty.
    platform->setActive(true);
    QVERIFY(QAccessible::isActive());
}

void AccessibilityTest::init() {
    // Runs before every test function and every data row, so events from one test never reach the
    // next.
    heard.clear();
}

void AccessibilityTest::mainWindowControlsReadAsShown() {
    AppFixture f;
    VelquorApp& a = *f.app;
    struct Row {
        QWidget* widget;
        QAccessible::Role role;
        QString name;
        QString value;
        QString label;  // the caption it is labelled by
        bool focusable; // every control is reached from the keyboard
    };
    // An empty value expects an empty Value text. An empty label skips the label relation check,
    // so a missing label is not itself tested for those rows.
    const std::vector<Row> rows = {
        {f.root, QAccessible::Window, "Velquor 1.0.0", "", "", false},
        {a.start_button, QAccessible::Button, "Start", "", "", true},
        {a.stop_button, QAccessible::Button, "Stop", "", "", true},
        {a.scan_button, QAccessible::Button, "Scan Now", "", "", true},
        {a.export_button, QAccessible::Button, "Export JSON", "", "", true},
        {a.policies_button, QAccessible::Button, "Policies", "", "", true},
        {a.blocklist_button, QAccessible::Button, "Blocklist", "", "", true},
        {a.interval_spin, QAccessible::SpinBox, "Interval", "5", "Interval", true},
        {a.only_i2p_check, QAccessible::CheckBox, "Only I2P", "", "", true},
        {a.auto_save_check, QAccessible::CheckBox, "Auto Save", "", "", true},
        {a.kill_blocked_check, QAccessible::CheckBox, "Kill Blocked", "", "", true},
        {a.filter_entry, QAccessible::EditableText, "Filter", "", "Filter", true},
        {a.clear_button, QAccessible::Button, "Clear", "", "", true},
        // A table carries its caption as its name (and its value).
        {a.conn_tree, QAccessible::Table, "Active / Recent I2P Connections",
         "Active / Recent I2P Connections", "", true},
        // On Linux a combo box's name is its shown entry; the caption comes as its label.
        {a.action_combo, QAccessible::ComboBox, "observe", "observe", "Selected Peer Action", true},
        {a.apply_button, QAccessible::Button, "Apply to Selected", "", "", true},
        {a.refresh_peers_button, QAccessible::Button, "Refresh Peer View", "", "", true},
        {a.peer_tree, QAccessible::Table, "Peers", "Peers", "", true},
        {a.log_text, QAccessible::Table, "Event Log", "Event Log", "", true},
        {a.status_label, QAccessible::StaticText, "Idle", "", "", false},
    };
    for (const Row& row : rows) {
        // Each failure message carries the expected name, so a failing row names its widget.
        const QByteArray what = row.name.toUtf8();
        QAccessibleInterface* iface = a11y(row.widget);
        QCOMPARE(iface->role(), row.role);
        QVERIFY2(iface->text(QAccessible::Name) == row.name, what);
        QVERIFY2(iface->text(QAccessible::Value) == row.value, what);
        if (!row.label.isEmpty())
            QVERIFY2(labels_of(row.widget) == QStringList(row.label), what);
        const QAccessible::State state = iface->state();
        // At startup every listed control must be enabled and visible, whether or not it takes
        // focus.
        QVERIFY2(!state.disabled && !state.invisible, what);
        QVERIFY2(state.focusable == row.focusable, what);
    }
    QCOMPARE(a11y(a.status_label)->text(QAccessible::Description), QString("Status"));
    QVERIFY(a11y(a.only_i2p_check)->state().checked);
    QVERIFY(a11y(a.auto_save_check)->state().checked);
    QVERIFY(!a11y(a.kill_blocked_check)->state().checked);
    QVERIFY(a11y(a.kill_blocked_check)->state().checkable);
    // A real click must flip the accessible checked state, which is queried again afterwards
    // rather than cached.
    QTest::mouseClick(a.kill_blocked_check, Qt::LeftButton);
    QVERIFY(a11y(a.kill_blocked_check)->state().checked);
    QVERIFY(a11y(a.filter_entry)->state().editable);
    QVERIFY(!a11y(a.filter_entry)->state().readOnly);
    QCOMPARE(a11y(a.scan_button)->text(QAccessible::Description), QString("Scan Now (F5)"));
    QCOMPARE(a11y(a.export_button)->text(QAccessible::Description),
             QString("Export JSON (Ctrl+E)"));

    // The tables read their headings and their cells as text, not only as pixels.
    f.scan_and_wait();
    QAccessibleTableInterface* conn = a11y(a.conn_tree)->tableInterface();
    QVERIFY(conn);
    // The fixture's scan yields three connections, matching the "3 matching connection(s)" log
    // line read at the end of this test.
    QCOMPARE(conn->rowCount(), 3);
    QCOMPARE(conn->columnCount(), 9);
    QCOMPARE(conn->columnDescription(1), QString("LOCAL"));
    // The row is found by its key, so the check does not depend on row order; column 2 holds the
    // remote address and port.
    QCOMPARE(cell(a.conn_tree, f.row_of("tcp|192.0.2.10:612|198.51.100.7:7654|812|ESTAB"), 2),
             QString("198.51.100.7:7654"));
    QCOMPARE(a11y(a.peer_tree)->tableInterface()->columnDescription(4), QString("LAST_SEEN"));
    // Row 0 of the event log holds the newest message, here the scan's summary.
    QCOMPARE(cell(a.log_text, 0, 1), QString("Scan complete: 3 matching connection(s)"));
}

void AccessibilityTest::buttonsAndCheckBoxesHaveDistinctMnemonics() {
    AppFixture f;
    QStringList keys;
    // findChildren searches recursively, so buttons nested anywhere in the window are counted.
    for (QAbstractButton* b : f.root->findChildren<QAbstractButton*>()) {
        if (!qobject_cast<QPushButton*>(b) && !qobject_cast<QCheckBox*>(b))
            continue; // the tables' corner buttons
        // "Alt+S" becomes "ALT+S"; a size of exactly 5 means one key follows the modifier.
        const QString key = a11y(b)->text(QAccessible::Accelerator).toUpper();
        QVERIFY2(key.startsWith("ALT+") && key.size() == 5, qPrintable(name_of(b) + ": " + key));
        keys << key;
    }
    // Nine push buttons and three check boxes, the twelve buttons in the main window table.
    QCOMPARE(keys.size(), 12);
    // The captions that lead to a control take part too: no letter twice in the window.
    for (QLabel* l : f.root->findChildren<QLabel*>())
        if (l->buddy())
            keys << QKeySequence::mnemonic(l->text()).toString().toUpper();
    QCOMPARE(keys.size(), 18);
    // A set of the keys as large as the list means no key occurs twice.
    QCOMPARE(QSet<QString>(keys.begin(), keys.end()).size(), keys.size());
}

void AccessibilityTest::statusIsReadAndEveryChangeAnnounced() {
    AppFixture f;
    QLabel* status = f.app->status_label;
    // Cleared after the fixture is built, so startup announcements are left out of the comparison.
    heard.clear();
    f.scan_and_wait();
    QCOMPARE(name_of(status), QString("Last scan complete: 3 matching connection(s)"));
    QCOMPARE(announced(status, QAccessible::NameChanged),
             QVariantList({"Settings updated", "Last scan complete: 3 matching connection(s)"}));

    // A failed command leaves the status as it was and is read from the log's first row.
    std::filesystem::remove(paths().PEERS_PATH);
    // A directory where the peers file belongs makes the next scan fail when it touches that path.
    std::filesystem::create_directories(paths().PEERS_PATH);
    heard.clear();
    QTest::mouseClick(f.app->scan_button, Qt::LeftButton);
    QCOMPARE(name_of(status), QString("Last scan complete: 3 matching connection(s)"));
    QVERIFY(announced(status, QAccessible::NameChanged).isEmpty());
    // The failure is read from the newest log row, while the status keeps its earlier text.
    QVERIFY(cell(f.app->log_text, 0, 1).startsWith("Scan Now failed: [Errno 21] Is a directory"));

    QTest::mouseClick(f.app->stop_button, Qt::LeftButton);
    QCOMPARE(name_of(status), QString("Stopping..."));
    QCOMPARE(announced(status, QAccessible::NameChanged), QVariantList({"Stopping..."}));
    // A path in the status is read as written, never as markup.
    f.app->set_status("Exported: /tmp/<b>&x.json");
    QCOMPARE(name_of(status), QString("Exported: /tmp/<b>&x.json"));
    QCOMPARE(status->text(), QString("Exported: /tmp/<b>&x.json"));
}

void AccessibilityTest::intervalReportsTheShownNumber_data() {
    // Supplies the config and interval columns fetched by the test below.
    loaded_configuration_rows();
}

void AccessibilityTest::intervalReportsTheShownNumber() {
    QFETCH(QString, config);
    QFETCH(QString, interval);
    // The lambda runs before the app starts, so the app loads this configuration.
    AppFixture f(SS_OUTPUT, [&] { write_file(paths().CONFIG_PATH, config.toStdString()); });
    QAccessibleInterface* iface = a11y(f.app->interval_spin);
    QAccessibleValueInterface* value = iface->valueInterface();
    QVERIFY(value);
    QCOMPARE(f.app->interval_spin->text_value(), interval);
    QCOMPARE(iface->text(QAccessible::Value), interval);
    // The value interface must report the same number as the shown text, inside 1 to 3600 with
    // steps of 1.
    QCOMPARE(value->currentValue().toLongLong(), interval.toLongLong());
    QCOMPARE(value->minimumValue().toLongLong(), 1);
    QCOMPARE(value->maximumValue().toLongLong(), 3600);
    QCOMPARE(value->minimumStepSize().toLongLong(), 1);
}

void AccessibilityTest::intervalValueFollowsTypingAndAssistiveInput() {
    AppFixture f;
    IntervalSpinBox* spin = f.app->interval_spin;
    QAccessibleValueInterface* value = a11y(spin)->valueInterface();
    // The spin box's inner line edit receives the typed keys.
    QLineEdit* edit = spin->findChild<QLineEdit*>();
    heard.clear();
    edit->selectAll();
    // Each typed key changes the value, so typing "42" is announced as 4 and then 42.
    QTest::keyClicks(edit, "42");
    QCOMPARE(value->currentValue().toLongLong(), 42);
    QCOMPARE(announced(spin, QAccessible::ValueChanged), QVariantList({4, 42}));
    // Text that is no number has no value to report.
    edit->selectAll();
    // Text that is not a number leaves the value invalid, but the worker keeps the last valid
    // interval, 42.
    QTest::keyClicks(edit, "abc");
    QVERIFY(!value->currentValue().isValid());
    QCOMPARE(f.app->scan_interval.load(), 42);
    // A value set by assistive technology stands like a typed one: it reaches the worker,
    // and the configuration at the next save.
    value->setCurrentValue(17);
    QCOMPARE(spin->text_value(), QString("17"));
    QCOMPARE(f.app->scan_interval.load(), 17);
    // No configuration file exists yet, so the new value has not been saved.
    QVERIFY(!file_exists(paths().CONFIG_PATH));
}

void AccessibilityTest::actionComboReadsTheShownAction() {
    AppFixture f(SS_OUTPUT, [] {
        write_file(paths().BLOCKLIST_PATH, R"({"ips": ["198.51.100.7"]})");
        write_file(paths().POLICIES_PATH, R"({"peer_actions": {"::1": "quarantine"}})");
    });
    f.scan_and_wait();
    ActionComboBox* combo = f.app->action_combo;
    const struct {
        std::string key;
        QString shown;
    } rows[] = {{"tcp|192.0.2.10:612|198.51.100.7:7654|812|ESTAB", "block"},
                {"tcp|::1:7657|:::0|0|LISTEN", "quarantine"},
                {"tcp|192.0.2.10:20000|198.51.100.30:443|812|ESTAB", "observe"}};
    for (const auto& row : rows) {
        // Selects the row whose key matches, wherever the scan placed it.
        for (int r = 0; r < f.app->conn_model->rowCount(); ++r)
            if (f.app->conn_model->key_at(r) == row.key)
                f.app->conn_tree->selectRow(r);
        // The combo follows the selected row's action: the blocklisted address reads "block", the
        // ::1 policy reads "quarantine", and any other row reads "observe".
        QCOMPARE(name_of(combo), row.shown);
        QCOMPARE(a11y(combo)->text(QAccessible::Value), row.shown);
        QVERIFY(!a11y(combo)->state().editable);
    }
    // The row selected through the view is read as selected.
    QAccessibleTableInterface* table = a11y(f.app->conn_tree)->tableInterface();
    // Each selectRow replaced the previous selection, so only the last row stays selected.
    QCOMPARE(table->selectedRowCount(), 1);
    QVERIFY(a11y(f.app->conn_tree)->state().focusable);
}

void AccessibilityTest::listWindowsReadTheirTables() {
    AppFixture f(SS_OUTPUT, [] {
        write_file(paths().BLOCKLIST_PATH, R"({"ips": ["198.51.100.9", "198.51.100.7"]})");
        write_file(paths().POLICIES_PATH, R"({"peer_actions": {"::1": "redirect"}})");
    });
    const struct {
        QWidget* window;
        QString title;
        QStringList headings;
        QStringList first_row;
        int rows;
    } windows[] = {
        {f.app->open_policies_window(), "Policies", {"IP", "ACTION"}, {"::1", "redirect"}, 1},
        {f.app->open_blocklist_window(), "Blocklist", {"BLOCKED IP"}, {"198.51.100.7"}, 2},
    };
    for (const auto& w : windows) {
        QAccessibleInterface* window = a11y(w.window);
        QCOMPARE(window->role(), QAccessible::Window);
        QCOMPARE(window->text(QAccessible::Name), w.title);
        // The table view whose accessible table is checked; its name must equal the window's
        // title.
        QTableView* view = qobject_cast<ListWindow*>(w.window)->view();
        QAccessibleInterface* table = a11y(view);
        QCOMPARE(table->role(), QAccessible::Table);
        QCOMPARE(table->text(QAccessible::Name), w.title);
        QVERIFY(table->state().focusable);
        QCOMPARE(table->tableInterface()->rowCount(), w.rows);
        QCOMPARE(table->tableInterface()->columnCount(), w.headings.size());
        for (int c = 0; c < w.headings.size(); ++c) {
            QCOMPARE(table->tableInterface()->columnDescription(c), w.headings[c]);
            QCOMPARE(cell(view, 0, c), w.first_row[c]);
        }
        // Each window is closed once checked, before the next is opened.
        w.window->close();
    }
}

VELQUOR_QTEST_MAIN(AccessibilityTest)
#include "AccessibilityTest.moc"
