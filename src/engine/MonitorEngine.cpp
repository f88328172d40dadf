#include "engine/MonitorEngine.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <exception>
#include <thread>

namespace velquor {

namespace {

std::string error_text(std::exception_ptr e) {
    try {
        std::rethrow_exception(e);
    } catch (const std::exception& ex) {
        return ex.what();
    } catch (...) {
        return "unknown failure";
    }
}

} // namespace

MonitorEngine::MonitorEngine()
    : store(), scanner(config_flag(store.config, "only_i2p", true)), enforcer(store) {
    scanner.helper = &helper;
    enforcer.helper = &helper;
    store.unreadable.on_not_kept = [this](const std::string& line) {
        ui_queue.post({"log", line});
    };
    std::lock_guard lock(state_lock);
    _read_router_names();
}

void MonitorEngine::_read_router_names() {
    std::string why;
    std::optional<std::vector<std::string>> names = config_router_names(store.config, why);
    if (!why.empty() && !router_names_reported_) {
        router_names_reported_ = true;
        ui_queue.post({"log", "Configuration member \"router_process_names\" ignored: " + why +
                                  "; only java counts as the router's process"});
    }
    scanner.set_router_names(names ? std::move(*names) : DEFAULT_ROUTER_NAMES);
}

void MonitorEngine::scan_once() {
    _tell_hidden_owners_once();
    std::vector<ConnectionRecord> records = scanner.scan();
    // Read before the lock: otherwise the first append would read the whole log under it.
    if (!records.empty())
        store.preload_event_log();
    CycleFailures failures;
    // Taken with the first record's lock, before any record is filed, so that the process
    // signalled later in the cycle is the one listed now, whatever ends or starts
    // meanwhile; one lock more would let another cycle's records in between. Closed at the
    // end of the cycle.
    ProcessHandles handles;
    std::int64_t count = 0;
    for (auto& rec : records) {
        {
            std::lock_guard lock(state_lock);
            if (count == 0)
                handles = _hold_signal_targets(records);
            _process_record(rec, failures, handles);
        }
        ++count;
    }
    failures.report(ui_queue);
    {
        // The closing save puts the cycle on the disk: the state documents, then the event
        // log, each synced version also under a second name that the next cycle's
        // renames never free. Under the lock, so that it never links another cycle's
        // unsynced log or lands after the window's last save.
        std::lock_guard lock(state_lock);
        // Here, not before the tool runs: the scan never waits for the lock.
        _read_router_names();
        for (void (JSONStore::*save)() : {&JSONStore::persist_all, &JSONStore::sync_event_log}) {
            try {
                (store.*save)();
            } catch (...) {
                ui_queue.post({"log", "Save failed: " + error_text(std::current_exception())});
            }
        }
    }
    ui_queue.post({"scan_complete", count});
}

ProcessHandles MonitorEngine::_hold_signal_targets(const std::vector<ConnectionRecord>& records) {
    ProcessHandles handles;
    if (!config_flag(store.config, "kill_blocked_connections", false))
        return handles;
    // Chosen first, then opened: the choice is that of the listing's moment.
    std::vector<pid_t> pids;
    for (const auto& rec : records) {
        if (enforcer.may_signal(rec))
            pids.push_back(static_cast<pid_t>(*rec.pid));
    }
    for (const pid_t pid : pids)
        handles.open(pid, enforcer.pidfd_open_call);
    return handles;
}

void MonitorEngine::_tell_hidden_owners_once() {
    if (hidden_owners_told_.exchange(true))
        return;
    if (!helper.running_as_root() && !helper.usable())
        ui_queue.post({"log", HIDDEN_OWNERS_NOTICE});
}

void MonitorEngine::_process_record(ConnectionRecord& rec, CycleFailures& failures,
                                    const ProcessHandles& handles) {
    const std::string ip = peer_ip_of(rec);
    // Each step runs whatever the steps before it met: a log that cannot be written
    // must neither spare a blocked peer's process nor keep the record from the view.
    auto step = [&](const char* what, auto&& body) {
        try {
            body();
        } catch (...) {
            failures.add(ip, what, error_text(std::current_exception()));
        }
    };
    step("records without their action", [&] { rec.action = store.get_action_for_peer(ip); });
    step("records not added to the peer history", [&] { store.update_peer(rec); });
    step("records not logged", [&] {
        if (config_flag(store.config, "auto_save_events", true))
            store.log_event(rec);
    });
    step("records not enforced", [&] {
        auto [done, message] = enforcer.maybe_enforce(rec, handles);
        if (!message.empty())
            ui_queue.post({"log", ip + ": " + message});
    });
    step("records not filed", [&] { records_index.file(rec); });
}

void MonitorEngine::_monitor_loop(std::shared_ptr<WorkerHandle> self) {
    using namespace std::chrono_literals;
    while (!stop_event.is_set()) {
        try {
            scan_once();
        } catch (...) {
            ui_queue.post({"log", "Scan failed: " + error_text(std::current_exception())});
        }
        // Bounded so that interval * 10 cannot overflow.
        const std::int64_t interval =
            std::clamp<std::int64_t>(scan_interval.load(), 1, INT64_MAX / 10);
        for (std::int64_t slice = 0; slice < interval * 10; ++slice) {
            if (stop_event.is_set())
                break;
            sleep_call(100ms);
        }
    }
    ui_queue.post({"status", std::string("Monitoring stopped")});
    ui_queue.post({"log", std::string("Monitoring stopped")});
    self->alive.store(false);
}

void MonitorEngine::system_sleep(std::chrono::milliseconds slice) {
    std::this_thread::sleep_for(slice);
}

bool MonitorEngine::worker_alive() const {
    return scan_thread && scan_thread->alive.load();
}

bool MonitorEngine::start_worker() {
    if (worker_alive())
        return false;
    stop_event.clear();
    auto handle = std::make_shared<WorkerHandle>();
    // Created before the handle is stored: a thread that cannot be created must not
    // leave a worker marked alive forever.
    std::thread worker(&MonitorEngine::_monitor_loop, this, handle);
    scan_thread = std::move(handle);
    worker.detach();
    return true;
}

} // namespace velquor
