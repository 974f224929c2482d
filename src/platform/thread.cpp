// Threads of our own on pthreads.
#include "platform/thread.h"

#include <unistd.h>

#include <atomic>
#include <memory>
#include <cerrno>
#include <utility>

namespace qn::port {

// Read from the kernel once per thread: gettid is a system call on every call
// (the C library keeps no copy), and the waits of the event system ask for the
// id on every wait. A thread's id does not change while it runs.
uint32_t CurrentThreadId() {
  thread_local const uint32_t id = static_cast<uint32_t>(::gettid());
  return id;
}

// State that the thread and its owner share.
struct Thread::Shared {
  std::function<void()> body;
  ManualResetEvent resume;          // set when a suspended thread may run
  ManualResetEvent finished;        // set when the body has returned
  ManualResetEvent id_known;        // set once the thread stored its id
  std::atomic<bool> suspended{false};
  std::atomic<bool> abandoned{false};  // the owner went away before resuming it
  std::atomic<uint32_t> id{0};
};

Thread::Thread() : shared_(std::make_shared<Shared>()) {}

Thread::~Thread() {
  if (!started_ || joined_) return;
  if (pthread_equal(handle_, pthread_self())) {
    pthread_detach(handle_);  // destroyed by its own body: the thread cleans up itself
    return;
  }
  if (shared_->suspended.exchange(false)) {
    shared_->abandoned.store(true);
    shared_->resume.Set();
  }
  Join();
}

void* Thread::Trampoline(void* arg) {
  // The thread keeps its own reference, so that the Thread may go while it runs.
  const std::shared_ptr<Shared> shared =
      *std::unique_ptr<std::shared_ptr<Shared>>(static_cast<std::shared_ptr<Shared>*>(arg));
  shared->id.store(CurrentThreadId(), std::memory_order_release);
  shared->id_known.Set();
  shared->resume.Wait(kInfinite);
  if (!shared->abandoned.load()) shared->body();
  shared->body = nullptr;  // free what the body captured, on this thread
  shared->finished.Set();
  return nullptr;
}

bool Thread::Start(std::function<void()> body, bool suspended) {
  if (started_) {
    errno = EINVAL;
    return false;
  }
  shared_->body = std::move(body);
  shared_->suspended.store(suspended);
  if (!suspended) shared_->resume.Set();
  auto reference = std::make_unique<std::shared_ptr<Shared>>(shared_);
  const int rc = pthread_create(&handle_, nullptr, &Thread::Trampoline, reference.get());
  if (rc == 0) reference.release();  // now the thread's
  if (rc != 0) {
    shared_->body = nullptr;
    shared_->suspended.store(false);
    shared_->resume.Reset();
    errno = rc;
    return false;
  }
  started_ = true;
  return true;
}

bool Thread::Resume() {
  if (!started_ || !shared_->suspended.exchange(false)) return false;
  shared_->resume.Set();
  return true;
}

bool Thread::Join() {
  if (!started_ || joined_) return false;
  if (pthread_equal(handle_, pthread_self())) return false;
  if (pthread_join(handle_, nullptr) != 0) return false;
  joined_ = true;
  return true;
}

bool Thread::suspended() const { return started_ && shared_->suspended.load(); }

uint32_t Thread::id() const {
  if (!started_) return 0;
  shared_->id_known.Wait(kInfinite);
  return shared_->id.load(std::memory_order_acquire);
}

Waitable& Thread::finished() { return shared_->finished; }

bool Thread::IsAlive() { return started_ && shared_->finished.Wait(0) == kWaitTimeout; }

}  // namespace qn::port
