#pragma once

#include "records/ConnectionRecord.h"

#include <cstddef>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace velquor {

// Latest record under each record key, in the order each key first entered.
class RecordsIndex {
  public:
    using Entry = std::pair<std::string, ConnectionRecord>;

    // A known key keeps its place; a new key goes to the end.
    void file(const std::string& key, ConnectionRecord rec);
    ConnectionRecord* find(const std::string& key);
    const ConnectionRecord* find(const std::string& key) const;

    std::size_t size() const { return entries_.size(); }
    bool empty() const { return entries_.empty(); }
    const std::vector<Entry>& entries() const { return entries_; }

  private:
    std::vector<Entry> entries_;
    std::unordered_map<std::string, std::size_t> positions_;
};

} // namespace velquor
