#include "ui/VelquorApp.h"

#include "records/Timestamp.h"
#include "ui/ConnectionTableModel.h"
#include "ui/EventLogModel.h"
#include "ui/FilterEntry.h"
#include "ui/PeerTableModel.h"
#include "views/PeerRows.h"

#include <QItemSelectionModel>
#include <QTableView>

namespace velquor {

void VelquorApp::log_ui(const QString& message) {
    log_model->prepend(QString::fromStdString(local_time_text("%Y-%m-%d %H:%M:%S")), message);
}

void VelquorApp::_populate_existing_peers() {
    QString failure;
    try {
        refresh_peer_tree();
    } catch (const std::exception& e) {
        failure = QStringLiteral("Peer view failed: ") + QString::fromUtf8(e.what());
    }
    log_ui(QStringLiteral("Loaded existing JSON state"));
    for (const auto& kept : store.unreadable.pending()) {
        const QString in_use = kept.copy_in_use.empty()
                                   ? QStringLiteral("defaults in use")
                                   : QStringLiteral("its last synced copy %1 in use")
                                         .arg(QString::fromStdString(kept.copy_in_use));
        log_ui(QStringLiteral("%1 %2: %3; the file is kept as %4 before it is replaced")
                   .arg(QString::fromStdString(kept.path), QString::fromStdString(kept.reason),
                        in_use, QString::fromStdString(kept.backup)));
    }
    if (!failure.isEmpty())
        log_ui(failure);
}

void VelquorApp::refresh_peer_tree() {
    PeerRows rows;
    {
        std::lock_guard lock(state_lock);
        rows = peer_rows(store.peers);
    }
    peer_model->reset_rows(std::move(rows));
}

void VelquorApp::clear_filter() {
    filter_entry->clear(); // keeps filter_var in step
    filter_var.clear();
    apply_filter();
}

void VelquorApp::apply_filter() {
    ConnectionRows::Update update;
    {
        // Only what changed is copied under the lock; the view follows after it is released,
        // so the worker never waits for the window.
        std::lock_guard lock(state_lock);
        update = conn_model->collect(records_index);
    }
    conn_model->refresh(update, filter_var);
    // Rows that stayed would keep their selection: a rebuilt view has none.
    conn_tree->selectionModel()->clear();
}

} // namespace velquor
