// Opens the sockets its arguments ask for, tells each one's addresses on stdout, then
// keeps them open until it is killed. The tests start it under the names they need
// (a link named java, a long name) so that the listing tools show those names.
//
//   listen <ip> <port> <accepts>   TCP listener; closed after <accepts> accepted (0: never
//                                  closed; -1: accepts nothing, connections wait in its queue)
//   connect <ip> <port> <from-ip>  TCP connection from <from-ip>, any port
//   udp <ip> <port>                UDP socket bound to the address
//   name <bytes>                   the process's name (comm) set to <bytes>, which the
//                                  kernel cuts to 15
//
// One line per socket, in argument order: "<local-ip> <local-port> <remote-ip> <remote-port>"
// (remote "-" and 0 when unconnected), then "ready".

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

[[noreturn]] void fail(const std::string& what) {
    std::fprintf(stderr, "socket helper: %s: %s\n", what.c_str(), std::strerror(errno));
    std::exit(2);
}

struct Address {
    sockaddr_storage storage{};
    socklen_t size = 0;
};

Address address(const std::string& ip, int port) {
    Address a;
    if (ip.find(':') != std::string::npos) {
        auto* in6 = reinterpret_cast<sockaddr_in6*>(&a.storage);
        in6->sin6_family = AF_INET6;
        in6->sin6_port = htons(static_cast<uint16_t>(port));
        if (::inet_pton(AF_INET6, ip.c_str(), &in6->sin6_addr) != 1)
            fail("bad address " + ip);
        a.size = sizeof *in6;
    } else {
        auto* in = reinterpret_cast<sockaddr_in*>(&a.storage);
        in->sin_family = AF_INET;
        in->sin_port = htons(static_cast<uint16_t>(port));
        if (::inet_pton(AF_INET, ip.c_str(), &in->sin_addr) != 1)
            fail("bad address " + ip);
        a.size = sizeof *in;
    }
    return a;
}

std::string show(const sockaddr_storage& s) {
    char text[INET6_ADDRSTRLEN] = {};
    int port = 0;
    if (s.ss_family == AF_INET6) {
        const auto* in6 = reinterpret_cast<const sockaddr_in6*>(&s);
        ::inet_ntop(AF_INET6, &in6->sin6_addr, text, sizeof text);
        port = ntohs(in6->sin6_port);
    } else {
        const auto* in = reinterpret_cast<const sockaddr_in*>(&s);
        ::inet_ntop(AF_INET, &in->sin_addr, text, sizeof text);
        port = ntohs(in->sin_port);
    }
    return std::string(text) + " " + std::to_string(port);
}

std::string ends_of(int fd) {
    sockaddr_storage local{};
    socklen_t size = sizeof local;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &size) != 0)
        fail("getsockname");
    sockaddr_storage remote{};
    size = sizeof remote;
    if (::getpeername(fd, reinterpret_cast<sockaddr*>(&remote), &size) != 0)
        return show(local) + " - 0";
    return show(local) + " " + show(remote);
}

int open_socket(const Address& a, int type) {
    const int fd = ::socket(a.storage.ss_family, type | SOCK_CLOEXEC, 0);
    if (fd < 0)
        fail("socket");
    return fd;
}

struct Listener {
    int fd;
    int accepts_left; // 0: keep accepting; below 0: accept nothing
};

} // namespace

int main(int argc, char** argv) {
    // Ends with the test that started it, however the test ends.
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    std::vector<Listener> listeners;
    std::string report;
    for (int i = 1; i < argc;) {
        const std::string verb = argv[i];
        auto arg = [&](int k) -> std::string {
            if (i + k >= argc)
                fail("missing argument after " + verb);
            return argv[i + k];
        };
        if (verb == "listen") {
            const Address a = address(arg(1), std::atoi(arg(2).c_str()));
            const int fd = open_socket(a, SOCK_STREAM);
            if (::bind(fd, reinterpret_cast<const sockaddr*>(&a.storage), a.size) != 0)
                fail("bind " + arg(1) + " " + arg(2));
            if (::listen(fd, 16) != 0)
                fail("listen");
            listeners.push_back({fd, std::atoi(arg(3).c_str())});
            report += ends_of(fd) + "\n";
            i += 4;
        } else if (verb == "connect") {
            const Address to = address(arg(1), std::atoi(arg(2).c_str()));
            const Address from = address(arg(3), 0);
            const int fd = open_socket(to, SOCK_STREAM);
            if (::bind(fd, reinterpret_cast<const sockaddr*>(&from.storage), from.size) != 0)
                fail("bind " + arg(3));
            if (::connect(fd, reinterpret_cast<const sockaddr*>(&to.storage), to.size) != 0)
                fail("connect " + arg(1) + " " + arg(2));
            report += ends_of(fd) + "\n";
            i += 4;
        } else if (verb == "udp") {
            const Address a = address(arg(1), std::atoi(arg(2).c_str()));
            const int fd = open_socket(a, SOCK_DGRAM);
            if (::bind(fd, reinterpret_cast<const sockaddr*>(&a.storage), a.size) != 0)
                fail("bind " + arg(1) + " " + arg(2));
            report += ends_of(fd) + "\n";
            i += 3;
        } else if (verb == "name") {
            if (::prctl(PR_SET_NAME, arg(1).c_str()) != 0)
                fail("prctl PR_SET_NAME");
            i += 2;
        } else {
            errno = EINVAL;
            fail("unknown verb " + verb);
        }
    }
    report += "ready\n";
    if (std::fwrite(report.data(), 1, report.size(), stdout) != report.size() ||
        std::fflush(stdout) != 0)
        fail("writing the report");

    for (;;) {
        std::vector<pollfd> fds;
        for (const Listener& l : listeners)
            fds.push_back({l.accepts_left < 0 ? -1 : l.fd, POLLIN, 0});
        if (::poll(fds.data(), fds.size(), -1) < 0 && errno != EINTR)
            fail("poll");
        for (std::size_t k = 0; k < fds.size(); ++k) {
            if (!(fds[k].revents & POLLIN))
                continue;
            if (::accept4(fds[k].fd, nullptr, nullptr, SOCK_CLOEXEC) < 0)
                continue;
            Listener& l = listeners[k];
            if (l.accepts_left > 0 && --l.accepts_left == 0) {
                ::close(l.fd);
                l.fd = -1; // poll skips negative descriptors
            }
        }
    }
}
