// The event pool: preallocated records, the limit on kept records, reuse order
// and reference counting.
#include "qncore/teventpool.h"

#include <gtest/gtest.h>

#include <cstring>
#include <thread>
#include <vector>

namespace qn {
namespace {

// A pool over plain records that counts how often it reaches the heap.
class CountingPool : public TAllocator<_tevent_*> {
 public:
  // clear() has to run here: once the base destructor runs, virtual calls no longer reach this
  // class's raw_free, and records still on the list would not be freed and counted by it.
  ~CountingPool() override { clear(); }
  int made = 0;
  int freed = 0;
  int fail_after = -1;  // raw_allocate fails once this many were made

 protected:
  // The limit is tested before the count goes up, so with fail_after = 2 the third call is the
  // first to fail.
  _tevent_* raw_allocate() override {
    if (fail_after >= 0 && made >= fail_after) return nullptr;
    ++made;
    return static_cast<_tevent_*>(std::calloc(1, sizeof(_tevent_)));
  }
  void raw_free(_tevent_* record) override {
    ++freed;
    std::free(record);
  }
};

TEST(EventPool, PreallocatedRecordsServeFirstAndTheLimitBoundsWhatIsKept) {
  CountingPool pool;
  ASSERT_TRUE(pool.preallocate(4));
  EXPECT_EQ(pool.made, 4);
  std::vector<_tevent_*> taken;
  for (int i = 0; i < 4; ++i) taken.push_back(pool.allocate());
  EXPECT_EQ(pool.made, 4);  // no heap for the first four
  taken.push_back(pool.allocate());
  EXPECT_EQ(pool.made, 5);
  for (_tevent_* r : taken) EXPECT_TRUE(pool.Release(r));
  EXPECT_EQ(pool.free_count(), 4u);
  EXPECT_EQ(pool.freed, 1);  // the fifth found the list full
}

TEST(EventPool, FreeListIsFirstInFirstOut) {
  CountingPool pool;
  pool.preallocate(3);
  _tevent_* a = pool.allocate();
  _tevent_* b = pool.allocate();
  _tevent_* c = pool.allocate();
  // Released as b, a, c and expected back in that order; a stack would hand out c first.
  pool.Release(b);
  pool.Release(a);
  pool.Release(c);
  EXPECT_EQ(pool.allocate(), b);
  EXPECT_EQ(pool.allocate(), a);
  EXPECT_EQ(pool.allocate(), c);
  pool.Release(a);
  pool.Release(b);
  pool.Release(c);
}

TEST(EventPool, AFailedPreallocationKeepsTheLimitAndWhatWasMade) {
  CountingPool pool;
  pool.fail_after = 2;
  EXPECT_FALSE(pool.preallocate(5));
  EXPECT_EQ(pool.limit(), 5u);
  EXPECT_EQ(pool.free_count(), 2u);
}

TEST(EventPool, TheProcessPoolHolds256AndHandsOutCleanRecords) {
  TAllocator<_tevent_*>* pool = GetEventPool();
  ASSERT_NE(pool, nullptr);
  EXPECT_EQ(GetEventPool(), pool);
  EXPECT_EQ(pool->limit(), 256u);
  // The pool is shared by the tests of this process, so this count holds only if earlier ones gave
  // back what they took.
  EXPECT_EQ(pool->free_count(), 256u);

  _tevent_* dirty = GetEventSocket();
  std::memset(static_cast<void*>(dirty), 0x5A, sizeof(*dirty));
  // The fill has overwritten the reference count as well; it must be 1 again for the next call to
  // be the last release.
  dirty->refs = 1;
  ReleaseEvent(dirty);
  // Every record comes back zero-filled with one reference.
  std::vector<_tevent_*> taken;
  // The dirty record went to the back of the list, so 256 takes are needed to be sure of meeting
  // it. The 257th finds the list empty and comes from the heap.
  for (int i = 0; i < 257; ++i) {
    _tevent_* e = GetEventSocket();
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->refs, 1);
    EXPECT_EQ(e->command, 0);
    EXPECT_EQ(e->a1, 0u);
    EXPECT_EQ(e->target, nullptr);
    EXPECT_EQ(e->flags, 0u);
    taken.push_back(e);
  }
  EXPECT_EQ(pool->free_count(), 0u);
  for (_tevent_* e : taken) ReleaseEvent(e);
  EXPECT_EQ(pool->free_count(), 256u);  // the 257th was freed, not kept
}

TEST(EventPool, ARecordReturnsAtItsLastReleaseOnly) {
  TAllocator<_tevent_*>* pool = GetEventPool();
  const size_t before = pool->free_count();
  _tevent_* e = GetEventSocket();
  // These calls answer 1 for success and 0 for null, not the number of references: the first
  // release leaves one, the second returns the record.
  EXPECT_EQ(AddEventRef(e), 1);
  EXPECT_EQ(ReleaseEvent(e), 1);
  EXPECT_EQ(pool->free_count(), before - 1);
  EXPECT_EQ(ReleaseEvent(e), 1);
  EXPECT_EQ(pool->free_count(), before);
  EXPECT_EQ(ReleaseEvent(nullptr), 0);
  EXPECT_EQ(AddEventRef(nullptr), 0);
}

TEST(EventPool, ThreadsReleasingSharedRecordsReturnEachOnce) {
  TAllocator<_tevent_*>* pool = GetEventPool();
  const size_t before = pool->free_count();
  constexpr int kThreads = 8;
  std::vector<_tevent_*> shared;
  for (int i = 0; i < 200; ++i) {
    _tevent_* e = GetEventSocket();
    // Starts at 1 because GetEventSocket gives the first reference: 1 + 7 makes one for each of
    // the 8 threads.
    for (int t = 1; t < kThreads; ++t) AddEventRef(e);
    shared.push_back(e);
  }
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&shared] {
      for (_tevent_* e : shared) ReleaseEvent(e);
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(pool->free_count(), before);
}

}  // namespace
}  // namespace qn
