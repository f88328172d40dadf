/*
 * Opens one program-wide set of connected loopback TCP pairs, both ends held here, so socket
 * listings see a known number of this process's sockets. hold() builds the set once, in a
 * function-local static, on the first call. The constructor first raises the open-file limit, then
 * listens on an ephemeral loopback port and connects and accepts each pair in turn, keeping both
 * descriptors in fds_.
 */
#include "LoopbackPairs.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <string>

namespace velquor::bench {

namespace {

// Adds the text for the current errno to the message; it must run right after the failing call.
[[noreturn]] void fail(const std::string& what) {
    throw std::runtime_error(what + ": " + std::strerror(errno));
}

} // namespace

const LoopbackPairs& LoopbackPairs::hold() {
    static const LoopbackPairs pairs;
    return pairs;
}

LoopbackPairs::LoopbackPairs() {
    rlimit limit{};
    ::getrlimit(RLIMIT_NOFILE, &limit);
    // Both ends of every pair plus headroom: 2*5000+256 = 10,256 descriptors.
    const rlim_t wanted = 2 * PAIRS + 256;
    if (limit.rlim_cur < wanted) {
        limit.rlim_cur = wanted;
        if (limit.rlim_max < wanted)
            limit.rlim_max = wanted; // root may raise the hard limit too
        if (::setrlimit(RLIMIT_NOFILE, &limit) != 0)
            fail("raising the open file limit to " + std::to_string(wanted));
    }
    UniqueFd listener(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    // Port 0 lets the kernel pick a free port; getsockname then writes the chosen port back into
    // addr for the connects.
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof addr;
    if (listener.get() < 0 ||
        ::bind(listener.get(), reinterpret_cast<sockaddr*>(&addr), size) != 0 ||
        ::listen(listener.get(), 4096) != 0 ||
        ::getsockname(listener.get(), reinterpret_cast<sockaddr*>(&addr), &size) != 0)
        fail("listening on loopback");
    // Two descriptors per pair, client then server, so the vector never reallocates in the loop.
    fds_.reserve(2 * PAIRS);
    for (int i = 0; i < PAIRS; ++i) {
        UniqueFd client(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
        if (client.get() < 0 ||
            ::connect(client.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0)
            fail("connecting pair " + std::to_string(i));
        // Each accept follows its connect at once, so the 4096 backlog never fills.
        UniqueFd server(::accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC));
        if (server.get() < 0)
            fail("accepting pair " + std::to_string(i));
        fds_.push_back(std::move(client));
        fds_.push_back(std::move(server));
    }
}

} // namespace velquor::bench
