#pragma once

#include <unistd.h>

#include <string>

namespace velquor::test {

// A loopback address of this test program alone: 127/8 is all loopback, and the pid
// keeps two test programs running at once apart. `role` is below 32; a test takes roles
// of its own, so that no socket another test left closing is taken for one of its own.
inline std::string own_ip(int role) {
    const unsigned v = static_cast<unsigned>(::getpid()) & 0x3ffff;
    return "127." + std::to_string(128 + (v >> 11)) + "." + std::to_string((v >> 3) & 0xff) + "." +
           std::to_string(((v & 0x7) << 5) | static_cast<unsigned>(role));
}

} // namespace velquor::test
