#pragma once

#include <string>

namespace velquor::helper {

// Says on standard error why the helper does not do what it was asked, as one line
// "velquor-helper: <why>", and gives the status to end with.
int refuse(const std::string& why, int status = 1);

} // namespace velquor::helper
