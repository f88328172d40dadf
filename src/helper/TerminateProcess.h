#pragma once

#include "helper/HelperArguments.h"

#include <string>

namespace velquor::helper {

// Sends SIGTERM to the process of `request` after checking, in this order: a handle on
// it (the pidfd on standard input, when the caller handed one over, else one opened
// now), its name by the name rule (when one is given), a socket of its right now to the
// peer that the keep rule counts (over `proc`), and that the handle's process is still
// alive. Gives the status to end with; any failed check is refused and nothing is signalled.
int terminate_process(const TerminateRequest& request, const std::string& proc = "/proc");

} // namespace velquor::helper
