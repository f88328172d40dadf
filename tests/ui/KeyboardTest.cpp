/*
 * Drives the main window and its list windows from the keyboard alone. It checks that every
 * shortcut and mnemonic runs its command from several focus positions, that the filter keys clear
 * and replace text, and that Ctrl+Q and Ctrl+W close and save. It also checks that Tab and
 * Shift+Tab walk a fixed widget order and that the action combo box steps, wheels and opens as
 * expected. Each test builds an AppFixture, makes its root active with activate() and sends keys
 * with press() to the focused widget, as a real keystroke would arrive. The key constants name the
 * three connection rows that a scan of the fixture's tool output produces, and select(),
 * selected_row() and list_windows() read or set the views by those keys and window titles.
 */
#include "UiTestSupport.h"

#include "ui/IntervalSpinBox.h"
#include "ui/ListWindow.h"
#include "ui/PeerTableModel.h"

#include <QCheckBox>
#include <QListView>
#include <QSignalSpy>
#include <QTableView>
#include <QWheelEvent>

#include <filesystem>

using namespace velquor;
using namespace velquor::test;

// Everything from the keyboard alone: shortcuts, mnemonics, the tab order, the views and
// the action combo box, as a keyboard-only operator drives them.
class KeyboardTest : public QObject {
    Q_OBJECT

  private slots:
    void shortcutsAndMnemonicsRunTheirCommands();
    void filterKeys();
    void closeKeysCloseLikeTheWindowManager_data();
    void closeKeysCloseLikeTheWindowManager();
    void tabRunsInReadingOrder();
    void aWholePeerActionByKeyboardAlone();
    void actionComboStepsFromTheShownAction();
    void actionComboWheelAndClick();
    void listWindowsCloseFromTheKeyboard();
};

namespace {

// Fields are joined by '|' and compared whole against conn_model->key_at(), so the text must match
// a row key exactly.
const std::string ESTAB_KEY = "tcp|192.0.2.10:612|198.51.100.7:7654|812|ESTAB";   // blocked
const std::string LISTEN_KEY = "tcp|::1:7657|:::0|0|LISTEN";                      // stored
const std::string OTHER_KEY = "tcp|192.0.2.10:20000|198.51.100.30:443|812|ESTAB"; // none

// Waits up to HANG_MS for activation, then forces Qt's active window if it lags. A failed check
// returns only from this helper; the calling test is already marked failed but goes on.
void activate(QWidget* window) {
    window->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(window, HANG_MS));
    // An X server without a window manager may leave Qt's idea of the active window behind.
    if (QApplication::activeWindow() != window)
        QApplication::setActiveWindow(window);
    QCOMPARE(QApplication::activeWindow(), window);
}

// A key as the operator gives it: to whatever has the focus.
void press(QWidget* window, int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
    // Sending to the focus widget rather than the window means each shortcut must get past
    // whatever widget holds focus, such as a line edit's own bindings. The window is used only
    // when nothing has focus.
    QWidget* target = QApplication::focusWidget();
    QTest::keyClick(target ? target : window, Qt::Key(key), modifiers);
}

// Selects every row whose key matches, so a unique key selects one row. An absent key selects
// nothing and leaves any earlier selection alone.
void select(AppFixture& f, const std::string& key) {
    for (int r = 0; r < f.app->conn_model->rowCount(); ++r)
        if (f.app->conn_model->key_at(r) == key)
            f.app->conn_tree->selectRow(r);
}

// Returns -1 both for no selection and for more than one selected row, so a comparison with 0 or 1
// fails in either case.
int selected_row(AppFixture& f) {
    const QModelIndexList rows = f.app->conn_tree->selectionModel()->selectedRows();
    return rows.size() == 1 ? rows[0].row() : -1;
}

// findChildren searches recursively, so list windows nested anywhere under the root count. A
// result of 1 shows that the window opened and was not opened twice.
int list_windows(AppFixture& f, const QString& title) {
    int n = 0;
    for (ListWindow* w : f.root->findChildren<ListWindow*>())
        n += w->windowTitle() == title;
    return n;
}

} // namespace

