#pragma once

#include "enforcement/Enforcer.h"
#include "engine/CycleFailures.h"
#include "engine/FairMutex.h"
#include "engine/RecordsIndex.h"
#include "engine/UiEventQueue.h"
#include "scanner/ConnectionScanner.h"
#include "storage/JSONStore.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

namespace velquor {

// The thread-safe flag that asks the monitor worker to stop.
class StopEvent {
  public:
    void set() { flag_.store(true); }
    void clear() { flag_.store(false); }
    bool is_set() const { return flag_.load(); }

  private:
    std::atomic<bool> flag_{false};
};

// Handle of one monitor worker; the worker clears `alive` as its very last act.
struct WorkerHandle {
    std::atomic<bool> alive{true};
};

// The engine side of the application: store, scanner, enforcer, records index, the
// UI-event queue, the stop flag, the worker and the one lock they share.
// Must outlive any worker it starts: the program ends without destroying it.
class MonitorEngine {
  public:
    MonitorEngine(); // loads the store; the scanner's flag comes from config "only_i2p"

    void scan_once();
    // The steps of one record, with state_lock held; failures go to `failures`. The
    // enforcer signals through `handles`, taken right after the listing.
    void _process_record(ConnectionRecord& rec, CycleFailures& failures,
                         const ProcessHandles& handles);
    // Handles on the owners that this cycle may signal, one per distinct pid; with
    // state_lock held.
    ProcessHandles _hold_signal_targets(const std::vector<ConnectionRecord>& records);
    void _monitor_loop(std::shared_ptr<WorkerHandle> self);

    bool worker_alive() const;
    // Clears stop_event and starts a detached worker; false when one is alive.
    bool start_worker();

    // Used by the scanner and the enforcer, where usable; made before them.
    PrivilegedHelper helper;
    JSONStore store;
    ConnectionScanner scanner;
    Enforcer enforcer;
    RecordsIndex records_index;
    UiEventQueue ui_queue;
    StopEvent stop_event;
    std::shared_ptr<WorkerHandle> scan_thread;
    std::atomic<std::int64_t> scan_interval{5};
    FairMutex state_lock;

    // One slice of the worker's wait between cycles. Tests replace it before a worker
    // starts, to count the slices instead of timing the wait.
    std::function<void(std::chrono::milliseconds)> sleep_call = &MonitorEngine::system_sleep;
    static void system_sleep(std::chrono::milliseconds slice);

  private:
    // Said once per run, at the first scan, when the tools run with the user's own rights.
    void _tell_hidden_owners_once();
    std::atomic<bool> hidden_owners_told_{false};
};

// The event log line of a run that cannot see who owns other accounts' connections.
inline const std::string HIDDEN_OWNERS_NOTICE =
    "Owners of other accounts' connections stay hidden: ss and netstat run with your own "
    "rights. To see them, install the velquor package, ask an administrator to add you to "
    "the group velquor, then log in again.";

} // namespace velquor
