#pragma once

#include "system/UniqueFd.h"

#include <initializer_list>
#include <string>
#include <string_view>

namespace velquor {

// Whether a write waits until the document is on the disk: `synced` survives a power
// cut, `cached` only the end of the process (the kernel still holds its data).
enum class Durability { cached, synced };

// Creates path and its missing parents, each new folder private to the user (0700); an
// existing directory is no error and keeps its mode. Throws OsError naming the level
// that could not be made.
void make_dirs(const std::string& path);

// Writes the concatenated pieces to "<path>.tmp" (never through a symbolic link) and
// renames it over path, after creating path's directory; the document is private to
// the user (0600). Throws OsError; the target is untouched unless the rename succeeded.
// When `held` is given it receives a descriptor of the new document, still open.
// Synced: the data reaches the disk before the rename and the folder entry after it.
void write_document(const std::string& path, std::initializer_list<std::string_view> pieces,
                    UniqueFd* held = nullptr, Durability durability = Durability::cached);

// Puts a document written `cached` on the disk, with its folder entry; a missing
// document, or anything but a regular file, needs nothing. Throws OsError.
void sync_document(const std::string& path);

} // namespace velquor
