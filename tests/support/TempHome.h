#pragma once

#include <functional>
#include <string>

namespace velquor::test {

// The process's HOME is a fresh temporary folder, set once at start; tests that touch
// documents call wipe() first so that each starts from an empty data tree.
class TempHome {
  public:
    static void install();
    static const std::string& path();
    // Removes the data tree under HOME (everything in HOME, in fact).
    static void wipe();
};

// Small file helpers for tests.
std::string read_file(const std::string& path);
void write_file(const std::string& path, const std::string& bytes);
bool file_exists(const std::string& path);
std::string make_temp_dir(const std::string& prefix = "velquor-test-");
void remove_tree(const std::string& path);

// What stands at path ("missing", "directory", "link to …" or "file: <bytes>"), to show
// that a failed write left it as it was.
std::string describe(const std::string& path);
// The text of the OsError that `write` throws, or "no error".
std::string error_text(const std::function<void()>& write);

} // namespace velquor::test
