// Threads of our own: started running or suspended (resumed later), joined, and
// waitable for their end; and the id of the calling thread.
#pragma once

#include <pthread.h>

#include <cstdint>
#include <functional>
#include <memory>

#include "platform/event.h"

namespace qn::port {

// The kernel's id of the calling thread (unique among the live threads of the system).
uint32_t CurrentThreadId();

// A thread that runs one function. Destroying a Thread that was started joins it;
// a thread still suspended then ends without running its function. A Thread that
// its own body destroys is detached instead.
class Thread {
 public:
  Thread();
  ~Thread();
  Thread(const Thread&) = delete;
  Thread& operator=(const Thread&) = delete;

  // Starts the thread; with `suspended` the body waits for Resume() before it runs.
  // False (errno set) when the system cannot create the thread or it was started before.
  bool Start(std::function<void()> body, bool suspended = false);
  // Lets a suspended thread run. True only for the call that released it.
  bool Resume();
  // Waits for the end of the thread's body and releases the thread. False when the
  // thread was never started, was already joined, or the caller is the thread itself.
  bool Join();

  bool started() const { return started_; }
  bool suspended() const;
  // Id of the thread (valid once Start succeeded).
  uint32_t id() const;
  // Signalled once the body has returned; can take part in WaitAny.
  Waitable& finished();
  // True while the body has not returned yet.
  bool IsAlive();

 private:
  struct Shared;
  static void* Trampoline(void* arg);

  std::shared_ptr<Shared> shared_;  // also held by the running thread
  pthread_t handle_{};
  bool started_ = false;
  bool joined_ = false;
};

}  // namespace qn::port
