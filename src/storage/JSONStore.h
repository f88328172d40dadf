#pragma once

#include "records/ConnectionRecord.h"
#include "records/PeerRecord.h"
#include "storage/FileReplace.h"
#include "storage/UnreadableKeeper.h"
#include "system/PoolResource.h"

#include <boost/json/value.hpp>

#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

namespace velquor {

// A document of another shape than the store expects; the message names it.
class DocumentShapeError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// The five state documents in memory. Takes no lock: callers hold state_lock.
class JSONStore {
  public:
    JSONStore(); // ensure_dirs, then loads; writes nothing

    static boost::json::object default_config();

    // Saves the five documents, each on the disk before the call returns.
    void persist_all();
    // Puts the event log, rewritten per record without waiting for the disk, on it.
    void sync_event_log();
    std::string get_action_for_peer(const std::string& ip) const;
    void set_action_for_peer(const std::string& ip, const std::string& action);
    PeerRecord update_peer(const ConnectionRecord& rec);
    void log_event(const ConnectionRecord& rec);
    // Reads the event log ahead of the next log_event, so that the first append of a
    // cycle need not read it under state_lock. Needs no lock; never throws.
    void preload_event_log() noexcept;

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

    boost::json::value _load(const std::string& path, boost::json::value fallback,
                             boost::json::storage_ptr sp = {});
    void _save(const std::string& path, const boost::json::value& doc,
               Durability durability = Durability::synced);
};

// JSON truth value: false, null, 0, "", [] and {} are false.
bool json_truthy(const boost::json::value& v);

// A whole number read from a number (cut toward zero) or from decimal text (parse_int);
// nothing for any other value and for one beyond 64 bits.
std::optional<std::int64_t> whole_number_of(const boost::json::value& v);

// A member of the configuration document; nullptr when it (or an object to hold it) is
// absent.
const boost::json::value* config_member(const boost::json::value& config, const char* key);

// A configuration member read by truth value; `missing` when the member (or an object
// to hold it) is absent.
bool config_flag(const boost::json::value& config, const char* key, bool missing);

} // namespace velquor
