#include "system/PrivilegedHelper.h"

#include "system/HelperProtocol.h"
#include "system/ToolRunner.h"

#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace velquor {

const char* const PrivilegedHelper::INSTALLED_PATH = VELQUOR_HELPER_PATH;

bool PrivilegedHelper::effective_root() {
    return ::geteuid() == 0;
}

bool PrivilegedHelper::usable() const {
    if (path.empty() || running_as_root())
        return false;
    // Under no_new_privs an exec grants no file capabilities: the helper would see no
    // more than the program itself.
    if (::prctl(PR_GET_NO_NEW_PRIVS, 0, 0, 0, 0) == 1)
        return false;
    struct stat st;
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
        return false;
    // With the real ids and groups, as the exec will judge: its mode lets only the group
    // in, while its file capabilities come with every exec that is let in. A member
    // added to the group gets in only from a session started after that.
    return ::access(path.c_str(), X_OK) == 0;
}

std::optional<std::string> PrivilegedHelper::list(std::string_view tool,
                                                  std::chrono::milliseconds timeout) const {
    return run_tool({path, std::string(HELPER_LIST), std::string(tool)}, timeout);
}

std::string PrivilegedHelper::terminate(pid_t pid, int pidfd, std::string_view name,
                                        std::string_view peer_ip,
                                        std::chrono::milliseconds timeout) const {
    const std::optional<ToolResult> run =
        run_tool_with({path, std::string(HELPER_TERMINATE), std::to_string(pid), std::string(name),
                       std::string(peer_ip)},
                      timeout, {.stdin_fd = pidfd, .keep_stderr = true});
    if (!run)
        return "the privileged helper " + path + " could not be run or did not end in time";
    if (WIFEXITED(run->status) && WEXITSTATUS(run->status) == 0)
        return {};
    // Its last line says why; the program's message names no program of its own.
    std::string_view said = run->err;
    while (!said.empty() && said.back() == '\n')
        said.remove_suffix(1);
    said = said.substr(said.rfind('\n') + 1);
    if (said.starts_with(HELPER_MESSAGE_PREFIX))
        said.remove_prefix(HELPER_MESSAGE_PREFIX.size());
    if (!said.empty())
        return std::string(said);
    if (WIFSIGNALED(run->status))
        return "the privileged helper ended by signal " + std::to_string(WTERMSIG(run->status));
    return "the privileged helper ended with status " + std::to_string(WEXITSTATUS(run->status));
}

} // namespace velquor
