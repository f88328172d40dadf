#include "ui/CommandLine.h"

#include "ProgramVersion.h"

#include <cerrno>
#include <cstring>
#include <string_view>

namespace velquor {

namespace {

struct QtOption {
    std::string_view name;
    bool takes_value;
};

// What Qt 6 takes out of the command line itself (QCoreApplication, QGuiApplication,
// QApplication and the xcb platform), each also written with two dashes. Qt takes the next
// argument as the value whatever it looks like, so a value is never read as an option here.
constexpr QtOption QT_OPTIONS[] = {
    {"platform", true},
    {"platformpluginpath", true},
    {"platformtheme", true},
    {"plugin", true},
    {"qwindowgeometry", true},
    {"qwindowtitle", true},
    {"qwindowicon", true},
    {"session", true},
    {"style", true},
    {"stylesheet", true},
    {"qmljsdebugger", true},
    {"reverse", false},
    {"testability", false},
    {"widgetcount", false},
    {"qdevel", false},
    {"qdebug", false},
    // xcb's: -geometry, -title and -icon are the X11 names of the three -qwindow options.
    {"display", true},
    {"name", true},
    {"visual", true},
    {"geometry", true},
    {"title", true},
    {"icon", true},
    {"nograb", false},
    {"dograb", false},
};

// The options that Qt also takes as one argument "-name=value".
constexpr std::string_view QT_JOINED_OPTIONS[] = {"style=", "stylesheet=", "qmljsdebugger="};

bool print(std::FILE* stream, const std::string& text) {
    return std::fputs(text.c_str(), stream) >= 0 && std::fflush(stream) == 0 &&
           !std::ferror(stream);
}

// How many arguments from `args[0]` on are one of Qt's own options and its value (0 when
// `args[0]` is none); `count` is the number of arguments left, `args[0]` included.
int qt_option_length(const char* const* args, int count) {
    std::string_view arg = args[0];
    if (arg.size() < 2 || arg[0] != '-')
        return 0;
    // Qt reads "--name" as "-name".
    arg.remove_prefix(arg[1] == '-' ? 2 : 1);
    for (const QtOption& option : QT_OPTIONS) {
        if (arg == option.name)
            return option.takes_value && count > 1 ? 2 : 1;
    }
    for (std::string_view joined : QT_JOINED_OPTIONS) {
        if (arg.starts_with(joined))
            return 1;
    }
    return 0;
}

} // namespace

CommandLine::CommandLine(int argc, const char* const* argv) {
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (const int taken = qt_option_length(argv + i, argc - i); taken > 0) {
            i += taken - 1;
            continue;
        }
        if (arg == "--help" || arg == "-h")
            request = Request::help;
        else if (arg == "--version")
            request = Request::version;
        else {
            request = Request::unknown_option;
            unknown = arg;
        }
        return;
    }
}

std::string CommandLine::usage() {
    return "Usage: velquor [--help | --version] [QT-OPTION...]\n"
           "Watch this machine's I2P-related connections and act on their peers.\n"
           "\n"
           "  -h, --help   print this help and exit\n"
           "  --version    print the version and exit\n"
           "  QT-OPTION    one of Qt's own options, passed on to Qt\n"
           "               (-platform, -display, -style and the like)\n"
           "\n"
           "Settings, peer history and event log: ~/.local/share/velquor\n"
           "See velquor(1).\n";
}

std::string CommandLine::version_line() {
    return std::string("velquor ") + PROGRAM_VERSION + "\n";
}

int CommandLine::answer(std::FILE* out, std::FILE* err) const {
    switch (request) {
    case Request::run:
        return 0;
    case Request::unknown_option:
        print(err, "velquor: unknown option '" + unknown + "'\n" + usage());
        return 2;
    case Request::help:
    case Request::version:
        break;
    }
    if (!print(out, request == Request::help ? usage() : version_line())) {
        // As for any command whose output is the point: a full disk or a closed pipe is
        // no success.
        const int error = errno;
        std::fprintf(err, "velquor: write error: %s\n", std::strerror(error));
        return 1;
    }
    return 0;
}

} // namespace velquor
