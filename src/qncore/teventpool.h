// The event record that travels between objects, and the process-wide pool that
// keeps freed records for reuse. Records live by reference counting: whoever
// holds one holds a reference, and the last release returns it to the pool.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <deque>
#include <mutex>

namespace qn {

struct TObject;

// One event. The layout is plain data: the pool hands records out zero-filled.
struct _tevent_ {
  uint16_t cls;            // 256 for every event made by posting and sending
  TObject* target;         // the object the event is for
  uint32_t target_number;  // the target's object number when the event was made
  int32_t result;          // the handler's result for a sent event
  int32_t refs;            // reference count; changed only atomically
  uint16_t command;        // the event code (cm*)
  uintptr_t a1, a2, a3, a4, a5;
  uint32_t flags;          // kEventForCore, kEventForManager
};

inline constexpr uint16_t kEventClass = 256;
inline constexpr uint32_t kEventForCore = 0x1;     // the target is the core object
inline constexpr uint32_t kEventForManager = 0x2;  // the target is a manager object

// Fills a posted or sent event: class 256, the target, the command and the five
// arguments (the other fields keep their values).
inline void SetEventFields(_tevent_* event, TObject* target, uint16_t command, uintptr_t a1,
                           uintptr_t a2, uintptr_t a3, uintptr_t a4, uintptr_t a5) {
  event->cls = kEventClass;
  event->command = command;
  event->target = target;
  event->a1 = a1;
  event->a2 = a2;
  event->a3 = a3;
  event->a4 = a4;
  event->a5 = a5;
}

// A pool of records of type T (a pointer type): a limit, a first-in first-out
// free list and a lock. Subclasses say how one record is made and freed.
template <class T>
class TAllocator {
 public:
  TAllocator() = default;
  TAllocator(const TAllocator&) = delete;
  TAllocator& operator=(const TAllocator&) = delete;
  virtual ~TAllocator() = default;  // subclasses call clear() in theirs

  // Calls callback(record, argument) for each free record until it answers false.
  virtual void for_each(bool (*callback)(T, void*), void* argument) {
    std::lock_guard lock(lock_);
    for (T record : free_)
      if (!callback(record, argument)) break;
  }

  // Sets the limit to n and makes n free records; false as soon as one cannot be made.
  virtual bool preallocate(uint32_t n) {
    std::lock_guard lock(lock_);
    limit_ = n;
    for (uint32_t i = 0; i < n; ++i) {
      T record = raw_allocate();
      if (!record) return false;
      free_.push_back(record);
    }
    return true;
  }

  // The oldest free record, or a new one when none is free; null when none can be had.
  virtual T allocate() {
    try {
      std::lock_guard lock(lock_);
      if (!free_.empty()) {
        T record = free_.front();
        free_.pop_front();
        return record;
      }
      return raw_allocate();
    } catch (const std::exception&) {
      return nullptr;
    }
  }

  // Frees every free record.
  virtual void clear() {
    std::lock_guard lock(lock_);
    for (T record : free_) raw_free(record);
    free_.clear();
  }

  // Takes a record back: kept while fewer than the limit are free, freed otherwise.
  bool Release(T record) {
    try {
      std::lock_guard lock(lock_);
      if (free_.size() < limit_)
        free_.push_back(record);
      else
        raw_free(record);
      return true;
    } catch (const std::exception&) {
      return false;
    }
  }

  size_t free_count() {
    std::lock_guard lock(lock_);
    return free_.size();
  }
  uint32_t limit() const { return limit_; }

 protected:
  virtual T raw_allocate() = 0;
  virtual void raw_free(T record) = 0;

 private:
  uint32_t limit_ = 0;
  std::deque<T> free_;
  std::mutex lock_;
};

// A pool whose records are zero-filled heap blocks of one R each.
template <class R, class T>
class TMallocAllocatorImpl : public TAllocator<T> {
 public:
  ~TMallocAllocatorImpl() override { this->clear(); }

 protected:
  T raw_allocate() override { return static_cast<T>(std::calloc(1, sizeof(R))); }
  void raw_free(T record) override { std::free(record); }
};

// The pool, made on first use with 256 free records. Null once ReleaseEventPool ran.
TAllocator<_tevent_*>* GetEventPool();
// Frees the pool and its free records; the pool is not made again afterwards.
void ReleaseEventPool();

// A zero-filled record with one reference; null when none can be had (or, on a
// thread whose throw switch is on, quenrel_exception 201), and null once the
// pool has been released.
_tevent_* GetEventSocket();
// Adds a reference: 0 for null, else 1.
int AddEventRef(_tevent_* event);
// Drops a reference and returns the record when it was the last: 0 for null or
// without a pool, else 1.
int ReleaseEvent(_tevent_* event);

}  // namespace qn
