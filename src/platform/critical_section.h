// A recursive lock: the thread that holds it may take it again, as the
// re-entrant critical sections of the original design allow. Like a critical
// section with a spin count, a busy lock is retried for a short while before
// the thread sleeps: the locks are held for a few table operations, and a
// sleep and wake-up per hand-over costs far more than the wait.
#pragma once

#include <mutex>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

namespace qn::port {

// Re-entrant mutual exclusion; also usable with std::lock_guard and std::unique_lock.
class CriticalSection {
 public:
  CriticalSection() = default;
  CriticalSection(const CriticalSection&) = delete;
  CriticalSection& operator=(const CriticalSection&) = delete;

  void lock() {
    for (int i = 0; i < kSpinCount; ++i) {
      if (mutex_.try_lock()) return;
      Relax();
    }
    mutex_.lock();
  }
  bool try_lock() { return mutex_.try_lock(); }
  void unlock() { mutex_.unlock(); }

 private:
  // About 1000 pause rounds cover the driver lock's hand-overs between a
  // hundred association threads (256 left many of them to sleep and be woken
  // at every unlock); a wait longer than that sleeps.
  static constexpr int kSpinCount = 1000;
  static void Relax() {
#if defined(__x86_64__) || defined(__i386__)
    _mm_pause();
#endif
  }

  std::recursive_mutex mutex_;
};

// Holds a critical section for its scope.
class CriticalSectionLock {
 public:
  explicit CriticalSectionLock(CriticalSection& section) : section_(section) { section_.lock(); }
  ~CriticalSectionLock() { section_.unlock(); }
  CriticalSectionLock(const CriticalSectionLock&) = delete;
  CriticalSectionLock& operator=(const CriticalSectionLock&) = delete;

 private:
  CriticalSection& section_;
};

}  // namespace qn::port
