#include "storage/PipedOut.h"

#include <system_error>

namespace velquor {

PipedOut::~PipedOut() { stop(); }

void PipedOut::stop() {
    if (!writer_.joinable())
        return;
    {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return handed_ == nullptr; });
        done_ = true;
    }
    changed_.notify_all();
    writer_.join();
}

void PipedOut::wait_idle(std::unique_lock<std::mutex>& lock) {
    changed_.wait(lock, [&] { return handed_ == nullptr; });
    if (failed_)
        std::rethrow_exception(failed_);
}

void PipedOut::put(std::string_view piece) {
    if (in_caller_) {
        out_(piece);
        return;
    }
    // The last piece is held back, so that a document of one piece starts no thread.
    if (held_) {
        if (!writer_.joinable()) {
            try {
                writer_ = std::thread([this] { run(); });
            } catch (const std::system_error&) {
                // Out of threads: slower, but the document is still saved.
                in_caller_ = true;
                out_(*held_);
                held_ = nullptr;
                out_(piece);
                return;
            }
        }
        {
            std::unique_lock lock(mutex_);
            wait_idle(lock);
            handed_ = held_;
        }
        changed_.notify_all();
    }
    // The writer is done with the other buffer: it has at most the piece just handed.
    std::string& buffer = held_ == &buffers_[0] ? buffers_[1] : buffers_[0];
    buffer.assign(piece);
    held_ = &buffer;
}

void PipedOut::finish() {
    stop();
    if (failed_)
        std::rethrow_exception(failed_);
    if (held_) {
        out_(*held_);
        held_ = nullptr;
    }
}

void PipedOut::run() {
    std::unique_lock lock(mutex_);
    for (;;) {
        changed_.wait(lock, [&] { return handed_ != nullptr || done_; });
        if (!handed_)
            return;
        const std::string* piece = handed_;
        lock.unlock();
        std::exception_ptr failed;
        // After a failure nothing more is written; the maker learns of it at its next piece.
        if (!failed_) {
            try {
                out_(*piece);
            } catch (...) {
                failed = std::current_exception();
            }
        }
        lock.lock();
        if (failed)
            failed_ = failed;
        handed_ = nullptr;
        changed_.notify_all();
    }
}

} // namespace velquor
