#include "storage/DocumentFiles.h"

#include "storage/ArrayFileCache.h"
#include "storage/FileReplace.h"
#include "storage/JsonText.h"
#include "storage/PipedOut.h"
#include "system/ReadAll.h"

#include <boost/json/array.hpp>

#include <cstdlib>
#include <pwd.h>
#include <stdexcept>
#include <unistd.h>
#include <vector>

namespace velquor {
namespace json = boost::json;

namespace {

std::string join(const std::string& dir, const std::string& name) {
    if (dir.empty() || dir.back() == '/')
        return dir + name;
    return dir + "/" + name;
}

Paths make_paths(const std::string& home) {
    Paths p;
    p.DEFAULT_BASE_DIR = join(home, ".local/share/velquor");
    p.DEFAULT_DATA_DIR = join(p.DEFAULT_BASE_DIR, "data");
    p.DEFAULT_LOG_DIR = join(p.DEFAULT_BASE_DIR, "logs");
    p.DEFAULT_EXPORT_DIR = join(p.DEFAULT_BASE_DIR, "exports");
    p.CONFIG_PATH = join(p.DEFAULT_BASE_DIR, "config.json");
    p.PEERS_PATH = join(p.DEFAULT_DATA_DIR, "peers.json");
    p.BLOCKLIST_PATH = join(p.DEFAULT_DATA_DIR, "blocklist.json");
    p.POLICIES_PATH = join(p.DEFAULT_DATA_DIR, "policies.json");
    p.STATE_PATH = join(p.DEFAULT_DATA_DIR, "runtime_state.json");
    p.EVENTS_PATH = join(p.DEFAULT_LOG_DIR, "events.json");
    return p;
}

} // namespace

std::string synced_copy_path(const std::string& path) {
    return path + ".synced";
}

std::string home_directory() {
    const char* home = std::getenv("HOME");
    if (home && *home)
        return home;
    std::vector<char> buf(16384);
    struct passwd pw;
    struct passwd* found = nullptr;
    const int err = ::getpwuid_r(::getuid(), &pw, buf.data(), buf.size(), &found);
    if (err == 0 && found && found->pw_dir && *found->pw_dir)
        return found->pw_dir;
    // Without a home the documents would land relative to the working directory.
    throw std::runtime_error("cannot find the home directory: HOME is not set and the user "
                             "has no entry in the password database");
}

const Paths& paths() {
    // Never destroyed: a detached worker may still use the paths while the process ends.
    static const Paths& resolved = *new Paths(make_paths(home_directory()));
    return resolved;
}

void ensure_dirs() {
    const Paths& p = paths();
    for (const std::string* dir :
         {&p.DEFAULT_BASE_DIR, &p.DEFAULT_DATA_DIR, &p.DEFAULT_LOG_DIR, &p.DEFAULT_EXPORT_DIR})
        make_dirs(*dir);
}

DocumentRead read_json_document(const std::string& path, json::storage_ptr sp) {
    // Made with sp from the start: assigning to a value of other memory would copy it.
    DocumentRead result{DocumentRead::Status::absent, json::value(sp)};
    if (!stat_if_exists(path))
        return result;
    // Whatever stands there and is not a readable document (a damaged file, a FIFO, a
    // socket, a device, a folder) is unreadable, so it can be kept aside before the
    // first write takes its place.
    result.status = DocumentRead::Status::unreadable;
    std::string text;
    if (!read_regular_file(path, text))
        return result;
    std::optional<json::value> value = parse_json_text(text, sp);
    if (!value)
        return result;
    result.status = DocumentRead::Status::ok;
    result.value = std::move(*value);
    return result;
}

json::value load_json(const std::string& path, const json::value& fallback) {
    DocumentRead read = read_json_document(path);
    if (read.status != DocumentRead::Status::ok)
        return fallback;
    return std::move(read.value);
}

void save_json(const std::string& path, const json::value& data, Durability durability) {
    ArrayFileCache::instance().forget(path);
    // Made straight into the file a chunk at a time, each chunk written on a second thread
    // while the next is made: no thread that saved a large document holds its text after.
    write_document(
        path,
        [&data](const TextOut& out) {
            PipedOut piped(out);
            write_json_text(
                data, [&piped](std::string_view piece) { piped.put(piece); });
            piped.finish();
        },
        nullptr, durability);
}

void append_json_array(const std::string& path, const json::value& item,
                       std::optional<std::size_t> max_items) {
    ArrayFileCache::instance().append(path, item, max_items);
}

} // namespace velquor