void KeyboardTest::shortcutsAndMnemonicsRunTheirCommands() {
    // Each row pairs a key chord with a predicate. The predicate is polled with QTRY so that
    // commands which finish after an event-loop turn still pass.
    struct Row {
        const char* name;
        int key;
        Qt::KeyboardModifiers modifiers;
        std::function<bool(AppFixture&)> done;
    };
    const std::vector<Row> rows = {
        {"F5 scans", Qt::Key_F5, Qt::NoModifier,
         [](AppFixture& f) { return f.status().startsWith("Last scan complete: 3"); }},
        {"Alt+N scans", Qt::Key_N, Qt::AltModifier,
         [](AppFixture& f) { return f.status().startsWith("Last scan complete: 3"); }},
        {"Alt+S starts", Qt::Key_S, Qt::AltModifier,
         [](AppFixture& f) { return f.status() == "Monitoring started"; }},
        {"Alt+T stops", Qt::Key_T, Qt::AltModifier,
         [](AppFixture& f) { return f.status() == "Stopping..."; }},
        {"Ctrl+E exports", Qt::Key_E, Qt::ControlModifier,
         [](AppFixture& f) { return f.last_request.title == "Export JSON Snapshot"; }},
        {"Alt+X exports", Qt::Key_X, Qt::AltModifier,
         [](AppFixture& f) { return f.last_request.title == "Export JSON Snapshot"; }},
        {"Alt+L opens Policies", Qt::Key_L, Qt::AltModifier,
         [](AppFixture& f) { return list_windows(f, "Policies") == 1; }},
        {"Alt+B opens Blocklist", Qt::Key_B, Qt::AltModifier,
         [](AppFixture& f) { return list_windows(f, "Blocklist") == 1; }},
        {"Alt+O toggles Only I2P", Qt::Key_O, Qt::AltModifier,
         [](AppFixture& f) {
             // Only I2P starts checked, so one toggle must leave both the check box and the
             // scanner's atomic flag off, and must report the settings save.
             return !f.app->only_i2p_check->isChecked() && !f.app->scanner.only_i2p.load() &&
                    f.status() == "Settings updated";
         }},
        {"Alt+A toggles Auto Save", Qt::Key_A, Qt::AltModifier,
         [](AppFixture& f) { return !f.app->auto_save_check->isChecked(); }},
        {"Alt+K toggles Kill Blocked", Qt::Key_K, Qt::AltModifier,
         [](AppFixture& f) { return f.app->kill_blocked_check->isChecked(); }},
        {"Alt+Y applies", Qt::Key_Y, Qt::AltModifier,
         [](AppFixture& f) {
             // With no connection selected, Apply shows exactly one message instead of applying
             // anything.
             return f.shown.size() == 1 && f.shown[0].text == "Select a connection first.";
         }},
        {"Alt+I goes to the interval", Qt::Key_I, Qt::AltModifier,
         [](AppFixture& f) { return f.app->interval_spin->hasFocus(); }},
        {"Alt+F goes to the filter", Qt::Key_F, Qt::AltModifier,
         [](AppFixture& f) { return f.app->filter_entry->hasFocus(); }},
        {"Ctrl+F goes to the filter", Qt::Key_F, Qt::ControlModifier,
         [](AppFixture& f) { return f.app->filter_entry->hasFocus(); }},
        {"Alt+V goes to the connections", Qt::Key_V, Qt::AltModifier,
         [](AppFixture& f) { return f.app->conn_tree->hasFocus(); }},
        {"Alt+D goes to the action", Qt::Key_D, Qt::AltModifier,
         [](AppFixture& f) { return f.app->action_combo->hasFocus(); }},
        {"Alt+P goes to the peers", Qt::Key_P, Qt::AltModifier,
         [](AppFixture& f) { return f.app->peer_tree->hasFocus(); }},
        {"Alt+E goes to the event log", Qt::Key_E, Qt::AltModifier,
         [](AppFixture& f) { return f.app->log_text->hasFocus(); }},
    };
    // From a button, and from the two text fields, whose platform key bindings (X11's
    // Ctrl+E for the end of the line) must not take the window's keys.
    for (const Row& row : rows) {
        // A fresh fixture for each focus position keeps a toggle or focus change from one run out
        // of the next. from = 0 is a button, 1 the filter line edit, 2 the interval spin box.
        for (int from = 0; from < 3; ++from) {
            AppFixture f;
            activate(f.root);
            QWidget* focus[] = {f.app->refresh_peers_button, f.app->filter_entry,
                                f.app->interval_spin};
            focus[from]->setFocus();
            press(f.root, row.key, row.modifiers);
            // On failure the message names the row and the class of the widget that held focus.
            QTRY_VERIFY2_WITH_TIMEOUT(
                row.done(f),
                (row.name + QString(" from ") + focus[from]->metaObject()->className()).toUtf8(),
                HANG_MS);
        }
    }

    // Alt+R is checked apart from the table because its only visible effect is a model reset. The
    // spy must exist before the key press, and exactly one reset is expected.
    AppFixture f;
    activate(f.root);
    QSignalSpy refreshed(f.app->peer_model, &QAbstractItemModel::modelReset);
    press(f.root, Qt::Key_R, Qt::AltModifier);
    QTRY_COMPARE_WITH_TIMEOUT(refreshed.size(), 1, HANG_MS);
}

