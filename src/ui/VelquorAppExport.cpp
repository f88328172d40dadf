/*
 * Writes one JSON snapshot of the application's documents to a file the user picks. The save
 * dialog runs first, with no lock held. The snapshot is then built and saved under state_lock, so
 * the documents, the records index and the event log are copied at one moment. Any exception from
 * building or saving is kept as text and shown in an error dialog only after the lock is released.
 */
#include "ui/VelquorApp.h"

#include "records/Timestamp.h"
#include "storage/DocumentFiles.h"
#include "ui/MainWindow.h"

namespace velquor {
namespace json = boost::json;

void VelquorApp::export_json() {
    // The local time, in year-month-day_hour-minute-second order, gives each default file name the
    // second it was made.
    const QString stamp = QString::fromStdString(local_time_text("%Y%m%d_%H%M%S"));
    SaveFileRequest request;
    request.title = QStringLiteral("Export JSON Snapshot");
    request.default_suffix = QStringLiteral("json");
    request.initial_name = QStringLiteral("velquor_export_%1.json").arg(stamp);
    request.name_filter = QStringLiteral("JSON files (*.json)");
    // The data tree's exports folder, otherwise unused, is the natural place to start.
    request.directory = QString::fromStdString(paths().DEFAULT_EXPORT_DIR);
    const QString path = dialogs->save_file_name(root, request);
    // An empty path means no file was chosen, and then nothing is written or reported.
    if (path.isEmpty())
        return;

    QString failure;
    try {
        std::lock_guard lock(state_lock);
        json::object snapshot;
        json::object meta;
        meta.emplace("app_name", APP_NAME.toStdString());
        meta.emplace("app_version", APP_VERSION.toStdString());
        meta.emplace("exported_at", utc_now_iso());
        snapshot.emplace("meta", std::move(meta));
        snapshot.emplace("config", store.config);
        snapshot.emplace("state", store.state);
        snapshot.emplace("peers", store.peers);
        snapshot.emplace("blocklist", store.blocklist);
        snapshot.emplace("policies", store.policies);
        json::array recent;
        // The recent connections are every record of the index in position order, neither filtered
        // nor sorted the way the view shows them.
        recent.reserve(records_index.size());
        for (std::size_t position = 0; position < records_index.size(); ++position)
            recent.emplace_back(records_index.record(position).to_json());
        snapshot.emplace("recent_connections", std::move(recent));
        snapshot.emplace("events", load_json(store.event_log_source(), json::array()));
        save_json(path.toStdString(), snapshot);
    } catch (const std::exception& e) {
        failure = QString::fromUtf8(e.what());
    }
    // This is tested after the try block, so the error dialog opens only once state_lock has been
    // released.
    if (!failure.isEmpty()) {
        dialogs->error(root, APP_NAME, QStringLiteral("Export failed: ") + failure);
        return;
    }
    log_ui(QStringLiteral("Exported snapshot to ") + path);
    set_status(QStringLiteral("Exported: ") + path);
}

} // namespace velquor
