#pragma once

#include "records/ConnectionRecord.h"

#include <boost/json/array.hpp>
#include <boost/json/object.hpp>

#include <string>
#include <string_view>

namespace velquor::bench {

// The benchmarks' own temporary folder, never under the user's home; goes at exit.
const std::string& bench_dir();

// A logged connection as a long capture has them; i picks ports, peers and time.
ConnectionRecord event_record(int i);
// The event log of n such records, oldest first.
boost::json::array event_log(int n);
// The peers document of n peers (10.x.y.1), each seen on two states and three ports.
boost::json::object peers_document(int n);

// The physical limit of a save: the same bytes with a bare write and a rename. Synced
// as a save is: the data on the disk before the rename, the folder after it.
void raw_rewrite(const std::string& path, std::string_view bytes, bool synced);

// Resident bytes of this process, from /proc/self/statm.
double resident_bytes();

// The argument that makes the benchmark program build the 50,000-peer document, save it
// once to the path that follows, print its resident bytes before and after, and exit.
inline constexpr const char* RESIDENT_AFTER_SAVE = "--resident-after-save";
int resident_after_save(const char* path);

} // namespace velquor::bench
