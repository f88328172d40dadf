/*
 * Checks whether a name that ss or netstat listed for a pid still fits the process now holding
 * that pid, by rebuilding from /proc each name either tool could have shown. read_proc does both
 * reads, capped in size and cut at a stop byte. check_listed_name tries comm first and reads the
 * argument list only when comm gives no match.
 */
#include "system/ProcessIdentity.h"

#include "system/ReadAll.h"
#include "system/UniqueFd.h"
#include "text/TextDecode.h"
#include "text/WhiteSpace.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>

namespace velquor {

namespace {

// netstat prints "<pid>/<program>" in a column of this many characters and cuts the rest.
constexpr std::size_t NETSTAT_PROGRAM_COLUMN = 19;

// No name that a tool lists is longer; an argument list is not read further.
constexpr std::size_t MAX_PROC_TEXT = 65536;

ProcText read_proc(pid_t pid, const char* file, char stop) {
    const std::string path = "/proc/" + std::to_string(pid) + "/" + file;
    ProcText result;
    const UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0) {
        result.error = errno;
        return result;
    }
    std::string text;
    if (!read_all(fd.get(), text, MAX_PROC_TEXT)) {
        result.error = errno;
        return result;
    }
    // find gives npos when the stop byte is absent, so the whole text is kept; comm ends in a
    // newline, cmdline's first argument in a NUL.
    text.resize(std::min(text.find(stop), text.size()));
    result.text = std::move(text);
    return result;
}

std::string_view base_name(std::string_view path) {
    // A path without '/' gives npos, and npos + 1 wraps to 0, so the whole text comes back.
    return path.substr(path.rfind('/') + 1);
}

} // namespace

ProcText read_comm(pid_t pid) {
    return read_proc(pid, "comm", '\n');
}

ProcText read_argv0(pid_t pid) {
    return read_proc(pid, "cmdline", '\0');
}

std::string_view ss_program_name(std::string_view comm) {
    return comm.substr(0, comm.find(')'));
}

std::string_view netstat_program_name(pid_t pid, std::string_view argv0) {
    if (argv0.starts_with('/'))
        argv0 = base_name(argv0);
    const std::size_t used = std::to_string(pid).size() + 1;
    // For pid 1234, "1234/" takes 5 of the 19 columns, leaving 14 characters for the name; a pid
    // so long that nothing is left gives an empty name.
    argv0 = argv0.substr(0, used < NETSTAT_PROGRAM_COLUMN ? NETSTAT_PROGRAM_COLUMN - used : 0);
    for (std::size_t i = 0; i < argv0.size(); ++i)
        if (space_at(argv0, i) != 0)
            return argv0.substr(0, i);
    return argv0;
}

ListedNameCheck check_listed_name(pid_t pid, std::string_view listed) {
    ListedNameCheck check;
    LenientDecoder decoder(locale_codeset());
    const auto is_listed = [&](std::string_view name) { return decoder.name(name) == listed; };
    const ProcText comm = read_comm(pid);
    if (comm.text && (is_listed(*comm.text) || is_listed(ss_program_name(*comm.text)))) {
        check.belongs = true;
        return check;
    }
    // Reached only when comm did not match, so a comm that was read but matched nothing leaves
    // this at 0.
    check.comm_error = comm.error;
    const ProcText argv0 = read_argv0(pid);
    check.belongs = argv0.text && (is_listed(base_name(*argv0.text)) ||
                                   is_listed(netstat_program_name(pid, *argv0.text)));
    return check;
}

} // namespace velquor
