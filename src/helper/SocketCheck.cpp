/*
 * Decides whether a process may be ended. socket_inodes collects the inodes of the sockets the
 * process holds from its fd directory under `proc`. refuse_unless_kept_socket then scans the
 * kernel's TCP and UDP tables for a socket with one of those inodes whose peer equals the given
 * address, and asks the keep rule about its ports and the process name. The first socket the rule
 * accepts ends the search with an empty answer; otherwise the answer says whether no socket to the
 * peer was found or none was accepted.
 */
#include "helper/SocketCheck.h"

#include "helper/ProcNetSocket.h"
#include "scanner/KeepRule.h"
#include "system/OsError.h"
#include "system/ReadAll.h"
#include "system/UniqueFd.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <unordered_set>

namespace velquor::helper {

namespace {

constexpr const char* TABLES[] = {"net/tcp", "net/tcp6", "net/udp", "net/udp6"};

// Lets unique_ptr close the directory on every return path.
struct DirCloser {
    void operator()(DIR* d) const { ::closedir(d); }
};

} // namespace

std::vector<std::uint64_t> socket_inodes(const std::string& proc, pid_t pid, int& error) {
    error = 0;
    std::vector<std::uint64_t> inodes;
    const std::string path = proc + "/" + std::to_string(pid) + "/fd";
    const std::unique_ptr<DIR, DirCloser> dir(::opendir(path.c_str()));
    if (!dir) {
        error = errno;
        return inodes;
    }
    constexpr std::string_view SOCKET = "socket:[";
    char target[64];
    for (;;) {
        // readdir returns null both at the end and on failure; clearing errno first tells the two
        // apart.
        errno = 0;
        const dirent* entry = ::readdir(dir.get());
        if (!entry) {
            error = errno;
            break;
        }
        if (entry->d_name[0] == '.')
            continue;
        const ssize_t n = ::readlinkat(::dirfd(dir.get()), entry->d_name, target, sizeof target);
        // A descriptor closed meanwhile, or anything but a socket, is passed over.
        if (n <= 0 || static_cast<std::size_t>(n) >= sizeof target)
            continue;
        const std::string_view link(target, static_cast<std::size_t>(n));
        if (!link.starts_with(SOCKET) || !link.ends_with(']'))
            continue;
        const std::string_view digits = link.substr(SOCKET.size(), link.size() - SOCKET.size() - 1);
        std::uint64_t inode = 0;
        // Fewer than 20 digits keeps inode * 10 + 9 within uint64. For example, "socket:[4711]"
        // yields digits "4711" and inode 4711.
        bool ok = !digits.empty() && digits.size() < 20;
        for (const char c : digits) {
            ok = ok && c >= '0' && c <= '9';
            inode = inode * 10 + static_cast<std::uint64_t>(c - '0');
        }
        if (ok)
            inodes.push_back(inode);
    }
    return inodes;
}

std::string refuse_unless_kept_socket(const std::string& proc, pid_t pid, std::string_view comm,
                                      const IpAddress& peer, std::string_view peer_text) {
    const std::string who = "process " + std::to_string(pid);
    int error = 0;
    const std::vector<std::uint64_t> held = socket_inodes(proc, pid, error);
    // A list cut short by a read error is refused rather than checked.
    if (error != 0)
        return "cannot read the open files of " + who + ": " + errno_text(error);
    const std::unordered_set<std::uint64_t> inodes(held.begin(), held.end());

    bool to_peer = false;
    for (const char* table : TABLES) {
        std::string text;
        const std::string path = proc + "/" + table;
        if (!read_regular_file(path, text)) {
            // A kernel without IPv6 has no tcp6 or udp6.
            if (errno == ENOENT)
                continue;
            // errno is taken as read_regular_file left it.
            return "cannot read " + path + ": " + errno_text(errno);
        }
        std::size_t start = 0;
        while (start < text.size()) {
            std::size_t end = text.find('\n', start);
            if (end == std::string::npos)
                end = text.size();
            const std::optional<ProcNetSocket> s =
                parse_proc_net_line(std::string_view(text).substr(start, end - start));
            // For a last line without a newline, start becomes size + 1 and the loop ends.
            start = end + 1;
            if (!s || !inodes.contains(s->inode) || !(s->peer() == peer))
                continue;
            // The router names are fixed by HELPER_ROUTER_NAMES, never taken from the caller.
            if (keeps_socket(s->local_port, s->remote_port, comm, HELPER_ROUTER_NAMES))
                return {};
            to_peer = true;
        }
    }
    // A socket to the peer that the rule refused is reported differently from no socket to the
    // peer at all.
    if (!to_peer)
        return who + " holds no socket to " + std::string(peer_text);
    return "no socket of " + who + " to " + std::string(peer_text) +
           " is I2P-related: no hinted port, and not java or i2pd on a port of 10000 or more";
}

} // namespace velquor::helper
