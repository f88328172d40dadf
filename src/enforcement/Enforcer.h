#pragma once

#include "records/ConnectionRecord.h"
#include "storage/JSONStore.h"

#include <string>
#include <utility>

namespace velquor {

// Sends SIGTERM to the owner of a blocked peer's connection while enforcement is on.
class Enforcer {
  public:
    explicit Enforcer(JSONStore& store) : store(store) {}

    // (done, message); called with state_lock held.
    std::pair<bool, std::string> maybe_enforce(const ConnectionRecord& rec);

    JSONStore& store;
};

} // namespace velquor
