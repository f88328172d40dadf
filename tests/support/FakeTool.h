#pragma once

#include <string>
#include <vector>

namespace velquor::test {

// A folder of fake listing tools that is the whole search path while the object lives.
// Each tool notes its call (arguments and start time), prints a file's bytes to stdout,
// some noise to stderr, and exits with a code.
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
    // Installs a tool that notes its call, then runs an arbitrary shell script body.
    void install_script(const std::string& name, const std::string& body);
    void remove(const std::string& name);

    // The next call of an installed tool prints `output` instead, once release() is
    // called: it holds its caller inside the tool run. Other calls meanwhile run as usual.
    // A tool held for a minute gives up and prints nothing.
    void hold(const std::string& name, const std::string& output);
    void release(const std::string& name);
    // Whether a call has taken up the hold.
    bool held(const std::string& name) const;

    struct Call {
        std::vector<std::string> argv; // argv[0] is the tool's name
        double started = 0;            // CLOCK_REALTIME seconds, taken inside the tool
    };
    // The calls so far, in the order they noted themselves.
    std::vector<Call> calls(const std::string& name) const;

    const std::string& dir() const { return dir_; }

  private:
    std::string dir_;
    std::string old_path_;
    bool had_path_ = false;
};

// Reads tests/data/<name>.
std::string test_data(const std::string& name);

} // namespace velquor::test
