#pragma once

#include "support/ChildProcess.h"

#include <optional>
#include <string>

namespace velquor::test {

// Real file systems where the program's promises depend on one, each mounted inside a
// forked child that has entered a private mount namespace (enter_private_mount_namespace),
// so that nobody else sees it and it goes with the child however the child ends. Root
// only: a loop device and FUSE need it.

// The program `name` from the system's folders, sbin included, which a test's search path
// may lack; empty when it is not installed.
std::string system_program(const std::string& name);

// A new XFS file system in the file `image` (made sparse, 300 MB, the least mkfs.xfs
// makes), mounted on `dir` through a loop device that clears itself when the file system
// goes. Empty when mounted, else why not.
std::string mount_new_xfs(const std::string& image, const std::string& dir);
// The XFS file system in `image` mounted on `dir` again: its log is replayed, as at the
// start after a power cut. Empty when mounted, else why not.
std::string mount_xfs(const std::string& image, const std::string& dir);

// A power cut as xfstests makes one: the XFS log reaches the disk with every name change
// it holds, and file data not yet written back never does. From then on every call on
// the file system fails until it is unmounted. Throws when it cannot be done.
void cut_power(const std::string& dir);

// Unmounts dir; throws with the errno when it cannot.
void unmount(const std::string& dir);

// bindfs showing `source` on `dir`: a FUSE file system that, like NFS clients, answers
// RENAME_NOREPLACE with EINVAL. It runs in the foreground as a child of the calling child
// and ends with it at the latest; the object unmounts it and waits for its end.
class BindFs {
  public:
    // Mounted when `why` is empty afterwards; else `why` says why not.
    BindFs(const std::string& source, const std::string& dir, std::string& why);
    ~BindFs();
    BindFs(const BindFs&) = delete;
    BindFs& operator=(const BindFs&) = delete;

  private:
    std::string dir_;
    std::optional<ChildProcess> daemon_;
};

} // namespace velquor::test
