#include "storage/ArrayFileCache.h"

#include "storage/JsonText.h"
#include "system/ReadAll.h"

#include <sys/stat.h>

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

bool ArrayFileCache::current(const std::string& path, const Entry& e) {
    struct stat st;
    return e.held.get() >= 0 && ::stat(path.c_str(), &st) == 0 && identity_of(st) == e.identity;
}

ArrayFileCache::Entry ArrayFileCache::read(const std::string& path, std::optional<std::size_t> keep,
                                           ArrayFileState& state) {
    Entry e;
    state = ArrayFileState::absent;
    const std::optional<struct stat> st = stat_if_exists(path);
    if (!st)
        return e;
    // Anything but a regular file is never opened (a FIFO would block) and counts as
    // unreadable, so that it is kept aside before the first append replaces it.
    state = ArrayFileState::unreadable;
    if (!S_ISREG(st->st_mode))
        return e;
    struct stat before;
    UniqueFd fd = open_regular_file(path, before);
    if (fd.get() < 0)
        return e;
    std::string text;
    text.reserve(static_cast<std::size_t>(before.st_size));
    struct stat after;
    if (!read_all(fd.get(), text) || ::fstat(fd.get(), &after) != 0)
        return e;

    // Room for the texts as written plus a quarter for appends before the next regrowth.
    e.body.reserve(text.size() + text.size() / 4);
    const ArrayText kind = for_each_array_element(text, [&e](const json::value& v) {
        if (!e.starts.empty())
            e.body += ",\n";
        e.starts.push_back(e.body.size());
        e.body += "  ";
        write_json_text(e.body, v, 1);
    });
    if (kind != ArrayText::array) {
        state =
            kind == ArrayText::not_array ? ArrayFileState::not_array : ArrayFileState::unreadable;
        return Entry{};
    }
    state = ArrayFileState::array;
    if (keep)
        while (e.starts.size() > *keep)
            e.starts.pop_front();
    // A file changed while it was read is not known as any particular content.
    if (identity_of(before) == identity_of(after)) {
        e.identity = identity_of(after);
        e.held = std::move(fd);
    }
    return e;
}

void ArrayFileCache::make_room(Entry& e, std::size_t more) {
    if (e.body.size() + more <= e.body.capacity())
        return;
    // Regrown by hand, dropping the elements gone from the front: std::string would
    // double its room, and at the cap the live text stays the same size.
    const std::size_t from = e.starts.empty() ? e.body.size() : e.starts.front();
    const std::size_t live = e.body.size() - from + more;
    std::string fresh;
    fresh.reserve(live + live / 4 + 4096);
    fresh.append(e.body, from, std::string::npos);
    for (std::size_t& s : e.starts)
        s -= from;
    e.body.swap(fresh);
}

ArrayFileState ArrayFileCache::prime(const std::string& path,
                                     std::optional<std::size_t> max_items) {
    {
        std::lock_guard lock(mutex_);
        if (auto it = entries_.find(path); it != entries_.end() && current(path, it->second))
            return ArrayFileState::array;
    }
    // Read without the cache's lock: an append to another document need not wait.
    ArrayFileState state;
    Entry e = read(path, max_items, state);
    if (state != ArrayFileState::array || e.held.get() < 0)
        return state;
    std::lock_guard lock(mutex_);
    auto it = entries_.find(path);
    if ((it == entries_.end() || !current(path, it->second)) && current(path, e))
        entries_.insert_or_assign(path, std::move(e));
    return state;
}

void ArrayFileCache::append(const std::string& path, const json::value& item,
                            std::optional<std::size_t> max_items) {
    // Serialised first: an item without a JSON form changes nothing.
    std::string text = "  ";
    write_json_text(text, item, 1);

    std::lock_guard lock(mutex_);
    // Taken out of the map: any failure below leaves no entry for path.
    Entry e;
    if (auto node = entries_.extract(path); !node.empty() && current(path, node.mapped())) {
        e = std::move(node.mapped());
    } else {
        std::optional<std::size_t> keep;
        if (max_items)
            keep = *max_items > 0 ? *max_items - 1 : 0;
        ArrayFileState state;
        e = read(path, keep, state);
    }

    make_room(e, text.size() + 2);
    if (!e.starts.empty())
        e.body += ",\n";
    e.starts.push_back(e.body.size());
    e.body += text;
    if (max_items)
        while (e.starts.size() > *max_items)
            e.starts.pop_front();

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

std::size_t ArrayFileCache::bytes_held(const std::string& path) {
    std::lock_guard lock(mutex_);
    const auto it = entries_.find(path);
    if (it == entries_.end())
        return 0;
    return it->second.body.capacity() + it->second.starts.size() * sizeof(std::size_t);
}

} // namespace velquor