void KeyboardTest::filterKeys() {
    AppFixture f;
    // The scan gives three connection rows to filter.
    f.scan_and_wait();
    activate(f.root);
    f.app->conn_tree->setFocus();
    press(f.root, Qt::Key_F, Qt::ControlModifier);
    QVERIFY(f.app->filter_entry->hasFocus());
    // Typing goes to whatever Ctrl+F focused; "listen" leaves only the LISTEN_KEY row.
    QTest::keyClicks(QApplication::focusWidget(), "listen");
    QCOMPARE(f.connection_rows(), 1);
    // Escape clears like "Clear", and the operator goes on typing.
    press(f.root, Qt::Key_Escape);
    QCOMPARE(f.app->filter_entry->text(), QString());
    QCOMPARE(f.app->filter_var, QString());
    QCOMPARE(f.connection_rows(), 3);
    QVERIFY(f.app->filter_entry->hasFocus());
    // "java" matches two of the three rows.
    QTest::keyClicks(QApplication::focusWidget(), "java");
    QCOMPARE(f.connection_rows(), 2);
    // Alt+C presses Clear. QTRY is needed because a mnemonic-pressed button fires only after it
    // shows the press.
    press(f.root, Qt::Key_C, Qt::AltModifier);
    QTRY_COMPARE_WITH_TIMEOUT(f.app->filter_entry->text(), QString(), HANG_MS);
    QCOMPARE(f.connection_rows(), 3);
    // Ctrl+F over text already typed selects it, so that typing replaces it.
    QTest::keyClicks(f.app->filter_entry, "java");
    // Focus leaves the filter, so the next Ctrl+F has to re-enter it with "java" still in place.
    f.app->conn_tree->setFocus();
    press(f.root, Qt::Key_F, Qt::ControlModifier);
    QTest::keyClicks(QApplication::focusWidget(), "listen");
    // The text is exactly "listen", not "javalisten", which proves the earlier text was selected
    // and replaced.
    QCOMPARE(f.app->filter_entry->text(), QString("listen"));
    QCOMPARE(f.connection_rows(), 1);
}

void KeyboardTest::closeKeysCloseLikeTheWindowManager_data() {
    // One column, the key; both rows send it with Ctrl in the test below.
    QTest::addColumn<int>("key");
    QTest::newRow("Ctrl+Q") << int(Qt::Key_Q);
    QTest::newRow("Ctrl+W") << int(Qt::Key_W);
}

