/*
 * Commands of the connection view: one shows the selected connection's peer action in the action
 * picker, one applies the picked action to that peer, and two open list windows of the policies
 * and the blocklist. Each copies what it needs from the store or the records index under
 * state_lock. It then does the window work, such as dialogs, view refreshes and new windows, after
 * the lock is released.
 */
#include "ui/VelquorApp.h"

#include "ui/ConnectionTableModel.h"
#include "ui/ListWindow.h"
#include "ui/MainWindow.h"
#include "views/ConnectionFilter.h"
#include "views/ListRows.h"

#include <QItemSelectionModel>
#include <QTableView>

#include <optional>

namespace velquor {

namespace {

// Gives the key of the first selected row, or none when no row is selected; when several rows are
// selected, only the first one counts.
std::optional<std::string> selected_key(QTableView* view, ConnectionTableModel* model) {
    const QModelIndexList rows = view->selectionModel()->selectedRows();
    if (rows.isEmpty())
        return std::nullopt;
    return model->key_at(rows.constFirst().row());
}

QString utf8(const std::string& s) {
    return QString::fromUtf8(s.data(), qsizetype(s.size()));
}

} // namespace

void VelquorApp::set_selected_action(const QString& action) {
    selected_action_var = action;
    action_combo->show_action(action);
}

void VelquorApp::on_connection_select() {
    const auto key = selected_key(conn_tree, conn_model);
    if (!key)
        return;
    std::string action;
    {
        std::lock_guard lock(state_lock);
        const auto rec = records_index.find(*key);
        // The record may have left the index since its row was drawn; the picker then keeps its
        // current action.
        if (!rec)
            return;
        action = store.get_action_for_peer(peer_ip_of(*rec));
    }
    set_selected_action(utf8(action));
}

void VelquorApp::apply_action_to_selected() {
    const auto key = selected_key(conn_tree, conn_model);
    if (!key) {
        dialogs->information(root, APP_NAME, QStringLiteral("Select a connection first."));
        return;
    }
    {
        std::unique_lock lock(state_lock);
        const auto position = records_index.position_of(*key);
        // If the key has no position in the index any more, the command ends without a message.
        if (!position)
            return;
        ConnectionRecord rec = records_index.record(*position);
        const std::string ip = peer_ip_of(rec);
        // The picked text is trimmed and lower-cased before it is checked, so " Block " is
        // accepted as block.
        const std::string action = unicode_lower(selected_action_var.trimmed().toStdString());
        if (action != "block" && action != "observe" && action != "redirect") {
            lock.unlock(); // never hold the lock while a message box is open
            dialogs->error(root, APP_NAME, QStringLiteral("Invalid action."));
            return;
        }
        // The action is written in this order under the lock: first the peer's policy, then the
        // index record, then the peer document, and finally everything is persisted.
        store.set_action_for_peer(ip, action);
        log_ui(QStringLiteral("Set %1 to action=%2").arg(utf8(ip), utf8(action)));
        records_index.set_action(*position, action);
        rec.action = action;
        store.update_peer(rec);
        store.persist_all();
    }
    // The views are refreshed only after the lock is released, because apply_filter and
    // refresh_peer_tree each take state_lock themselves.
    apply_filter();
    refresh_peer_tree();
}

QWidget* VelquorApp::open_policies_window() {
    std::vector<QStringList> rows;
    {
        std::lock_guard lock(state_lock);
        // The rows are turned into QString while the lock is held, so the window is then built
        // without it.
        for (auto& [ip, action] : policy_rows(store.policies))
            rows.push_back({utf8(ip), utf8(action)});
    }
    auto* w = new ListWindow(root, QStringLiteral("Policies"), {800, 500},
                             {QStringLiteral("IP"), QStringLiteral("ACTION")}, {250, 120},
                             std::move(rows));
    w->show();
    return w;
}

QWidget* VelquorApp::open_blocklist_window() {
    std::vector<QStringList> rows;
    {
        std::lock_guard lock(state_lock);
        for (auto& ip : blocklist_rows(store.blocklist))
            rows.push_back({utf8(ip)});
    }
    auto* w = new ListWindow(root, QStringLiteral("Blocklist"), {600, 450},
                             {QStringLiteral("BLOCKED IP")}, {500}, std::move(rows));
    w->show();
    return w;
}

} // namespace velquor
