#include "support/FakeTool.h"

#include "support/TempHome.h"

#include <cstdlib>
#include <filesystem>
#include <sstream>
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
    // One line per call, written at once so that overlapping calls do not mix: the start
    // time, then each argument after a tab. Absolute paths: the search path holds only
    // this folder.
    const std::string note = "args=''\n"
                             "for a in \"$@\"; do args=\"$args\t$a\"; done\n"
                             "printf '%s%s\\n' \"$(/bin/date +%s.%N)\" \"$args\" >> '" +
                             dir_ + "/" + name + ".calls'\n";
    write_file(path, "#!/bin/sh\n" + note + body + "\n");
    ::chmod(path.c_str(), 0755);
}

void FakeTool::install(const std::string& name, const std::string& output, int exit_code) {
    set_output(name, output);
    const std::string base = "'" + dir_ + "/" + name + "'";
    // Renaming the hold file is atomic, so exactly one call takes up a hold.
    install_script(name, "if /bin/mv " + base + ".hold " + base +
                             ".held.$$ 2>/dev/null; then\n"
                             "  n=0\n"
                             "  while [ ! -e " +
                             base +
                             ".release ]; do\n"
                             "    n=$((n+1)); [ $n -gt 1200 ] && exit 1\n"
                             "    /bin/sleep 0.05\n"
                             "  done\n"
                             "  /bin/cat " +
                             base +
                             ".held.$$\n"
                             "else\n"
                             "  /bin/cat " +
                             base +
                             ".out\n"
                             "fi\n"
                             "echo noise >&2\nexit " +
                             std::to_string(exit_code));
}

void FakeTool::set_output(const std::string& name, const std::string& output) {
    write_file(dir_ + "/" + name + ".out", output);
}

void FakeTool::remove(const std::string& name) {
    std::filesystem::remove(dir_ + "/" + name);
}

void FakeTool::hold(const std::string& name, const std::string& output) {
    std::filesystem::remove(dir_ + "/" + name + ".release");
    // Written aside and renamed, so that a call never takes up half a file.
    write_file(dir_ + "/" + name + ".hold.new", output);
    std::filesystem::rename(dir_ + "/" + name + ".hold.new", dir_ + "/" + name + ".hold");
}

void FakeTool::release(const std::string& name) {
    write_file(dir_ + "/" + name + ".release", "");
}

bool FakeTool::held(const std::string& name) const {
    return !file_exists(dir_ + "/" + name + ".hold");
}

std::vector<FakeTool::Call> FakeTool::calls(const std::string& name) const {
    std::vector<Call> calls;
    const std::string path = dir_ + "/" + name + ".calls";
    if (!file_exists(path))
        return calls;
    std::istringstream lines(read_file(path));
    std::string line;
    while (std::getline(lines, line)) {
        Call call;
        call.argv.push_back(name);
        std::size_t tab = line.find('\t');
        // Seconds and nanoseconds, read without the locale's decimal point.
        const std::string stamp = line.substr(0, tab);
        const std::size_t dot = stamp.find('.');
        call.started = static_cast<double>(std::stoll(stamp.substr(0, dot))) +
                       static_cast<double>(std::stoll(stamp.substr(dot + 1))) / 1e9;
        while (tab != std::string::npos) {
            const std::size_t next = line.find('\t', tab + 1);
            call.argv.push_back(line.substr(tab + 1, next - tab - 1));
            tab = next;
        }
        calls.push_back(std::move(call));
    }
    return calls;
}

std::string test_data(const std::string& name) {
    return read_file(std::string(VELQUOR_TEST_DATA_DIR) + "/" + name);
}

} // namespace velquor::test
