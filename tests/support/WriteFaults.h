#pragma once

#include <functional>
#include <string>
#include <vector>

namespace velquor::test {

// A fault that makes a write of a document fail, with what the writer must raise and
// what puts things right again. Every writer's test runs the same rows.
struct WriteFault {
    std::string name;
    std::string target;          // the document to write, written once before the fault
    std::function<void()> fault; // makes the next write of target fail
    std::function<void()> mend;  // undoes the fault
    std::string message;         // the text of the OsError the write raises
    bool target_gone;            // whether the fault and its mend leave no target behind
};

// The faults of the file system that every writer meets, for documents below `base`: what
// stands at the temporary name, at the target, or where a folder must be. A link they
// plant points at `victim`, which must stay as it is.
std::vector<WriteFault> file_system_write_faults(const std::string& base,
                                                 const std::string& victim);

} // namespace velquor::test
