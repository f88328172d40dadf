#pragma once

#include <string>

namespace velquor {

// Appends everything left to read from fd to out; false with errno set on a read error.
bool read_all(int fd, std::string& out);

} // namespace velquor
