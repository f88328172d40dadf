#include "ui/VelquorApp.h"

#include "records/Timestamp.h"
#include "ui/ConnectionTableModel.h"
#include "ui/EventLogModel.h"
#include "ui/FilterEntry.h"
#include "ui/PeerTableModel.h"
#include "views/ConnectionFilter.h"
#include "views/PeerRows.h"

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
    const std::string text = filter_var.toStdString();
    std::vector<RecordsIndex::Entry> rows;
    {
        // Copies under the lock; the view is rebuilt after it is released so the
        // worker never waits for the window.
        std::lock_guard lock(state_lock);
        const auto kept = filter_connections(records_index, text);
        rows.reserve(kept.size());
        for (const auto* entry : kept)
            rows.push_back(*entry);
    }
    conn_model->reset_rows(std::move(rows));
}

} // namespace velquor
