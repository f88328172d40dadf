#pragma once

#include <initializer_list>
#include <string>
#include <string_view>
#include <unistd.h>

namespace velquor {

// An owned file descriptor, closed when dropped.
class UniqueFd {
  public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) : fd_(fd) {}
    UniqueFd(UniqueFd&& other) noexcept : fd_(other.release()) {}
    UniqueFd& operator=(UniqueFd&& other) noexcept {
        reset(other.release());
        return *this;
    }
    ~UniqueFd() { reset(); }

    int get() const noexcept { return fd_; }
    int release() noexcept {
        const int fd = fd_;
        fd_ = -1;
        return fd;
    }
    void reset(int fd = -1) noexcept {
        if (fd_ >= 0)
            ::close(fd_);
        fd_ = fd;
    }

  private:
    int fd_ = -1;
};

// Creates path and its missing parents; an existing directory is no error. Throws
// OsError naming the level that could not be made.
void make_dirs(const std::string& path);

// Writes the concatenated pieces to "<path>.tmp" (never through a symbolic link) and
// renames it over path, after creating path's directory. Throws OsError; the target is
// untouched unless the rename succeeded. When `held` is given it receives a descriptor
// of the new document, still open.
void write_document(const std::string& path, std::initializer_list<std::string_view> pieces,
                    UniqueFd* held = nullptr);

} // namespace velquor
