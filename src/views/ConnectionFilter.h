#pragma once

#include "engine/RecordsIndex.h"

#include <string>
#include <string_view>
#include <vector>

namespace velquor {

// Lower case by the Unicode case mapping (letters beyond ASCII fold too).
std::string unicode_lower(std::string_view text);

// The filter needle: trimmed of white space, then lower-cased.
std::string filter_needle(std::string_view filter_text);

// Whether the needle occurs in the lower-cased text; an empty needle is everywhere.
bool text_matches(std::string_view text, const std::string& needle);

// Whether the needle occurs in one of the six searched fields; an empty needle keeps all.
bool connection_matches(const ConnectionRecord& rec, const std::string& needle);

// The rows of the connection view rebuilt from scratch: positions of the index entries that
// pass the filter, newest observed_at first, ties in index order. The view itself follows
// the index by what changed (ConnectionRows) and must always show these rows.
std::vector<std::size_t> filter_connections(const RecordsIndex& index,
                                            std::string_view filter_text);

} // namespace velquor
