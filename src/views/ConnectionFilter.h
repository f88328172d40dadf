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

// Whether the needle occurs in one of the six searched fields; an empty needle keeps all.
bool connection_matches(const ConnectionRecord& rec, const std::string& needle);

// Index entries that pass the filter, newest observed_at first, ties in index order.
std::vector<const RecordsIndex::Entry*> filter_connections(const RecordsIndex& index,
                                                           std::string_view filter_text);

} // namespace velquor
