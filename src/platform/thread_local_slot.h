// Thread-local slots that work on every thread, also on the plain pthreads that
// YAZ creates for its associations, and free their value when such a thread ends.
#pragma once

#include <pthread.h>

#include <memory>

namespace qn::port {

// One pthread key: a pointer per thread, handed to `destructor` when a thread
// that still holds a non-null value ends. The main thread's value is not freed
// at process exit; free it with Set(nullptr) and your own clean-up.
class ThreadLocalKey {
 public:
  explicit ThreadLocalKey(void (*destructor)(void*) = nullptr);
  // Deletes the key; values still held by live threads are not freed.
  ~ThreadLocalKey();
  ThreadLocalKey(const ThreadLocalKey&) = delete;
  ThreadLocalKey& operator=(const ThreadLocalKey&) = delete;

  bool valid() const { return valid_; }
  void* Get() const;         // the calling thread's value, null when none or no key
  bool Set(void* value);     // stores the calling thread's value; false when no key

 private:
  pthread_key_t key_{};
  bool valid_ = false;
};

// A T per thread, created on first use and deleted when its thread ends.
template <class T>
class ThreadLocalPtr {
 public:
  ThreadLocalPtr() : key_(&Delete) {}

  // The calling thread's T, created (value-initialised) when it has none yet;
  // null when the key could not be made.
  T* Get() {
    T* value = Peek();
    if (value == nullptr && key_.valid()) {
      auto fresh = std::make_unique<T>();
      if (key_.Set(fresh.get())) value = fresh.release();
    }
    return value;
  }
  // The calling thread's T or null, never creating one.
  T* Peek() const { return static_cast<T*>(key_.Get()); }
  // Deletes the calling thread's T now (a later Get makes a fresh one).
  void Free() {
    std::unique_ptr<T> value(Peek());
    key_.Set(nullptr);
  }
  bool valid() const { return key_.valid(); }

 private:
  static void Delete(void* value) { std::unique_ptr<T>(static_cast<T*>(value)); }
  ThreadLocalKey key_;
};

}  // namespace qn::port
