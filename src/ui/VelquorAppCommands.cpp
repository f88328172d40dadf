#include "ui/VelquorApp.h"

#include "ui/MainWindow.h"

#include <QTimer>

#include <cstdio>

namespace velquor {
namespace json = boost::json;

namespace {

// Assigns a member in place, or adds it at the end of the object.
void set_member(json::object& o, const char* key, json::value v) {
    if (json::value* existing = o.if_contains(key))
        *existing = std::move(v);
    else
        o.emplace(key, std::move(v));
}

} // namespace

void VelquorApp::apply_settings() {
    {
        std::lock_guard lock(state_lock);
        json::object* config = store.config.if_object();
        if (!config)
            throw DocumentShapeError("configuration document is not an object");
        set_member(*config, "scan_interval_sec", std::max<std::int64_t>(scan_interval.load(), 1));
        set_member(*config, "only_i2p", only_i2p_var);
        set_member(*config, "auto_save_events", auto_save_var);
        set_member(*config, "kill_blocked_connections", kill_blocked_var);
        store.persist_all();
        scanner.only_i2p.store(only_i2p_var);
    }
    set_status(QStringLiteral("Settings updated"));
}

void VelquorApp::start_monitoring() {
    if (engine.worker_alive()) {
        set_status(QStringLiteral("Monitor already running"));
        return;
    }
    apply_settings();
    engine.start_worker();
    set_status(QStringLiteral("Monitoring started"));
    log_ui(QStringLiteral("Monitoring started"));
}

void VelquorApp::stop_monitoring() {
    stop_event.set();
    set_status(QStringLiteral("Stopping..."));
    log_ui(QStringLiteral("Monitoring stop requested"));
}

void VelquorApp::scan_now() {
    apply_settings();
    engine.scan_once();
}

void VelquorApp::_schedule_ui_poll() {
    while (auto event = ui_queue.try_take())
        _guard(QStringLiteral("Event"), [&] { _handle_ui_event(*event); });
    QTimer::singleShot(250, root, [this] { _schedule_ui_poll(); });
}

void VelquorApp::_handle_ui_event(const UiEvent& event) {
    auto text = [&] {
        const auto* s = std::get_if<std::string>(&event.payload);
        return s ? QString::fromStdString(*s) : QString();
    };
    if (event.kind == "status") {
        set_status(text());
    } else if (event.kind == "log") {
        log_ui(text());
    } else if (event.kind == "scan_complete") {
        const auto* n = std::get_if<std::int64_t>(&event.payload);
        const QString count = QString::number(n ? *n : 0);
        set_status(QStringLiteral("Last scan complete: %1 matching connection(s)").arg(count));
        // Each step on its own: a peers document of the wrong shape must not hide the
        // completion line or the connection view.
        _guard(QStringLiteral("Connection view"), [this] { apply_filter(); });
        _guard(QStringLiteral("Peer view"), [this] { refresh_peer_tree(); });
        log_ui(QStringLiteral("Scan complete: %1 matching connection(s)").arg(count));
    }
}

void VelquorApp::on_close() {
    stop_event.set();
    try {
        // A worker still inside its cycle only waits for this lock; once it is released
        // nothing it saves lands after this.
        std::lock_guard lock(state_lock);
        store.close();
    } catch (const std::exception& e) {
        // The window is going away: the terminal is the last place to tell.
        const QString line = QStringLiteral("Save on close failed: ") + QString::fromUtf8(e.what());
        log_ui(line);
        std::fprintf(stderr, "velquor: %s\n", line.toLocal8Bit().constData());
    }
}

} // namespace velquor
