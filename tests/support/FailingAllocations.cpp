#include "support/FailingAllocations.h"

#include <cstdlib>
#include <new>

namespace {

thread_local bool armed = false;
thread_local long fail_at = -1;
thread_local long counted = 0;
thread_local bool did_fail = false;

void* allocate(std::size_t size) {
    if (armed && counted++ == fail_at) {
        did_fail = true;
        throw std::bad_alloc();
    }
    if (void* p = std::malloc(size == 0 ? 1 : size))
        return p;
    throw std::bad_alloc();
}

} // namespace

void* operator new(std::size_t size) {
    return allocate(size);
}
void* operator new[](std::size_t size) {
    return allocate(size);
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    try {
        return allocate(size);
    } catch (...) {
        return nullptr;
    }
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
    try {
        return allocate(size);
    } catch (...) {
        return nullptr;
    }
}
void operator delete(void* p) noexcept {
    std::free(p);
}
void operator delete[](void* p) noexcept {
    std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
    std::free(p);
}
void operator delete[](void* p, std::size_t) noexcept {
    std::free(p);
}
void operator delete(void* p, const std::nothrow_t&) noexcept {
    std::free(p);
}
void operator delete[](void* p, const std::nothrow_t&) noexcept {
    std::free(p);
}

namespace velquor::test {

FailingAllocations::FailingAllocations(long at) {
    fail_at = at;
    counted = 0;
    did_fail = false;
    armed = true;
}

FailingAllocations::~FailingAllocations() {
    armed = false;
}

long FailingAllocations::count() const {
    return counted;
}

bool FailingAllocations::failed() const {
    return did_fail;
}

} // namespace velquor::test
