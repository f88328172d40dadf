/*
 * Reads and narrows the helper's capability sets with the raw capget and capset system calls, and
 * raises ambient capabilities through prctl. Only the first 32-bit word of each set is read.
 * keep_only writes the second word as zero, so any capability numbered 32 or above is dropped.
 */
#include "helper/Capabilities.h"

#include <linux/capability.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>

namespace velquor::helper {

namespace {

// Version 3 takes two words per set; the helper's capabilities are in the first.
struct RawSets {
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3]{};
};

} // namespace

CapabilitySets current_capabilities() {
    RawSets raw;
    // A failed read gives all-zero sets, which keep_only then reads as holding nothing.
    if (::syscall(SYS_capget, &raw.header, raw.data) != 0)
        return {};
    return {raw.data[0].permitted, raw.data[0].effective, raw.data[0].inheritable};
}

int keep_only(CapabilitySets wanted) {
    const CapabilitySets held = current_capabilities();
    RawSets raw;
    // Permitted can only shrink, so it is cut to what is held, and effective and inheritable are
    // then cut to the new permitted set, as capset requires.
    raw.data[0].permitted = wanted.permitted & held.permitted;
    raw.data[0].effective = wanted.effective & raw.data[0].permitted;
    raw.data[0].inheritable = wanted.inheritable & raw.data[0].permitted;
    return ::syscall(SYS_capset, &raw.header, raw.data) == 0 ? 0 : errno;
}

int raise_ambient(std::uint32_t caps) {
    // Stops at the first failure; the capabilities raised before it stay raised.
    for (int cap = 0; cap < 32; ++cap) {
        if ((caps & cap_bit(cap)) != 0 &&
            ::prctl(PR_CAP_AMBIENT, PR_CAP_AMBIENT_RAISE, cap, 0, 0) != 0)
            return errno;
    }
    return 0;
}

} // namespace velquor::helper
