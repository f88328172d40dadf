#include "support/FakeTool.h"

#include "support/TempHome.h"

#include <cstdlib>
#include <filesystem>
#include <sys/stat.h>

namespace velquor::test {

FakeTool::FakeTool() : dir_(make_temp_dir("velquor-bin-")) {
    if (const char* p = std::getenv("PATH")) {
        had_path_ = true;
        old_path_ = p;
    }
    ::setenv("PATH", dir_.c_str(), 1);
}

FakeTool::~FakeTool() {
    if (had_path_)
        ::setenv("PATH", old_path_.c_str(), 1);
    else
        ::unsetenv("PATH");
    remove_tree(dir_);
}

void FakeTool::install_script(const std::string& name, const std::string& body) {
    const std::string path = dir_ + "/" + name;
    write_file(path, "#!/bin/sh\n" + body + "\n");
    ::chmod(path.c_str(), 0755);
}

void FakeTool::install(const std::string& name, const std::string& output, int exit_code) {
    set_output(name, output);
    // Absolute paths: the search path holds only this folder.
    install_script(name, "/bin/cat '" + dir_ + "/" + name + ".out'\necho noise >&2\nexit " +
                             std::to_string(exit_code));
}

void FakeTool::set_output(const std::string& name, const std::string& output) {
    write_file(dir_ + "/" + name + ".out", output);
}

void FakeTool::remove(const std::string& name) {
    std::filesystem::remove(dir_ + "/" + name);
}

std::string test_data(const std::string& name) {
    return read_file(std::string(VELQUOR_TEST_DATA_DIR) + "/" + name);
}

} // namespace velquor::test
