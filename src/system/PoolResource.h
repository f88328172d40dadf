#pragma once

#include <boost/container/pmr/memory_resource.hpp>

#include <array>
#include <atomic>
#include <cstddef>
#include <memory>
#include <mutex>
#include <vector>

namespace velquor {

// Memory for a large document of many small values, such as tens of thousands of peer
// objects. Small blocks are carved from big chunks without a per-block header and, once
// freed, reused for blocks of the same size, so a document updated in place for months
// stays the size of what it holds. Larger blocks go to the global heap. Its interface is
// Boost.Container's, header-only, which is what Boost.JSON's values take memory from.
class PoolResource : public boost::container::pmr::memory_resource {
  public:
    // Bytes taken from the heap: the chunks and the larger blocks. Shared, because the
    // pool lives as long as the last value made with it.
    struct Usage {
        std::atomic<std::size_t> bytes_reserved{0};
    };

    explicit PoolResource(std::shared_ptr<Usage> usage = std::make_shared<Usage>())
        : usage_(std::move(usage)) {}
    PoolResource(const PoolResource&) = delete;
    PoolResource& operator=(const PoolResource&) = delete;
    ~PoolResource() override;

  private:
    static constexpr std::size_t GRAIN = 8;
    static constexpr std::size_t MAX_POOLED = 512;
    static constexpr std::size_t CHUNK = 256 * 1024;

    void* do_allocate(std::size_t bytes, std::size_t align) override;
    void do_deallocate(void* p, std::size_t bytes, std::size_t align) override;
    bool do_is_equal(const memory_resource& other) const noexcept override;

    struct FreeBlock {
        FreeBlock* next;
    };

    mutable std::mutex mutex_;
    // Freed blocks by size class; those at addresses aligned for two grains apart.
    std::array<FreeBlock*, MAX_POOLED / GRAIN + 1> free_{};
    std::array<FreeBlock*, MAX_POOLED / GRAIN + 1> free_wide_{};
    std::shared_ptr<Usage> usage_;
    std::vector<char*> chunks_;
    char* cur_ = nullptr;
    char* end_ = nullptr;
};

} // namespace velquor
