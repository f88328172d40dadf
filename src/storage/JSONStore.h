#pragma once

#include "records/ConnectionRecord.h"
#include "records/PeerRecord.h"
#include "storage/DocumentValues.h"
#include "storage/FileReplace.h"
#include "storage/UnreadableKeeper.h"
#include "system/PoolResource.h"

#include <boost/json/value.hpp>

#include <memory>
#include <string>

namespace velquor {

// The five state documents in memory. Takes no lock: callers hold state_lock.
class JSONStore {
  public:
    JSONStore(); // ensure_dirs, then loads; writes nothing

    static boost::json::object default_config();

    // Saves the five documents, each on the disk before the call returns; the runtime
    // state's version also under its second name (synced_copy_path), which the per-record
    // saves that follow never replace.
    void persist_all();
    // Puts the event log, rewritten per record without waiting for the disk, on it, and
    // keeps that version under its second name until the next call.
    void sync_event_log();
    // The last save: persist_all and sync_event_log. From then on every save and log_event
    // writes nothing, so that nothing lands after it. Throws what they threw, closed all
    // the same.
    void close();
    std::string get_action_for_peer(const std::string& ip) const;
    void set_action_for_peer(const std::string& ip, const std::string& action);
    PeerRecord update_peer(const ConnectionRecord& rec);
    void log_event(const ConnectionRecord& rec);
    // Reads the event log ahead of the next log_event, so that the first append of a
    // cycle need not read it under state_lock. Needs no lock; never throws.
    void preload_event_log() noexcept;
    // The file that holds the event log as it stands: its synced copy while the damaged
    // log found at start waits to be replaced by it.
    std::string event_log_source() const;

    boost::json::value peers;
    boost::json::value blocklist;
    boost::json::value policies;
    boost::json::value config;
    boost::json::value state;

    // Documents found unreadable at load, kept aside before they are first replaced.
    UnreadableKeeper unreadable;

    // Heap bytes that the peers document's memory has taken.
    std::size_t peers_bytes_reserved() const { return peers_usage_->bytes_reserved; }

  private:
    explicit JSONStore(std::shared_ptr<PoolResource::Usage> peers_usage);

    std::shared_ptr<const PoolResource::Usage> peers_usage_;

    // `with_copy`: a document unreadable at path is read from its synced copy instead.
    boost::json::value _load(const std::string& path, boost::json::value fallback,
                             boost::json::storage_ptr sp = {}, bool with_copy = false);
    void _load_event_log();
    void _save(const std::string& path, const boost::json::value& doc,
               Durability durability = Durability::synced);
    // Gives the synced version at path its second name.
    void _keep_synced_copy(const std::string& path);

    // The synced copy of the event log to put in its place at the first append; empty
    // when the log at EVENTS_PATH is the one to go on with.
    std::string events_copy_pending_;
    bool closed_ = false;
};

} // namespace velquor
