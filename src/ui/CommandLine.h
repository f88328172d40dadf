#pragma once

#include <cstdio>
#include <string>

namespace velquor {

// The program's command line, read before Qt starts and before any file is touched. The
// program has no arguments of its own besides --help, -h and --version; Qt's own options
// (with their values) are left for Qt, and anything else is refused.
class CommandLine {
  public:
    enum class Request { run, help, version, unknown_option };

    CommandLine(int argc, const char* const* argv);

    // For every request but run: prints the answer (help and version to `out`, the refusal
    // with the usage to `err`) and returns the exit status.
    int answer(std::FILE* out, std::FILE* err) const;

    static std::string usage();
    static std::string version_line();

    Request request = Request::run;
    std::string unknown;
};

} // namespace velquor
