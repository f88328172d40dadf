#pragma once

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

} // namespace velquor::test
