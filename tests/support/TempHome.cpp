#include "support/TempHome.h"

#include "storage/OsError.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <sys/stat.h>

namespace fs = std::filesystem;

namespace velquor::test {

static std::string g_home;

void TempHome::install() {
    g_home = make_temp_dir("velquor-home-");
    ::setenv("HOME", g_home.c_str(), 1);
}

const std::string& TempHome::path() {
    return g_home;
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
    std::string tmpl = (fs::temp_directory_path() / (prefix + "XXXXXX")).string();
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
