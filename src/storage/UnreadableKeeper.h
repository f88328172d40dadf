#pragma once

#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace velquor {

// Documents that existed but could not be read, or hold another kind of value than the
// program can use: before the first write replaces one, the old file is moved aside as
// "<name>.unreadable-YYYYmmddTHHMMSS", private to the user, so nothing the operator had
// is lost.
class UnreadableKeeper {
  public:
    struct Pending {
        std::string path;
        std::string backup;
        std::string reason;      // "could not be read", "is not an object", ...
        std::string copy_in_use; // the synced copy read instead; empty: the defaults
    };

    // Remembers path; the backup name takes the local time of this call.
    void note(const std::string& path, const std::string& reason,
              const std::string& copy_in_use = {});
    // Moves the old file aside if path is pending, never over another file. Never
    // fails: a file that cannot be kept must not stop every later save of its document,
    // so `on_not_kept` hears one line saying so and the save replaces the file.
    void keep_before_replace(const std::string& path);

    const std::vector<Pending>& pending() const { return pending_; }

    // Receives the event log line for a file that could not be kept aside.
    std::function<void(const std::string& line)> on_not_kept;

  private:
    std::vector<Pending> pending_;
};

} // namespace velquor
