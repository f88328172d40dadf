#pragma once

#include "storage/FileReplace.h"

#include <boost/json/value.hpp>

#include <cstddef>
#include <optional>
#include <string>

namespace velquor {

// The document locations, resolved once from the home directory (HOME, or the
// password database when HOME is unset or empty) at first use.
struct Paths {
    std::string DEFAULT_BASE_DIR;
    std::string DEFAULT_DATA_DIR;
    std::string DEFAULT_LOG_DIR;
    std::string DEFAULT_EXPORT_DIR;
    std::string CONFIG_PATH;
    std::string PEERS_PATH;
    std::string BLOCKLIST_PATH;
    std::string POLICIES_PATH;
    std::string STATE_PATH;
    std::string EVENTS_PATH;
};
const Paths& paths();

// The second name of the event log's and the runtime state's last synced version:
// "<path>.synced". A power cut during a scan cycle can leave the document itself empty
// on file systems that do not write a file's data before its new name; that version is
// still there.
std::string synced_copy_path(const std::string& path);

// The home directory as the paths use it; looked up afresh on each call.
std::string home_directory();

inline constexpr std::size_t DEFAULT_MAX_ITEMS = 20000;

// Creates the base, data, log and export directories with their parents.
void ensure_dirs();

// The value stored at path, or `fallback` when the file is missing or cannot be read,
// decoded or parsed. Only an error of the existence test itself is thrown (OsError).
boost::json::value load_json(const std::string& path, const boost::json::value& fallback);

// What reading a document found: nothing at path, a value, or something that is no
// readable document: a regular file whose content could not be read, decoded or parsed,
// or a FIFO, socket, device or folder.
struct DocumentRead {
    enum class Status { absent, ok, unreadable };
    Status status = Status::absent;
    boost::json::value value;
};
// The value is made with sp's memory (the default heap when none is given).
DocumentRead read_json_document(const std::string& path, boost::json::storage_ptr sp = {});

// Writes through "<path>.tmp" and a rename; throws OsError or JsonFormError, and the
// target is unchanged after any failure. Synced unless the caller syncs later itself.
void save_json(const std::string& path, const boost::json::value& data,
               Durability durability = Durability::synced);

// Appends item to the array document at path, keeping the newest max_items elements
// (no cap when max_items is empty).
void append_json_array(const std::string& path, const boost::json::value& item,
                       std::optional<std::size_t> max_items = DEFAULT_MAX_ITEMS);

} // namespace velquor
