#pragma once

#include <cstdint>

namespace velquor::helper {

// Capability sets as bit masks of CAP_* numbers (all of the helper's are below 32).
constexpr std::uint32_t cap_bit(int cap) {
    return std::uint32_t{1} << cap;
}

struct CapabilitySets {
    std::uint32_t permitted = 0;
    std::uint32_t effective = 0;
    std::uint32_t inheritable = 0;
};

// The helper's own sets; all empty when they cannot be read.
CapabilitySets current_capabilities();

// Keeps of `wanted` only what the helper holds, and nothing else: a capability lost
// here cannot come back. 0 or the errno.
int keep_only(CapabilitySets wanted);

// Adds each capability of `caps` to the ambient set, so that the program exec'd next
// holds it too; each must be permitted and inheritable. 0 or the errno.
int raise_ambient(std::uint32_t caps);

} // namespace velquor::helper
