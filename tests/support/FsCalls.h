#pragma once

#include "system/FileSystemCalls.h"

#include <functional>
#include <string>
#include <vector>

namespace velquor::test {

// Entries of the file-system call table replaced for the life of the object; the table
// as it was comes back after.
class FsCallsOverride {
  public:
    FsCallsOverride();
    ~FsCallsOverride();
    FsCallsOverride(const FsCallsOverride&) = delete;
    FsCallsOverride& operator=(const FsCallsOverride&) = delete;

    FileSystemCalls& calls() { return fs_calls(); }

  private:
    FileSystemCalls saved_;
};

// Records the syncs, renames, links and unlinks of every write, in order, then makes the
// real call: "fdatasync <file>", "fsync <folder>", "rename <from> -> <to>", "link <from> ->
// <to>", "unlink <file>", with names below HOME/.local/share (so "velquor/data/peers.json").
class FsCallRecorder {
  public:
    FsCallRecorder();
    ~FsCallRecorder();
    FsCallRecorder(const FsCallRecorder&) = delete;
    FsCallRecorder& operator=(const FsCallRecorder&) = delete;

    // What was recorded since the last take.
    std::vector<std::string> take();

    // Shown each call's text right before the call and right after it, on the calling
    // thread, until the recorder goes.
    using Observer = std::function<void(const std::string& call)>;
    void observe(Observer before, Observer after);

  private:
    FsCallsOverride override_;
};

} // namespace velquor::test
