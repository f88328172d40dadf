#pragma once

#include "system/UniqueFd.h"

#include <functional>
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

// Receives a document's text piece by piece, in order, as it is made.
using TextOut = std::function<void(std::string_view piece)>;

// Writes the text that `make` hands to its TextOut to "<path>.tmp" (never through a
// symbolic link) and renames it over path, after creating path's directory; the document
// is private to the user (0600). Throws OsError, or what `make` throws; the target is
// untouched unless the rename succeeded. When `held` is given it receives a descriptor
// of the new document, still open. Synced: the data reaches the disk before the rename
// and the folder entry after it.
void write_document(const std::string& path, const std::function<void(const TextOut&)>& make,
                    UniqueFd* held = nullptr, Durability durability = Durability::cached);
// The same for text already made: the concatenated pieces.
void write_document(const std::string& path, std::initializer_list<std::string_view> pieces,
                    UniqueFd* held = nullptr, Durability durability = Durability::cached);

// Gives the document at `from` the second name `to` in the same folder, replacing in one
// step whatever stood there: a hard link, or a copy where the file system has none. So
// a later rename over `from` never frees that version. Synced: its data is on the disk
// before it takes the name, and the name after. False, with nothing changed, when no
// regular file stands at `from`. Throws OsError.
bool link_document(const std::string& from, const std::string& to, Durability durability);

} // namespace velquor
