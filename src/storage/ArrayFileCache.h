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

// What a read of an array document found.
enum class ArrayFileState { absent, unreadable, not_array, array };

// What this process last wrote to each array document it appended to, so that an
// append to a document still on disk as written skips reading, parsing and
// re-serialising the whole array. Any other change of the file is seen by its identity
// and the document is read afresh. Only the text is held, never the parsed elements.
class ArrayFileCache {
  public:
    static ArrayFileCache& instance();

    void append(const std::string& path, const boost::json::value& item,
                std::optional<std::size_t> max_items);
    // Reads the document ahead of the next append, so that the append finds it known;
    // nothing is read when what is known is still what lies there. A caller that holds
    // a lock the append will need calls this before taking it. Throws OsError when the
    // path cannot even be looked at.
    ArrayFileState prime(const std::string& path, std::optional<std::size_t> max_items);
    // Drops what is known of path (it is about to be rewritten by other means).
    void forget(const std::string& path);
    // Heap bytes held for path (text room and element starts); 0 when nothing is known.
    std::size_t bytes_held(const std::string& path);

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
    static bool current(const std::string& path, const Entry& e);
    // The document at path; an entry with an identity and a held file only for an array.
    static Entry read(const std::string& path, std::optional<std::size_t> keep,
                      ArrayFileState& state);
    static void make_room(Entry& e, std::size_t more);

    std::mutex mutex_;
    std::unordered_map<std::string, Entry> entries_;
};

} // namespace velquor
