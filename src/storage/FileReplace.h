#pragma once

#include "storage/UniqueFd.h"

#include <initializer_list>
#include <string>
#include <string_view>

namespace velquor {

// Creates path and its missing parents; an existing directory is no error. Throws
// OsError naming the level that could not be made.
void make_dirs(const std::string& path);

// Writes the concatenated pieces to "<path>.tmp" (never through a symbolic link) and
// renames it over path, after creating path's directory. Throws OsError; the target is
// untouched unless the rename succeeded. When `held` is given it receives a descriptor
// of the new document, still open.
void write_document(const std::string& path, std::initializer_list<std::string_view> pieces,
                    UniqueFd* held = nullptr);

} // namespace velquor
