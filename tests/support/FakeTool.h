#pragma once

#include <string>

namespace velquor::test {

// A folder of fake listing tools that is the whole search path while the object lives.
// Each tool prints a file's bytes to stdout, some noise to stderr, and exits with a code.
class FakeTool {
  public:
    FakeTool();
    ~FakeTool();
    FakeTool(const FakeTool&) = delete;
    FakeTool& operator=(const FakeTool&) = delete;

    // Installs `name` ("ss" or "netstat") printing `output`.
    void install(const std::string& name, const std::string& output, int exit_code = 0);
    // Replaces what an installed tool prints (the tool reads the file at each run).
    void set_output(const std::string& name, const std::string& output);
    // Installs a tool that runs an arbitrary shell script body.
    void install_script(const std::string& name, const std::string& body);
    void remove(const std::string& name);

    const std::string& dir() const { return dir_; }

  private:
    std::string dir_;
    std::string old_path_;
    bool had_path_ = false;
};

// Reads tests/data/<name>.
std::string test_data(const std::string& name);

} // namespace velquor::test