void KeyboardTest::closeKeysCloseLikeTheWindowManager() {
    QFETCH(int, key);
    AppFixture f;
    f.scan_and_wait();
    // An open list window lets the test check that it is destroyed along with the main window.
    QWidget* policies = f.app->open_policies_window();
    QPointer<QWidget> list(policies);
    // With the peers document removed, finding it again with three entries proves the close saved
    // it.
    std::filesystem::remove(paths().PEERS_PATH);
    activate(f.root);
    f.app->filter_entry->setFocus();
    press(f.root, key, Qt::ControlModifier);
    // The QPointer turns null only once the root widget is destroyed, not merely hidden.
    QTRY_VERIFY_WITH_TIMEOUT(f.root.isNull(), HANG_MS);
    QVERIFY(list.isNull()); // the list windows close with the main window
    // The close must also signal the worker to stop.
    QVERIFY(f.app->stop_event.is_set());
    QCOMPARE(read_json(paths().PEERS_PATH).as_object().size(), 3u);
}

void KeyboardTest::tabRunsInReadingOrder() {
    AppFixture f;
    activate(f.root);
    VelquorApp& a = *f.app;
    // Eighteen widgets, in the order a forward Tab must visit them.
    const std::vector<QWidget*> order = {a.start_button,    a.stop_button,
                                         a.scan_button,     a.export_button,
                                         a.policies_button, a.blocklist_button,
                                         a.interval_spin,   a.only_i2p_check,
                                         a.auto_save_check, a.kill_blocked_check,
                                         a.filter_entry,    a.clear_button,
                                         a.conn_tree,       a.action_combo,
                                         a.apply_button,    a.refresh_peers_button,
                                         a.peer_tree,       a.log_text};
    // Each iteration checks the widget after one Tab from the previous one. Index 0 is set
    // directly, so the loop starts at 1.
    a.start_button->setFocus();
    for (size_t i = 1; i < order.size(); ++i) {
        press(f.root, Qt::Key_Tab);
        QVERIFY2(order[i]->hasFocus(),
                 qPrintable(QString("step %1: %2")
                                .arg(i)
                                .arg(QApplication::focusWidget()->metaObject()->className())));
    }
    // Focus ends on log_text (index 17). The post-decrement runs the body for i = 16 down to 0, so
    // 17 Backtabs walk back to start_button.
    for (size_t i = order.size() - 1; i-- > 0;) {
        press(f.root, Qt::Key_Backtab, Qt::ShiftModifier);
        QVERIFY2(order[i]->hasFocus(), qPrintable(QString("back to %1").arg(i)));
    }
}

