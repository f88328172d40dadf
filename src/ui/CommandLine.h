#pragma once

#include <cstdio>
#include <string>
#include <string_view>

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
    // How many arguments from `args[0]` on are one of Qt's own options and its value (0 when
    // `args[0]` is none); `count` is the number of arguments left, `args[0]` included.
    static int qt_option_length(const char* const* args, int count);

    Request request = Request::run;
    std::string unknown;
};

} // namespace velquor
