#pragma once

#include <unistd.h>

#include <string>

namespace velquor::test {

// A loopback address of this test program alone: 127/8 is all loopback, and the pid
// keeps two test programs running at once apart. `role` is below 16.
inline std::string own_ip(int role) {
    const unsigned v = static_cast<unsigned>(::getpid()) & 0x7ffff;
    return "127." + std::to_string(128 + (v >> 12)) + "." + std::to_string((v >> 4) & 0xff) + "." +
           std::to_string(((v & 0xf) << 4) | static_cast<unsigned>(role));
}

} // namespace velquor::test
