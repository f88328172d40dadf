#pragma once

#include "storage/FileReplace.h"

#include <boost/json/value.hpp>

#include <ctime>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <sys/types.h>
#include <unordered_map>

namespace velquor {

// What this process last wrote to each array document it appended to, so that an
// append to a document still on disk as written skips reading, parsing and
// re-serialising the whole array. Any other change of the file is seen by its identity
// and the document is read afresh.
class ArrayFileCache {
  public:
    static ArrayFileCache& instance();

    void append(const std::string& path, const boost::json::value& item,
                std::optional<std::size_t> max_items);
    // Drops what is known of path (it is about to be rewritten by other means).
    void forget(const std::string& path);

  private:
    struct Identity {
        dev_t dev = 0;
        ino_t ino = 0;
        off_t size = 0;
        timespec mtime{};
        timespec ctime{};
        bool operator==(const Identity& o) const;
    };

    // The element texts at depth 1, each "  <text>", separated by ",\n", lying in body
    // from starts.front() on; the bytes before it are dropped elements not yet compacted.
    struct Entry {
        std::string body;
        std::deque<std::size_t> starts;
        Identity identity;
        // Keeps the written file's inode alive so its number cannot be reused by another
        // file, which makes an identity match mean the very file we wrote.
        UniqueFd held;
    };

    static Identity identity_of(const struct stat& st);
    static Entry load(const std::string& path, std::optional<std::size_t> keep);
    static void compact(Entry& e);

    std::mutex mutex_;
    std::unordered_map<std::string, Entry> entries_;
};

} // namespace velquor
