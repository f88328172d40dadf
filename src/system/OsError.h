#pragma once

#include <stdexcept>
#include <string>

namespace velquor {

// A failure reported by the operating system, with its text in the form
// "[Errno N] description", then ": 'name'" or ": 'a' -> 'b'" where a file is named.
class OsError : public std::runtime_error {
  public:
    OsError(int err, const std::string& filename = {}, const std::string& filename2 = {});
    int error_number() const noexcept { return err_; }

  private:
    int err_;
};

// "[Errno N] description" for an errno value, with the C library's description.
std::string errno_text(int err);

} // namespace velquor