void KeyboardTest::aWholePeerActionByKeyboardAlone() {
    AppFixture f;
    f.scan_and_wait();
    // The fixture's stamp_apart() is called before the row order is checked against the three
    // keys.
    f.stamp_apart();
    activate(f.root);
    // Rows newest first: OTHER_KEY, LISTEN_KEY, ESTAB_KEY.
    QCOMPARE(f.app->conn_model->key_at(0), OTHER_KEY);
    QCOMPARE(f.app->conn_model->key_at(1), LISTEN_KEY);
    // Ctrl+F focuses the filter. The two Tabs then reach Clear and the connection view.
    press(f.root, Qt::Key_F, Qt::ControlModifier);
    press(f.root, Qt::Key_Tab); // Clear
    press(f.root, Qt::Key_Tab); // the connection view: its first row is taken as a click would
    QVERIFY(f.app->conn_tree->hasFocus());
    // Tabbing into the view selects row 0, just as a click would.
    QCOMPARE(selected_row(f), 0);
    press(f.root, Qt::Key_Down);
    QCOMPARE(selected_row(f), 1);
    // Down to row 2 and Up again returns to row 1, the LISTEN_KEY row.
    press(f.root, Qt::Key_Down);
    press(f.root, Qt::Key_Up);
    QCOMPARE(selected_row(f), 1);
    // The listener row has no stored action, so the combo shows observe.
    QCOMPARE(f.app->action_combo->currentText(), QString("observe"));
    press(f.root, Qt::Key_Tab);
    QVERIFY(f.app->action_combo->hasFocus());
    // Down from observe gives redirect, and selected_action_var follows at once without any Apply.
    press(f.root, Qt::Key_Down);
    QCOMPARE(f.app->selected_action_var, QString("redirect"));
    press(f.root, Qt::Key_Tab);
    QVERIFY(f.app->apply_button->hasFocus());
    // Space presses the focused Apply button. The policy is stored under the row's local host,
    // ::1.
    press(f.root, Qt::Key_Space);
    QCOMPARE(f.log_line(0), QString("Set ::1 to action=redirect"));
    QCOMPARE(read_json(paths().POLICIES_PATH).at("peer_actions"),
             boost::json::parse(R"({"::1": "redirect"})"));
    // A successful apply shows no message box.
    QVERIFY(f.shown.empty());

    // Back to the view, to block the third row by mnemonics alone.
    press(f.root, Qt::Key_V, Qt::AltModifier);
    QVERIFY(f.app->conn_tree->hasFocus());
    // Ctrl+End moves to the last row, which is the oldest row, ESTAB_KEY.
    press(f.root, Qt::Key_End, Qt::ControlModifier);
    QCOMPARE(f.app->conn_model->key_at(selected_row(f)), ESTAB_KEY);
    press(f.root, Qt::Key_D, Qt::AltModifier);
    // End in the combo picks its last item, block.
    press(f.root, Qt::Key_End);
    QCOMPARE(f.app->action_combo->currentText(), QString("block"));
    press(f.root, Qt::Key_Y, Qt::AltModifier);
    // A mnemonic presses its button as a click would, after the button shows the press.
    QTRY_COMPARE_WITH_TIMEOUT(f.log_line(0), QString("Set 198.51.100.7 to action=block"), HANG_MS);
    // Blocking writes the ESTAB row's remote host to the blocklist, and it is the only entry.
    QCOMPARE(read_json(paths().BLOCKLIST_PATH), boost::json::parse(R"({"ips": ["198.51.100.7"]})"));
}

void KeyboardTest::actionComboStepsFromTheShownAction() {
    // The setup lambda writes a blocked remote host and a "quarantine" policy for ::1 before the
    // app loads its documents.
    AppFixture f(SS_OUTPUT, [] {
        write_file(paths().BLOCKLIST_PATH, R"({"ips": ["198.51.100.7"]})");
        write_file(paths().POLICIES_PATH, R"({"peer_actions": {"::1": "quarantine"}})");
    });
    f.scan_and_wait();
    // shown is the combo text once the row is selected; after is the text after one key sent to
    // the combo. Together the rows fix the item order as observe, redirect, block.
    const struct {
        std::string row;
        QString shown;
        int key;
        QString after;
    } rows[] = {
        {ESTAB_KEY, "block", Qt::Key_Up, "redirect"},
        {ESTAB_KEY, "block", Qt::Key_Down, "block"},
        {OTHER_KEY, "observe", Qt::Key_Down, "redirect"},
        {OTHER_KEY, "observe", Qt::Key_Up, "observe"},
        {OTHER_KEY, "observe", Qt::Key_End, "block"},
        {ESTAB_KEY, "block", Qt::Key_Home, "observe"},
        // A stored action of another text stands until the operator picks one of the three.
        {LISTEN_KEY, "quarantine", Qt::Key_Up, "block"},
        {LISTEN_KEY, "quarantine", Qt::Key_Down, "quarantine"},
    };
    ActionComboBox* combo = f.app->action_combo;
    for (const auto& row : rows) {
        const QByteArray what = (row.shown + " " + QKeySequence(row.key).toString()).toUtf8();
        // Each row starts from a cleared selection, so select() triggers a fresh show of that
        // row's action.
        f.app->apply_filter(); // no selection, as after any rebuild
        select(f, row.row);
        QVERIFY2(combo->currentText() == row.shown, what);
        // The key goes straight to the combo, so no window activation is needed.
        QTest::keyClick(combo, Qt::Key(row.key));
        QVERIFY2(combo->currentText() == row.after, what);
        QVERIFY2(f.app->selected_action_var == row.after, what);
        // Only ever the three actions on offer, besides the one shown.
        QVERIFY2(combo->count() == (row.after == "quarantine" ? 4 : 3), what);
    }
}

