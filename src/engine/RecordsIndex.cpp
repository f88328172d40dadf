#include "engine/RecordsIndex.h"

namespace velquor {

void RecordsIndex::file(const std::string& key, ConnectionRecord rec) {
    auto [it, inserted] = positions_.try_emplace(key, entries_.size());
    if (inserted)
        entries_.emplace_back(key, std::move(rec));
    else
        entries_[it->second].second = std::move(rec);
}

ConnectionRecord* RecordsIndex::find(const std::string& key) {
    auto it = positions_.find(key);
    return it == positions_.end() ? nullptr : &entries_[it->second].second;
}

const ConnectionRecord* RecordsIndex::find(const std::string& key) const {
    auto it = positions_.find(key);
    return it == positions_.end() ? nullptr : &entries_[it->second].second;
}

} // namespace velquor
