#pragma once

#include "engine/PackedRecord.h"
#include "engine/TextPool.h"

#include <array>
#include <string>

namespace velquor {

// The columns of the connection view in cell order; the view heads each with its id in
// upper case.
inline constexpr int CONNECTION_COLUMNS = 9;
inline constexpr std::array<const char*, CONNECTION_COLUMNS> CONNECTION_COLUMN_IDS = {
    "proto", "local", "remote", "state", "pid", "process", "class", "action", "seen"};

// The text of a record's cell in the given column; empty for an absent pid or process
// name, and for a column that does not exist.
std::string connection_cell(const PackedRecord& rec, const TextPool& texts, int column);

} // namespace velquor
