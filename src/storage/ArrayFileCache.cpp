#include "storage/ArrayFileCache.h"

#include "storage/DocumentFiles.h"
#include "storage/JsonText.h"

#include <boost/json/array.hpp>

namespace velquor {
namespace json = boost::json;

bool ArrayFileCache::Identity::operator==(const Identity& o) const {
    return dev == o.dev && ino == o.ino && size == o.size && mtime.tv_sec == o.mtime.tv_sec &&
           mtime.tv_nsec == o.mtime.tv_nsec && ctime.tv_sec == o.ctime.tv_sec &&
           ctime.tv_nsec == o.ctime.tv_nsec;
}

ArrayFileCache& ArrayFileCache::instance() {
    // Never destroyed: a detached worker may still append while the process ends.
    static ArrayFileCache& cache = *new ArrayFileCache;
    return cache;
}

ArrayFileCache::Identity ArrayFileCache::identity_of(const struct stat& st) {
    return Identity{st.st_dev, st.st_ino, st.st_size, st.st_mtim, st.st_ctim};
}

ArrayFileCache::Entry ArrayFileCache::load(const std::string& path,
                                           std::optional<std::size_t> keep) {
    Entry e;
    const json::value stored = load_json(path, json::array());
    if (const json::array* a = stored.if_array()) {
        const std::size_t n = a->size();
        for (std::size_t i = keep && n > *keep ? n - *keep : 0; i < n; ++i) {
            if (!e.starts.empty())
                e.body += ",\n";
            e.starts.push_back(e.body.size());
            e.body += "  ";
            write_json_text(e.body, (*a)[i], 1);
        }
    }
    return e;
}

void ArrayFileCache::compact(Entry& e) {
    const std::size_t dropped = e.starts.empty() ? e.body.size() : e.starts.front();
    // Only once the dropped bytes outweigh the live ones, so each append stays cheap.
    if (dropped == 0 || dropped < e.body.size() - dropped)
        return;
    e.body.erase(0, dropped);
    for (std::size_t& s : e.starts)
        s -= dropped;
}

void ArrayFileCache::append(const std::string& path, const json::value& item,
                            std::optional<std::size_t> max_items) {
    // Serialised first: an item without a JSON form changes nothing.
    std::string text = "  ";
    write_json_text(text, item, 1);

    std::lock_guard lock(mutex_);
    // Taken out of the map: any failure below leaves no entry for path.
    Entry e;
    bool reused = false;
    if (auto node = entries_.extract(path); !node.empty()) {
        struct stat st;
        if (::stat(path.c_str(), &st) == 0 && identity_of(st) == node.mapped().identity) {
            e = std::move(node.mapped());
            reused = true;
        }
    }
    if (!reused) {
        std::optional<std::size_t> keep;
        if (max_items)
            keep = *max_items > 0 ? *max_items - 1 : 0;
        e = load(path, keep);
    }

    if (!e.starts.empty())
        e.body += ",\n";
    e.starts.push_back(e.body.size());
    e.body += text;
    if (max_items)
        while (e.starts.size() > *max_items)
            e.starts.pop_front();
    compact(e);

    if (e.starts.empty())
        write_document(path, {"[]"}, &e.held);
    else
        write_document(path, {"[\n", std::string_view(e.body).substr(e.starts.front()), "\n]"},
                       &e.held);

    struct stat st;
    if (::fstat(e.held.get(), &st) != 0)
        return;
    e.identity = identity_of(st);
    entries_.insert_or_assign(path, std::move(e));
}

void ArrayFileCache::forget(const std::string& path) {
    std::lock_guard lock(mutex_);
    entries_.erase(path);
}

} // namespace velquor
