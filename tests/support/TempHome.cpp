#include "support/TempHome.h"

#include "system/OsError.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace velquor::test {

static std::string g_run;
static std::string g_home;

namespace {

// Starts the keeper: it waits for the end of the pipe that only the test program (and
// children forked from it) hold open, then removes the run folder. It must outlive the
// program however that ends, and a killed test is killed with its whole process tree
// and process group: so the keeper is no child of the program (a second fork, whose
// parent ends at once) and has a session of its own. Its output goes nowhere, so that
// nothing reading the program's output waits for it.
void start_keeper(const std::string& dir) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0)
        throw OsError(errno);
    const pid_t pid = ::fork();
    if (pid < 0)
        throw OsError(errno);
    if (pid == 0) {
        ::close(fds[1]);
        if (::fork() != 0)
            ::_exit(0);
        ::setsid();
        // A Ctrl-C or hang-up meant for the test program must not stop the clean-up.
        ::signal(SIGINT, SIG_IGN);
        ::signal(SIGHUP, SIG_IGN);
        ::signal(SIGTERM, SIG_IGN);
        // Nothing the program's reader waits on stays open here: only the pipe, as fd 3.
        const int end = ::fcntl(fds[0], F_DUPFD, 10);
        const int null = ::open("/dev/null", O_RDWR);
        for (int fd = 0; fd <= 2; ++fd)
            ::dup2(null, fd);
        ::dup2(end, 3);
        ::close_range(4, ~0U, 0);
        char byte;
        while (::read(3, &byte, 1) < 0 && errno == EINTR) {
        }
        std::error_code ec;
        fs::remove_all(dir, ec);
        ::_exit(0);
    }
    ::close(fds[0]);
    // The first child ends at once; its child, the keeper, goes on alone.
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // fds[1] stays open for the life of the program and closes with it.
}

} // namespace

void TempHome::install() {
    if (!g_run.empty())
        return;
    g_run = make_temp_dir("velquor-test-");
    g_home = g_run + "/home";
    fs::create_directory(g_home);
    start_keeper(g_run);
    ::setenv("HOME", g_home.c_str(), 1);
}

const std::string& TempHome::path() {
    return g_home;
}

const std::string& TempHome::run_dir() {
    return g_run;
}

void TempHome::remove() {
    if (!g_run.empty())
        remove_tree(g_run);
}

void abandon_run(const std::string& why) {
    std::fprintf(stderr, "FATAL: %s\n", why.c_str());
    std::fflush(nullptr);
    TempHome::remove();
    std::_Exit(134);
}

void TempHome::wipe() {
    if (g_home.empty())
        throw std::logic_error("TempHome::install was not called");
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(g_home, ec))
        fs::remove_all(entry.path(), ec);
}

std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw std::runtime_error("cannot read " + path);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

void write_file(const std::string& path, const std::string& bytes) {
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
    if (!out)
        throw std::runtime_error("cannot write " + path);
}

bool file_exists(const std::string& path) {
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0;
}

std::string make_temp_dir(const std::string& prefix) {
    const fs::path parent = g_run.empty() ? fs::temp_directory_path() : fs::path(g_run);
    std::string tmpl = (parent / (prefix + "XXXXXX")).string();
    if (!::mkdtemp(tmpl.data()))
        throw std::runtime_error("mkdtemp failed");
    return tmpl;
}

void remove_tree(const std::string& path) {
    std::error_code ec;
    fs::remove_all(path, ec);
}

std::string describe(const std::string& path) {
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0)
        return "missing";
    if (S_ISDIR(st.st_mode))
        return "directory";
    if (S_ISLNK(st.st_mode))
        return "link to " + fs::read_symlink(path).string();
    return "file: " + read_file(path);
}

std::string error_text(const std::function<void()>& write) {
    try {
        write();
    } catch (const OsError& e) {
        return e.what();
    }
    return "no error";
}

} // namespace velquor::test
