#pragma once

namespace velquor::test {

// Makes one allocation of this thread fail with std::bad_alloc, counted from the moment of
// arming: FailingAllocations(0) fails the next, (3) the fourth. Armed with -1 it only
// counts. Linked into one test program only: it replaces the global operator new there.
class FailingAllocations {
  public:
    explicit FailingAllocations(long fail_at);
    ~FailingAllocations();
    FailingAllocations(const FailingAllocations&) = delete;
    FailingAllocations& operator=(const FailingAllocations&) = delete;

    // The allocations asked for since arming, the failed one included.
    long count() const;
    bool failed() const;
};

} // namespace velquor::test
