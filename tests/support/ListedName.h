#pragma once

#include <sys/types.h>

#include <string>

namespace velquor::test {

// What netstat shows as the name of process `pid` whose program is `program` (the base
// name of a full path in argv[0], any other argv[0] as written): its "<pid>/<program>"
// column holds 19 characters.
inline std::string netstat_listed_name(pid_t pid, const std::string& program) {
    const std::string column = (std::to_string(pid) + "/" + program).substr(0, 19);
    return column.substr(column.find('/') + 1);
}

} // namespace velquor::test
