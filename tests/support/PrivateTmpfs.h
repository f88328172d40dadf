#pragma once

#include <string>

namespace velquor::test {

// Inside a forked child only (it must be single-threaded): a mount namespace of its own,
// private, so that what the child mounts is seen by nobody else and goes with it however
// it ends. Without the right to mount it first enters a user namespace of its own, where
// this user may mount, when `user_namespace` is given (and says so there); else it fails.
// Empty when entered, else why not.
std::string enter_private_mount_namespace(bool* user_namespace = nullptr);

// Inside a forked child only (it must be single-threaded): a mount namespace of its own
// with a small tmpfs of `size` on `dir`, which nobody else sees and which goes with the
// child. Without the right to mount it first enters a user namespace of its own, where
// this user may mount (and says so in `user_namespace`). Empty when mounted, else why not.
std::string mount_private_tmpfs(const std::string& dir, const char* size,
                                bool* user_namespace = nullptr);

// Fills the file system that holds path; false when it could not be filled.
bool fill_up(const std::string& path);

} // namespace velquor::test
