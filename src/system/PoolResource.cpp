#include "system/PoolResource.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <new>

namespace velquor {

PoolResource::~PoolResource() {
    for (char* c : chunks_)
        std::free(c);
    usage_->bytes_reserved -= chunks_.size() * CHUNK;
}

// Blocks are told apart by size alone: Boost.JSON frees a key with the default
// alignment, not the one it asked for.
void* PoolResource::do_allocate(std::size_t bytes, std::size_t align) {
    if (bytes > MAX_POOLED) {
        void* p = align <= alignof(std::max_align_t)
                      ? ::operator new(bytes)
                      : ::operator new(bytes, std::align_val_t(align));
        usage_->bytes_reserved += bytes;
        return p;
    }
    const std::size_t cls = (bytes + GRAIN - 1) / GRAIN;
    const std::size_t size = (cls == 0 ? 1 : cls) * GRAIN;
    std::lock_guard lock(mutex_);
    // A freed block serves any request its address is aligned for.
    if (align <= GRAIN && free_[cls]) {
        FreeBlock* b = free_[cls];
        free_[cls] = b->next;
        return b;
    }
    if (align <= 2 * GRAIN && free_wide_[cls]) {
        FreeBlock* b = free_wide_[cls];
        free_wide_[cls] = b->next;
        return b;
    }
    const auto padding = [&] {
        return (align - reinterpret_cast<std::uintptr_t>(cur_) % align) % align;
    };
    if (cur_ == nullptr || static_cast<std::size_t>(end_ - cur_) < size + padding()) {
        // The tail of the old chunk is left unused: at most one block's worth.
        char* c = static_cast<char*>(std::malloc(CHUNK));
        if (!c)
            throw std::bad_alloc();
        chunks_.push_back(c);
        usage_->bytes_reserved += CHUNK;
        cur_ = c;
        end_ = c + CHUNK;
    }
    cur_ += padding();
    void* p = cur_;
    cur_ += size;
    return p;
}

void PoolResource::do_deallocate(void* p, std::size_t bytes, std::size_t align) {
    if (bytes > MAX_POOLED) {
        if (align <= alignof(std::max_align_t))
            ::operator delete(p);
        else
            ::operator delete(p, std::align_val_t(align));
        usage_->bytes_reserved -= bytes;
        return;
    }
    const std::size_t cls = (bytes + GRAIN - 1) / GRAIN;
    std::lock_guard lock(mutex_);
    auto& list = reinterpret_cast<std::uintptr_t>(p) % (2 * GRAIN) == 0 ? free_wide_ : free_;
    list[cls] = new (p) FreeBlock{list[cls]};
}

bool PoolResource::do_is_equal(const memory_resource& other) const noexcept {
    return this == &other;
}

} // namespace velquor
