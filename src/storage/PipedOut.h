#pragma once

#include "storage/FileReplace.h"

#include <condition_variable>
#include <exception>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <utility>

namespace velquor {

// Hands the pieces of a document to `out` on a thread of its own, so that the next piece
// is made while the last one is written: a large save then costs about the larger of
// making and writing its text, not their sum. Each piece is copied; at most two are held,
// and a document of one piece is written by finish, in the caller's thread. A failure of
// `out` is thrown by the next put or by finish, and nothing after it is written. Where no
// thread can be started the pieces are written in the caller's thread.
class PipedOut {
  public:
    explicit PipedOut(TextOut out) : out_(std::move(out)) {}
    PipedOut(const PipedOut&) = delete;
    PipedOut& operator=(const PipedOut&) = delete;
    // Waits for the piece being written, without throwing what it threw.
    ~PipedOut();

    void put(std::string_view piece);
    // Waits until every piece is written; throws what `out` threw.
    void finish();

  private:
    void run();
    // Waits until the writer holds no piece; then throws what it threw.
    void wait_idle(std::unique_lock<std::mutex>& lock);
    void stop();

    // A copy: the writer thread calls it after a temporary passed in would be gone.
    const TextOut out_;
    bool in_caller_ = false;
    std::string buffers_[2];
    std::string* held_ = nullptr; // the newest piece, not yet handed over
    std::mutex mutex_;
    std::condition_variable changed_;
    const std::string* handed_ = nullptr; // the piece the writer is to write
    bool done_ = false;
    std::exception_ptr failed_;
    std::thread writer_;
};

} // namespace velquor
