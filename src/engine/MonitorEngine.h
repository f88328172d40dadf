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
    // The steps of one record, with state_lock held; failures go to `failures`.
    void _process_record(ConnectionRecord& rec, CycleFailures& failures);
    void _monitor_loop(std::shared_ptr<WorkerHandle> self);

    bool worker_alive() const;
    // Clears stop_event and starts a detached worker; false when one is alive.
    bool start_worker();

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
};

} // namespace velquor
