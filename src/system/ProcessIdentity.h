#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>

namespace velquor {

// Text read from /proc, or the errno of why it could not be read.
struct ProcText {
    std::optional<std::string> text;
    int error = 0;
};

// The process's short name as the kernel keeps it (/proc/<pid>/comm), as ss shows it.
ProcText read_comm(pid_t pid);
// The process's first argument (/proc/<pid>/cmdline up to its first NUL).
ProcText read_argv0(pid_t pid);

// What ss shows of a comm: it reads the name from /proc/<pid>/stat up to the first ")",
// so a name that holds one is cut there.
std::string_view ss_program_name(std::string_view comm);

// What a netstat listing, as the scanner reads it, gives as the name of process pid whose
// first argument is argv0: netstat prints "<pid>/<program>" in a column of 19 characters,
// the program being the base name of a full path and any other text as written; the
// scanner then keeps its first word.
std::string_view netstat_program_name(pid_t pid, std::string_view argv0);

// Whether a name that ss or netstat listed for pid still belongs to the process of that
// number, which may have been reused since the listing: its comm (whole, or as ss cuts
// it), the base name of its first argument, or the first argument as
// netstat_program_name gives it. `listed` is the name as the scanner decoded it; each of
// these is decoded the same way (LenientDecoder::name in the locale's codeset) first.
struct ListedNameCheck {
    bool belongs = false;
    int comm_error = 0; // the errno when comm could not be read
};
ListedNameCheck check_listed_name(pid_t pid, std::string_view listed);

} // namespace velquor
