#pragma once

#include <functional>
#include <string>

namespace velquor::test {

// Every test program keeps what it writes in one fresh temporary folder: HOME is its
// "home" subfolder, and fake tools and other temporary folders sit beside it. The folder
// goes at the end of the program, also when the program dies: a small keeper process,
// started with the folder outside the program's process tree and group, removes it once
// the test program has gone, also after a kill of the whole tree.
class TempHome {
  public:
    // Call first in main, before any thread starts and before anything reads HOME.
    static void install();
    static const std::string& path();
    // The folder that holds HOME and every other temporary folder of this program.
    static const std::string& run_dir();
    // Removes the data tree under HOME (everything in HOME, in fact).
    static void wipe();
    // Removes the whole run folder; for the end of main.
    static void remove();
};

// Ends the test program at once, after saying why: for a test that would otherwise go on
// beside something it can no longer control (a monitor worker that does not stop).
[[noreturn]] void abandon_run(const std::string& why);

// Small file helpers for tests.
std::string read_file(const std::string& path);
void write_file(const std::string& path, const std::string& bytes);
bool file_exists(const std::string& path);
// A new folder inside the run folder (in the system's temporary folder before install).
std::string make_temp_dir(const std::string& prefix = "velquor-test-");
void remove_tree(const std::string& path);

// What stands at path ("missing", "directory", "link to …" or "file: <bytes>"), to show
// that a failed write left it as it was.
std::string describe(const std::string& path);
// The text of the OsError that `write` throws, or "no error".
std::string error_text(const std::function<void()>& write);

} // namespace velquor::test