void KeyboardTest::actionComboWheelAndClick() {
    AppFixture f(SS_OUTPUT, [] {
        // "Block " differs from "block" in case and a trailing space, so it stays an extra item
        // with its own text.
        write_file(paths().POLICIES_PATH, R"({"peer_actions": {"::1": "Block "}})");
    });
    f.scan_and_wait();
    activate(f.root);
    ActionComboBox* combo = f.app->action_combo;
    // Sends one synthetic wheel event at the combo's centre. A delta of 120 is one notch up,
    // moving block to redirect; -120 moves it back.
    auto wheel = [&](int delta) {
        const QPointF at = combo->rect().center();
        QWheelEvent event(at, combo->mapToGlobal(at), QPoint(), QPoint(0, delta), Qt::NoButton,
                          Qt::NoModifier, Qt::NoScrollPhase, false);
        QApplication::sendEvent(combo, &event);
    };
    select(f, ESTAB_KEY);
    // show_action sets the shown action directly, so the wheel steps start from a known value.
    combo->show_action("block");
    wheel(120);
    QCOMPARE(combo->currentText(), QString("redirect"));
    wheel(-120);
    QCOMPARE(combo->currentText(), QString("block"));

    // A click on the shown text opens the list, which offers the three actions only.
    select(f, LISTEN_KEY);
    QCOMPARE(combo->currentText(), QString("Block "));
    // The click lands 8 pixels in, on the shown text rather than the arrow.
    QTest::mouseClick(combo, Qt::LeftButton, {}, QPoint(8, combo->height() / 2));
    QTRY_VERIFY_WITH_TIMEOUT(combo->view()->isVisible(), HANG_MS);
    int offered = 0;
    // The static_cast assumes the popup view is a QListView. Hidden rows are not counted, so the
    // extra "Block " item is in the model but not offered.
    for (int r = 0; r < combo->count(); ++r)
        offered += !static_cast<QListView*>(combo->view())->isRowHidden(r);
    QCOMPARE(offered, 3);
    // Escape closes the popup without choosing, so the stored text stays shown.
    QTest::keyClick(QApplication::activePopupWidget(), Qt::Key_Escape);
    QTRY_VERIFY_WITH_TIMEOUT(!combo->view()->isVisible(), HANG_MS);
    QCOMPARE(combo->currentText(), QString("Block "));
}

void KeyboardTest::listWindowsCloseFromTheKeyboard() {
    const struct {
        int open;
        QString title;
        int key;
        Qt::KeyboardModifiers modifiers;
    } rows[] = {
        {Qt::Key_L, "Policies", Qt::Key_Escape, Qt::NoModifier},
        {Qt::Key_B, "Blocklist", Qt::Key_Escape, Qt::NoModifier},
        {Qt::Key_L, "Policies", Qt::Key_W, Qt::ControlModifier},
    };
    // One fixture serves all rows, so each row also checks that the main window survives the
    // previous row's close.
    AppFixture f;
    for (const auto& row : rows) {
        activate(f.root);
        press(f.root, row.open, Qt::AltModifier);
        QTRY_COMPARE_WITH_TIMEOUT(list_windows(f, row.title), 1, HANG_MS);
        // The earlier row's window is already destroyed, so the only ListWindow left is the one
        // just opened.
        QPointer<ListWindow> w = f.root->findChildren<ListWindow*>().constFirst();
        activate(w);
        // Focus sits in the list's view so that the close key has to pass through it.
        w->view()->setFocus();
        press(w, row.key, row.modifiers);
        QTRY_VERIFY_WITH_TIMEOUT(w.isNull(), HANG_MS);
        QVERIFY(!f.root.isNull()); // only the list window closed
    }
}

VELQUOR_QTEST_MAIN(KeyboardTest)
#include "KeyboardTest.moc"
