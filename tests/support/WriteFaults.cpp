/*
 * Builds the WriteFault rows for documents under base. Each lambda captures its paths by value, so
 * it stays usable after this call returns. The temporary name is always the target plus ".tmp".
 * Rows whose mend leaves no target are marked target_gone.
 */
#include "support/WriteFaults.h"

#include "support/TempHome.h"

#include <filesystem>

namespace fs = std::filesystem;

namespace velquor::test {

std::vector<WriteFault> file_system_write_faults(const std::string& base,
                                                 const std::string& victim) {
    const std::string x = base + "/data/x.json";
    const std::string blocker = base + "/blocker";
    return {
        {"folder at the temporary name", x, [=] { fs::create_directories(x + ".tmp/inner"); },
         [=] { fs::remove_all(x + ".tmp"); }, "[Errno 21] Is a directory: '" + x + ".tmp'", false},
        {"link planted at the temporary name", x, [=] { fs::create_symlink(victim, x + ".tmp"); },
         [=] { fs::remove(x + ".tmp"); },
         "[Errno 40] Too many levels of symbolic links: '" + x + ".tmp'", false},
        // The rename fails after the whole new document was written beside the target.
        {"folder at the target", x,
         [=] {
             // The target already exists as a file from its first write, and create_directories
             // would fail on it, so it is removed first.
             fs::remove(x);
             fs::create_directories(x + "/inner");
         },
         [=] { fs::remove_all(x); }, "[Errno 21] Is a directory: '" + x + ".tmp' -> '" + x + "'",
         true},
        {"file where the folder must be", blocker + "/x.json",
         [=] {
             // Clears whatever an earlier row left at blocker. The writer must then create a
             // folder where a file stands.
             fs::remove_all(blocker);
             write_file(blocker, "a file");
         },
         [=] { fs::remove(blocker); }, "[Errno 17] File exists: '" + blocker + "'", true},
        {"file above the folder", blocker + "/sub/x.json",
         [=] {
             // Here the writer must create blocker/sub below a file, hence the error names
             // blocker/sub.
             fs::remove_all(blocker);
             write_file(blocker, "a file");
         },
         [=] { fs::remove(blocker); }, "[Errno 20] Not a directory: '" + blocker + "/sub'", true},
    };
}

} // namespace velquor::test
