#include "storage/JSONStore.h"

#include "ProgramVersion.h"
#include "records/Timestamp.h"
#include "storage/ArrayFileCache.h"
#include "storage/DocumentFiles.h"
#include "storage/JsonText.h"
#include "system/HeapPolicy.h"
#include "system/OsError.h"
#include "system/ReadAll.h"

#include <boost/json/array.hpp>
#include <boost/json/object.hpp>
#include <boost/json/string.hpp>

#include <algorithm>
#include <cstdint>
#include <exception>
#include <limits>
#include <optional>
#include <set>
#include <string_view>

namespace velquor {
namespace json = boost::json;

namespace {

std::string quoted(std::string_view s) {
    return "\"" + std::string(s) + "\"";
}

bool is_blocked(const json::value& blocklist, std::string_view ip) {
    const json::array* ips = blocklist_ips(blocklist);
    if (!ips)
        return false;
    // Elements of another kind simply match no address.
    return std::any_of(ips->begin(), ips->end(), [&](const json::value& e) {
        const json::string* s = e.if_string();
        return s && *s == ip;
    });
}

// std::string compares bytes as unsigned char, which for UTF-8 is code point order.
std::set<std::string> ips_as_set(const json::value& blocklist) {
    std::set<std::string> set;
    if (const json::array* ips = blocklist_ips(blocklist)) {
        for (const json::value& e : *ips) {
            const json::string* s = e.if_string();
            if (!s)
                throw_shape_error(BLOCKLIST_DOCUMENT, "an element of \"ips\" is not text");
            set.emplace(s->data(), s->size());
        }
    }
    return set;
}

template <class T> void append_unique(std::vector<T>& xs, const T& x) {
    if (std::find(xs.begin(), xs.end(), x) == xs.end())
        xs.push_back(x);
}

json::value default_blocklist() {
    return json::object{{"ips", json::array()}};
}

json::value default_policies() {
    return json::object{{"peer_actions", json::object()},
                        {"defaults", json::object{{"unknown", "observe"}}}};
}

json::value default_state() {
    return json::object{{"last_scan", nullptr}, {"scan_count", 0}};
}

// What stands at path, read as the event log is read, without keeping its text.
ArrayFileState array_state(const std::string& path) {
    if (!stat_if_exists(path))
        return ArrayFileState::absent;
    std::string text;
    if (!read_regular_file(path, text))
        return ArrayFileState::unreadable;
    switch (for_each_array_element(text, [](const json::value&) {})) {
    case ArrayText::array:
        return ArrayFileState::array;
    case ArrayText::not_array:
        return ArrayFileState::not_array;
    default:
        return ArrayFileState::unreadable;
    }
}

} // namespace

// Peers are many small objects updated in place for months: their own pool keeps them
// dense and reuses what an update frees.
JSONStore::JSONStore() : JSONStore(std::make_shared<PoolResource::Usage>()) {}

JSONStore::JSONStore(std::shared_ptr<PoolResource::Usage> peers_usage)
    : peers(json::make_shared_resource<PoolResource>(peers_usage)),
      peers_usage_(std::move(peers_usage)) {
    ensure_dirs();
    const Paths& p = paths();
    peers = _load(p.PEERS_PATH, json::object(), peers.storage());
    blocklist = _load(p.BLOCKLIST_PATH, default_blocklist());
    policies = _load(p.POLICIES_PATH, default_policies());
    config = _load(p.CONFIG_PATH, default_config());
    state = _load(p.STATE_PATH, default_state(), {}, true);
    _load_event_log();
    // Reading left freed memory all over the heap; the program runs for months.
    release_free_heap();
}

// The event log is not held as a document, but a damaged one is kept aside like the
// others instead of being overwritten by the first append, and its synced copy goes on
// in its place. Its text is kept for the appends, so it is read once here and not again
// under the lock of the first scan.
void JSONStore::_load_event_log() {
    const std::string& path = paths().EVENTS_PATH;
    const std::string copy = synced_copy_path(path);
    ArrayFileState events, kept = ArrayFileState::absent;
    try {
        events = ArrayFileCache::instance().prime(path, DEFAULT_MAX_ITEMS);
        if (events == ArrayFileState::unreadable || events == ArrayFileState::not_array)
            kept = array_state(copy);
    } catch (const OsError&) {
        // Its folder cannot even be looked into: that is for the first append to report,
        // not a reason to refuse to start.
        return;
    }
    if (events == ArrayFileState::absent || events == ArrayFileState::array)
        return;
    const char* reason =
        events == ArrayFileState::not_array ? "is not an array" : "could not be read";
    if (kept == ArrayFileState::array) {
        unreadable.note(path, reason, copy);
        events_copy_pending_ = copy;
        return;
    }
    unreadable.note(path, reason);
    if (kept != ArrayFileState::absent)
        unreadable.note(copy, kept == ArrayFileState::not_array ? "is not an array"
                                                                : "could not be read");
}

std::string JSONStore::event_log_source() const {
    return events_copy_pending_.empty() ? paths().EVENTS_PATH : events_copy_pending_;
}

void JSONStore::preload_event_log() noexcept {
    try {
        ArrayFileCache::instance().prime(paths().EVENTS_PATH, DEFAULT_MAX_ITEMS);
    } catch (...) {
        // The append reads the log itself and reports what went wrong.
    }
}

json::value JSONStore::_load(const std::string& path, json::value fallback, json::storage_ptr sp,
                             bool with_copy) {
    DocumentRead read = read_json_document(path, sp);
    if (read.status == DocumentRead::Status::ok && read.value.is_object())
        return std::move(read.value);
    if (read.status == DocumentRead::Status::absent)
        return fallback;
    // Every state document is an object; another kind could only make every operation
    // fail, so it is set aside like an unreadable file, and its synced copy or the
    // default used.
    const char* reason =
        read.status == DocumentRead::Status::ok ? "is not an object" : "could not be read";
    if (with_copy) {
        const std::string copy = synced_copy_path(path);
        DocumentRead kept = read_json_document(copy, sp);
        if (kept.status == DocumentRead::Status::ok && kept.value.is_object()) {
            unreadable.note(path, reason, copy);
            return std::move(kept.value);
        }
        unreadable.note(path, reason);
        if (kept.status != DocumentRead::Status::absent)
            unreadable.note(copy, kept.status == DocumentRead::Status::ok ? "is not an object"
                                                                          : "could not be read");
        return fallback;
    }
    unreadable.note(path, reason);
    return fallback;
}

void JSONStore::_save(const std::string& path, const json::value& doc, Durability durability) {
    unreadable.keep_before_replace(path);
    save_json(path, doc, durability);
}

void JSONStore::_keep_synced_copy(const std::string& path) {
    const std::string copy = synced_copy_path(path);
    unreadable.keep_before_replace(copy);
    link_document(path, copy, Durability::synced);
}

json::object JSONStore::default_config() {
    return json::object{{"app_name", "Velquor"},    {"app_version", PROGRAM_VERSION},
                        {"scan_interval_sec", 5},   {"only_i2p", true},
                        {"auto_save_events", true}, {"kill_blocked_connections", false},
                        {"theme", "dark"}};
}

void JSONStore::persist_all() {
    if (closed_)
        return;
    const Paths& p = paths();
    _save(p.PEERS_PATH, peers);
    _save(p.BLOCKLIST_PATH, blocklist);
    _save(p.POLICIES_PATH, policies);
    _save(p.CONFIG_PATH, config);
    _save(p.STATE_PATH, state);
    // log_event rewrites the state without a sync; the next rename must not free this one.
    _keep_synced_copy(p.STATE_PATH);
}

void JSONStore::sync_event_log() {
    // While a damaged log still stands there, its synced copy is the version to keep.
    if (closed_ || !events_copy_pending_.empty())
        return;
    _keep_synced_copy(paths().EVENTS_PATH);
}

void JSONStore::close() {
    std::exception_ptr failed;
    for (void (JSONStore::*save)() : {&JSONStore::persist_all, &JSONStore::sync_event_log}) {
        try {
            (this->*save)();
        } catch (...) {
            if (!failed)
                failed = std::current_exception();
        }
    }
    closed_ = true;
    if (failed)
        std::rethrow_exception(failed);
}

std::string JSONStore::get_action_for_peer(const std::string& ip) const {
    if (is_blocked(blocklist, ip))
        return "block";
    if (const json::object* actions = policy_peer_actions(policies)) {
        if (const json::value* action = actions->if_contains(ip)) {
            const json::string* s = action->if_string();
            if (!s)
                throw_shape_error(POLICIES_DOCUMENT, "the action of " + quoted(ip) +
                                                         " in \"peer_actions\" is not text");
            return std::string(*s);
        }
    }
    return "observe";
}

void JSONStore::set_action_for_peer(const std::string& ip, const std::string& action) {
    // Every shape is checked before anything changes.
    std::set<std::string> ips = ips_as_set(blocklist);
    const bool block = action == "block";
    if (!block)
        policy_peer_actions(policies);

    if (block)
        ips.insert(ip);
    else
        ips.erase(ip);
    json::array sorted;
    sorted.reserve(ips.size());
    for (const std::string& s : ips)
        sorted.emplace_back(s);
    document_object(blocklist, BLOCKLIST_DOCUMENT)["ips"] = std::move(sorted);

    if (!block) {
        json::value& actions = document_object(policies, POLICIES_DOCUMENT)["peer_actions"];
        if (actions.is_null())
            actions = json::object();
        actions.get_object()[ip] = action;
    }
    persist_all();
}

PeerRecord JSONStore::update_peer(const ConnectionRecord& rec) {
    const std::string ip = peer_ip_of(rec);
    const std::string& now = rec.observed_at;
    json::object& peer_objs = document_object(peers, PEERS_DOCUMENT);
    const auto it = peer_objs.find(ip);
    const bool existing = it != peer_objs.end() && json_truthy(it->value());

    PeerRecord peer;
    if (existing) {
        try {
            peer = PeerRecord::from_json(it->value());
        } catch (const PeerRecordError& e) {
            throw PeerRecordError(std::string(PEERS_DOCUMENT) + ": " + quoted(ip) + ": " +
                                  e.what());
        }
        peer.last_seen = now;
        peer.hit_count += 1;
        append_unique(peer.states, rec.state);
        append_unique(peer.local_ports, rec.local_port);
        append_unique(peer.remote_ports, rec.remote_port);
    } else {
        peer.ip = ip;
        peer.first_seen = now;
        peer.last_seen = now;
        peer.states = {rec.state};
        peer.local_ports = {rec.local_port};
        peer.remote_ports = {rec.remote_port};
        peer.hit_count = 1;
        peer.notes = "";
    }
    peer.action = get_action_for_peer(ip);
    peer.blocked = is_blocked(blocklist, ip);

    // Nothing above touched `peers`, so `it` still stands.
    if (it != peer_objs.end())
        it->value() = peer.to_json();
    else
        peer_objs.emplace(ip, peer.to_json());
    return peer;
}

void JSONStore::log_event(const ConnectionRecord& rec) {
    if (closed_)
        return;
    json::object& st = document_object(state, STATE_DOCUMENT);
    const std::string& events = paths().EVENTS_PATH;
    unreadable.keep_before_replace(events);
    if (!events_copy_pending_.empty()) {
        // The log goes on from its last synced version; until that is in place, nothing
        // is appended, so a failure here is tried again at the next record.
        link_document(events_copy_pending_, events, Durability::cached);
        events_copy_pending_.clear();
    }
    append_json_array(events, rec.to_json());
    st["last_scan"] = utc_now_iso();
    std::optional<std::int64_t> count = 0;
    if (const json::value* stored = st.if_contains("scan_count"))
        count = whole_number_of(*stored);
    if (!count)
        throw_shape_error(STATE_DOCUMENT, "\"scan_count\" is not a whole number");
    if (*count == std::numeric_limits<std::int64_t>::max())
        throw_shape_error(STATE_DOCUMENT, "\"scan_count\" is out of range");
    st["scan_count"] = *count + 1;
    // Per record, like the event log; the cycle's closing save puts both on the disk.
    _save(paths().STATE_PATH, state, Durability::cached);
}

} // namespace velquor
